// The read-mode, geometry and orientation exports through the C interface on demo cameras of
// several products: each call's code in its check order, and what it stored (or, refused, did not).
#include <gtest/gtest.h>

#include <functional>

#include "api/host_acquisition.h"
#include "api/readout_fixture.h"
#include "api/setting_fixture.h"

namespace qpcam {
namespace {

using test::DemoCamera;
using test::DemoHead;
using test::StateSnapshot;

using test::Call;
using test::RunCalls;

// The expected codes rest on a sensor of 1024 columns by 256 rows and a minimum image length of 3
// columns. The largest horizontal binning follows from these: 1024 / 3 = 341 whole bins, so 341 is
// accepted and 342 refused.
TEST(ReadoutGeometry, ReadModeAndTheSimpleGeometriesOnATumaHead) {
  // These live outside the table because a row's call writes them by reference and its check reads
  // them afterwards.
  int32_t bottom = 0, gap = 0;
  RunCalls(test::TumaUsbHead(),
      {
          {"read mode 7", [] { return SetReadMode(7); }, RC_P1_INVALID},
          {"read mode -1", [] { return SetReadMode(-1); }, RC_P1_INVALID},
          {"read mode 3", [] { return SetReadMode(3); }, RC_SUCCESS,
           [](const DemoCamera &c) {
             EXPECT_EQ(c.state().ReadMode, 3);
             EXPECT_EQ(c.settingsChanged(), 1);
           }},
          {"single track at the bottom, 2 rows", [] { return SetSingleTrack(1, 2); }, RC_SUCCESS,
           [](const DemoCamera &c) {
             // A track of even height has its extra row above the centre: 2 rows at centre 1 cover
             // rows 1 and 2 and fit, while 2 rows at centre 256 would need row 257. Three rows at
             // centre 1 would need row 0.
             EXPECT_EQ(c.state().SingleTrackCentre, 1u);
             EXPECT_EQ(c.state().SingleTrackHeight, 2u);
           }},
          {"single track of 3 rows below row 1", [] { return SetSingleTrack(1, 3); }, RC_P2_INVALID},
          {"single track of 2 rows above the top", [] { return SetSingleTrack(256, 2); }, RC_P2_INVALID},
          {"single track at the top row", [] { return SetSingleTrack(256, 1); }, RC_SUCCESS},
          {"single track centre off the sensor", [] { return SetSingleTrack(257, 1); }, RC_P1_INVALID},
          {"three tracks of 10 rows", [&] { return SetMultiTrack(3, 10, 0, &bottom, &gap); }, RC_SUCCESS,
           [&](const DemoCamera &c) {
             // The 256 rows are shared out as 256 / 3 = 85 per track. A track of 10 leaves 75
             // free, which is the gap, and half of that, 37, lies below the first track, so its
             // lowest row is 38 counting from one.
             EXPECT_EQ(bottom, 38);
             EXPECT_EQ(gap, 75);
             EXPECT_EQ(c.state().MultiTrackNumber, 3u);
             // An offset moves the tracks up within their shares. The first covers rows 38 to 47
             // of 85, so an offset of 38 puts it on rows 76 to 85, the top of its share, and 39
             // would push it into the next one.
             EXPECT_EQ(c.state().MultiTrackHeight, 10u);
           }},
          {"offset of half the free rows", [&] { return SetMultiTrack(3, 10, 38, &bottom, &gap); }, RC_SUCCESS,
           [&](const DemoCamera &) { EXPECT_EQ(bottom, 76); }},
          {"offset beyond half the free rows", [&] { return SetMultiTrack(3, 10, 39, &bottom, &gap); }, RC_P3_INVALID},
          {"null gap before any value", [&] { return SetMultiTrack(0, 0, 999, &bottom, nullptr); }, RC_P5_INVALID},
          {"null bottom", [&] { return SetMultiTrack(3, 10, 0, nullptr, &gap); }, RC_P4_INVALID},
          {"tracks that do not fit", [&] { return SetMultiTrack(3, 86, 0, &bottom, &gap); }, RC_P2_INVALID},
          {"more tracks than rows", [&] { return SetMultiTrack(257, 1, 0, &bottom, &gap); }, RC_P1_INVALID},
          {"image of 1023 columns in bins of 2", [] { return SetImage(2, 2, 1, 1023, 1, 256); }, RC_P1_INVALID},
          {"image of 255 rows in bins of 2", [] { return SetImage(2, 2, 1, 1024, 1, 255); }, RC_P2_INVALID},
          {"image starting off the sensor", [] { return SetImage(1, 1, 1025, 1024, 1, 256); }, RC_P3_INVALID},
          {"image narrower than the minimum length", [] { return SetImage(1, 1, 1, 2, 1, 256); }, RC_P4_INVALID},
          {"image above the top", [] { return SetImage(1, 1, 1, 1024, 1, 257); }, RC_P6_INVALID},
          {"image ending below its start", [] { return SetImage(1, 1, 1, 1024, 5, 4); }, RC_P6_INVALID},
          {"image binned beyond the largest binning", [] { return SetImage(342, 1, 1, 1024, 1, 256); },
           RC_P1_INVALID},
          {"image of whole bins", [] { return SetImage(2, 2, 1, 1024, 1, 256); }, RC_SUCCESS,
           [](const DemoCamera &c) {
             // The image before this one in the table shows the limit from the other side: the
             // ranges must hold whole bins, so 1023 columns or 255 rows in bins of 2 are refused
             // with the code of the binning, not that of the range.
             EXPECT_EQ(c.state().ImageHBin, 2u);
             EXPECT_EQ(c.state().ImageHEnd, 1024u);
             // An image given by its coordinates leaves this flag at 0, even when it covers the
             // whole sensor as here.
             EXPECT_EQ(c.state().FullImageFlag, 0u);
           }},
          {"full image in bins of 3", [] { return SetFullImage(3, 1); }, RC_SUCCESS,
           [](const DemoCamera &c) {
             EXPECT_EQ(c.state().ImageHStart, 1u);
             // A full image is cut to whole bins instead of being refused: 341 bins of 3 end at
             // column 1023, and column 1024 is left out.
             EXPECT_EQ(c.state().ImageHEnd, 1023u);
             EXPECT_EQ(c.state().ImageVEnd, 256u);
             // The area is also handed to the controller, in entry 0 as long as the camera does
             // not read through all its sensor ports.
             EXPECT_EQ(c.controller().imageAreas[0].hend, 1023u);
           }},
          {"full image binned beyond the height", [] { return SetFullImage(1, 257); }, RC_P2_INVALID},
          {"column range shorter than the minimum length", [] { return SetMultiTrackHRange(1, 2); }, RC_P1_INVALID},
          {"column range past the sensor", [] { return SetMultiTrackHRange(1, 1025); }, RC_P2_INVALID},
          {"column range", [] { return SetMultiTrackHRange(10, 500); }, RC_SUCCESS,
           [](const DemoCamera &c) {
             // Both ends belong to the range. The refused rows give the limits: columns 1 to 2 are
             // fewer than the minimum of 3, and column 1025 is past the sensor.
             EXPECT_EQ(c.state().MultiTrackHRangeStart, 10u);
             EXPECT_EQ(c.state().MultiTrackHRangeEnd, 500u);
           }},
          {"FVB binning beyond the largest", [] { return SetFVBHBin(342); }, RC_P1_INVALID},
          {"FVB binning", [] { return SetFVBHBin(341); }, RC_SUCCESS,
           [](const DemoCamera &c) { EXPECT_EQ(c.state().FVBHBin, 341u); }},
          {"charge shifting without its sequence", [] { return SetChargeShifting(10, 4); }, RC_NOT_SUPPORTED},
          {"register packing without its sequence", [] { return SetReadoutRegisterPacking(1); }, RC_NOT_SUPPORTED},
      });
}

TEST(ReadoutGeometry, ProductRulesOfBinningsRangesAndOptionalSequences) {
  int32_t bottom = 0, gap = 0;
  // The product rule comes before the range check: a track binning of 0 gives RC_NOT_SUPPORTED
  // here and not a parameter code. Single-track binning of 1 is still accepted.
  RunCalls(test::Product1Head(), {
                                {"FVB binning 2 on ProductID 1", [] { return SetFVBHBin(2); }, RC_NOT_SUPPORTED},
                                {"track binning 0 on ProductID 1", [] { return SetMultiTrackHBin(0); },
                                 RC_NOT_SUPPORTED},
                                {"single-track binning 1", [] { return SetSingleTrackHBin(1); }, RC_SUCCESS},
                            });
  {
    test::LegacyCardHead head(test::Keys{});
    ASSERT_EQ(head.result(), RC_SUCCESS);
    // The minimum length of the Tuma head does not hold here: an image from column 5 to column 5
    // is accepted, where the other head refused two columns.
    test::RunCallsOnTheCurrentCamera("older card", {
        {"column range on a camera type without it", [] { return SetMultiTrackHRange(10, 500); }, RC_NOT_AVAILABLE},
        {"binning 64, the largest outside the Tuma family", [] { return SetSingleTrackHBin(64); }, RC_SUCCESS},
        {"binning 65", [] { return SetSingleTrackHBin(65); }, RC_P1_INVALID},
        {"image as narrow as one column", [] { return SetImage(1, 1, 5, 5, 1, 256); }, RC_SUCCESS},
    });
  }
  RunCalls(test::Product12Head(),
      {
          {"odd charge-shift repeats", [] { return SetChargeShifting(10, 3); }, RC_P2_INVALID},
          {"65536 charge-shift repeats", [] { return SetChargeShifting(10, 65536); }, RC_P2_INVALID},
          {"charge shift of more rows than the sensor", [] { return SetChargeShifting(257, 4); }, RC_P1_INVALID},
          {"charge shifting", [] { return SetChargeShifting(10, 4); }, RC_SUCCESS,
           [](const DemoCamera &c) {
             // Repeats have to be even and below 65536. The value 65536 is itself even, so its
             // refusal tests the upper limit and not the parity rule that refuses 3.
             EXPECT_EQ(c.state().ChargeShiftingRows, 10u);
             EXPECT_EQ(c.state().ChargeShiftingRepeats, 4u);
           }},
          {"packing mode 2", [] { return SetReadoutRegisterPacking(2); }, RC_P1_INVALID},
          {"packing", [] { return SetReadoutRegisterPacking(1); }, RC_SUCCESS,
           [](const DemoCamera &c) { EXPECT_EQ(c.state().ReadoutRegisterPacking, 1u); }},
          {"customer geometry of no columns", [] { return SetDunmarsh(0, 10); }, RC_P1_INVALID},
          {"customer geometry taller than the sensor", [] { return SetDunmarsh(100, 257); }, RC_P2_INVALID},
          {"customer geometry", [] { return SetDunmarsh(100, 35); }, RC_SUCCESS,
           [](const DemoCamera &c) { EXPECT_EQ(c.state().DunmarshMode, 255); }},
          {"tracks placed within the customer height", [&] { return SetMultiTrack(3, 5, 0, &bottom, &gap); },
           RC_SUCCESS, [&](const DemoCamera &) {
             // The customer geometry of 35 rows set two rows earlier replaces the sensor height:
             // 35 / 3 = 11 rows per track, less the track's 5, leaves a gap of 6. Three tracks of
             // 12 would need 36 rows and are refused.
             EXPECT_EQ(gap, 6);
             // Counting from one turns these 3 + 1 rows below the track into a lowest row of 5.
             EXPECT_EQ(bottom, 5) << "3 rows below the first track and 1 of the 2 spare rows";
           }},
          {"tracks beyond the customer height", [&] { return SetMultiTrack(3, 12, 0, &bottom, &gap); },
           RC_P2_INVALID},
      });
}

TEST(ReadoutGeometry, ACameraReadThroughItsSensorPortsTakesOnlyCentredImages) {
  DemoHead head{"pid22", {{"ProductID", "22"}}, {}};
  DemoCamera camera(head);
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  int32_t length = 0, binning = 0;
  ASSERT_EQ(GetMinimumImageLength(&length), RC_SUCCESS);
  EXPECT_EQ(length, 2);
  // Reading through the sensor ports raises the minimum length from 2 to 4, so the limits have to
  // be asked for again after a change of mode.
  ASSERT_EQ(SetSensorPortMode(1), RC_SUCCESS);
  ASSERT_EQ(GetMinimumImageLength(&length), RC_SUCCESS);
  EXPECT_EQ(length, 4);
  ASSERT_EQ(GetMaximumBinning(4, 1, &binning), RC_SUCCESS);
  EXPECT_EQ(binning, 128) << "half the rows";
  const struct {
    const char *name;
    // In the order SetImage takes them: horizontal and vertical binning, first and last column,
    // first and last row. An image is centred when its columns add up to 1025 and its rows to 257;
    // 2 to 1023 is centred, but its halves of 511 columns do not divide by 3.
    int32_t args[6];
    uint32_t code;
  } images[] = {
      {"centred", {2, 2, 1, 1024, 1, 256}, RC_SUCCESS},
      {"halves not whole bins", {3, 1, 2, 1023, 1, 256}, RC_P1_INVALID},
      {"too low for its vertical binning", {1, 200, 1, 1024, 29, 228}, RC_P2_INVALID},
      {"left of centre only", {1, 1, 1, 512, 1, 256}, RC_P4_INVALID},
      {"off centre", {1, 1, 2, 1024, 1, 256}, RC_P3_INVALID},
      {"vertically off centre", {1, 1, 1, 1024, 2, 256}, RC_P5_INVALID},
  };
  for (const auto &c : images) {
    SCOPED_TRACE(c.name);
    // Rows 29 to 228 are centred as well, yet a bin of 200 cannot fit in a half of 100 rows, so
    // the vertical binning is refused. Columns 1 to 512 are refused by their end, columns 2 to
    // 1024 by their start.
    EXPECT_EQ(SetImage(c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5]), c.code);
  }
  EXPECT_EQ(SetReadMode(0), RC_P1_INVALID) << "only image read-out through all ports";
  EXPECT_EQ(camera.settingsChanged(), 1) << "a different mode marks the settings changed, refused or not";
  EXPECT_EQ(SetReadMode(4), RC_SUCCESS);
  EXPECT_EQ(SetFullImage(3, 1), RC_P1_INVALID) << "1023 columns cannot be centred in bins of 3";
  EXPECT_EQ(SetFullImage(2, 2), RC_SUCCESS);
  // With all ports in use the area goes to entry 1 of the controller's list; a single-port
  // read-out fills entry 0, as on the Tuma head above.
  EXPECT_EQ(camera.controller().imageAreas[1].hend, 1024u) << "the all-ports image area";
  EXPECT_EQ(camera.controller().imageAreas[0].hend, 1u) << "the single-port area is untouched";
}

TEST(ReadoutGeometry, LimitsAndOrientationAlsoDuringAnAcquisition) {
  // The simulated head (the shipped one) in a long single scan.
  testing::AcquiringHead head(16, 8);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  const TCameraState &state = *CameraTable().CameraStates[CurrentCamera()];
  // The orientation values start at -1, so a getter that succeeds without storing does not pass
  // for one that reports 0.
  int32_t value = 0, h = -1, v = -1, r = -1;
  const struct {
    const char *name;
    int32_t readMode, direction;
    // False passes a null pointer. With the bad read mode 9 in the same row, the third parameter's
    // code shows that the pointer is checked first.
    bool pointer;
    uint32_t code;
    int32_t expected;
  } limits[] = {
      {"read mode 5", 5, 0, true, RC_P1_INVALID, 0},
      {"direction 2", 0, 2, true, RC_P2_INVALID, 0},
      {"null pointer before the read mode", 9, 0, false, RC_P3_INVALID, 0},
      {"horizontal on a Tuma head: width over the minimum length", 0, 0, true, RC_SUCCESS, 341},
      {"vertical", 4, 1, true, RC_SUCCESS, 256},
  };
  ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(30.0f), RC_SUCCESS);  // outlasts the test
  // The limits and the orientation must answer while this scan runs; the two geometry setters near
  // the end must be refused for the same reason.
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
  for (const auto &c : limits) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, so a result left by an earlier row cannot satisfy this one.
    value = 0;
    EXPECT_EQ(GetMaximumBinning(c.readMode, c.direction, c.pointer ? &value : nullptr), c.code);
    if (c.code == RC_SUCCESS) {
      EXPECT_EQ(value, c.expected);
    }
  }
  EXPECT_EQ(GetMinimumImageLength(&value), RC_SUCCESS);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(GetMinimumImageLength(nullptr), RC_P1_INVALID);

  // A refused flip stores neither flip.
  EXPECT_EQ(SetImageFlip(1, 2), RC_P2_INVALID);
  EXPECT_EQ(SetImageFlip(-1, 0), RC_P1_INVALID);
  // Read after both refusals: the valid 1 in the first of them must not have been stored.
  EXPECT_EQ(GetImageFlip(&h, &v), RC_SUCCESS);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(SetImageFlip(1, 1), RC_SUCCESS);
  EXPECT_EQ(GetImageFlip(&h, &v), RC_SUCCESS);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(v, 1);
  // Bytes 1 and 2 of the record hold the two flips.
  EXPECT_EQ(state.FlipRotateBytes[1], 1);
  EXPECT_EQ(state.FlipRotateBytes[2], 1);
  EXPECT_EQ(GetImageFlip(&h, nullptr), RC_P2_INVALID);
  EXPECT_EQ(SetImageRotate(3), RC_P1_INVALID);
  EXPECT_EQ(SetImageRotate(2), RC_SUCCESS);
  EXPECT_EQ(GetImageRotate(&r), RC_SUCCESS);
  EXPECT_EQ(r, 2);
  // The rotation is not stored as a number: 2 becomes a 0 in byte 3 and a 1 in byte 4, and the
  // getter turns the pair back into 2.
  EXPECT_EQ(state.FlipRotateBytes[3], 0);
  EXPECT_EQ(state.FlipRotateBytes[4], 1);
  EXPECT_EQ(SetVirtualChip(3), RC_ACQUIRING);
  EXPECT_EQ(SetDunmarsh(100, 35), RC_ACQUIRING);
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
  // The same call was refused a moment ago, so its success after the abort shows that the
  // acquisition and not the argument was the reason.
  EXPECT_EQ(SetVirtualChip(3), RC_SUCCESS);
  EXPECT_EQ(state.VirtualChip, 3u);
}

TEST(ReadoutGeometry, EveryExportAnswersAnUninitialisedCamera) {
  // Sets the library up if that has not happened yet, so the test can also run first or alone.
  if (!InitSemaphore()) InitSdkOnAttach();
  int32_t i = 0;
  float f = 0;
  // The lambdas differ in type and capture, so std::function lets one list hold them. Null
  // pointers for the random tracks and the ring exposure times still expect RC_NOT_INITIALIZED:
  // there the camera check comes first.
  const std::vector<std::function<uint32_t()>> calls = {
      [] { return SetReadMode(0); },           [] { return SetFVBHBin(1); },
      [] { return SetSingleTrack(1, 1); },     [&] { return SetMultiTrack(1, 1, 0, &i, &i); },
      [] { return SetImage(1, 1, 1, 2, 1, 2); }, [] { return SetFullImage(1, 1); },
      [&] { return GetMaximumBinning(0, 0, &i); }, [] { return SetImageFlip(0, 0); },
      [] { return SetExposureTime(0.1f); },    [&] { return GetAcquisitionTimings(&f, &f, &f); },
      [] { return SetTriggerMode(0); },        [] { return SendSoftwareTrigger(); },
      [] { return SetCropMode(0, 0, 0); },     [] { return SetIsolatedCropMode(0, 1, 1, 1, 1); },
      [] { return SetRandomTracks(1, nullptr); }, [] { return SetFastKinetics(1, 1, 0.1f, 4, 1, 1); },
      [&] { return GetNumberFKVShiftSpeeds(&i); }, [] { return SetKeepCleanMode(0); },
      [] { return SetRingExposureTimes(1, nullptr); }, [] { return kvsys_SetFrameCount(1); },
  };
  // The number in a failure message counts from 0 through the list, two calls to a line, so call 9
  // is GetAcquisitionTimings.
  for (size_t n = 0; n < calls.size(); ++n) EXPECT_EQ(calls[n](), RC_NOT_INITIALIZED) << "call " << n;
  EXPECT_EQ(GetMaximumExposure(&f), RC_SUCCESS) << "needs no camera";
  EXPECT_EQ(f, 32768.0f);
  EXPECT_EQ(GetNumberFKVShiftSpeeds(nullptr), RC_P1_INVALID) << "the pointer comes first";
}

}  // namespace
}  // namespace qpcam
