// The colour and merge exports through the C interface: the checks in order, the demosaic settings
// that DemosaicImage, Initialize and SetImage leave for GetMostRecentColorImage16, the CYMG shift of
// a ProductID 7 head with "DeltaX" and "DeltaY", and Merge's entry checks.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "api/host_acquisition.h"
#include "api/setting_fixture.h"
#include "datapath/colour_processing.h"

namespace qpcam {
namespace {

using test::DemoCamera;
using testing::HostUsbHead;

// The simulated ProductID 7 head whose "ColourChip" section gives its CYMG shift.
class ColourCamera : public HostUsbHead {
 public:
  // Both shifts are at the top of their range (x 0 to 1, y 0 to 3) and differ, so swapped outputs
  // or a missing wrap in SetImage show up.
  ColourCamera() : HostUsbHead({7, "", {}, "", "[ColourChip]\nDeltaX=1\nDeltaY=3\n"}) {}
};

// No camera is open in this test. The calls run while the table below is built, in the order
// written, and the accepted one is last, so the settings read afterwards are those of info.
TEST(ColourExports, DemosaicImageChecksAndSettings) {
  std::vector<uint16_t> in(4 * 4, 1000), r(16), g(16), b(16);
  qpcam_demosaic_info info{4, 4, 0, 1, 2, 100};
  const auto with = [&](auto change) {
    qpcam_demosaic_info i = info;
    change(i);
    return DemosaicImage(in.data(), r.data(), g.data(), b.data(), &i);
  };
  const struct {
    const char *what;
    uint32_t got, code;
  } cases[] = {
      {"input", DemosaicImage(nullptr, r.data(), g.data(), b.data(), &info), RC_P1_INVALID},
      {"red", DemosaicImage(in.data(), nullptr, g.data(), b.data(), &info), RC_P2_INVALID},
      {"green", DemosaicImage(in.data(), r.data(), nullptr, b.data(), &info), RC_P3_INVALID},
      {"blue", DemosaicImage(in.data(), r.data(), g.data(), nullptr, &info), RC_P4_INVALID},
      {"info", DemosaicImage(in.data(), r.data(), g.data(), b.data(), nullptr), RC_P5_INVALID},
      {"width 1", with([](qpcam_demosaic_info &i) { i.width = 1; }), RC_P5_INVALID},
      {"height 1", with([](qpcam_demosaic_info &i) { i.height = 1; }), RC_P5_INVALID},
      {"algorithm 2", with([](qpcam_demosaic_info &i) { i.algorithm = 2; }), RC_P5_INVALID},
      {"algorithm -1", with([](qpcam_demosaic_info &i) { i.algorithm = -1; }), RC_P5_INVALID},
      {"x phase 2", with([](qpcam_demosaic_info &i) { i.xPhase = 2; }), RC_P5_INVALID},
      {"y phase 4", with([](qpcam_demosaic_info &i) { i.yPhase = 4; }), RC_P5_INVALID},
      {"no camera needed", DemosaicImage(in.data(), r.data(), g.data(), b.data(), &info), RC_SUCCESS},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.code) << c.what;
  const TDemosaicSettings s = CurrentDemosaicSettings();
  EXPECT_EQ(s.XPhase, 1);
  EXPECT_EQ(s.YPhase, 2);
  EXPECT_EQ(s.Background, 100);
  // A flat 1000 less 100: red a - b + b2 - bg = 900.
  EXPECT_EQ(r[0], 900);
  // The 2 x 2 kernel needs a right-hand neighbour, which the fourth pixel of a four-wide row
  // lacks, so it holds 0 and not 900.
  EXPECT_EQ(r[3], 0) << "the last column";
}

TEST(ColourExports, WhiteBalanceChecksInOrder) {
  std::vector<uint16_t> r(12, 10), g(12, 20), b(12, 40);
  float rg = 1, bg = 1;
  // Describes a 4 x 3 image with the whole of it as the area. The edges are inclusive and count
  // from 0, so right may be 3 at most and top 2; the refused cases use 4 and 3, the first values
  // beyond.
  const qpcam_white_balance_info good{0, 4, 3, 0, 0, 3, 2, 0, 1};
  const auto with = [&](auto change) {
    qpcam_white_balance_info i = good;
    change(i);
    return WhiteBalance(r.data(), g.data(), b.data(), &rg, &bg, &i);
  };
  using I = qpcam_white_balance_info;
  const struct {
    const char *what;
    uint32_t got, code;
  } cases[] = {
      {"red", WhiteBalance(nullptr, g.data(), b.data(), &rg, &bg, &good), RC_P1_INVALID},
      {"green", WhiteBalance(r.data(), nullptr, b.data(), &rg, &bg, &good), RC_P2_INVALID},
      {"blue", WhiteBalance(r.data(), g.data(), nullptr, &rg, &bg, &good), RC_P3_INVALID},
      {"red gain", WhiteBalance(r.data(), g.data(), b.data(), nullptr, &bg, &good), RC_P4_INVALID},
      {"blue gain", WhiteBalance(r.data(), g.data(), b.data(), &rg, nullptr, &good), RC_P5_INVALID},
      {"null info", WhiteBalance(r.data(), g.data(), b.data(), &rg, &bg, nullptr), RC_P6_INVALID},
      {"width 1", with([](I &i) { i.width = 1; }), RC_P6_INVALID},
      {"algorithm 2", with([](I &i) { i.algorithm = 2; }), RC_P6_INVALID},
      {"left -1", with([](I &i) { i.left = -1; }), RC_P6_INVALID},
      {"right past the width", with([](I &i) { i.right = 4; }), RC_P6_INVALID},
      {"left past right", with([](I &i) { i.left = 3, i.right = 2; }), RC_P6_INVALID},
      {"bottom above top", with([](I &i) { i.bottom = 2, i.top = 1; }), RC_P6_INVALID},
      {"top past the height", with([](I &i) { i.top = 3; }), RC_P6_INVALID},
      {"operation 4", with([](I &i) { i.operation = 4; }), RC_P6_INVALID},
      {"gains only", with([](I &) {}), RC_SUCCESS},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.code) << c.what;
  // The gains scale to green: 20 / 10 = 2 for red and 20 / 40 = 0.5 for blue.
  EXPECT_FLOAT_EQ(rg, 2.0f);
  EXPECT_FLOAT_EQ(bg, 0.5f);
  EXPECT_EQ(r[0], 10) << "operation 1 leaves the planes";
}

// The steps build on each other: the head's shift enters the phases at Initialize, SetImage moves
// the phases to the area's corner, and the colour read uses them. The two calls at the top must
// run before the camera is made, since they expect RC_NOT_INITIALIZED.
TEST(ColourExports, TheCamerasNewestFrameWithItsPhases) {
  std::vector<uint16_t> r(8), g(8), b(8);
  int32_t x = -1, y = -1;
  EXPECT_EQ(GetMostRecentColorImage16(8, 0, r.data(), g.data(), b.data()), RC_NOT_INITIALIZED) << "before any check";
  EXPECT_EQ(GetCYMGShift(&x, &y), RC_NOT_INITIALIZED);
  ColourCamera camera;
  ASSERT_EQ(camera.result(), RC_SUCCESS) << camera.log();
  ASSERT_EQ(GetCYMGShift(&x, &y), RC_SUCCESS);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 3);
  EXPECT_EQ(GetCYMGShift(nullptr, &y), RC_P1_INVALID);
  EXPECT_EQ(GetCYMGShift(&x, nullptr), RC_P2_INVALID);
  TDemosaicSettings s = CurrentDemosaicSettings();
  EXPECT_EQ(s.XPhase, 1) << "Initialize";
  EXPECT_EQ(s.YPhase, 3);
  // SetImage of a 4 x 2 area from column 2 and row 3.
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetImage(1, 1, 2, 5, 3, 4), RC_SUCCESS);
  s = CurrentDemosaicSettings();
  // The phases follow the area's first column and row, counted from 0, plus the shift. x is (1 +
  // 1) % 2 = 0 and y is (2 + 3) % 4 = 1, so both wrap.
  EXPECT_EQ(s.XPhase, (2 - 1 + 1) % 2);
  EXPECT_EQ(s.YPhase, (3 - 1 + 3) % 4);
  EXPECT_EQ(s.Background, 512);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << camera.log();
  // No image yet: the read's answer passes through.
  EXPECT_EQ(GetMostRecentColorImage16(8, 1, r.data(), g.data(), b.data()), RC_NO_NEW_DATA);
  // Two images until aborted; the newest is the one read.
  ASSERT_EQ(SetExposureTime(0.001f), RC_SUCCESS);
  ASSERT_EQ(SetTriggerMode(1), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << camera.log();
  testing::SimSet("Trigger", 2);
  // Both images must be there before the reads: after only one, the newest would be image 1 and
  // the pixels expected below would not match.
  ASSERT_TRUE(testing::WaitForImages(2)) << camera.log();
  const struct {
    const char *what;
    uint32_t got, code;
  } cases[] = {
      {"algorithm 2", GetMostRecentColorImage16(8, 2, r.data(), g.data(), b.data()), RC_P2_INVALID},
      {"red", GetMostRecentColorImage16(8, 0, nullptr, g.data(), b.data()), RC_P3_INVALID},
      {"green", GetMostRecentColorImage16(8, 0, r.data(), nullptr, b.data()), RC_P4_INVALID},
      {"blue", GetMostRecentColorImage16(8, 0, r.data(), g.data(), nullptr), RC_P5_INVALID},
      {"a size not the area's", GetMostRecentColorImage16(9, 0, r.data(), g.data(), b.data()), RC_P1_INVALID},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.code) << c.what;
  ASSERT_EQ(GetMostRecentColorImage16(8, 0, r.data(), g.data(), b.data()), RC_SUCCESS);
  // The newest image (2) of the area through kernel 0 with the current phases.
  std::vector<uint16_t> in(8), er(8), eg(8), eb(8);
  // Index i runs along the rows of the 4 x 2 area, whose corner is column 2, row 3 of the sensor:
  // i = 5 is column 3, row 4. The last argument picks image 2.
  for (uint32_t i = 0; i < 8; ++i)
    in[i] = static_cast<uint16_t>(testing::TestPixel(static_cast<int32_t>(2 + i % 4), static_cast<int32_t>(3 + i / 4), 2));
  // s was read after SetImage, so the direct call uses the phases and background that the export
  // must use. Stale settings would shift the colour pattern and the planes would differ.
  DemosaicCYMG2x2(in.data(), er.data(), eg.data(), eb.data(), 4, 2, s);
  EXPECT_EQ(r, er);
  EXPECT_EQ(g, eg);
  EXPECT_EQ(b, eb);
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
}

// The size matches the 4 x 2 area and the pointers are good, so the refusal comes from the head
// having no colour. No image is needed for that answer.
TEST(ColourExports, AMonochromeCameraHasNoColourBuffer) {
  DemoCamera camera{test::TumaUsbHead()};
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(SetImage(1, 1, 1, 4, 1, 2), RC_SUCCESS);
  std::vector<uint16_t> r(8), g(8), b(8);
  EXPECT_EQ(GetMostRecentColorImage16(8, 0, r.data(), g.data(), b.data()), RC_NOT_SUPPORTED);
}

TEST(MergeExport, EntryChecksInOrder) {
  const std::vector<int32_t> values = {1, 2, 3, 4, 5, 6, 7, 8};
  // Each spectrum has four coefficients, constant term first: pixel p of the first lies at 100 + p
  // and of the second at 104 + p, with p from 1.
  const std::vector<float> coeff = {100, 1, 0, 0, 104, 1, 0, 0};
  std::vector<int32_t> out(5, -1);
  float start = -1, step = -1;
  EXPECT_EQ(Merge(values.data(), 2, 8, 5, coeff.data(), 1, 1, out.data(), &start, &step), RC_NOT_INITIALIZED);
  testing::AcquiringHead head(16, 8);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  // The first case breaks two arguments at once and gets the earlier one's code. nOrder divides
  // the values: 8 over 8 leaves one for each spectrum, and 6 over 2 leaves three, too few for the
  // spline.
  const struct {
    const char *what;
    uint32_t got, code;
  } cases[] = {
      {"null array before nOrder", Merge(nullptr, 0, 8, 5, coeff.data(), 1, 1, out.data(), &start, &step), RC_P1_INVALID},
      {"nOrder 0", Merge(values.data(), 0, 8, 5, coeff.data(), 1, 1, out.data(), &start, &step), RC_P2_INVALID},
      {"one value per spectrum", Merge(values.data(), 8, 8, 5, coeff.data(), 1, 1, out.data(), &start, &step),
       RC_P3_INVALID},
      {"three values for the spline", Merge(values.data(), 2, 6, 5, coeff.data(), 0, 1, out.data(), &start, &step),
       RC_P3_INVALID},
      {"nPixel 1", Merge(values.data(), 2, 8, 1, coeff.data(), 1, 1, out.data(), &start, &step), RC_P4_INVALID},
      {"null coeff", Merge(values.data(), 2, 8, 5, nullptr, 1, 1, out.data(), &start, &step), RC_P5_INVALID},
      {"null output", Merge(values.data(), 2, 8, 5, coeff.data(), 1, 1, nullptr, &start, &step), RC_P8_INVALID},
      {"null start", Merge(values.data(), 2, 8, 5, coeff.data(), 1, 1, out.data(), nullptr, &step), RC_P9_INVALID},
      {"null step", Merge(values.data(), 2, 8, 5, coeff.data(), 1, 1, out.data(), &start, nullptr), RC_P10_INVALID},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.code) << c.what;
  EXPECT_EQ(out[0], -1) << "a refused call writes nothing";
  EXPECT_EQ(start, -1.0f);
  // Knots 101..104 and 105..108 in steps of 1 from 101: the second spectrum starts at pixel 4.
  ASSERT_EQ(Merge(values.data(), 2, 8, 5, coeff.data(), 1, 1, out.data(), &start, &step), RC_SUCCESS);
  EXPECT_EQ(start, 101.0f);
  // The step spreads the range over nPixel - 1 gaps: (108 - 101) / 4 = 1.75. An nPixel of 1 would
  // leave no gap to divide by.
  EXPECT_EQ(step, 1.75f);
  EXPECT_EQ(out[0], 1);
  head.StartTriggeredSeries(0, 5);  // acquiring until aborted
  // The arguments are those of the accepted call, so only the running series can cause the
  // refusal.
  EXPECT_EQ(Merge(values.data(), 2, 8, 5, coeff.data(), 1, 1, out.data(), &start, &step), RC_ACQUIRING);
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
}

}  // namespace
}  // namespace qpcam
