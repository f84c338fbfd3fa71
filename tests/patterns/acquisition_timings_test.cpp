// The acquisition timing calculator: tick rules, the row program and its read time worked by hand,
// both models on the simulated head's state, and the closed forms where a step can be 0.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "patterns/acquisition_timings.h"
#include "tests/patterns/timing_fixture.h"

namespace qpcam {
namespace {

TEST(AcquisitionTimings, RoundingAndTicks) {
  TTimingContext c;
  c.TicksPerSecond = 1e5;
  EXPECT_DOUBLE_EQ(RoundToTick(c, 0.0), 1e-5);
  EXPECT_NEAR(RoundToTick(c, 2.000005e-3), 2e-3, 1e-12);  // a tenth of a tick above counts as the tick
  EXPECT_NEAR(RoundToTick(c, 2.0215e-3), 2.03e-3, 1e-12);  // beyond the tenth: the next tick
  c.TicksPerSecond = 1e6;
  EXPECT_EQ(ToTicks(c, 0.001), 1000);
  c.TicksPerSecond = 1e5;
  EXPECT_EQ(ToTicks(c, 0.001), 100);
}

TEST(AcquisitionTimings, EachCalculationKeepsItsOwnTickRate) {
  struct Case {
    const char *name;
    std::function<void(TCameraState &)> settings;
    double ticks;
  };
  const Case cases[] = {
      {"pattern timing", [](TCameraState &) {}, 1e5},
      {"computed timing", [](TCameraState &s) { s.TumaHead = 0; }, 1e3},
      {"controller kind 2", [](TCameraState &s) { s.Operation = 2; }, 1e4},
      {"a single-row sensor", [](TCameraState &s) { s.DetectorHeight = 1; }, 1e7},
      {"a Vimbo head", [](TCameraState &s) { std::strcpy(s.ProductName, "Vimbo 1"); }, 1e6},
      {"a frame-transfer crop", [](TCameraState &s) {
         s.CropModeActive = 1;
         s.HeadType = 1;
       },
       1e7},
      {"register packing", [](TCameraState &s) {
         s.ReadoutRegisterPacking = 1;
         s.HeadType = 1;
         s.AcquisitionMode = 6;
       },
       1e7},
      {"a customer geometry, whatever else applies", [](TCameraState &s) {
         s.DunmarshMode = 255;
         s.DetectorHeight = 1;
       },
       1e6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TCameraState s;
    test::SimHeadState(s);
    c.settings(s);
    TPatternSet set;
    TTimingContext context;
    InitialiseTimingContext(context, s, 0, &set);
    EXPECT_DOUBLE_EQ(context.TicksPerSecond, c.ticks);
  }
  // A calculation for a second camera leaves the first one's rounding as it was.
  TCameraState fine, coarse;
  test::SimHeadState(fine);
  test::SimHeadState(coarse);
  std::strcpy(fine.ProductName, "Vimbo 1");
  coarse.TumaHead = 0;
  TPatternSet a, b;
  TTimingContext first, second;
  InitialiseTimingContext(first, fine, 0, &a);
  const double before = RoundToTick(first, 1.2345e-4);
  InitialiseTimingContext(second, coarse, 1, &b);
  EXPECT_DOUBLE_EQ(RoundToTick(first, 1.2345e-4), before);
  EXPECT_NE(RoundToTick(second, 1.2345e-4), before);
}

TEST(AcquisitionTimings, RowProgramAndItsReadTime) {
  // Full vertical binning: the eight words of one binned row.
  const TReadoutRegion fvb{1, 256, 1024, 1, 256, 2};
  TRowProgram p = BuildTrackReadoutList(1024, 256, 2, 3, 8, 8, &fvb, 1, 0, 1);
  EXPECT_EQ(p.words, (std::vector<uint32_t>{0, 1, 261, 8, 512, 2, 8 | 0x8000, 0xC000}));

  // One region on a 10 x 6 sensor: a row below the image, one uncovered row, three read rows and two
  // rows above.
  const TReadoutRegion region{3, 4, 6, 2, 1, 2};
  p = BuildTrackReadoutList(10, 6, 0, 1, 2, 1, &region, 1, 4, 1);
  EXPECT_EQ(p.words, (std::vector<uint32_t>{1, 1, 3, 1, 4, 2, 2, 5 | 0x8000, 2, 0xC000}));
  ASSERT_EQ(p.groups.size(), 1u);
  EXPECT_EQ(p.groups[0].skippedRows, 2u);
  EXPECT_EQ(p.groups[0].rows, 3u);

  TTimingContext c;
  c.RowProgram = p;
  c.LeadPixels = 2;
  c.Columns = 10;
  c.SkipRowTime = 1e-5f;
  c.RowOverhead = 1e-6f;
  c.SkipPixelTime = 1e-7f;
  c.BinPixelTime = 2e-7f;
  c.PixelTime = 5e-7f;
  c.RowShiftTime = 2e-6f;
  c.FastShiftTime = 16.0f;
  // s = 2 skipped rows + overhead + skip pixel + 11 binned pixels = 23.3 us; each read row 5.5 us
  // plus its 0.9 us end; 3 rows.
  EXPECT_NEAR(RowProgramReadTime(c), 4.25e-5, 1e-10);
  EXPECT_NEAR(c.FirstGroupTime, 2.33e-5, 1e-10);
  EXPECT_NEAR(c.FirstGroupTotal, 2.63e-5, 1e-10);

  // Regions that cover nothing: the end word goes into the last one.
  const TReadoutRegion outside{1, 50, 4, 40, 1, 1};
  p = BuildTrackReadoutList(10, 6, 3, 0, 2, 1, &outside, 1, 4, 1);
  EXPECT_EQ(p.words, (std::vector<uint32_t>{0, 6 + (3 | 0xC000u)}));
}

// The simulated head's state with its pattern set prepared.
struct Prepared {
  explicit Prepared(const std::function<void(TCameraState &)> &settings) {
    test::SimHeadState(s);
    settings(s);
    test::LoadShipped(set);
    test::PrepareSettings(set, s);
    set.SetVariables(s);
    EXPECT_EQ(set.Compile(), kCompileOk) << set.missingName();
    InitialiseTimingContext(context, s, 0, &set);
    CalculateAcquisitionTimings(context, timings);
  }
  TCameraState s;
  TPatternSet set;
  TTimingContext context;
  TAcquisitionTimings timings;
};

TEST(AcquisitionTimings, PatternModelOnTheSimulatedHead) {
  // 10 ms in units of the 514-cycle exposure pattern (12.85 us), rounded at 1e5 ticks.
  Prepared single([](TCameraState &s) { s.ExposureTime = s.ExposureTimeActual = 0.01f; });
  EXPECT_NEAR(single.timings.Exposure, 0.01, 1e-5);
  EXPECT_GT(single.timings.AccumulateCycle, single.timings.Exposure);
  EXPECT_EQ(single.timings.AccumulateCycle, single.timings.ScanCycle);

  // An internal trigger builds a requested kinetic cycle into the sequence.
  Prepared series([](TCameraState &s) {
    s.AcquisitionMode = 3;
    s.NumberKinetics = 5;
    s.ExposureTime = s.ExposureTimeActual = 0.01f;
    s.KineticCycleTime = s.KineticCycleTimeComputed = 1.0f;
  });
  EXPECT_NEAR(series.timings.KineticCycle, 1.0, 2e-3);
  // An external trigger reports at least the requested cycle.
  Prepared external([](TCameraState &s) {
    s.AcquisitionMode = 3;
    s.TriggerMode = 1;
    s.NumberKinetics = 5;
    s.ExposureTime = s.ExposureTimeActual = 0.01f;
    s.KineticCycleTime = s.KineticCycleTimeComputed = 2.0f;
  });
  EXPECT_GE(external.timings.KineticCycle, 2.0f);

  // Fast kinetics: the sub-area exposure at 1e8 ticks.
  Prepared fk([](TCameraState &s) {
    s.AcquisitionMode = 4;
    s.FKTime = s.FKExposureTime = 0.001f;
    s.FKExposedRows = 20;
    s.FKSeriesLength = 5;
  });
  EXPECT_NEAR(fk.timings.FKExposure, 0.001, 2e-5);
  EXPECT_EQ(fk.timings.Exposure, 0.0f);

  // The longest exposure splits over three levels and still runs as asked.
  Prepared longest([](TCameraState &s) { s.ExposureTime = s.ExposureTimeActual = 30000.0f; });
  EXPECT_NEAR(longest.timings.Exposure, 30000.0, 1.0);
}

TEST(AcquisitionTimings, ComputedModelWithoutARowCycleEnds) {
  // No shift times and no per-row clear: the row cycle is 0, the keep-clean count has nothing to
  // divide by, and the gate-timing growth by row cycles reaches its target at once.
  TCameraState s;
  test::SimHeadState(s);
  s.TumaHead = 0;
  s.DravoHead = 1;  // gate timing
  s.KeepCleanValue = 1;
  s.HSSpeed = s.HSSpeedCopy = s.VSSpeed = s.VSSpeedCopy = s.VSSpeedHeadCopy = 0.0f;
  s.ExposureTime = 0.01f;
  s.KineticCycleTime = 1.0f;
  s.AcquisitionMode = 3;
  TTimingContext c;
  InitialiseTimingContext(c, s, 0, nullptr);
  EXPECT_EQ(CalcRowCycle(c), 0.0f);
  TAcquisitionTimings t;
  CalculateAcquisitionTimings(c, t);
  EXPECT_GE(t.KineticCycle, 1.0f);
  EXPECT_EQ(CalcKineticKeepCleanCycles(c), 0);
  EXPECT_EQ(CalcSeriesKeepCleanCycles(c), 0);
}

TEST(AcquisitionTimings, ComputedModelCyclesAndFastKinetics) {
  TCameraState s;
  test::SimHeadState(s);
  s.TumaHead = 0;
  s.ExposureTime = 0.01f;
  s.KineticCycleTime = 0.5f;
  s.AcquisitionMode = 3;
  s.HSSpeed = s.HSSpeedCopy = 1e-6f;
  s.VSSpeed = s.VSSpeedCopy = 1e-5f;
  s.VSSpeedHeadCopy = 0.0f;
  TReadoutRegion full{1, 256, 1024, 1, 1, 1};
  s.ReadoutRegions.assign(&full, 1);
  TTimingContext c;
  InitialiseTimingContext(c, s, 0, nullptr);
  TAcquisitionTimings t;
  CalculateAcquisitionTimings(c, t);
  const double rowCycle = CalcRowCycle(c);
  EXPECT_GE(t.KineticCycle, 0.5f);
  EXPECT_LT(t.KineticCycle, 0.5 + rowCycle + 2e-3);
  EXPECT_GT(c.ReadTime, 0.26f);  // 256 rows of 1040 pixels at 1 us

  s.AcquisitionMode = 4;
  s.FKExposedRows = 10;
  s.FKVShiftSpeed = 1e-6f;
  s.FKTime = 1e-6f;
  InitialiseTimingContext(c, s, 0, nullptr);
  CalculateAcquisitionTimings(c, t);
  EXPECT_NEAR(t.FKExposure, 1e-5, 1e-9) << "the shift of the exposed rows, in whole microseconds";
  EXPECT_EQ(t.KineticCycle, 0.0f);
}

TEST(AcquisitionTimings, ParameterSetRules) {
  struct Case {
    uint8_t brix;
    uint32_t sequencer, acquisition, trigger, read, advanced;
    uint8_t later, crop;
    uint8_t brixExternal, ringVideo, videoExternal;
  };
  const Case cases[] = {
      {1, 0, 1, 1, 4, 1, 0, 0, 1, 0, 0},   // the externally started Brix sequence
      {1, 0, 6, 1, 4, 1, 0, 0, 0, 0, 0},   // not in frame transfer
      {0, 1, 5, 1, 4, 1, 0, 0, 0, 1, 0},   // the ring in run-till-abort
      {0, 1, 5, 1, 4, 0, 0, 0, 0, 0, 0},   // advanced triggering off
      {0, 1, 6, 1, 4, 1, 0, 0, 0, 0, 0},   // external frame transfer needs the later firmware
      {0, 1, 6, 1, 4, 1, 1, 0, 0, 1, 1},
      {0, 1, 5, 7, 4, 1, 0, 1, 0, 0, 0},   // not with a frame-transfer crop
      {0, 0, 5, 11, 4, 1, 0, 0, 0, 0, 1},  // no sequencer: no ring, the delay still follows
  };
  for (const Case &c : cases) {
    const TAcquisitionParameterSet p(c.brix, c.sequencer, c.acquisition, c.trigger, c.read, c.advanced, c.later, c.crop);
    EXPECT_EQ((std::array<uint8_t, 3>{p.BrixExternal, p.RingVideo, p.VideoExternal}),
              (std::array<uint8_t, 3>{c.brixExternal, c.ringVideo, c.videoExternal}))
        << c.acquisition << " " << c.trigger;
  }
}

}  // namespace
}  // namespace qpcam
