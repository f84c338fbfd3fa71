// The set-up, preparation, start, abort and copy-out of a whole acquisition on the simulated USB
// head through the real transport, every pixel checked against the head's test image. The library
// programs the head for the acquisition through the C interface first; the controller under test
// then sets up, starts and copies out on its own device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/usb_acquisition_fixture.h"

namespace qpcam {
namespace {

using testing::AcquisitionRig;
using testing::HeadImage;
using testing::Libraries;

struct UsbCamera {
  UsbCamera(int32_t mode, int32_t images)
      : program(testing::ProgramHead(5, "", Libraries::kCyUserOnly, image, mode, images)),
        rig(5, "", Libraries::kCyUserOnly, "", true) {
    EXPECT_TRUE(program.ok);
    rig.SetFpgaVersion(0);
    rig.micro->fpgaHead = 1;
    state.DetectorWidth = image.width;
    state.DetectorHeight = image.height;
    state.ReadMode = 4;
    state.ReadoutRegions.assign({{1, static_cast<int32_t>(image.height), static_cast<int32_t>(image.width), 1, 1, 1}});
    rig.micro->pixelsPerImage = image.pixels();
    rig.device->SetTransferTimeout(1000);
  }
  Micro &micro() { return *rig.micro; }
  // The test image of exposure n as the host sees it (rows of the image, bottom row first).
  std::vector<uint32_t> Expected(uint32_t n) const {
    std::vector<uint32_t> out;
    for (uint32_t y = 0; y < image.height; ++y)
      for (uint32_t x = 0; x < image.width; ++x) out.push_back(static_cast<uint32_t>(image.Wire(x, y, n)));
    return out;
  }

  HeadImage image;
  testing::HeadProgram program;
  AcquisitionRig rig;
  TCameraState state;
};

TEST(MicroUsbAcquisition, AKineticSeriesIsCopiedOutPixelExact) {
  UsbCamera camera(3, 3);
  Micro &m = camera.micro();
  camera.state.AcquisitionMode = 3;
  camera.state.NumberKinetics = 3;
  ASSERT_EQ(m.SetupAcquisition(camera.state, 1), RC_SUCCESS);
  EXPECT_EQ(m.seriesLength, 3);
  EXPECT_EQ(m.continuousMode, 0u);
  ASSERT_EQ(camera.rig.device->StartDeviceThreads(), RC_SUCCESS);
  ASSERT_EQ(m.StartAcquisition(), RC_SUCCESS);
  EXPECT_EQ(m.framePixelCount, camera.image.pixels());
  ASSERT_TRUE(camera.rig.WaitIdle()) << "the counted series did not end";

  uint32_t first = 0, last = 0;
  ASSERT_EQ(m.GetAvailableImageRange(first, last), RC_SUCCESS);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(last, 3u);
  uint32_t total = 0;
  EXPECT_EQ(m.GetTotalImagesAcquired(total), RC_SUCCESS);
  EXPECT_EQ(total, 3u);
  const uint32_t n = camera.image.pixels();
  for (uint32_t k = 1; k <= 3; ++k) {
    std::vector<uint32_t> wide(n);
    std::vector<uint16_t> narrow(n);
    ASSERT_EQ(m.CopyImageData32(wide.data(), k, 1), RC_SUCCESS) << k;
    ASSERT_EQ(m.CopyImageData16(narrow.data(), k, 1), RC_SUCCESS) << k;
    EXPECT_EQ(wide, camera.Expected(k)) << "image " << k;
    EXPECT_EQ(std::vector<uint32_t>(narrow.begin(), narrow.end()), camera.Expected(k)) << "image " << k;
  }
  // The host's horizontal flip reverses each row.
  m.horizontalFlip = 1;
  std::vector<uint32_t> flipped(n);
  ASSERT_EQ(m.CopyImageData32(flipped.data(), 2, 0), RC_SUCCESS);
  std::vector<uint32_t> expected = camera.Expected(2);
  for (uint32_t y = 0; y < camera.image.height; ++y)
    std::reverse(expected.begin() + y * camera.image.width, expected.begin() + (y + 1) * camera.image.width);
  EXPECT_EQ(flipped, expected);
  std::vector<uint32_t> out(n);
  EXPECT_EQ(m.CopyImageData32(out.data(), 4, 0), RC_NO_NEW_DATA) << "beyond the series";
}

TEST(MicroUsbAcquisition, RunTillAbortStopsOnAbortAndKeepsTheNewestImage) {
  UsbCamera camera(5, 0);
  Micro &m = camera.micro();
  camera.state.AcquisitionMode = 5;
  ASSERT_EQ(m.SetupAcquisition(camera.state, 1), RC_SUCCESS);
  EXPECT_EQ(m.continuousMode, 1u);
  EXPECT_EQ(m.seriesLength, 0x7FFFFFFF);
  ASSERT_EQ(camera.rig.device->StartDeviceThreads(), RC_SUCCESS);
  ASSERT_EQ(m.StartAcquisition(), RC_SUCCESS);
  uint32_t total = 0;
  ASSERT_TRUE(testing::WaitFor([&] { return m.GetTotalImagesAcquired(total) == RC_SUCCESS && total >= 3; }));
  // Copies while the head goes on sending: an image may be overwritten as it is read, but each copy
  // ends with a status.
  const uint32_t n = camera.image.pixels();
  std::vector<uint32_t> during(n);
  std::vector<uint16_t> newest(n);
  m.rotation = 1;
  for (int i = 0; i < 20; ++i) {
    uint32_t first = 0, last = 0;
    if (m.GetAvailableImageRange(first, last) == RC_SUCCESS) {
      const uint32_t status = m.CopyImageData32(during.data(), last, 0);
      EXPECT_TRUE(status == RC_SUCCESS || status == RC_NO_NEW_DATA) << status;
    }
    EXPECT_EQ(m.CopyMostRecentImage16(newest.data()), RC_SUCCESS);
  }
  m.rotation = 0;
  EXPECT_EQ(m.AbortAcquisition(), RC_SUCCESS);
  EXPECT_EQ(m.acquisitionRunning, 0);
  ASSERT_TRUE(camera.rig.WaitIdle());
  uint32_t first = 0, last = 0;
  ASSERT_EQ(m.GetAvailableImageRange(first, last), RC_SUCCESS);
  ASSERT_GE(last, 3u);
  ASSERT_EQ(m.CopyMostRecentImage16(newest.data()), RC_SUCCESS);
  EXPECT_EQ(std::vector<uint32_t>(newest.begin(), newest.end()), camera.Expected(last));
  std::vector<uint32_t> image(n);
  ASSERT_EQ(m.CopyImageData32(image.data(), last, 0), RC_SUCCESS);
  EXPECT_EQ(image, camera.Expected(last));

  // The next start prepares afresh and counts from 1 again.
  ASSERT_EQ(m.SetupAcquisition(camera.state, 0), RC_SUCCESS);
  ASSERT_EQ(m.StartAcquisition(), RC_SUCCESS);
  ASSERT_TRUE(testing::WaitFor([&] { return m.GetTotalImagesAcquired(total) == RC_SUCCESS && total >= 1; }));
  EXPECT_EQ(m.AbortAcquisition(), RC_SUCCESS);
  ASSERT_TRUE(camera.rig.WaitIdle());
  ASSERT_EQ(m.CopyImageData32(image.data(), 1, 0), RC_SUCCESS);
  EXPECT_EQ(image, camera.Expected(1));
}

}  // namespace
}  // namespace qpcam
