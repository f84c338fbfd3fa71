// The read-out port adapters: each layout's rewrite while the adapter lives and the restoration
// after it, the validation messages, and the adapter made for the compiler's symbol set-up.
#include <gtest/gtest.h>

#include <vector>

#include "api/host_usb_head.h"
#include "core/camera_state.h"
#include "core/nivra_exception.h"
#include "datapath/port_converters.h"
#include "head/hs_speed_tables.h"

namespace qpcam {
namespace {

// Compares the six fields one by one, binning included, so a region whose corners match but whose
// binning moved to another region counts as different.
bool Same(const TReadoutRegion &a, const TReadoutRegion &b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom && a.VBin == b.VBin &&
         a.HBin == b.HBin;
}

// The adapter changes the caller's width, height and regions in place, and its destructor puts
// them back. The inner braces end its life, so the checks after them see the restored values.
TEST(PortConverters, FourPortsHalveTheImageWhileTheAdapterLives) {
  std::vector<TReadoutRegion> regions = {{1, 1024, 1024, 1, 1, 1}};
  TPortConverterData data{1, regions.data(), 1, 0};
  uint32_t width = 1024, height = 1024;
  {
    TConvertAllPorts adapter(data, width, height);
    EXPECT_EQ(width, 512u);
    EXPECT_EQ(height, 512u);
    EXPECT_EQ(regions[0].Right, 512);
    EXPECT_EQ(regions[0].Top, 512);
  }
  EXPECT_EQ(width, 1024u);
  EXPECT_EQ(height, 1024u);
  EXPECT_TRUE(Same(regions[0], {1, 1024, 1024, 1, 1, 1}));
  // Two ports: half the width only.
  TPortConverterData dual{1, regions.data(), 2, 0};
  {
    // The region still has to hold the full image here, because this adapter starts from what the
    // first one restored. Only the right edge is halved, 1024 to 512; the height stays 1024.
    TConvertDualPort adapter(dual, width, height);
    EXPECT_EQ(width, 512u);
    EXPECT_EQ(height, 1024u);
    EXPECT_EQ(regions[0].Right, 512);
  }
  EXPECT_EQ(width, 1024u);
  EXPECT_EQ(regions[0].Right, 1024);
}

// On a 1024 by 512 sensor, orientation 1 mirrors columns: x becomes 1025 - x and the edges swap,
// so 1..100 turns into 925..1024. Orientation 2 mirrors rows with 513 - y, so rows 11..20 become
// 493..502, and it also reverses the order of the regions so that the bottoms still rise.
// Orientation 3 does both. The binning travels with its region.
TEST(PortConverters, OnePortMirrorsByOrientation) {
  const std::vector<TReadoutRegion> original = {{1, 20, 100, 11, 1, 1}, {201, 80, 300, 51, 1, 2}};
  const struct {
    uint32_t orientation;
    std::vector<TReadoutRegion> seen;
  } cases[] = {
      {0, original},
      {1, {{925, 20, 1024, 11, 1, 1}, {725, 80, 824, 51, 1, 2}}},
      {2, {{201, 462, 300, 433, 1, 2}, {1, 502, 100, 493, 1, 1}}},
      {3, {{725, 462, 824, 433, 1, 2}, {925, 502, 1024, 493, 1, 1}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.orientation);
    std::vector<TReadoutRegion> regions = original;
    TPortConverterData data{2, regions.data(), 0, c.orientation};
    {
      TConvertSinglePort adapter(data, 1024, 512);
      for (size_t i = 0; i < regions.size(); ++i) EXPECT_TRUE(Same(regions[i], c.seen[i])) << i;
    }
    for (size_t i = 0; i < regions.size(); ++i) EXPECT_TRUE(Same(regions[i], original[i])) << "restored " << i;
  }
}

TEST(PortConverters, ValidationMessagesAndTheStateLeftAlone) {
  std::vector<TReadoutRegion> two = {{1, 10, 10, 1, 1, 1}, {1, 20, 10, 11, 1, 1}};
  uint32_t width = 64, height = 32;
  const struct {
    const char *message;
    TPortConverterData data;
    int kind;
  } cases[] = {
      {"TConvertDualPort::validateData data.numberOfSubImages is not one", {2, two.data(), 2, 0}, 2},
      {"TConvertAllPorts::validateData data.numberOfSubImages is not one", {2, two.data(), 1, 0}, 1},
      {"TConvertDualPort::validateData data.subImages is NULL", {1, nullptr, 2, 0}, 2},
      {"TConvertAllPorts::validateData data.subImages is NULL", {1, nullptr, 1, 0}, 1},
      {"TConvertSinglePort::validateData data.subImages is NULL", {1, nullptr, 0, 0}, 0},
  };
  for (const auto &c : cases) {
    TPortConverterData data = c.data;
    try {
      // The kind picks one constructor per case, which has to throw. Falling through to
      // ADD_FAILURE means that the bad data was accepted.
      if (c.kind == 2) TConvertDualPort adapter(data, width, height);
      if (c.kind == 1) TConvertAllPorts adapter(data, width, height);
      if (c.kind == 0) TConvertSinglePort adapter(data, width, height);
      ADD_FAILURE() << "no exception: " << c.message;
    } catch (const TNivraException &e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.code(), 100u);
    }
    // A constructor that throws gets no destructor call, so nothing would undo a partial rewrite.
    // Validation therefore has to come before the first change to the size or the regions.
    EXPECT_EQ(width, 64u);
    EXPECT_EQ(two[1].Right, 10);
    // Through the maker: no adapter, no exception.
    EXPECT_EQ(MakePortConverter(c.kind, data, width, height), nullptr);
  }
}

// The adapter the symbol set-up makes for the ports the host chose on a simulated camera type 22
// head, over the regions the library's preparation built.
TEST(PortConverters, CreatePortConverterKeepsTheAdapterOfTheLayout) {
  testing::HostUsbHead head({22, "", {}});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  TCameraState &s = *CameraTable().CameraStates[CurrentCamera()];
  // Taken before any adapter exists, as the full size that later checks compare against.
  const uint32_t width = s.DetectorWidth, height = s.DetectorHeight;
  ASSERT_EQ(SetSensorPortMode(1), RC_SUCCESS);
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetImage(1, 1, 1, static_cast<int32_t>(width), 1, static_cast<int32_t>(height)), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  // The four-port layout accepts a single region, so the full image set above must have produced
  // exactly one.
  ASSERT_EQ(s.ReadoutRegions.size(), 1u);
  ASSERT_EQ(s.ReadoutRegions[0].Top, static_cast<int32_t>(height));
  ASSERT_EQ(s.PortConverter, nullptr) << "the preparation let go of the adapter it made";
  ASSERT_TRUE(CreatePortConverter(s));
  EXPECT_EQ(s.DetectorWidth, width / 2);
  EXPECT_EQ(s.ReadoutRegions[0].Top, static_cast<int32_t>(height / 2));
  EXPECT_FALSE(CreatePortConverter(s)) << "one exists";
  // Destroying the adapter is what restores the camera state, so the width and the region's top
  // are full again right after the reset.
  s.PortConverter.reset();
  EXPECT_EQ(s.DetectorWidth, width);
  EXPECT_EQ(s.ReadoutRegions[0].Top, static_cast<int32_t>(height));
  // Two tracks prepared before the host turned to four ports: validation fails, nothing is kept.
  ASSERT_EQ(SetSensorPortMode(0), RC_SUCCESS);
  ASSERT_EQ(SetReadMode(1), RC_SUCCESS);
  int32_t bottom = 0, gap = 0;
  ASSERT_EQ(SetMultiTrack(2, 8, 0, &bottom, &gap), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  ASSERT_EQ(s.ReadoutRegions.size(), 2u);
  // Changing the port mode leaves the prepared regions alone, so the two tracks meet the four-port
  // layout, which refuses more than one region.
  ASSERT_EQ(SetSensorPortMode(1), RC_SUCCESS);
  ASSERT_EQ(s.ReadoutRegions.size(), 2u);
  EXPECT_FALSE(CreatePortConverter(s));
  EXPECT_EQ(s.PortConverter, nullptr);
  // The failed attempt must leave the width at full size, as no adapter remains to restore it.
  EXPECT_EQ(s.DetectorWidth, width);
}

}  // namespace
}  // namespace qpcam
