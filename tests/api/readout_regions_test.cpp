// The read-out regions the library builds for each read mode's geometry, set through the exports
// on the shipped 1024 x 256 head, and the list as one value with its count.
#include "api/readout_regions.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "api/readout_fixture.h"
#include "qpcam/qpcam.h"

namespace qpcam {
namespace {

int64_t Pixels(const std::vector<TReadoutRegion> &regions) {
  int64_t n = 0;
  for (const TReadoutRegion &r : regions) n += int64_t{r.Right - r.Left + 1} * (r.Top - r.Bottom + 1) / (r.VBin * r.HBin);
  return n;
}

// The regions as the library builds them for the times of an acquisition.
std::vector<TReadoutRegion> PreparedRegions() {
  float e = 0, a = 0, k = 0;
  EXPECT_EQ(GetAcquisitionTimings(&e, &a, &k), RC_SUCCESS);
  const TReadoutRegionList &list = test::State().ReadoutRegions;
  return {list.begin(), list.end()};
}

uint32_t Tracks(int32_t number, int32_t height) {
  int32_t bottom = 0, gap = 0;
  return SetMultiTrack(number, height, 0, &bottom, &gap);
}

TEST(ReadoutRegions, EachReadModeReadsItsGeometry) {
  struct Case {
    const char *name;
    std::function<uint32_t()> geometry;
    std::vector<TReadoutRegion> regions;
    int64_t pixels;
    test::DemoHead head = test::TumaUsbHead();
  };
  const Case cases[] = {
      {"FVB binned by 3", [] { return SetReadMode(0) == RC_SUCCESS ? SetFVBHBin(3) : RC_ERROR; },
       {{1, 256, 1023, 1, 256, 3}}, 341},
      {"FVB of a crop", [] { return SetReadMode(0) == RC_SUCCESS ? SetIsolatedCropMode(1, 100, 1024, 1, 2) : RC_ERROR; },
       {{1, 100, 1024, 1, 100, 2}}, 512},
      {"three tracks of 10 rows", [] { return SetReadMode(1) == RC_SUCCESS ? Tracks(3, 10) : RC_ERROR; },
       {{1, 47, 1024, 38, 10, 1}, {1, 132, 1024, 123, 10, 1}, {1, 217, 1024, 208, 10, 1}}, 3072},
      {"four tracks of 64 rows leave no gap: a USB head reads them as four tracks",
       [] { return SetReadMode(1) == RC_SUCCESS ? Tracks(4, 64) : RC_ERROR; },
       {{1, 64, 1024, 1, 64, 1}, {1, 128, 1024, 65, 64, 1}, {1, 192, 1024, 129, 64, 1}, {1, 256, 1024, 193, 64, 1}},
       4096},
      {"a track centred in a customer geometry of 20 rows",
       [] { return SetDunmarsh(100, 20) == RC_SUCCESS && SetReadMode(1) == RC_SUCCESS ? Tracks(1, 5) : RC_ERROR; },
       {{1, 12, 100, 8, 5, 1}}, 100},
      {"single track of 20 rows about 128",
       [] { return SetReadMode(3) == RC_SUCCESS ? SetSingleTrack(128, 20) : RC_ERROR; }, {{1, 138, 1024, 119, 20, 1}},
       1024},
      {"single track of one row", [] { return SetReadMode(3) == RC_SUCCESS ? SetSingleTrack(128, 1) : RC_ERROR; },
       {{1, 128, 1024, 128, 1, 1}}, 1024},
      {"image of whole bins", [] {
         if (SetReadMode(4) != RC_SUCCESS) return RC_ERROR;
         // Columns and rows that are not whole bins are refused; the image keeps whole ones.
         if (SetImage(2, 2, 1, 1023, 1, 254) != RC_P1_INVALID || SetImage(2, 2, 1, 1022, 1, 255) != RC_P2_INVALID)
           return RC_ERROR;
         return SetImage(2, 2, 1, 1022, 1, 254);
       }, {{1, 254, 1022, 1, 2, 2}}, 511 * 127},
      // The scan needs a master file with its sequences.
      {"scan of three tracks 2 rows apart, 10 up", [] {
         return SetReadMode(6) == RC_SUCCESS ? SetMultiTrackScan(4, 3, 1, 1024, 1, 4, 2, 10, 0, 1) : RC_ERROR;
       }, {{1, 14, 1024, 11, 4, 1}, {1, 20, 1024, 17, 4, 1}, {1, 26, 1024, 23, 4, 1}}, 3072,
       test::Head("scan", 5, {{"HellMaster", "master_ext.TXT"}})},
      {"fast kinetics in FVB: the band binned into one row", [] {
         return SetFastKinetics(20, 1, 0.001f, 0, 1, 1) == RC_SUCCESS ? SetAcquisitionMode(4) : RC_ERROR;
       }, {{1, 20, 1024, 1, 20, 1}}, 1024},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::DemoCamera camera(c.head);
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_EQ(c.geometry(), RC_SUCCESS);
    const std::vector<TReadoutRegion> got = PreparedRegions();
    EXPECT_EQ(got, c.regions);
    EXPECT_EQ(Pixels(got), c.pixels);
  }
}

// On a head outside the Tuma family the list is the one the read mode's geometry gives: tracks
// without a gap between them are one region, and a complex image is its areas. Each case's camera
// follows another in the same slot, whose timing files it must not inherit.
TEST(ReadoutRegions, AnOlderCardsHeadReadsTheGeometrysOwnList) {
  struct Case {
    const char *name;
    std::function<uint32_t()> geometry;
    std::vector<TReadoutRegion> regions;
    int64_t pixels;
  };
  const Case cases[] = {
      {"four tracks of 64 rows leave no gap: one region",
       [] { return SetReadMode(1) == RC_SUCCESS ? Tracks(4, 64) : RC_ERROR; }, {{1, 256, 1024, 1, 64, 1}}, 4096},
      {"complex image: its areas", [] {
         int32_t areas[] = {1, 1, 10, 100, 1, 1, 12, 1, 20, 100, 1, 1};
         return SetComplexImage(2, areas) == RC_SUCCESS ? SetReadMode(5) : RC_ERROR;
       }, {{1, 10, 100, 1, 1, 1}, {1, 20, 100, 12, 1, 1}}, 1900},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::LegacyCardHead head(test::Keys{});
    ASSERT_EQ(head.result(), RC_SUCCESS);
    ASSERT_EQ(c.geometry(), RC_SUCCESS);
    const std::vector<TReadoutRegion> got = PreparedRegions();
    EXPECT_EQ(got, c.regions);
    EXPECT_EQ(Pixels(got), c.pixels);
  }
}

TEST(ReadoutRegions, AListAndItsCountAreReplacedAndReleasedTogether) {
  // A record whose read mode no export gives leaves no list behind, and no count of the old one.
  TCameraState s;
  s.ReadMode = 1;
  s.MultiTrackNumber = 3;
  s.MultiTrackHeight = 10;
  ASSERT_EQ(BuildReadoutRegions(s), RC_SUCCESS);
  ASSERT_EQ(s.ReadoutRegions.size(), 3u);
  s.ReadMode = 7;
  EXPECT_EQ(BuildReadoutRegions(s), RC_P1_INVALID);
  EXPECT_EQ(s.ReadoutRegions.size(), 0u);
  EXPECT_EQ(s.ReadoutRegions.get(), nullptr);

  // Through the C interface: the export refuses that mode, and a new acquisition mode releases the
  // list whole.
  test::DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(SetReadMode(1), RC_SUCCESS);
  ASSERT_EQ(Tracks(3, 10), RC_SUCCESS);
  ASSERT_EQ(PreparedRegions().size(), 3u);
  EXPECT_EQ(SetReadMode(7), RC_P1_INVALID);
  EXPECT_EQ(camera.state().ReadMode, 1u);
  EXPECT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  EXPECT_TRUE(camera.state().ReadoutRegions.empty());
  EXPECT_EQ(PreparedRegions().size(), 3u) << "built again at the next preparation";
}

}  // namespace
}  // namespace qpcam
