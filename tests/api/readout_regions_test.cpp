// The read-out regions of each read mode's stored geometry on a 1024 x 256 sensor, and the list as
// one value with its count.
#include "api/readout_regions.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "api/setting_fixture.h"
#include "qpcam/qpcam.h"

namespace qpcam {
namespace {

int64_t Pixels(const std::vector<TReadoutRegion> &regions) {
  int64_t n = 0;
  for (const TReadoutRegion &r : regions) n += int64_t{r.Right - r.Left + 1} * (r.Top - r.Bottom + 1) / (r.VBin * r.HBin);
  return n;
}

TEST(ReadoutRegions, EachReadModeReadsItsStoredGeometry) {
  struct Case {
    const char *name;
    std::function<void(TCameraState &)> geometry;
    std::vector<TReadoutRegion> regions;
    int64_t pixels;
  };
  const Case cases[] = {
      {"FVB binned by 3", [](TCameraState &s) { s.ReadMode = 0, s.FVBHBin = 3; }, {{1, 256, 1023, 1, 256, 3}}, 341},
      {"FVB of a crop", [](TCameraState &s) {
         s.ReadMode = 0, s.CropModeActive = 1, s.CropLeft = 1, s.CropBottom = 1, s.CropWidth = 1024, s.CropHeight = 100,
         s.CropHBin = 2;
       }, {{1, 100, 1024, 1, 100, 2}}, 512},
      {"three tracks of 10 rows", [](TCameraState &s) { s.ReadMode = 1, s.MultiTrackNumber = 3, s.MultiTrackHeight = 10; },
       {{1, 47, 1024, 38, 10, 1}, {1, 132, 1024, 123, 10, 1}, {1, 217, 1024, 208, 10, 1}}, 3072},
      {"four tracks of 64 rows leave no gap: one region", [](TCameraState &s) {
         s.ReadMode = 1, s.MultiTrackNumber = 4, s.MultiTrackHeight = 64;
       }, {{1, 256, 1024, 1, 64, 1}}, 4096},
      {"tracks within a customer geometry", [](TCameraState &s) {
         s.ReadMode = 1, s.MultiTrackNumber = 1, s.MultiTrackHeight = 5, s.DunmarshMode = 255;
       }, {{1, 20, 100, 16, 5, 1}}, 100},
      {"single track of 20 rows about 128", [](TCameraState &s) { s.ReadMode = 3, s.SingleTrackCentre = 128, s.SingleTrackHeight = 20; },
       {{1, 138, 1024, 119, 20, 1}}, 1024},
      {"single track of one row", [](TCameraState &s) { s.ReadMode = 3, s.SingleTrackCentre = 128, s.SingleTrackHeight = 1; },
       {{1, 128, 1024, 128, 1, 1}}, 1024},
      {"image cut to whole bins", [](TCameraState &s) {
         s.ReadMode = 4, s.ImageHBin = s.ImageVBin = 2, s.ImageHEnd = 1023, s.ImageVEnd = 255;
       }, {{1, 254, 1022, 1, 2, 2}}, 511 * 127},
      {"scan of three tracks 2 rows apart, 10 up", [](TCameraState &s) {
         s.ReadMode = 6;
         const uint32_t scan[10] = {3, 4, 4, 2, 10, 0, 1, 1024, 1, 1};
         std::copy(std::begin(scan), std::end(scan), s.MultiTrackScan);
       }, {{1, 14, 1024, 11, 4, 1}, {1, 20, 1024, 17, 4, 1}, {1, 26, 1024, 23, 4, 1}}, 3072},
      {"fast kinetics in FVB: the band binned into one row", [](TCameraState &s) {
         s.AcquisitionMode = 4, s.FKMode = 0, s.FKExposedRows = 20, s.FKVBin = 20;
       }, {{1, 20, 1024, 1, 20, 1}}, 1024},
      {"complex image: its areas", [](TCameraState &s) {
         s.ReadMode = 5, s.ComplexImageAreaCount = 2;
         s.ComplexImageAreas[0] = {1, 10, 100, 1, 1, 1};
         s.ComplexImageAreas[1] = {1, 20, 100, 12, 1, 1};
       }, {{1, 10, 100, 1, 1, 1}, {1, 20, 100, 12, 1, 1}}, 1900},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TCameraState s;
    s.DetectorWidth = 1024;
    s.DetectorHeight = 256;
    s.ImageHEnd = s.MultiTrackHRangeEnd = 1024;
    s.ImageVEnd = 256;
    c.geometry(s);
    ASSERT_EQ(BuildReadoutRegions(s), RC_SUCCESS);
    const std::vector<TReadoutRegion> got(s.ReadoutRegions.begin(), s.ReadoutRegions.end());
    EXPECT_EQ(got, c.regions);
    EXPECT_EQ(Pixels(got), c.pixels);
  }
}

TEST(ReadoutRegions, AListAndItsCountAreReplacedAndReleasedTogether) {
  TCameraState s;
  s.ReadMode = 1;
  s.MultiTrackNumber = 3;
  s.MultiTrackHeight = 10;
  ASSERT_EQ(BuildReadoutRegions(s), RC_SUCCESS);
  ASSERT_EQ(s.ReadoutRegions.size(), 3u);
  // A corrupted read mode leaves no list behind, and no count of the old one either.
  s.ReadMode = 7;
  EXPECT_EQ(BuildReadoutRegions(s), RC_P1_INVALID);
  EXPECT_EQ(s.ReadoutRegions.size(), 0u);
  EXPECT_EQ(s.ReadoutRegions.get(), nullptr);

  // Through the C interface: a new acquisition mode releases the list whole.
  test::DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(BuildReadoutRegions(camera.state()), RC_SUCCESS);
  ASSERT_EQ(camera.state().ReadoutRegions.size(), 1u);
  EXPECT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  EXPECT_TRUE(camera.state().ReadoutRegions.empty());
}

}  // namespace
}  // namespace qpcam
