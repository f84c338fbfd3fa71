// The delay-generator records: defaults, step laws, equality, copies and the DDG Lite's
// second-to-tick conversions with channel A's period rule. These are the value types' own rules on
// records of the tests' own (no camera's); the exports that store into a camera's records are
// tested on simulated heads (api/ddg_lite_exports_test.cpp, api/delay_generator_test.cpp ...).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/camera_state.h"

namespace {

using namespace qpcam;

// These values are what a record holds before any setter has run, so changing a default in the
// type changes what an unconfigured generator starts from.
TEST(DDGSettings, AFreshRecordHasTheGeneratorsDefaults) {
  const TDDGSettings d;
  EXPECT_EQ(d.GateMode, 5u);
  EXPECT_EQ(d.ExternalOutputs.Count, 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(d.ExternalOutputs.Enabled[i], 0);
    EXPECT_EQ(d.ExternalOutputs.Times[i].Width, 0);
    EXPECT_EQ(d.ExternalOutputs.Times[i].Delay, 0);
    EXPECT_EQ(d.OutputStepEnabled[i], 1);
  }
  EXPECT_EQ(d.GateDelayStep.Kind, TDDGStepSequence::kOff);
  EXPECT_EQ(d.GateWidthStep.Kind, TDDGStepSequence::kOff);
  EXPECT_EQ(d.IOCEnabled, 0);
  EXPECT_EQ(d.IOCRequestedPulses, 1u);
  EXPECT_EQ(d.IOCPulses, 1u);
  EXPECT_EQ(d.IOCPeriod, 2000000u);
  EXPECT_EQ(d.IOCPeriodRequested, 2000000u);
  EXPECT_EQ(d.IOCPeriodStep, 20u);
  EXPECT_EQ(d.IOCPeriodMax, 100000000000000ull);
  EXPECT_EQ(d.IOCMaxFrequencyHz, 500000.0);
  EXPECT_EQ(d.GateDelayStepCommandCount, 0u);
  EXPECT_EQ(d.GateWidthStepCommandCount, 0u);

  const TDDGLiteState lite;
  for (uint32_t c = 0; c < 3; ++c) {
    EXPECT_EQ(lite.InitialDelay[c], 1u);
    EXPECT_EQ(lite.PulseWidth[c], 1u);
  }
  // Channel A starts with a long gap, the others with 1. With its width of 1 it makes 798 ticks,
  // the sum that the period rule tested further down also keeps.
  EXPECT_EQ(lite.InterPulseDelay[0], 797u);
  EXPECT_EQ(lite.InterPulseDelay[1], 1u);
  EXPECT_EQ(lite.InterPulseDelay[2], 1u);
}

// P1 and P2 have one slot per kind, so the guard keeps an unknown kind such as 7 from being used
// as an index; its parameters stay at their defaults.
TDDGStepSequence Step(uint32_t kind, double p1, double p2) {
  TDDGStepSequence s;
  s.Kind = kind;
  if (kind < 4) {
    s.P1[kind] = p1;
    s.P2[kind] = p2;
  }
  return s;
}

// Image n gets the sum of the n - 1 increments before it, so image 1 has 0 and a constant step of
// 1000 gives 3000 at image 4. Three steps of -5e18 would make -1.5e19, below the int64 range, and
// stop at its minimum.
TEST(DDGStepSequence, TotalIncrementSumsTheEarlierImagesAndSaturatesAtBothEnds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const double nan = std::nan("");
  struct Case {
    const char *name;
    TDDGStepSequence step;
    int64_t n;
    int64_t expected;
  } cases[] = {
      {"constant", Step(0, 1000, 0), 4, 3000},
      {"first image", Step(3, 1000, 7), 1, 0},
      {"off", Step(TDDGStepSequence::kOff, 1000, 0), 10, 0},
      {"linear", Step(3, 1000, 10), 3, (1000 + 10) + (1000 + 20)},
      {"falling", Step(0, -1000, 0), 3, -2000},
      {"exponential past the top", Step(1, 1e18, 1), 10, kMax},
      {"falling past the bottom", Step(0, -5e18, 0), 4, kMin},
      {"not a number", Step(0, nan, 0), 3, 0},
      {"unknown kind", Step(7, 0, 0), 5, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(c.step.TotalIncrement(c.n), c.expected) << c.name;
}

TEST(DDGStepSequence, TheCursorGivesTheSameTotalsAsTheSumFromTheStart) {
  const TDDGStepSequence step = Step(2, 333.3, 1.7);
  TDDGStepCursor cursor(step);
  // The numbers run forwards, jump back from 500 to 7 and go on again, so the cursor must also
  // cope with an image before its last one.
  for (int64_t n : {1, 2, 3, 10, 500, 7, 8, 1000}) EXPECT_EQ(cursor.TotalAt(n), step.TotalIncrement(n)) << n;
}

TEST(DDGStepSequence, IsActiveAndEquals) {
  EXPECT_TRUE(Step(3, 0, 5).IsActive());
  EXPECT_FALSE(Step(1, 0, 5).IsActive());
  // Not a number counts as active, although TotalIncrement turns it into 0.
  EXPECT_TRUE(Step(0, std::nan(""), 0).IsActive());
  EXPECT_FALSE(Step(TDDGStepSequence::kOff, 1, 1).IsActive());

  // Equality has a tolerance: a difference of about 1e-10 on 1000 still counts as equal, one of
  // about 1e-8 does not.
  EXPECT_TRUE(Step(0, 1000, 0).Equals(Step(0, 1000 * (1 + 1e-13), 0)));
  EXPECT_FALSE(Step(0, 1000, 0).Equals(Step(0, 1000 * (1 + 1e-11), 0)));
  EXPECT_FALSE(Step(0, 1000, 0).Equals(Step(3, 1000, 0)));
}

TEST(DDGExternalOutputs, EqualityComparesEveryOutputsFields) {
  TDDGExternalOutputs a, b;
  EXPECT_TRUE(a == b);
  b.Times[2].Delay = 5;
  EXPECT_FALSE(a == b);
  b = a;
  b.Polarity[1] = 1;
  EXPECT_FALSE(a == b);
  // Polarity[1] still differs, but with a count of 0 no output is compared.
  a.Count = b.Count = 0;
  EXPECT_TRUE(a == b);
}

TEST(DDGSettings, ACopyIsIndependentAndClearingATableEmptiesIt) {
  TDDGSettings d;
  d.GateDelayStepCommandCount = 4;
  d.GateDelayStepCommands.Base = 10000;
  d.GateDelayStepCommands.Step = Step(0, 1000, 0);
  TDDGSettings copy = d;
  // Changed after the copy was made; the copy must keep 10000, and clearing the copy must leave
  // this record's count at 4.
  d.GateDelayStepCommands.Base = 1;
  EXPECT_EQ(copy.GateDelayStepCommandCount, 4u);
  EXPECT_EQ(copy.GateDelayStepCommands.Base, 10000u);
  copy.ClearGateDelayStepCommands();
  EXPECT_EQ(copy.GateDelayStepCommandCount, 0u);
  EXPECT_EQ(copy.GateDelayStepCommands.Base, 0u);
  EXPECT_EQ(d.GateDelayStepCommandCount, 4u);
}

TEST(DDGLiteState, SecondsBecomeTicksWithTheChannelsBoundsAndChannelAsPeriodRule) {
  TDDGLiteState lite;
  // Lowered from its default so that the rule has to raise it. One microsecond is 40 ticks of 25
  // ns, and the gap becomes 798 - 40 = 758.
  lite.InterPulseDelay[0] = 1;
  lite.StorePulseWidth(0, 1e-6f);
  EXPECT_EQ(lite.PulseWidth[0], 40u);
  EXPECT_EQ(lite.InterPulseDelay[0], 758u);

  lite.StoreInitialDelay(1, 0.0f);
  EXPECT_EQ(lite.InitialDelay[1], 1u);
  // The stored delay is 3 ticks less than the real one, so the lowest value of 1 reads back as 4
  // ticks, or 100 ns.
  EXPECT_FLOAT_EQ(lite.InitialDelaySeconds(1), 1e-7f);

  struct Case {
    const char *name;
    float seconds;
    uint32_t initial, width, interPulse;
  } cases[] = {
      {"one microsecond", 1e-6f, 37, 40, 38},
      {"below every bound", -1.0f, 1, 1, 2},
      {"not a number", std::nanf(""), 1, 1, 2},
      {"above 100 s", 1000.0f, 3999999997u, 4000000000u, 3999999998u},
  };
  // One microsecond is 40 ticks, stored as 40 - 3 for the initial delay and 40 - 2 for the gap.
  // Times are capped at 100 s, which is 4000000000 ticks before those offsets, and not a number
  // takes the lower bound.
  for (const Case &c : cases) {
    TDDGLiteState s;
    s.StoreInitialDelay(2, c.seconds);
    s.StorePulseWidth(2, c.seconds);
    s.StoreInterPulseDelay(2, c.seconds);
    EXPECT_EQ(s.InitialDelay[2], c.initial) << c.name;
    EXPECT_EQ(s.PulseWidth[2], c.width) << c.name;
    EXPECT_EQ(s.InterPulseDelay[2], c.interPulse) << c.name;
  }
}

TEST(InversionDelay, ANewTableIsEmptyAndLooksUpExactKeys) {
  TInversionDelay table;
  EXPECT_EQ(table.Count, 0);
  EXPECT_EQ(table.Lookup(0.0f), 0);
  // The keys are in falling order on purpose of the lookup: it must not rely on sorting, and 3.0,
  // which lies between them, gives 0 and no interpolated value.
  table.Pairs[0] = {4.5f, 12};
  table.Pairs[1] = {2.0f, 7};
  table.Count = 2;
  EXPECT_EQ(table.Lookup(4.5f), 12);
  EXPECT_EQ(table.Lookup(2.0f), 7);
  EXPECT_EQ(table.Lookup(3.0f), 0);
  EXPECT_EQ(table.Lookup(0.0f), 0);
}

}  // namespace
