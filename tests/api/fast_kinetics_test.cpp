// The fast-kinetics exports through the C interface: the band limits of Tuma and other heads, the
// longest series of each storage mode, the time scan, the shift speeds and the band exposure.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "api/readout_fixture.h"
#include "api/setting_fixture.h"
#include "api/setting_seams.h"

namespace qpcam {
namespace {

using test::Call;
using test::DemoCamera;
using test::DemoHead;
using test::RunCalls;

// Passes a test for "greater than zero", so an exposure check needs an upper bound or a finiteness
// test as well.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// An older card's head of 512 rows outside the Tuma family with a 512-row storage area; its fast
// kinetics shift speeds are 3.9 us (in use) and 7 us.
test::Keys PlainFastKineticsHead() {
  // The first shift speed is the one in use and the rest form the table: "3.9,3.9,7" gives two
  // speeds, 3.9 at index 0 and 7 at index 1, which is why index 2 is refused below.
  return {{"Format", "1024,512"}, {"FTStorageRows", "512"}, {"FKVShiftSpeed", "3.9,3.9,7"}};
}

// A call on the current camera, its code and what the state then holds.
struct Step {
  const char *name;
  std::function<uint32_t()> call;
  uint32_t code;
  // Left empty when the code alone is enough; the loop tests it before calling, since calling an
  // empty std::function throws.
  std::function<void()> check = nullptr;
};

// Each refused call has one argument out of range and the rest valid, so its code shows which
// check answered. The loop also makes sure that a refusal leaves the state as it was.
TEST(FastKinetics, BandLimitsOfAHeadOutsideTheTumaFamily) {
  test::LegacyCardHead head(PlainFastKineticsHead());
  ASSERT_EQ(head.result(), RC_SUCCESS);
  // The limits depend on the family: on a Tuma head a band may take the whole height and not just
  // half.
  ASSERT_EQ(test::State().TumaHead, 0);
  // The steps share one camera and run in order. A band may have at most half of the 512 rows, so
  // 256 passes and 257 does not. The series must fit the 512-row storage area: 5 bands of 100 take
  // 500 rows, 6 would take 600.
  const Step steps[] = {
      {"half the rows", [] { return SetFastKinetics(256, 1, 0.001f, 4, 1, 1); }, RC_SUCCESS,
       [] {
         EXPECT_EQ(test::State().FKExposedRows, 256u);
         EXPECT_EQ(test::State().FKTime, 0.001f);
         EXPECT_EQ(test::State().FKExposureTime, 0.001f) << "the symbols' copy";
         // An accepted setting leaves the controller unprepared, so an earlier preparation doesn't
         // count for the new band.
         EXPECT_EQ(test::Controller().acquisitionPrepared, 0);
       }},
      {"more than half", [] { return SetFastKinetics(257, 1, 0.001f, 4, 1, 1); }, RC_P1_INVALID},
      {"no rows", [] { return SetFastKinetics(0, 1, 0.001f, 4, 1, 1); }, RC_P1_INVALID},
      {"five bands of 100 fit the storage area", [] { return SetFastKinetics(100, 5, 0.001f, 4, 1, 1); },
       RC_SUCCESS},
      {"six do not", [] { return SetFastKinetics(100, 6, 0.001f, 4, 1, 1); }, RC_P2_INVALID},
      {"no exposure", [] { return SetFastKinetics(100, 5, 0.0f, 4, 1, 1); }, RC_P3_INVALID},
      {"infinite exposure", [] { return SetFastKinetics(100, 5, kInfinity, 4, 1, 1); }, RC_P3_INVALID},
      {"read mode 1", [] { return SetFastKinetics(100, 5, 0.001f, 1, 1, 1); }, RC_P4_INVALID},
      {"horizontal binning 2", [] { return SetFastKinetics(100, 5, 0.001f, 4, 2, 1); }, RC_P5_INVALID},
      {"vertical binning 2", [] { return SetFastKinetics(100, 5, 0.001f, 4, 1, 2); }, RC_P6_INVALID},
      {"offset 1", [] { return SetFastKineticsEx(100, 5, 0.001f, 4, 1, 1, 1); }, RC_P7_INVALID},
      {"FVB bins the band into one row", [] { return SetFastKinetics(20, 1, 0.001f, 0, 1, 1); }, RC_SUCCESS,
       [] { EXPECT_EQ(test::State().FKVBin, 20u); }},
      {"shift speed 2 of 2", [] { return SetFKVShiftSpeed(2); }, RC_P1_INVALID},
      {"shift speed 1", [] { return SetFKVShiftSpeed(1); }, RC_SUCCESS,
       [] { EXPECT_FLOAT_EQ(test::State().FKVShiftSpeed, 7e-6f); }},
      {"speeds", [] {
         // A step returns just one code, so several calls are folded into RC_SUCCESS or RC_ERROR.
         // The integer export cuts off the fraction: 3.9 reads as 3, not 4. Index 0 still gives
         // 3.9 although the step before selected speed 1, as selecting doesn't alter the table.
         int32_t n = 0, speed = 0;
         float f = 0;
         const bool ok = GetNumberFKVShiftSpeeds(&n) == RC_SUCCESS && n == 2 &&
                         GetFKVShiftSpeedF(0, &f) == RC_SUCCESS && f == 3.9f &&
                         GetFKVShiftSpeed(0, &speed) == RC_SUCCESS && speed == 3;
         return ok ? RC_SUCCESS : RC_ERROR;
       }, RC_SUCCESS},
      {"speed index out of range", [] {
         // 42 is a marker: if the refused call writes to the output, the step returns RC_ERROR and
         // fails.
         int32_t speed = 42;
         const uint32_t code = GetFKVShiftSpeed(-1, &speed);
         return speed == 42 ? code : RC_ERROR;
       }, RC_P1_INVALID},
      {"speed pointer", [] { return GetFKVShiftSpeedF(0, nullptr); }, RC_P2_INVALID},
      {"no storage binning on this head", [] { return SetFastKineticsStorageMode(1); }, RC_NOT_SUPPORTED},
  };
  for (const Step &c : steps) {
    // All steps fail at the same source lines, so the name is what tells them apart in the output.
    SCOPED_TRACE(c.name);
    // Taken anew for each step, because accepted steps before it have changed the state.
    const test::StateSnapshot before(test::State());
    EXPECT_EQ(c.call(), c.code);
    if (c.code != RC_SUCCESS) EXPECT_EQ(before.Difference(test::State()), -1) << "a refused call changed the state";
    if (c.check) c.check();
  }
}

// On this 256-row sensor one band may fill the whole height. An offset must leave room for the
// band: 237 plus 20 rows is 257, one too many. The cases share a camera, so switching the time
// scan off finds the band that the time scan before it set.
TEST(FastKinetics, TumaLimitsTimeScanAndTheBandExposure) {
  RunCalls(test::TumaUsbHead(),
           {
               {"the whole height", [] { return SetFastKinetics(256, 1, 0.001f, 4, 1, 1); }, RC_SUCCESS},
               {"offset and series: offset over band, plus one", [] { return SetFastKineticsEx(20, 3, 0.001f, 4, 2, 20, 40); },
                RC_SUCCESS,
                [](const DemoCamera &c) {
                  // The longest series is offset over band height, plus one: 40 / 20 + 1 = 3.
                  // Three bands therefore pass, and four are refused in the next case. Vertical
                  // binning may equal the band's 20 rows but not exceed it.
                  EXPECT_EQ(c.state().FKOffset, 40);
                  EXPECT_EQ(c.state().FKVBin, 20u);
                  EXPECT_EQ(c.state().FKHBin, 2u);
                }},
               {"one band too many", [] { return SetFastKineticsEx(20, 4, 0.001f, 4, 1, 1, 40); }, RC_P2_INVALID},
               {"vertical binning above the band", [] { return SetFastKineticsEx(20, 1, 0.001f, 4, 1, 21, 0); },
                RC_P6_INVALID},
               {"offset past the top", [] { return SetFastKineticsEx(20, 1, 0.001f, 4, 1, 1, 237); }, RC_P7_INVALID},
               {"time scan mode 3", [] { return SetFastKineticsTimeScanMode(10, 1, 3); }, RC_P3_INVALID},
               {"time scan of more rows than the sensor", [] { return SetFastKineticsTimeScanMode(257, 1, 1); },
                RC_P1_INVALID},
               {"time scan of no tracks", [] { return SetFastKineticsTimeScanMode(100, 0, 1); }, RC_P2_INVALID},
               {"time scan", [] { return SetFastKineticsTimeScanMode(100, 5, 2); }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  // The mode is stored one lower than it was passed: 2 becomes 1, and 0 for off
                  // becomes -1. Compare the field with -1, not with 0, to see whether a time scan
                  // is on.
                  EXPECT_EQ(c.state().FKTimeScanMode, 1);
                  // The band is placed at the last of the 256 rows, counted from 0.
                  EXPECT_EQ(c.state().FKOffset, 255);
                  EXPECT_EQ(c.state().FKExposedRows, 100u);
                  EXPECT_EQ(c.state().FKMode, 4u);
                }},
               {"time scan off keeps the band", [] { return SetFastKineticsTimeScanMode(0, 0, 0); }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  // With mode 0 the zero rows and tracks are accepted, though no tracks is an
                  // error while a mode is on. The stored 100 rows stay as they were.
                  EXPECT_EQ(c.state().FKTimeScanMode, -1);
                  EXPECT_EQ(c.state().FKExposedRows, 100u);
                }},
               {"the shift speed of a Tuma head is its vertical speed", [] { return SetFKVShiftSpeed(1); }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  // On this family the call changes the general vertical speed, so it affects more
                  // than fast kinetics. The table is in microseconds and the state in seconds,
                  // hence the factor and the tolerant comparison.
                  EXPECT_EQ(c.state().VSSpeedIndex, 1u);
                  EXPECT_FLOAT_EQ(c.state().VSSpeed, c.state().VSSpeedTable[1] * 1e-6f);
                }},
               {"a vertical speed the head lacks", [] { return SetFKVShiftSpeed(16); }, RC_P1_INVALID},
               {"band exposure outside fast kinetics", [] {
                  // Setting a band does not select fast kinetics: bands were set above, yet the
                  // query is refused until acquisition mode 4 is chosen.
                  float t = 0;
                  return GetFKExposureTime(&t);
                }, RC_INVALID_MODE},
               {"band exposure", [] {
                  float t = 0;
                  // The order matters: band first, then mode 4, then the query. If a setup call
                  // fails, RC_ERROR keeps it from passing as an answer of the query.
                  const uint32_t code = SetFastKinetics(20, 1, 0.002f, 4, 1, 1) == RC_SUCCESS && SetAcquisitionMode(4) == RC_SUCCESS
                                            ? GetFKExposureTime(&t)
                                            : RC_ERROR;
                  return code == RC_SUCCESS && t > 0.0f ? code : RC_ERROR;
                }, RC_SUCCESS},
           });
  // The Tuma head accepts bands of this size, so it is the head that is refused here and not an
  // argument.
  RunCalls(test::Product14Head(), {{"no fast kinetics on ProductID 14", [] { return SetFastKinetics(20, 1, 0.001f, 4, 1, 1); },
                                    RC_NOT_SUPPORTED}});
}

// Storage mode and read mode 0 exclude each other from both sides: with FVB bands set, storage
// mode 1 is not available, and once it is on, FVB bands are refused. The band height is still
// checked first, so 999 rows give the P1 code and 20 rows the P4 code for the read mode.
TEST(FastKinetics, StorageModeBinsTheBandsIntoTheStorageArea) {
  RunCalls(test::FrameTransferHead(18),
           {
               {"FVB bands cannot be binned into the storage area",
                [] { return SetFastKinetics(20, 1, 0.001f, 0, 1, 1) == RC_SUCCESS ? SetFastKineticsStorageMode(1) : RC_ERROR; },
                RC_NOT_AVAILABLE, nullptr, true},
               {"a series the storage area holds unbinned but not binned",
                [] { return SetFastKineticsEx(100, 6, 0.001f, 4, 1, 1, 0) == RC_SUCCESS ? SetFastKineticsStorageMode(1) : RC_ERROR; },
                RC_NOT_AVAILABLE, nullptr, true},
               {"storage mode 2", [] { return SetFastKineticsStorageMode(2); }, RC_P1_INVALID},
               {"storage mode 1", [] {
                  // Sets five bands first, because the case above left six, with which storage
                  // mode 1 is refused. The mode then stays on for the two cases that follow.
                  return SetFastKineticsEx(100, 5, 0.001f, 4, 1, 1, 0) == RC_SUCCESS ? SetFastKineticsStorageMode(1) : RC_ERROR;
                }, RC_SUCCESS, [](const DemoCamera &c) { EXPECT_EQ(c.state().FKStorageMode, 1u); }},
               {"then FVB bands are refused whatever else", [] { return SetFastKinetics(999, -1, -1.0f, 0, 0, 0); },
                RC_P1_INVALID},
               {"FVB bands of a valid height", [] { return SetFastKinetics(20, 1, 0.001f, 0, 1, 1); }, RC_P4_INVALID},
           },
           [](DemoCamera &c) { ASSERT_EQ(c.state().FTStorageRows, 512u); });
}

}  // namespace
}  // namespace qpcam
