// The crop modes through the C interface: the old crop of FVB rows, the isolated crop's two
// variants, the crop with a free corner and the crop type; each refusal leaves every edge as it was.
#include <gtest/gtest.h>

#include "api/setting_fixture.h"
#include "patterns/pattern_set.h"

namespace qpcam {
namespace {

using test::Call;
using test::DemoCamera;
using test::RunCalls;

// Compares the whole crop record at once, with EXPECT so that every wrong edge is reported. Right
// and top are the last column and row, counted from 1 and included: a crop 200 wide and 100 high
// from column 50, row 10 ends at 249 and 109.
void ExpectCrop(const DemoCamera &c, uint8_t active, uint32_t left, uint32_t bottom, uint32_t right, uint32_t top,
                uint32_t width, uint32_t height) {
  const TCameraState &s = c.state();
  EXPECT_EQ(s.CropModeActive, active);
  EXPECT_EQ(s.CropLeft, left);
  EXPECT_EQ(s.CropBottom, bottom);
  // CropWidth and CropHeight hold end positions here, not sizes; the sizes are in DetectorWidth
  // and DetectorHeight, which shrink to the crop while it is on.
  EXPECT_EQ(s.CropWidth, right) << "last column";
  EXPECT_EQ(s.CropHeight, top) << "last row";
  EXPECT_EQ(s.DetectorWidth, width) << "effective width";
  EXPECT_EQ(s.DetectorHeight, height) << "effective height";
}

// The rows run in order on one camera: the switch to read mode 0 is what turns the first row's
// RC_NOT_SUPPORTED into success later on. A bad active flag or reserved value is refused even
// before that switch.
TEST(CropModes, TheOldCropReadsTheLowestRowsInFullVerticalBinning) {
  RunCalls(test::TumaUsbHead(),
           {
               {"image read-out", [] { return SetCropMode(1, 100, 0); }, RC_NOT_SUPPORTED},
               {"active 2", [] { return SetCropMode(2, 100, 0); }, RC_P1_INVALID},
               {"active -1", [] { return SetCropMode(-1, 100, 0); }, RC_P1_INVALID},
               {"reserved 1", [] { return SetCropMode(0, 0, 1); }, RC_P3_INVALID},
               {"to FVB", [] { return SetReadMode(0); }, RC_SUCCESS},
               {"no rows: refused and still off", [] { return SetCropMode(1, 0, 0); }, RC_P2_INVALID,
                [](const DemoCamera &c) { EXPECT_EQ(c.state().CropModeActive, 0); }},
               {"100 rows", [] { return SetCropMode(1, 100, 0); }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  // Only the rows are cropped; the width stays at the full 1024 columns.
                  ExpectCrop(c, 1, 1, 1, 1024, 100, 1024, 100);
                  // The sensor's own 256 rows stay on record although DetectorHeight is now 100.
                  // The next row asks for 257, one more than the sensor has.
                  EXPECT_EQ(c.state().CropFullHeight, 256);
                }},
               {"more rows than the sensor", [] { return SetCropMode(1, 257, 0); }, RC_P2_INVALID},
               {"off", [] { return SetCropMode(0, 0, 0); }, RC_SUCCESS,
                [](const DemoCamera &c) { ExpectCrop(c, 0, 1, 1, 1024, 256, 1024, 256); }},
           });
}

// The size arguments come as height, then width, then vertical and horizontal bin. 48 columns in
// bins of 3 make 16 whole bins and pass, while 64 leave one column over and are refused, with the
// earlier 48 x 32 crop still in force. Switching off accepts zeros for all sizes and bins.
TEST(CropModes, TheIsolatedCropOfAHeadWithoutAStorageArea) {
  RunCalls(test::TumaUsbHead(),
           {
               {"64 x 64 binned by 2", [] { return SetIsolatedCropMode(1, 64, 64, 1, 2); }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  ExpectCrop(c, 1, 1, 1, 64, 64, 64, 64);
                  EXPECT_EQ(c.state().CropHBin, 2u);
                }},
               {"64 columns in bins of 3", [] { return SetIsolatedCropMode(1, 32, 48, 1, 3); }, RC_SUCCESS},
               {"columns not whole bins: nothing moves", [] { return SetIsolatedCropMode(1, 64, 64, 1, 3); },
                RC_P5_INVALID, [](const DemoCamera &c) { ExpectCrop(c, 1, 1, 1, 48, 32, 48, 32); }},
               {"rows not whole vertical bins", [] { return SetIsolatedCropMode(1, 64, 64, 3, 2); }, RC_P4_INVALID},
               {"narrower than the minimum length", [] { return SetIsolatedCropMode(1, 64, 2, 1, 1); }, RC_P3_INVALID},
               {"no rows", [] { return SetIsolatedCropMode(1, 0, 64, 1, 1); }, RC_P2_INVALID},
               {"active 2", [] { return SetIsolatedCropMode(2, 64, 64, 1, 1); }, RC_P1_INVALID},
               {"off", [] { return SetIsolatedCropMode(0, 0, 0, 0, 0); }, RC_SUCCESS,
                [](const DemoCamera &c) { ExpectCrop(c, 0, 1, 1, 1024, 256, 1024, 256); }},
               {"complex-image read-out", [] {
                  // Written straight into the state record, not through SetReadMode, to put the
                  // camera in this mode for the one call. That write is a state change of the
                  // row's own, hence the true at its end.
                  CameraTable().CameraStates[CurrentCamera()]->ReadMode = 5;
                  return SetIsolatedCropMode(1, 64, 64, 1, 1);
                }, RC_NOT_AVAILABLE, nullptr, true},
               {"no crop types on this product", [] { return SetIsolatedCropModeType(1); }, RC_NOT_SUPPORTED},
               {"no free corner on this head", [] { return SetIsolatedCropModeEx(1, 10, 10, 1, 1, 1, 1); },
                RC_NOT_SUPPORTED},
           });
}

// The crop is first refused and then accepted with the same arguments, the only difference being
// acquisition mode 6. Later rows build on the crop at 50, 10: 100 rows from row 200 would end at
// 299, past the last row, and 200 columns or 100 rows do not divide by 3.
TEST(CropModes, FrameTransferCropsOfAHeadWithAStorageArea) {
  RunCalls(test::FrameTransferHead(17),
           {
               {"outside frame transfer", [] { return SetIsolatedCropMode(1, 64, 64, 1, 2); }, RC_NOT_AVAILABLE},
               {"frame transfer", [] { return SetAcquisitionMode(6); }, RC_SUCCESS},
               {"64 x 64 binned by 2", [] { return SetIsolatedCropMode(1, 64, 64, 1, 2); }, RC_SUCCESS,
                [](const DemoCamera &c) { ExpectCrop(c, 1, 1, 1, 64, 64, 64, 64); }},
               {"corner 50, 10 on the conventional amplifier: must end at the last column",
                [] {
                  // On this amplifier the crop must reach the last column, and 200 columns from
                  // column 50 end at 249. The field is set directly, so the refused row still
                  // changes the state.
                  CameraTable().CameraStates[CurrentCamera()]->OutputAmplifier = 1;
                  return SetIsolatedCropModeEx(1, 100, 200, 1, 1, 50, 10);
                },
                RC_P3_INVALID, nullptr, true},
               {"the same corner on the EM amplifier",
                [] {
                  // Puts the amplifier back to 0, where a crop may end before the last column. The
                  // following rows depend on this setting and on the crop it lets through.
                  CameraTable().CameraStates[CurrentCamera()]->OutputAmplifier = 0;
                  return SetIsolatedCropModeEx(1, 100, 200, 1, 1, 50, 10);
                },
                RC_SUCCESS, [](const DemoCamera &c) { ExpectCrop(c, 1, 50, 10, 249, 109, 200, 100); }},
               {"bottom row 0: nothing moves", [] { return SetIsolatedCropModeEx(1, 100, 200, 1, 1, 50, 0); },
                RC_P7_INVALID, [](const DemoCamera &c) { EXPECT_EQ(c.state().CropBottom, 10u); }},
               {"left column 0", [] { return SetIsolatedCropModeEx(1, 100, 200, 1, 1, 0, 10); }, RC_P6_INVALID},
               {"past the last row", [] { return SetIsolatedCropModeEx(1, 100, 200, 1, 1, 50, 200); }, RC_P2_INVALID},
               {"columns not whole bins", [] { return SetIsolatedCropModeEx(1, 100, 200, 1, 3, 50, 10); },
                RC_P5_INVALID},
               {"rows not whole vertical bins", [] { return SetIsolatedCropModeEx(1, 100, 200, 3, 1, 50, 10); },
                RC_P4_INVALID},
               {"crop type 2", [] { return SetIsolatedCropModeType(2); }, RC_P1_INVALID},
               {"crop type 1 with a crop in force", [] { return SetIsolatedCropModeType(1); }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  // The type may change while a crop is on, but the prepared acquisition no longer
                  // fits and must be prepared again.
                  EXPECT_EQ(c.state().IsolatedCropModeType, 1u);
                  EXPECT_EQ(c.controller().acquisitionPrepared, 0);
                }},
               {"the crop's shortest series after a timing refresh",
                [] {
                  float e = 0, a = 0, k = 0;
                  int32_t n = 0;
                  // The timing call has to come first, because it refreshes the frame count that
                  // the next call is compared with.
                  const uint32_t timings = GetAcquisitionTimings(&e, &a, &k);
                  const uint32_t code = GetMinimumNumberInSeries(&n);
                  // Requiring at least 1 keeps two zeros from passing as a match.
                  return timings == RC_SUCCESS && n >= 1 && n == PatternSets(CurrentCamera())->vars.CropFrameCount
                             ? code
                             : RC_ERROR;
                },
                RC_SUCCESS},
               {"off", [] { return SetIsolatedCropModeEx(0, 0, 0, 0, 0, 0, 0); }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  EXPECT_EQ(c.state().CropModeActive, 0);
                  EXPECT_EQ(c.state().DetectorWidth, 1024u);
                  int32_t n = 0;
                  // With the crop off the minimum falls back to a single frame.
                  EXPECT_EQ(GetMinimumNumberInSeries(&n), RC_SUCCESS);
                  EXPECT_EQ(n, 1);
                }},
           },
           [](DemoCamera &c) {
             // The rows above hold only for this kind of head, so its product, sensor type and
             // finish sections are asserted; a different head would give other codes for reasons
             // unrelated to cropping.
             ASSERT_EQ(c.type().CameraTypeCode, 17u);
             ASSERT_EQ(c.state().HeadType, 1u) << "a frame-transfer sensor";
             ASSERT_EQ(c.controller().combinedFinish, 1) << "the master file's finish sections";
           });
}

}  // namespace
}  // namespace qpcam
