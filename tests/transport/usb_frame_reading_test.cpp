// Frames from the simulated head into the frame memory, every pixel checked against the test image,
// through both USB front ends.
#include <cstring>

#include "usb_acquisition_fixture.h"

namespace qpcam {
namespace {

using testing::AcquisitionRig;
using testing::HeadImage;
using testing::Libraries;
using testing::Name;
using testing::SimControl;

constexpr uint32_t kCountedMode = 3;

struct FrameCase {
  const char *name;
  uint32_t productId;
  uint32_t fpgaVersion;  // 3 on the FPGA group: native byte order and the end trim
  HeadImage image;
  uint32_t accumulations;
  uint32_t images;
  uint32_t framesPerTransfer;
  bool ring16;     // the frame memory's pixel type
  uint32_t slots;  // 0: the ring's
  bool photon;
  uint32_t low, high;
  uint64_t frames;  // the frame count the series ends with
};

HeadImage Image(uint32_t width, uint32_t height, uint32_t binX = 1, uint32_t binY = 1, uint32_t bytesPerPixel = 2) {
  HeadImage image;
  image.width = width;
  image.height = height;
  image.binX = binX;
  image.binY = binY;
  image.bytesPerPixel = bytesPerPixel;
  image.left = 3;
  image.bottom = 2;
  return image;
}

// A region where the test image is bright (x + 2y near 1000): binned sums pass 16 bits.
HeadImage Bright(HeadImage image) {
  image.left = 600;
  image.bottom = 150;
  return image;
}

// The entry of image k (from 0) at pixel (x, y) as the frame reader must leave it.
uint64_t Expected(const FrameCase &c, uint32_t k, uint32_t x, uint32_t y) {
  const bool narrow = c.ring16 && (c.photon || c.image.bytesPerPixel == 2);
  const uint64_t max = narrow ? 65535 : 0xFFFFFFFFull;
  uint64_t entry = 0;
  for (uint32_t j = 0; j < c.accumulations; ++j) {
    const uint64_t wire = c.image.Wire(x, y, uint64_t{k} * c.accumulations + j + 1);
    const uint64_t v = c.photon ? (wire >= c.low && wire <= c.high ? 1 : 0) : wire;
    entry = j == 0 ? v : std::min(entry + v, max);
  }
  return entry;
}

template <class T>
void CheckSlot(const FrameCase &c, const T *slot, uint32_t k) {
  const uint32_t width = c.image.width / c.image.binX;
  uint32_t wrong = 0;
  bool saturated = false;
  for (uint32_t p = 0; p < c.image.pixels(); ++p) {
    const uint64_t want = Expected(c, k, p % width, p / width);
    saturated = saturated || want == 65535;
    if (slot[p] != want && wrong++ < 3) ADD_FAILURE() << "image " << k << " pixel " << p << ": " << slot[p] << " != " << want;
  }
  // The bright cases are there to reach the limit.
  if (c.image.left == 600) {
    EXPECT_TRUE(saturated) << "image " << k << " never reaches 65,535";
  }
}

const FrameCase kCases[] = {
    {"three accumulations, 16-bit, big-endian", 5, 0, Image(8, 4), 3, 4, 1, true, 0, false, 0, 0, 12},
    {"one slot: each image replaces the last", 5, 0, Image(8, 4), 1, 3, 1, true, 1, false, 0, 0, 3},
    {"four per transfer with the end trim", 5, 3, Image(6, 3), 1, 3, 4, true, 0, false, 0, 0, 3},
    {"four per transfer without the trim", 5, 0, Image(6, 3), 1, 3, 4, true, 0, false, 0, 0, 4},
    {"4-byte native into 32-bit", 7, 0, Image(5, 3, 1, 1, 4), 2, 3, 1, false, 0, false, 0, 0, 6},
    {"4-byte big-endian into 32-bit", 5, 0, Image(5, 3, 1, 1, 4), 1, 2, 2, false, 0, false, 0, 0, 2},
    {"2-byte native accumulated into 32-bit", 12, 3, Image(7, 3), 2, 3, 1, false, 0, false, 0, 0, 6},
    {"photon counting accumulated", 5, 0, Image(8, 4), 2, 3, 1, true, 0, true, 300, 700, 6},
    {"binned sums saturate in 16-bit slots", 5, 3, Bright(Image(32, 16, 8, 8)), 2, 2, 1, true, 0, false, 0, 0, 4},
    {"binned beyond 16 bits on the wire", 5, 0, Bright(Image(32, 16, 16, 8)), 1, 2, 1, false, 0, false, 0, 0, 2},
};

TEST(UsbFrameReading, EveryPixelOfEveryImageReachesItsSlot) {
  for (Libraries libraries : {Libraries::kCyUserOnly, Libraries::kLibUsbOnly}) {
    for (const FrameCase &c : kCases) {
      SCOPED_TRACE(std::string(c.name) + " through " + Name(libraries));
      AcquisitionRig rig(c.productId, c.image.Keys() + "FramesPerTransfer = " + std::to_string(c.framesPerTransfer) +
                                          "\nFramesPerStart = " + std::to_string(c.accumulations * c.images) + "\n",
                         libraries);
      rig.SetFpgaVersion(c.fpgaVersion);
      const uint32_t pixels = c.image.pixels();
      rig.micro->framePixelCount = pixels;
      rig.micro->frameTotal = c.accumulations * c.images;
      uint32_t ringSlots = 0;
      const void *memory = rig.device->circularBuffer();
      if (c.ring16) ringSlots = rig.MakeRing16(pixels, c.accumulations).GetNumberSlots();
      else ringSlots = rig.MakeRing32(pixels, c.accumulations).GetNumberSlots();
      ASSERT_GE(ringSlots, c.images);
      const uint32_t slots = c.slots ? c.slots : ringSlots;
      ASSERT_EQ(rig.device->SetAcquisitionParameters({c.accumulations, c.images, kCountedMode, 0, slots, 0,
                                                      c.framesPerTransfer, 0}),
                RC_SUCCESS);
      rig.device->SetValue62(c.image.bytesPerPixel);
      rig.device->SetCardValues61(c.photon ? 1 : 0, c.low, c.high);
      rig.device->SetTransferTimeout(1000);
      ASSERT_EQ(rig.device->StartDeviceThreads(), RC_SUCCESS);
      ASSERT_EQ(rig.device->StartAcquisition(), RC_SUCCESS);
      ASSERT_TRUE(rig.WaitIdle()) << "the counted series did not end";
      EXPECT_EQ(rig.device->frameCount(), 0u);  // the series' end aborted, which counts from 0 again
      EXPECT_EQ(LastImageCount(0).load(), c.frames / c.accumulations);

      if (c.slots == 1) {
        // The last image alone, not the sum of all.
        if (c.ring16) CheckSlot(c, static_cast<const uint16_t *>(memory), c.images - 1);
        else CheckSlot(c, static_cast<const uint32_t *>(memory), c.images - 1);
        continue;
      }
      for (uint32_t k = 0; k < c.images; ++k) {
        if (c.ring16) CheckSlot(c, rig.ring16->SlotStart(k), k);
        else CheckSlot(c, rig.ring32->SlotStart(k), k);
      }
      const uint32_t total = c.ring16 ? rig.ring16->GetTotalFrames() : rig.ring32->GetTotalFrames();
      EXPECT_EQ(total, c.frames);
      auto ready = c.ring16 ? rig.listener16.ready() : rig.listener32.ready();
      std::vector<bool> complete(c.images, false);
      for (const auto &[image, part] : ready) {
        if (image < c.images && part == c.accumulations - 1) complete[image] = true;
      }
      for (uint32_t k = 0; k < c.images; ++k) EXPECT_TRUE(complete[k]) << "image " << k << " never ready whole";
    }
  }
}

}  // namespace
}  // namespace qpcam
