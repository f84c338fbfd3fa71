// Frames from the simulated head into the frame memory and out through the retrieval exports,
// every pixel checked against the test image, through both USB front ends. The library programs
// the head; the head's identity (its FPGA version) chooses byte order, frames per transfer and the
// end trim as the library reads them.
#include <cstring>

#include "usb_acquisition_fixture.h"

namespace qpcam {
namespace {

using testing::HeadImage;
using testing::Libraries;
using testing::Name;
using testing::ProgrammedCamera;
using testing::SimControl;

struct FrameCase {
  const char *name;
  const char *simKeys;  // the head's hardware
  HeadImage image;
  int32_t mode;  // 2 accumulate, 3 kinetic series
  uint32_t accumulations;
  uint32_t images;
  bool saturates;  // some binned sums reach 65,535
};

HeadImage Image(uint32_t width, uint32_t height, uint32_t left, uint32_t bottom, uint32_t bin = 1) {
  HeadImage image;
  image.width = width;
  image.height = height;
  image.left = left;
  image.bottom = bottom;
  image.binX = image.binY = bin;
  return image;
}

const FrameCase kCases[] = {
    {"three accumulations per image, big-endian", "", Image(8, 4, 3, 2), 3, 3, 4, false},
    {"an accumulated single image", "", Image(16, 8, 101, 51, 2), 2, 5, 1, false},
    {"FPGA version 3: native order and the frames per transfer the library chooses", "FpgaVersion = 3\n",
     Image(8, 4, 3, 2), 3, 1, 7, false},
    {"binned sums saturate on the 16-bit wire", "", Image(64, 32, 600, 150, 16), 3, 2, 2, true},
};

// Image k (from 1) of the case at pixel p, as the 32-bit retrieval gives it.
uint64_t Expected(const FrameCase &c, uint32_t k, uint32_t p) {
  const uint32_t width = c.image.width / c.image.binX;
  return c.image.Sum(p % width, p / width, uint64_t{k - 1} * c.accumulations + 1, c.accumulations);
}

TEST(UsbFrameReading, EveryPixelOfEveryImageReachesTheHost) {
  for (Libraries libraries : {Libraries::kCyUserOnly, Libraries::kLibUsbOnly}) {
    for (const FrameCase &c : kCases) {
      SCOPED_TRACE(std::string(c.name) + " through " + Name(libraries));
      ProgrammedCamera camera(c.simKeys, libraries);
      ASSERT_TRUE(camera.ready());
      ASSERT_EQ(camera.SetUp(c.image, c.mode, static_cast<int32_t>(c.accumulations), static_cast<int32_t>(c.images)),
                RC_SUCCESS);
      ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
      ASSERT_TRUE(camera.WaitIdle()) << "the counted series did not end";
      const uint32_t pixels = c.image.pixels();
      const uint32_t size = pixels * c.images;
      std::vector<int32_t> wide(size);
      std::vector<uint16_t> narrow(size);
      ASSERT_EQ(GetAcquiredData(wide.data(), size), RC_SUCCESS);
      ASSERT_EQ(GetAcquiredData16(narrow.data(), size), RC_SUCCESS);
      uint32_t wrong = 0;
      bool saturated = false;
      for (uint32_t k = 1; k <= c.images; ++k) {
        for (uint32_t p = 0; p < pixels; ++p) {
          const uint64_t want = Expected(c, k, p);
          const size_t at = size_t{k - 1} * pixels + p;
          const uint32_t width = c.image.width / c.image.binX;
          saturated = saturated || c.image.Wire(p % width, p / width, uint64_t{k - 1} * c.accumulations + 1) == 65535;
          if (uint64_t(uint32_t(wide[at])) != want && wrong++ < 3)
            ADD_FAILURE() << "image " << k << " pixel " << p << ": " << wide[at] << " != " << want;
          if (narrow[at] != std::min<uint64_t>(want, 65535) && wrong++ < 3)
            ADD_FAILURE() << "image " << k << " pixel " << p << " (16-bit): " << narrow[at] << " != " << want;
        }
      }
      EXPECT_EQ(wrong, 0u);
      EXPECT_EQ(saturated, c.saturates) << "the bright case is there to reach the 16-bit limit";
      EXPECT_EQ(SimControl::Get().get(0, "FramesLostInFifo"), 0);
      EXPECT_EQ(SimControl::Get().get(0, "FramesSent"), int64_t{c.accumulations} * c.images);
    }
  }
}

}  // namespace
}  // namespace qpcam
