// Live processing on a real acquisition: the library programs the simulated USB head's region and
// series through the C interface, the head sends its test image with hot pixels, the device sums
// accumulations into the ring's slots in the transfers the library chose, the manager's build puts
// the live filter decorator in front of the store, and every pixel the store keeps is checked
// against an independent reference of the filter, the averages and the conversion. The head itself
// never processes frames.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "datapath/acquisition_memory_store_manager.h"
#include "datapath/count_conversion.h"
#include "datapath/filter_decorator_stage.h"
#include "datapath/noise_filter_reference.h"
#include "transport/usb_acquisition_fixture.h"

namespace qpcam {
namespace {

using testing::AcquisitionRig;
using testing::HeadImage;
using testing::Libraries;

constexpr uint32_t kCountedMode = 3;
constexpr int32_t kKinetics = 3;

struct HotPixel {
  uint32_t x, y;  // sensor pixel, from 1
  uint64_t value, first, last;
};

struct Case {
  const char *name;
  bool ring16;
  uint32_t fpgaVersion;  // 3: the extended FPGA, whose frames per transfer the library sets
  uint32_t accumulations;
  uint32_t images;
  uint32_t filterMode;
  float threshold;
  uint32_t baseline;
  uint32_t averagingMode, averagingFrames, averagingFactor;
  uint32_t convertMode;
  float sensitivity, qe;
  uint32_t gain;
};

const HotPixel kHot[] = {
    {8, 6, 9000, 2, 3},     // two exposures
    {15, 12, 40000, 1, 0},  // every exposure: two of them pass 16 bits
    {4, 3, 12000, 4, 4},    // near the corner
    {20, 14, 7000, 3, 6},
};

const Case kCases[] = {
    {"median filter, one frame per slot", true, 0, 1, 5, 1, 2.0f, 100, 0, 1, 1, 0, 0, 0, 0},
    {"level above and a running average, three summed frames", true, 3, 3, 4, 2, 40.0f, 300, 5,
     1, 3, 0, 0, 0, 0},
    {"noise threshold and electrons, 32-bit", false, 0, 2, 4, 4, 3.0f, 0, 0, 1, 1, 1, 2.5f, 0, 3},
    {"frame averaging of the frames the head sums, photons", true, 3, 3, 3, 0, 0.0f, 120, 6, 3, 1, 2, 4.0f, 0.6f,
     2},
    {"interquartile range of sums beyond 16 bits", false, 3, 2, 3, 3, 2.0f, 0, 0, 1, 1, 0, 0, 0, 0},
};

// What the device leaves in image k's slot: its frames summed, saturated at the entry's limit.
std::vector<uint64_t> RawImage(const Case &c, const HeadImage &image, uint32_t k) {
  const uint32_t width = image.width / image.binX;
  const uint64_t max = c.ring16 ? 65535 : 0xFFFFFFFFull;
  std::vector<uint64_t> out(image.pixels());
  for (uint32_t j = 0; j < c.accumulations; ++j) {
    const uint64_t n = uint64_t{k} * c.accumulations + j + 1;
    for (uint32_t p = 0; p < image.pixels(); ++p) {
      const uint32_t x = p % width, y = p / width;
      uint64_t v = image.Wire(x, y, n);
      for (const HotPixel &h : kHot) {
        if (h.x == image.left + x && h.y == image.bottom + y && n >= h.first && (h.last == 0 || n <= h.last)) {
          v = std::min<uint64_t>(h.value, image.bytesPerPixel == 2 ? 65535 : 0xFFFFFFFFull);
        }
      }
      out[p] = j == 0 ? v : std::min(out[p] + v, max);
    }
  }
  return out;
}

// Filter (image read mode), average, convert: once per image, in order.
template <class T>
std::vector<std::vector<T>> Reference(const Case &c, const HeadImage &image) {
  const int32_t w = static_cast<int32_t>(image.width / image.binX), h = static_cast<int32_t>(image.height / image.binY);
  std::vector<std::vector<T>> out;
  std::vector<T> average;
  uint32_t counter = 0;
  for (uint32_t k = 0; k < c.images; ++k) {
    const std::vector<uint64_t> raw = RawImage(c, image, k);
    std::vector<T> img(raw.begin(), raw.end());
    if (c.filterMode != 0) {
      img = testing::Reference<T>{w, h, static_cast<int32_t>(c.filterMode), c.threshold, c.baseline}.InPlace(img);
    }
    if (c.averagingMode == 5) {
      if (k == 0) {
        average = img;
      } else {
        for (size_t p = 0; p < img.size(); ++p) {
          const int32_t d = static_cast<int32_t>(uint32_t(img[p]) - uint32_t(average[p]));
          average[p] = static_cast<T>(uint32_t(average[p]) + uint32_t(d / int32_t(c.averagingFactor)));
          img[p] = average[p];
        }
      }
    } else if (c.averagingMode == 6) {
      counter += c.accumulations;
      if (counter >= c.averagingFrames) {
        counter = 0;
        for (T &v : img) v = static_cast<T>(v / c.averagingFrames);
      }
    }
    if (c.convertMode != 0) {
      const float offset = static_cast<float>(c.baseline * c.accumulations);
      for (T &v : img) {
        const float q = c.convertMode == 1 ? (float(v) - offset) * c.sensitivity / float(c.gain)
                                           : (float(v) - offset) * c.sensitivity / (float(c.gain) * c.qe);
        const double r = std::floor(double(q) + 0.5);
        v = sizeof(T) == 2 ? T(std::clamp(r, 0.0, 65535.0)) : T(int32_t(std::clamp(r, -2147483648.0, 2147483647.0)));
      }
    }
    out.push_back(std::move(img));
  }
  return out;
}

template <class T>
void Acquire(const Case &c) {
  HeadImage image;
  image.width = 24;
  image.height = 16;
  image.left = 3;
  image.bottom = 2;
  // The head's hot pixels and FPGA are its hardware; the library programs the region, the series
  // and the frames per transfer, and the rig then drives the transport over what the head holds.
  std::string keys = "FpgaVersion = " + std::to_string(c.fpgaVersion) + "\n";
  for (size_t i = 0; i < std::size(kHot); ++i) {
    const HotPixel &h = kHot[i];
    keys += "HotPixel" + std::to_string(i + 1) + " = " + std::to_string(h.x) + ", " + std::to_string(h.y) + ", " +
            std::to_string(h.value) + ", " + std::to_string(h.first) + ", " + std::to_string(h.last) + "\n";
  }
  const testing::HeadProgram program =
      testing::ProgramHead(5, keys, Libraries::kCyUserOnly, image, kKinetics, static_cast<int32_t>(c.images), 0,
                           0.001f, static_cast<int32_t>(c.accumulations));
  ASSERT_TRUE(program.ok) << "the library did not program the head for the region";
  AcquisitionRig rig(5, keys, Libraries::kCyUserOnly, "", true);
  rig.SetFpgaVersion(c.fpgaVersion);
  const uint32_t pixels = image.pixels();
  rig.micro->framePixelCount = pixels;
  rig.micro->frameTotal = c.accumulations * c.images;

  InstallLiveFilterStage();
  TAcquisitionMemoryStoreManager manager(rig.device);
  TAcquisitionMemoryStoreSettingsExchange x{};
  manager.GetSettings(&x);
  x.imageWidth = image.width;
  x.imageHeight = image.height;
  x.readMode = 4;
  x.noiseFilterMode = c.filterMode;
  x.noiseThreshold = c.threshold;
  x.countOffset = c.baseline;
  x.averagingMode = c.averagingMode;
  x.averagingFrameCount = c.averagingFrames;
  x.averagingFactor = c.averagingFactor;
  x.countConvertMode = c.convertMode;
  x.sensitivity = c.sensitivity;
  x.quantumEfficiency = c.qe;
  x.gainDivisor = c.gain;
  x.accumulations = c.accumulations;
  manager.SetSettings(x);
  // A store of pointers into the ring: it reads no slot while the device still sums frames into it
  // (the fixed store copies a slot at each partial report), so the check reads each image once the
  // series is over.
  ASSERT_EQ(manager.BuildCircularBufferPointerStore<T>(pixels, c.accumulations, nullptr), 0u);
  TAcquisitionPath<T> &path = manager.Path<T>();
  const bool processing = c.filterMode != 0 || c.averagingMode != 0 || c.convertMode != 0;
  ASSERT_EQ(path.unfilteredStore != nullptr, processing) << "the decorator is in front of the store";
  rig.device->SetFrameListener(path.ring.get());

  ASSERT_EQ(rig.device->SetAcquisitionParameters(
                {c.accumulations, c.images, kCountedMode, 0, path.ring->GetNumberSlots(), 0, program.framesPerTransfer, 0}),
            RC_SUCCESS);
  rig.device->SetTransferTimeout(1000);
  ASSERT_EQ(rig.device->StartDeviceThreads(), RC_SUCCESS);
  ASSERT_EQ(rig.device->StartAcquisition(), RC_SUCCESS);
  ASSERT_TRUE(rig.WaitIdle()) << "the counted series did not end";

  const std::vector<std::vector<T>> expected = Reference<T>(c, image);
  uint32_t first = 0, last = 0;
  path.store->GetValidRange(&first, &last);
  ASSERT_EQ(last, c.images);
  for (uint32_t k = 0; k < c.images; ++k) {
    std::vector<T> got(pixels);
    ASSERT_TRUE(path.store->CopyImage(k, got.data()));
    uint32_t wrong = 0;
    for (uint32_t p = 0; p < pixels; ++p) {
      if (got[p] != expected[k][p] && wrong++ < 3) {
        ADD_FAILURE() << "image " << k << " pixel " << p << ": " << uint64_t(got[p]) << " != " << uint64_t(expected[k][p]);
      }
    }
  }
  rig.device->SetFrameListener(nullptr);
  manager.ReleaseStores();
  TAcquisitionMemoryStoreManager::SetDefaultLiveFilterStage(nullptr);
}

TEST(LiveProcessingAcquisition, EveryPixelAsTheReferenceComputesIt) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.ring16) {
      Acquire<uint16_t>(c);
    } else {
      Acquire<uint32_t>(c);
    }
  }
}

// The hot pixels reach the ring as the head sends them: with no processing the store keeps them.
TEST(LiveProcessingAcquisition, HotPixelsArriveUnprocessedWithoutAStage) {
  const Case plain = {"plain", true, 0, 1, 4, 0, 0.0f, 0, 0, 1, 1, 0, 0, 0, 0};
  Acquire<uint16_t>(plain);
}

}  // namespace
}  // namespace qpcam
