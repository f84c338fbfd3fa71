// The vertical shift speed and clock amplitude exports through the C interface on demo cameras.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/host_acquisition.h"
#include "api/host_usb_head.h"
#include "api/readout_fixture.h"

namespace qpcam {
namespace {

using test::Call;
using test::DemoCamera;
using test::RunCalls;

// The call tables compare a return code, so a check on output values has to be folded into one. No
// case in these tables expects RC_ERROR, which makes it a distinct sign of a wrong value.
uint32_t Expect(bool holds) { return holds ? RC_SUCCESS : RC_ERROR; }

// A head clocked at 24 ns whose vertical shift takes its VS-all pattern's 8 periods (1, 2, 3, 5,
// 9, 17, 33 and 65 times over): of 0.192 us x those, the six from 0.5 to 13 us are its speeds,
// 0.576, 0.96, 1.728, 3.264, 6.336 and 12.48 us per row; the head recommends 3 us.
test::DemoHead Speeds(const char *name, const char *recommended = "3") {
  // One and two times the pattern take 0.192 and 0.384 us, below the lower limit of 0.5, so entry
  // 0 of the table is the threefold one, 0.576 us. The recommended speed is passed as text like
  // the other description entries.
  return test::Head(name, 5,
                    {{"CrystalSpeed", "24"}, {"DataVSSpeed", "13,0.5"}, {"NormalVSSpeed", recommended}});
}

// Reads the unrounded speed in microseconds from the state, to compare with what the exports
// return. The index is not checked, so callers stay within 0 to 5.
float TableSpeed(uint32_t i) { return test::State().VSSpeedTable[i]; }

// Speeds are ordered from fast to slow, so a higher index means more time per row. The cases share
// one camera, and the second choice of speed 2 relies on the first having been stored.
TEST(VerticalSpeeds, TableFastestAndChoice) {
  RunCalls(Speeds("vs"),
           {
               {"six speeds", [] {
                  int32_t n = 0;
                  return GetNumberVSSpeeds(&n) == RC_SUCCESS ? Expect(n == 6) : RC_ERROR;
                }, RC_SUCCESS,
                [](const DemoCamera &) {
                  // These are 3, 5, 9, 17, 33 and 65 times 0.192 us. The tolerance absorbs float
                  // rounding but is far smaller than the step between two entries.
                  const float us[] = {0.576f, 0.96f, 1.728f, 3.264f, 6.336f, 12.48f};
                  for (uint32_t i = 0; i < 6; ++i) EXPECT_NEAR(TableSpeed(i), us[i], 1e-4f) << i;
                }},
               {"to two decimals", [] {
                  float a = 0, b = 0;
                  // The table holds 0.576 and 3.264; the export hands out 0.58 and 3.26. A caller
                  // therefore cannot expect the returned value to equal the table entry.
                  return GetVSSpeed(0, &a) == RC_SUCCESS && GetVSSpeed(3, &b) == RC_SUCCESS
                             ? Expect(a == 0.58f && b == 3.26f)
                             : RC_ERROR;
                }, RC_SUCCESS},
               {"speed 6", [] {
                  float s = 0;
                  // With six entries the last index is 5, so 6 is the first one out of range.
                  return GetVSSpeed(6, &s);
                }, RC_P1_INVALID},
               {"speed into null", [] { return GetVSSpeed(0, nullptr); }, RC_P2_INVALID},
               {"the fastest recommended", [] {
                  int32_t i = -1;
                  float s = 0;
                  // Entry 2 at 1.728 us is faster than the recommended 3 us, so the first entry
                  // that is slow enough is 3, at 3.264 us. This export returns the table's exact
                  // value, unlike GetVSSpeed with its 3.26.
                  return GetFastestRecommendedVSSpeed(&i, &s) == RC_SUCCESS ? Expect(i == 3 && s == TableSpeed(3))
                                                                            : RC_ERROR;
                }, RC_SUCCESS},
               {"a null index", [] {
                  float s = 0;
                  return GetFastestRecommendedVSSpeed(nullptr, &s);
                }, RC_P1_INVALID},
               {"a null speed", [] {
                  int32_t i = 0;
                  return GetFastestRecommendedVSSpeed(&i, nullptr);
                }, RC_P2_INVALID},
               {"speed 2", [] { return test::Prepared() ? SetVSSpeed(2) : RC_ERROR; }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  EXPECT_EQ(c.state().VSSpeedIndex, 2u);
                  // The table is in microseconds and the state in seconds, so entry 2 is stored as
                  // 1.728e-6.
                  EXPECT_FLOAT_EQ(c.state().VSSpeed, TableSpeed(2) * 1e-6f);
                  EXPECT_EQ(c.state().VSSpeedCopy, c.state().VSSpeed);
                  EXPECT_EQ(c.settingsChanged(), 1);
                }},
               {"the speed in use marks nothing", [] { return test::Prepared() ? SetVSSpeed(2) : RC_ERROR; },
                RC_SUCCESS, [](const DemoCamera &c) { EXPECT_EQ(c.settingsChanged(), 0); }},
               {"speed -1", [] { return SetVSSpeed(-1); }, RC_P1_INVALID},
               {"speed 6", [] { return SetVSSpeed(6); }, RC_P1_INVALID},
           });
  // None of the speeds is as slow as 20 us; 0 recommends the fastest.
  RunCalls(Speeds("vs_none", "20"),
           {{"no speed qualifies: the outputs keep their values", [] {
               // The slowest entry, 12.48 us, is still faster than 20 us. The call succeeds all
               // the same, so a caller can tell this outcome only by values set beforehand, here
               // -7, which is neither an index nor a speed.
               int32_t i = -7;
               float s = -7;
               return GetFastestRecommendedVSSpeed(&i, &s) == RC_SUCCESS ? Expect(i == -7 && s == -7.0f) : RC_ERROR;
             }, RC_SUCCESS}});
  RunCalls(Speeds("vs_zero", "0"),
           {{"a recommended 0 is the fastest", [] {
               // No entry is faster than 0 us, so the search already stops at entry 0 with 0.576
               // us.
               int32_t i = -1;
               float s = 0;
               return GetFastestRecommendedVSSpeed(&i, &s) == RC_SUCCESS
                          ? Expect(i == 0 && s == TableSpeed(0))
                          : RC_ERROR;
             }, RC_SUCCESS}});
}

// The shipped head's speeds as Initialize computes them from its description: the recommended
// speed is one of its own entries, found as that entry however the entry was rounded on the way.
TEST(VerticalSpeeds, TheShippedHeadRecommendsItsOwnEntry) {
  testing::HostUsbHead head(testing::HostUsbHeadOptions{});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  // The index starts at -1 because the recommended-speed export reports success even when no entry
  // qualifies; the range checks below then catch an untouched output before it is used as an
  // index.
  int32_t count = 0, index = -1;
  float recommended = 0, entry = 0;
  ASSERT_EQ(GetNumberVSSpeeds(&count), RC_SUCCESS);
  ASSERT_EQ(GetFastestRecommendedVSSpeed(&index, &recommended), RC_SUCCESS);
  ASSERT_GE(index, 0);
  ASSERT_LT(index, count);
  ASSERT_EQ(GetVSSpeed(index, &entry), RC_SUCCESS);
  // The tolerance is half a unit of the second decimal, the most that rounding to two decimals can
  // shift the value.
  EXPECT_NEAR(entry, 3.4f, 0.005f) << "the head's NormalVSSpeed";
  EXPECT_NEAR(recommended, 3.4f, 0.005f);
  // Entry 0 has no faster neighbour to compare with. For a later one, the neighbour must lie
  // clearly below 3.4 us, or the search has skipped an entry that already qualified.
  if (index > 0) {
    float faster = 0;
    ASSERT_EQ(GetVSSpeed(index - 1, &faster), RC_SUCCESS);
    EXPECT_LT(faster, 3.4f - 0.005f) << "the entry before is faster than the recommended speed";
  }
}

TEST(VerticalSpeeds, AnInGaAsHeadHasNone) {
  // The recommended-speed case passes two null pointers and still expects RC_NOT_SUPPORTED: on
  // this head the missing feature is reported before the arguments are looked at. The closing
  // callback confirms that the head really came up as type 18.
  RunCalls(test::InGaAsHead(),
           {
               {"the count is 0", [] {
                  int32_t n = 9;
                  const uint32_t code = GetNumberVSSpeeds(&n);
                  // The count must be overwritten with 0 even though the call is refused; the
                  // initial 9 shows whether it was, and the refusal code is passed on only then.
                  return n == 0 ? code : RC_ERROR;
                }, RC_NOT_SUPPORTED},
               {"a speed", [] {
                  float s = 0;
                  return GetVSSpeed(0, &s);
                }, RC_NOT_SUPPORTED},
               {"the setter", [] { return SetVSSpeed(0); }, RC_NOT_SUPPORTED},
               {"the recommended speed", [] { return GetFastestRecommendedVSSpeed(nullptr, nullptr); }, RC_NOT_SUPPORTED},
           },
           [](DemoCamera &c) { ASSERT_EQ(c.type().CameraTypeCode, 18u); });
  // Outside the table no camera is initialized. The null pointer is still reported first, and only
  // a valid pointer gets as far as RC_NOT_INITIALIZED.
  EXPECT_EQ(GetNumberVSSpeeds(nullptr), RC_P1_INVALID);
  int32_t n = 0;
  EXPECT_EQ(GetNumberVSSpeeds(&n), RC_NOT_INITIALIZED);
}

// A head whose record holds its vertical clock reference (a 378 sensor's voltage entry 11): a
// reference of 100 leaves room for all five levels.
test::DemoHead AmplitudeHead(const char *name, int reference) {
  // The reference decides how many amplitude levels fit, so the tests vary it to get heads with
  // five or three levels from the same model.
  return test::Head(name, 5, {{"KestelVoltages11", std::to_string(reference)}}, "SIMhead_378");
}

TEST(VerticalAmplitudes, LevelsTextsAndValues) {
  RunCalls(AmplitudeHead("vs_amp5", 100),
           {
               {"five levels", [] {
                  int32_t n = 0;
                  return GetNumberVSAmplitudes(&n) == RC_SUCCESS ? Expect(n == 5) : RC_ERROR;
                }, RC_SUCCESS},
               {"the texts", [] {
                  const char *texts[] = {"Normal", "+1", "+2", "+3", "+4"};
                  for (int i = 0; i < 5; ++i) {
                    // Seven characters hold the longest text, the six letters of "Normal", with
                    // its terminating zero.
                    char text[7] = {};
                    // The export's code is tested before the text is used, and the comparison as a
                    // string checks the characters and not the addresses.
                    if (GetVSAmplitudeString(i, text) != RC_SUCCESS || std::string(text) != texts[i]) return RC_ERROR;
                  }
                  return RC_SUCCESS;
                }, RC_SUCCESS},
               {"level 5's text", [] {
                  char text[7];
                  return GetVSAmplitudeString(5, text);
                }, RC_P1_INVALID},
               {"a null text", [] { return GetVSAmplitudeString(0, nullptr); }, RC_P2_INVALID},
               {"\"normal\" is level 0", [] {
                  int32_t i = -1;
                  // The lower-case spelling finds the level whose text is "Normal", so the lookup
                  // does not depend on case there.
                  return GetVSAmplitudeFromString("normal", &i) == RC_SUCCESS ? Expect(i == 0) : RC_ERROR;
                }, RC_SUCCESS},
               {"\"+4\" is level 4", [] {
                  int32_t i = -1;
                  return GetVSAmplitudeFromString("+4", &i) == RC_SUCCESS ? Expect(i == 4) : RC_ERROR;
                }, RC_SUCCESS},
               {"\"+5\" names no level", [] {
                  int32_t i = -1;
                  const uint32_t code = GetVSAmplitudeFromString("+5", &i);
                  // A text that names no level must leave the index as it was. Had it been
                  // changed, RC_ERROR would replace the expected code.
                  return i == -1 ? code : RC_ERROR;
                }, RC_P1_INVALID},
               {"a null text names none", [] {
                  int32_t i = -1;
                  // A null text gets the same code as an unknown one, so it is handled as a bad
                  // first argument and not dereferenced.
                  return GetVSAmplitudeFromString(nullptr, &i);
                }, RC_P1_INVALID},
               {"a null index", [] { return GetVSAmplitudeFromString("+1", nullptr); }, RC_P2_INVALID},
               {"the value of level 3", [] {
                  int32_t v = -1;
                  // On this head the value of a level equals its index, 3 for level 3.
                  return GetVSAmplitudeValue(3, &v) == RC_SUCCESS ? Expect(v == 3) : RC_ERROR;
                }, RC_SUCCESS},
               {"level -1's value", [] {
                  int32_t v = 0;
                  return GetVSAmplitudeValue(-1, &v);
                }, RC_P1_INVALID},
               {"a value into null", [] { return GetVSAmplitudeValue(0, nullptr); }, RC_P2_INVALID},
               {"level 2", [] { return test::Prepared() ? SetVSAmplitude(2) : RC_ERROR; }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  EXPECT_EQ(c.state().VSAmplitude, 2u);
                  // A new level marks the settings as changed once. The next case chooses level 2
                  // again and expects no mark, which holds only because this call has stored it.
                  EXPECT_EQ(c.settingsChanged(), 1);
                }},
               {"the level in use marks nothing", [] { return test::Prepared() ? SetVSAmplitude(2) : RC_ERROR; },
                RC_SUCCESS, [](const DemoCamera &c) { EXPECT_EQ(c.settingsChanged(), 0); }},
               {"level 5", [] { return SetVSAmplitude(5); }, RC_P1_INVALID},
           });
  // The clock reference leaves headroom for three levels of 25 each.
  RunCalls(AmplitudeHead("vs_amp3", 50), {
                                             {"level 2", [] { return SetVSAmplitude(2); }, RC_SUCCESS},
                                             {"level 3", [] { return SetVSAmplitude(3); }, RC_P1_INVALID},
                                         });
  // A type-2 head whose model holds 4240 has no amplitude levels.
  RunCalls(test::Head("type2_4240", 2, {}, "SIMhead_4240"),
           {
               {"the count is 0", [] {
                  int32_t n = 9;
                  const uint32_t code = GetNumberVSAmplitudes(&n);
                  // As with the speeds on the InGaAs head, the refused count still sets its output
                  // to 0, here with RC_NOT_AVAILABLE in place of RC_NOT_SUPPORTED.
                  return n == 0 ? code : RC_ERROR;
                }, RC_NOT_AVAILABLE},
               {"the setter", [] { return SetVSAmplitude(0); }, RC_NOT_AVAILABLE},
               {"the text", [] {
                  char text[7];
                  return GetVSAmplitudeString(0, text);
                }, RC_NOT_AVAILABLE},
               {"the level of a text", [] {
                  int32_t i = 0;
                  // "Normal" is a valid text on heads with levels, so the refusal can only come
                  // from the head.
                  return GetVSAmplitudeFromString("Normal", &i);
                }, RC_NOT_AVAILABLE},
               {"the value", [] {
                  int32_t v = 0;
                  return GetVSAmplitudeValue(0, &v);
                }, RC_NOT_AVAILABLE},
           },
           [](DemoCamera &c) { ASSERT_EQ(c.type().CameraTypeCode, 2u); });
}

// During an acquisition the speed exports and the amplitude setter refuse; the amplitude count
// still answers.
TEST(VerticalShift, DuringAnAcquisition) {
  // The arguments are ones that an idle head with these features accepts, so each RC_ACQUIRING
  // comes from the running acquisition. Even the speed exports that only read are refused.
  testing::RunCallsDuringAnAcquisition({
      {"the speed count", [] {
         int32_t n = 0;
         return GetNumberVSSpeeds(&n);
       }, RC_ACQUIRING},
      {"the speed setter", [] { return SetVSSpeed(0); }, RC_ACQUIRING},
      {"the recommended speed", [] {
         int32_t i = 0;
         float s = 0;
         return GetFastestRecommendedVSSpeed(&i, &s);
       }, RC_ACQUIRING},
      {"the amplitude setter", [] { return SetVSAmplitude(0); }, RC_ACQUIRING},
      {"the amplitude count", [] {
         // Unlike the speed count, this query has to succeed while images are being taken; only
         // the amplitude setter is barred.
         int32_t n = 0;
         return GetNumberVSAmplitudes(&n);
       }, RC_SUCCESS},
  });
}

}  // namespace
}  // namespace qpcam
