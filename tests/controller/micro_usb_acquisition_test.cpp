// The set-up, preparation, start, abort and copy-out of a whole acquisition on the simulated USB
// head through the real transport, every pixel checked against the head's test image. A host sets
// the acquisition up, prepares, starts and aborts through the C interface; the library's own
// controller copies the images out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/usb_acquisition_fixture.h"

namespace qpcam {
namespace {

using testing::HeadImage;
using testing::Libraries;

// The shipped head initialised through the C interface and set for an image read-out of the test
// image's region in an acquisition mode; the library's own controller prepares, starts and copies.
struct UsbCamera {
  UsbCamera(int32_t mode, int32_t images) {
    EXPECT_TRUE(camera.ready());
    EXPECT_EQ(camera.SetUp(image, mode, 1, images), RC_SUCCESS);
  }
  Micro &micro() { return camera.controller(); }
  // The test image of exposure n as the host sees it (rows of the image, bottom row first).
  std::vector<uint32_t> Expected(uint32_t n) const {
    std::vector<uint32_t> out;
    for (uint32_t y = 0; y < image.height; ++y)
      for (uint32_t x = 0; x < image.width; ++x) out.push_back(static_cast<uint32_t>(image.Wire(x, y, n)));
    return out;
  }

  HeadImage image;
  testing::ProgrammedCamera camera;
};

TEST(MicroUsbAcquisition, AKineticSeriesIsCopiedOutPixelExact) {
  UsbCamera camera(3, 3);
  Micro &m = camera.micro();
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  EXPECT_EQ(m.seriesLength, 3);
  EXPECT_EQ(m.continuousMode, 0u);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  EXPECT_EQ(m.framePixelCount, camera.image.pixels());
  ASSERT_TRUE(camera.camera.WaitIdle()) << "the counted series did not end";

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
  ASSERT_EQ(SetImageFlip(1, 0), RC_SUCCESS);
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
  // Copies of a rotated image while the head goes on sending.
  ASSERT_EQ(SetImageRotate(1), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  EXPECT_EQ(m.continuousMode, 1u);
  EXPECT_EQ(m.seriesLength, 0x7FFFFFFF);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  uint32_t total = 0;
  ASSERT_TRUE(testing::WaitFor([&] { return m.GetTotalImagesAcquired(total) == RC_SUCCESS && total >= 3; }));
  // Copies while the head goes on sending: an image may be overwritten as it is read, but each copy
  // ends with a status.
  const uint32_t n = camera.image.pixels();
  std::vector<uint32_t> during(n);
  std::vector<uint16_t> newest(n);
  for (int i = 0; i < 20; ++i) {
    uint32_t first = 0, last = 0;
    if (m.GetAvailableImageRange(first, last) == RC_SUCCESS) {
      const uint32_t status = m.CopyImageData32(during.data(), last, 0);
      EXPECT_TRUE(status == RC_SUCCESS || status == RC_NO_NEW_DATA) << status;
    }
    EXPECT_EQ(m.CopyMostRecentImage16(newest.data()), RC_SUCCESS);
  }
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
  EXPECT_EQ(m.acquisitionRunning, 0);
  ASSERT_TRUE(camera.camera.WaitIdle());
  ASSERT_EQ(SetImageRotate(0), RC_SUCCESS);
  uint32_t first = 0, last = 0;
  ASSERT_EQ(m.GetAvailableImageRange(first, last), RC_SUCCESS);
  ASSERT_GE(last, 3u);
  ASSERT_EQ(m.CopyMostRecentImage16(newest.data()), RC_SUCCESS);
  EXPECT_EQ(std::vector<uint32_t>(newest.begin(), newest.end()), camera.Expected(last));
  std::vector<uint32_t> image(n);
  ASSERT_EQ(m.CopyImageData32(image.data(), last, 0), RC_SUCCESS);
  EXPECT_EQ(image, camera.Expected(last));

  // The next start prepares afresh and counts from 1 again.
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  ASSERT_TRUE(testing::WaitFor([&] { return m.GetTotalImagesAcquired(total) == RC_SUCCESS && total >= 1; }));
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
  ASSERT_TRUE(camera.camera.WaitIdle());
  ASSERT_EQ(m.CopyImageData32(image.data(), 1, 0), RC_SUCCESS);
  EXPECT_EQ(image, camera.Expected(1));
}

}  // namespace
}  // namespace qpcam
