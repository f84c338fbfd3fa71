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

// A kinetic series with accumulations as a host runs it: the times it asked for are the times
// GetAcquisitionTimings reports, the head makes each image's accumulations at the accumulate cycle
// and the images at the kinetic cycle (its record of every frame's read-out time), and each image
// the host reads is the sum of its own exposures.
TEST(UsbFrameReading, KineticImagesOfAccumulationsAtTheCyclesTheHostAskedFor) {
  const struct {
    const char *name;
    int32_t accumulations, images;
    float accumulateCycle, kineticCycle;
    bool raised;  // the kinetic cycle is shorter than the accumulations take
  } cases[] = {
      {"three accumulations at 0.25 s, images at 1 s", 3, 3, 0.25f, 1.0f, false},
      {"two accumulations at 0.3 s, images at 1.5 s", 2, 2, 0.3f, 1.5f, false},
      {"images asked for faster than their accumulations", 3, 2, 0.25f, 0.1f, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ProgrammedCamera camera("TimeScale = 20\n");
    ASSERT_TRUE(camera.ready());
    const HeadImage image = Image(8, 4, 3, 2);
    ASSERT_EQ(camera.SetUp(image, 3, c.accumulations, c.images, 0.01f), RC_SUCCESS);
    ASSERT_EQ(SetAccumulationCycleTime(c.accumulateCycle), RC_SUCCESS);
    ASSERT_EQ(SetKineticCycleTime(c.kineticCycle), RC_SUCCESS);
    float exposure = 0, accumulate = 0, kinetic = 0;
    ASSERT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), RC_SUCCESS);
    EXPECT_NEAR(accumulate, c.accumulateCycle, 2e-3);
    // The kinetic cycle: as asked, or what the accumulations of an image take.
    const double wantKinetic = c.raised ? c.accumulations * double{accumulate} : double{c.kineticCycle};
    EXPECT_NEAR(kinetic, wantKinetic, c.raised ? 1e-4 : 2e-3);

    ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
    ASSERT_TRUE(camera.WaitIdle()) << "the counted series did not end";
    const int32_t frames = c.accumulations * c.images;
    EXPECT_EQ(SimControl::Get().get(0, "Exposures"), frames);
    const int64_t first = SimControl::Get().get(0, "FrameNs1");
    ASSERT_GE(first, 0);
    for (int32_t k = 1; k <= frames; ++k) {
      const int64_t at = SimControl::Get().get(0, ("FrameNs" + std::to_string(k)).c_str());
      const int32_t i = (k - 1) / c.accumulations, j = (k - 1) % c.accumulations;
      const double want = i * double{kinetic} + j * double{accumulate};
      EXPECT_NEAR(static_cast<double>(at - first) * 1e-9, want, want * 1e-4 + 1e-6) << "frame " << k;
    }
    EXPECT_EQ(SimControl::Get().get(0, ("FrameNs" + std::to_string(frames + 1)).c_str()), -1);

    const uint32_t pixels = image.pixels();
    std::vector<int32_t> data(size_t{pixels} * static_cast<uint32_t>(c.images));
    ASSERT_EQ(GetAcquiredData(data.data(), static_cast<uint32_t>(data.size())), RC_SUCCESS);
    uint32_t wrong = 0;
    for (uint32_t k = 1; k <= static_cast<uint32_t>(c.images); ++k)
      for (uint32_t p = 0; p < pixels; ++p) {
        const uint64_t want = image.Sum(p % image.width, p / image.width,
                                        uint64_t{k - 1} * static_cast<uint32_t>(c.accumulations) + 1,
                                        static_cast<uint32_t>(c.accumulations));
        if (uint64_t(uint32_t(data[size_t{k - 1} * pixels + p])) != want && wrong++ < 3)
          ADD_FAILURE() << "image " << k << " pixel " << p << ": " << data[size_t{k - 1} * pixels + p] << " != " << want;
      }
    EXPECT_EQ(wrong, 0u);
  }
}

}  // namespace
}  // namespace qpcam
