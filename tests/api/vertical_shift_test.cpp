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

uint32_t Expect(bool holds) { return holds ? RC_SUCCESS : RC_ERROR; }

// Speeds of 0.6, 3.3333, 6.6 and 13 microseconds per row; the head recommends 3.
void Speeds(TCameraState &s) {
  const float speeds[] = {0.6f, 3.3333f, 6.6f, 13.0f};
  s.NumberVSSpeeds = 4;
  for (int i = 0; i < 4; ++i) s.VSSpeedTable[i] = speeds[i];
  s.FastestRecommendedVSSpeed = 3.0f;
  s.VSSpeedIndex = 0;
}

TEST(VerticalSpeeds, TableFastestAndChoice) {
  RunCalls(test::Head("vs", 5, Speeds),
           {
               {"four speeds", [] {
                  int32_t n = 0;
                  return GetNumberVSSpeeds(&n) == RC_SUCCESS ? Expect(n == 4) : RC_ERROR;
                }, RC_SUCCESS},
               {"to two decimals", [] {
                  float a = 0, b = 0;
                  return GetVSSpeed(0, &a) == RC_SUCCESS && GetVSSpeed(1, &b) == RC_SUCCESS
                             ? Expect(a == 0.6f && b == 3.33f)
                             : RC_ERROR;
                }, RC_SUCCESS},
               {"speed 4", [] {
                  float s = 0;
                  return GetVSSpeed(4, &s);
                }, RC_P1_INVALID},
               {"speed into null", [] { return GetVSSpeed(0, nullptr); }, RC_P2_INVALID},
               {"the fastest recommended", [] {
                  int32_t i = -1;
                  float s = 0;
                  return GetFastestRecommendedVSSpeed(&i, &s) == RC_SUCCESS ? Expect(i == 1 && s == 3.3333f) : RC_ERROR;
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
                  EXPECT_FLOAT_EQ(c.state().VSSpeed, 6.6e-6f);
                  EXPECT_EQ(c.state().VSSpeedCopy, c.state().VSSpeed);
                  EXPECT_EQ(c.settingsChanged(), 1);
                }},
               {"the speed in use marks nothing", [] { return test::Prepared() ? SetVSSpeed(2) : RC_ERROR; },
                RC_SUCCESS, [](const DemoCamera &c) { EXPECT_EQ(c.settingsChanged(), 0); }},
               {"speed -1", [] { return SetVSSpeed(-1); }, RC_P1_INVALID},
               {"speed 4", [] { return SetVSSpeed(4); }, RC_P1_INVALID},
           });
  // The recommended speed is the head description's: none of the shipped head's speeds (at most
  // 13 us) is as slow as 20 us, and 0 recommends the fastest.
  RunCalls(test::Head("vs_none", 5, nullptr, {{"NormalVSSpeed", "20"}}),
           {{"no speed qualifies: the outputs keep their values", [] {
               int32_t i = -7;
               float s = -7;
               return GetFastestRecommendedVSSpeed(&i, &s) == RC_SUCCESS ? Expect(i == -7 && s == -7.0f) : RC_ERROR;
             }, RC_SUCCESS}});
  RunCalls(test::Head("vs_zero", 5, nullptr, {{"NormalVSSpeed", "0"}}),
           {{"a recommended 0 is the fastest", [] {
               int32_t i = -1;
               float s = 0;
               return GetFastestRecommendedVSSpeed(&i, &s) == RC_SUCCESS
                          ? Expect(i == 0 && s == test::State().VSSpeedTable[0])
                          : RC_ERROR;
             }, RC_SUCCESS}});
}

// The shipped head's speeds as Initialize computes them from its description: the recommended
// speed is one of its own entries, found as that entry however the entry was rounded on the way.
TEST(VerticalSpeeds, TheShippedHeadRecommendsItsOwnEntry) {
  testing::HostUsbHead head(testing::HostUsbHeadOptions{});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  int32_t count = 0, index = -1;
  float recommended = 0, entry = 0;
  ASSERT_EQ(GetNumberVSSpeeds(&count), RC_SUCCESS);
  ASSERT_EQ(GetFastestRecommendedVSSpeed(&index, &recommended), RC_SUCCESS);
  ASSERT_GE(index, 0);
  ASSERT_LT(index, count);
  ASSERT_EQ(GetVSSpeed(index, &entry), RC_SUCCESS);
  EXPECT_NEAR(entry, 3.4f, 0.005f) << "the head's NormalVSSpeed";
  EXPECT_NEAR(recommended, 3.4f, 0.005f);
  if (index > 0) {
    float faster = 0;
    ASSERT_EQ(GetVSSpeed(index - 1, &faster), RC_SUCCESS);
    EXPECT_LT(faster, 3.4f - 0.005f) << "the entry before is faster than the recommended speed";
  }
}

TEST(VerticalSpeeds, AnInGaAsHeadHasNone) {
  RunCalls(test::InGaAsHead(),
           {
               {"the count is 0", [] {
                  int32_t n = 9;
                  const uint32_t code = GetNumberVSSpeeds(&n);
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
  EXPECT_EQ(GetNumberVSSpeeds(nullptr), RC_P1_INVALID);
  int32_t n = 0;
  EXPECT_EQ(GetNumberVSSpeeds(&n), RC_NOT_INITIALIZED);
}

TEST(VerticalAmplitudes, LevelsTextsAndValues) {
  RunCalls(test::TumaUsbHead(),
           {
               {"five levels", [] {
                  int32_t n = 0;
                  return GetNumberVSAmplitudes(&n) == RC_SUCCESS ? Expect(n == 5) : RC_ERROR;
                }, RC_SUCCESS},
               {"the texts", [] {
                  const char *texts[] = {"Normal", "+1", "+2", "+3", "+4"};
                  for (int i = 0; i < 5; ++i) {
                    char text[7] = {};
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
                  return GetVSAmplitudeFromString("normal", &i) == RC_SUCCESS ? Expect(i == 0) : RC_ERROR;
                }, RC_SUCCESS},
               {"\"+4\" is level 4", [] {
                  int32_t i = -1;
                  return GetVSAmplitudeFromString("+4", &i) == RC_SUCCESS ? Expect(i == 4) : RC_ERROR;
                }, RC_SUCCESS},
               {"\"+5\" names no level", [] {
                  int32_t i = -1;
                  const uint32_t code = GetVSAmplitudeFromString("+5", &i);
                  return i == -1 ? code : RC_ERROR;
                }, RC_P1_INVALID},
               {"a null text names none", [] {
                  int32_t i = -1;
                  return GetVSAmplitudeFromString(nullptr, &i);
                }, RC_P1_INVALID},
               {"a null index", [] { return GetVSAmplitudeFromString("+1", nullptr); }, RC_P2_INVALID},
               {"the value of level 3", [] {
                  int32_t v = -1;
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
                  EXPECT_EQ(c.settingsChanged(), 1);
                }},
               {"the level in use marks nothing", [] { return test::Prepared() ? SetVSAmplitude(2) : RC_ERROR; },
                RC_SUCCESS, [](const DemoCamera &c) { EXPECT_EQ(c.settingsChanged(), 0); }},
               {"level 5", [] { return SetVSAmplitude(5); }, RC_P1_INVALID},
               {"headroom for three levels", [] {
                  test::State().VSAmplitudeLimits[2] = 3;
                  return SetVSAmplitude(3);
                }, RC_P1_INVALID, nullptr, true},
           },
           // The demo camera's configuration reads no clock reference and leaves one level usable;
           // the head's reference allows all five.
           [](DemoCamera &c) { c.state().VSAmplitudeLimits[2] = 5; });
  // A type-2 head whose model holds 4240 has no amplitude levels.
  RunCalls(test::Head("type2_4240", 2, nullptr, {}, "SIMhead_4240"),
           {
               {"the count is 0", [] {
                  int32_t n = 9;
                  const uint32_t code = GetNumberVSAmplitudes(&n);
                  return n == 0 ? code : RC_ERROR;
                }, RC_NOT_AVAILABLE},
               {"the setter", [] { return SetVSAmplitude(0); }, RC_NOT_AVAILABLE},
               {"the text", [] {
                  char text[7];
                  return GetVSAmplitudeString(0, text);
                }, RC_NOT_AVAILABLE},
               {"the level of a text", [] {
                  int32_t i = 0;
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
         int32_t n = 0;
         return GetNumberVSAmplitudes(&n);
       }, RC_SUCCESS},
  });
}

}  // namespace
}  // namespace qpcam
