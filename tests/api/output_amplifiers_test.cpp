// The output-amplifier and analogue-setting exports through the C interface on demo cameras.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/host_acquisition.h"
#include "api/readout_fixture.h"

namespace qpcam {
namespace {

using test::Call;
using test::DemoCamera;
using test::RunCalls;

// Turns a checked condition into a return code, so a lambda that compares an output value can sit
// in the same call table as one that returns an export's code directly. A wrong value shows up as
// RC_ERROR where the table expects RC_SUCCESS.
uint32_t Expect(bool holds) { return holds ? RC_SUCCESS : RC_ERROR; }

// The names the camera type, the head's amplifiers and its EM flag give, each from a demo head's
// description.
struct NameCase {
  const char *what;
  test::DemoHead head;
  // The camera type code the head ends up with, which need not equal its product number: product
  // 26 comes out as type 23.
  uint32_t type;
  // Whether the head counts as an EM sensor. Type 5 appears with both answers: the EM model name
  // gives true, PhotonCountingCCD set to 0 gives false.
  bool em;
  // Number of amplifiers the head reports; the rows that set NoSensorOutputs to 2 expect two, the
  // others one.
  uint32_t amplifiers;
  const char *first;
  const char *second;
  // Code for asking the name of amplifier 1. It is separate from the text because a refused index
  // still fills in the name, and because some types name both amplifiers successfully while
  // reporting only one.
  uint32_t secondCode;
};

TEST(OutputAmplifiers, Names) {
  const char *kEMModel = "SIMhead_697";  // an EM sensor's model on the products that list theirs
  const test::Keys two = {{"NoSensorOutputs", "2"}};
  const test::Keys conventional = {{"PhotonCountingCCD", "0"}};
  const test::Keys conventionalTwo = {{"PhotonCountingCCD", "0"}, {"NoSensorOutputs", "2"}};
  // The type is decided before the EM flag: type 23 is an EM head, yet its names are High
  // Sensitivity and High Capacity. Type 22 takes those names only with two amplifiers; with one it
  // falls through to the EM pair and its second index is refused. The last rows show the general
  // rule, where the EM flag picks the first name and the amplifier count decides whether index 1
  // is accepted.
  const NameCase cases[] = {
      {"InGaAs", test::InGaAsHead(), 18, false, 1, "High Sensitivity", "High Dynamic Range", RC_SUCCESS},
      {"a high-capacity type", test::Head("pid26", 26, {}, kEMModel), 23, true, 1, "High Sensitivity", "High Capacity", RC_SUCCESS},
      {"a 4240 sensor", test::Head("type2_4240", 2, {}, "SIMhead_4240"), 2, false, 1, "High Sensitivity",
       "High Capacity", RC_SUCCESS},
      {"type 22 with two amplifiers", test::Head("pid22_two", 22, two, kEMModel), 22, true, 2, "High Sensitivity",
       "High Capacity", RC_SUCCESS},
      {"type 22 with one", test::Head("pid22", 22, {}, kEMModel), 22, true, 1, "Electron Multiplying", "Conventional", RC_P1_INVALID},
      {"the NIR type", test::Head("pid14", 14, conventional), 14, false, 1, "Normal", "Extended NIR",
       RC_SUCCESS},
      {"EM with two amplifiers", test::Head("em_two", 5, two, kEMModel), 5, true, 2, "Electron Multiplying",
       "Conventional", RC_SUCCESS},
      {"conventional with one", test::Head("conv_one", 5, conventional), 5, false, 1, "Conventional",
       "Conventional", RC_P1_INVALID},
      {"conventional with two", test::Head("conv_two", 5, conventionalTwo), 5, false, 2, "Conventional",
       "Conventional", RC_SUCCESS},
  };
  for (const NameCase &c : cases) {
    SCOPED_TRACE(c.what);
    DemoCamera camera(c.head);
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    // These assertions establish that the description produced the intended head before any name
    // is compared. A mismatch ends the whole test, so the remaining rows are not run.
    ASSERT_EQ(camera.type().CameraTypeCode, c.type) << "the head the description gives";
    ASSERT_EQ(camera.type().EMSensor, c.em);
    ASSERT_EQ(camera.state().NumberAmplifiers, c.amplifiers);
    char name[64];
    EXPECT_EQ(GetAmpDesc(0, name, sizeof name), RC_SUCCESS);
    EXPECT_STREQ(name, c.first);
    // Filling the buffer first makes the check of its last byte meaningful: the names are far
    // shorter than 63 characters, so a plain string copy would leave an x there.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(GetAmpDesc(1, name, sizeof name), c.secondCode);
    EXPECT_STREQ(name, c.second);
    EXPECT_EQ(name[sizeof name - 1], '\0') << "every byte of the buffer is cleared";
  }
}

// The size passed counts the terminator, so a buffer of n bytes receives at most n - 1 characters.
// Truncation is a success, while a bad index, a null pointer and a zero size each have their own
// code.
TEST(OutputAmplifiers, NameBuffers) {
  RunCalls(test::TumaUsbHead(),
           {
               {"one byte holds the terminator only", [] {
                  // The real array is larger than the size passed, so the second byte reveals a
                  // write past the stated length.
                  char name[4] = {'x', 'x', 'x', 'x'};
                  const uint32_t code = GetAmpDesc(0, name, 1);
                  return name[0] == '\0' && name[1] == 'x' ? code : RC_ERROR;
                }, RC_SUCCESS},
               {"a cut name", [] {
                  // Five bytes leave room for four letters and the terminator, which gives Conv.
                  char name[8];
                  return GetAmpDesc(0, name, 5) == RC_SUCCESS ? Expect(std::string(name) == "Conv") : RC_ERROR;
                }, RC_SUCCESS},
               {"amplifier 2", [] {
                  char name[8];
                  return GetAmpDesc(2, name, sizeof name);
                }, RC_P1_INVALID},
               {"amplifier -1", [] {
                  char name[8];
                  return GetAmpDesc(-1, name, sizeof name);
                }, RC_P1_INVALID},
               {"no room", [] {
                  char name[8];
                  return GetAmpDesc(0, name, 0);
                }, RC_P3_INVALID},
               {"a null name", [] { return GetAmpDesc(0, nullptr, 8); }, RC_P2_INVALID},
           });
}

// The calls of one table share a camera and run in order, so amplifier 1 is refused while the
// speed is still 10 MHz and accepted only after a later row selects 5 MHz. Moving that row changes
// the earlier answers.
TEST(OutputAmplifiers, CountsSpeedsAvailabilityAndFlips) {
  // Amplifier 1 may use 5 MHz at most.
  RunCalls(test::SpeedHead("two_amps", 5, {{1, 16, {3.0f, 1.0f, 0.05f}}, {2, 14, {10.0f, 5.0f}}}, 2, 20, 5, 5),
           {
               {"two amplifiers", [] {
                  int32_t n = 0;
                  return GetNumberAmp(&n) == RC_SUCCESS ? Expect(n == 2) : RC_ERROR;
                }, RC_SUCCESS},
               {"a null count", [] { return GetNumberAmp(nullptr); }, RC_P1_INVALID},
               {"fastest speeds", [] {
                  float a = 0, b = 0;
                  return GetAmpMaxSpeed(0, &a) == RC_SUCCESS && GetAmpMaxSpeed(1, &b) == RC_SUCCESS
                             ? Expect(a == 10.0f && b == 5.0f)
                             : RC_ERROR;
                }, RC_SUCCESS},
               {"the fastest speed of amplifier 2 is 0", [] {
                  // Starting from 9 proves that the refused call itself wrote the 0.
                  float s = 9;
                  const uint32_t code = GetAmpMaxSpeed(2, &s);
                  return s == 0.0f ? code : RC_ERROR;
                }, RC_P1_INVALID},
               {"into null", [] { return GetAmpMaxSpeed(0, nullptr); }, RC_P2_INVALID},
               {"amplifier 0 at 10 MHz", [] { return IsAmplifierAvailable(0); }, RC_SUCCESS},
               {"amplifier 1 at 10 MHz", [] { return IsAmplifierAvailable(1); }, RC_INVALID_AMPLIFIER},
               {"amplifier 5", [] { return IsAmplifierAvailable(5); }, RC_INVALID_AMPLIFIER},
               {"amplifier 1 at 5 MHz", [] {
                  // The speed index counts within the chosen amplifier's own list, so index 0 of
                  // amplifier 1 is 5 MHz, although the head's fastest speed is 10 MHz.
                  return SetHSSpeed(1, 0) == RC_SUCCESS ? IsAmplifierAvailable(1) : RC_ERROR;
                }, RC_SUCCESS, nullptr},
               {"flipped", [] {
                  int32_t a = 9, b = 9;
                  return IsReadoutFlippedByAmplifier(0, &a) == RC_SUCCESS &&
                                 IsReadoutFlippedByAmplifier(1, &b) == RC_SUCCESS
                             ? Expect(a == 0 && b == 0)
                             : RC_ERROR;
                }, RC_SUCCESS},
               {"flip of amplifier 2", [] {
                  // The flag is cleared even for a refused amplifier, which is why the value is
                  // checked before the code is passed on.
                  int32_t f = 9;
                  const uint32_t code = IsReadoutFlippedByAmplifier(2, &f);
                  return f == 0 ? code : RC_ERROR;
                }, RC_INVALID_AMPLIFIER},
           });
  RunCalls(test::Head("em_flip", 5, {}, "SIMhead_697"),
           {{"an EM head's amplifier 0 mirrors", [] {
               // Starts at 0, the opposite of the expected answer, so a call that wrote nothing
               // would fail.
               int32_t f = 0;
               return IsReadoutFlippedByAmplifier(0, &f) == RC_SUCCESS ? Expect(f == 1) : RC_ERROR;
             }, RC_SUCCESS}},
           [](DemoCamera &c) { ASSERT_EQ(c.type().EMSensor, 1u); });
  {
    // The inner scope ends this head's life before the checks below, which need no camera to be
    // open.
    test::LegacyCardHead head(test::Keys{});
    ASSERT_EQ(head.result(), RC_SUCCESS);
    ASSERT_EQ(test::State().TumaHead, 0);
    EXPECT_EQ(IsAmplifierAvailable(5), RC_SUCCESS) << "any amplifier without channel tables";
  }
  int32_t f = 0;
  // With no camera open, the null pointer is reported first and the missing initialization only
  // once the pointer is valid.
  EXPECT_EQ(IsReadoutFlippedByAmplifier(0, nullptr), RC_P2_INVALID);
  EXPECT_EQ(IsReadoutFlippedByAmplifier(0, &f), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetNumberAmp(nullptr), RC_P1_INVALID);
}

// Amplifier 1 is refused here because of the acquisition mode: the same query succeeds before the
// mode change and fails after it, while amplifier 0 stays available.
TEST(OutputAmplifiers, TheNIRHeadInTheInternalModes) {
  RunCalls(test::SpeedHead("nir", 14, {{1, 16, {3.0f, 1.0f}}}, 2),
           {
               {"amplifier 1 in mode 1", [] { return IsAmplifierAvailable(1); }, RC_SUCCESS},
               {"internal mode 6 (a host's mode 11)", [] { return SetAcquisitionMode(11); }, RC_SUCCESS,
                [](const DemoCamera &c) { EXPECT_EQ(c.state().AcquisitionMode, 6u); }},
               {"amplifier 1 in internal mode 6", [] { return IsAmplifierAvailable(1); }, RC_INVALID_AMPLIFIER},
               {"amplifier 0 in internal mode 6", [] { return IsAmplifierAvailable(0); }, RC_SUCCESS},
           });
}

TEST(OutputAmplifiers, BaselineRowBufferAndRegisterDump) {
  RunCalls(test::TumaUsbHead(),
           {
               {"the offset needs camera type 2", [] { return SetBaselineOffset(0); }, RC_NOT_AVAILABLE},
               {"clamp on type 5 with an older FPGA", [] { return SetBaselineClamp(1); }, RC_NOT_SUPPORTED},
               {"reading that clamp", [] {
                  int32_t s = 0;
                  return GetBaselineClamp(&s);
                }, RC_NOT_SUPPORTED},
               {"any row count", [] { return SetVerticalRowBuffer(-3); }, RC_SUCCESS,
                [](const DemoCamera &c) { EXPECT_EQ(static_cast<int32_t>(c.state().VerticalRowBuffer), -3); }},
               {"no dump mode is offered", [] {
                  // Starts at 9 so that the reported 0 must come from the call.
                  int32_t m = 9;
                  return GetRegisterDump(&m) == RC_SUCCESS ? Expect(m == 0) : RC_ERROR;
                }, RC_SUCCESS},
               {"dump into null", [] { return GetRegisterDump(nullptr); }, RC_P1_INVALID},
               {"dump 0", [] { return test::Prepared() ? SetRegisterDump(0) : RC_ERROR; }, RC_SUCCESS,
                [](const DemoCamera &c) { EXPECT_EQ(c.settingsChanged(), 1); }},
               {"dump 1", [] { return SetRegisterDump(1); }, RC_P1_INVALID},
           });
  // Accepted offsets are cut toward zero to a multiple of 100: 150 becomes 100, -150 becomes -100
  // and 99 becomes 0. The range is -1000 to 1000 inclusive. A refused offset leaves the stored one
  // alone, so the rows for 1001 and -1001 expect the -1000 set just before them, and the order of
  // the rows matters.
  const struct {
    int32_t offset;
    uint32_t code;
    int32_t stored;
  } offsets[] = {{-150, RC_SUCCESS, -100}, {150, RC_SUCCESS, 100}, {1000, RC_SUCCESS, 1000},
                 {-1000, RC_SUCCESS, -1000}, {1001, RC_P1_INVALID, -1000}, {-1001, RC_P1_INVALID, -1000},
                 {99, RC_SUCCESS, 0}};
  std::vector<Call> calls;
  for (const auto &o : offsets) {
    // Each lambda holds its own copy of the row, because the calls run only after this loop has
    // finished.
    calls.push_back({"offset", [o] { return SetBaselineOffset(o.offset); }, o.code,
                     [o](const DemoCamera &c) { EXPECT_EQ(c.state().BaselineOffset, o.stored) << o.offset; }});
  }
  // Checks the getter and the stored state separately, so the two cannot disagree unnoticed.
  calls.push_back({"clamp off", [] { return SetBaselineClamp(0); }, RC_SUCCESS,
                   [](const DemoCamera &c) {
                     int32_t s = 9;
                     EXPECT_EQ(GetBaselineClamp(&s), RC_SUCCESS);
                     EXPECT_EQ(s, 0);
                     EXPECT_EQ(c.state().BaselineClamp, 0u);
                   }});
  calls.push_back({"clamp 2", [] { return SetBaselineClamp(2); }, RC_P1_INVALID});
  calls.push_back({"clamp -1", [] { return SetBaselineClamp(-1); }, RC_P1_INVALID});
  calls.push_back({"clamp into null", [] { return GetBaselineClamp(nullptr); }, RC_P1_INVALID});
  // A Tuma head of a product without a type code of its own is type 2.
  RunCalls(test::Head("type2", 2), calls, [](DemoCamera &c) { ASSERT_EQ(c.type().CameraTypeCode, 2u); });
}

// The clamp and the offset refuse during an acquisition; a failed camera refuses the clamp before
// its support is asked.
TEST(OutputAmplifiers, BaselineDuringAnAcquisitionAndInTheFailedState) {
  testing::RunCallsDuringAnAcquisition({
      {"clamp", [] { return SetBaselineClamp(1); }, RC_ACQUIRING},
  });
  // The offset asks for a type 2 head first: a simulated ProductID 6 head is one (its ten-block
  // EEPROM holds a record older than the temperature-circuit word).
  testing::RunCallsDuringAnAcquisition({{"offset", [] { return SetBaselineOffset(0); }, RC_ACQUIRING}},
                                       {6, "", {{"EPROMVersion", "32"}}});
  test::RunCallsOnAFailedCamera({{"the failed state comes before the support", [] {
                                   int32_t s = 0;
                                   return GetBaselineClamp(&s);
                                 }, RC_CAMERA_ERROR_STATE}});
}

}  // namespace
}  // namespace qpcam
