// A controller's acquisition of the tests' own behind the acquisition links: the set-up, start and
// abort succeed and are counted, and the images the test puts into its store are copied out as the
// controller's copy-out does (16-bit copies saturate). What the controller itself does with a real
// head is the simulated-head tests'; here the exports' own rules are under test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/acquisition_links.h"
#include "api/exposure_settings.h"
#include "controller/micro.h"
#include "qpcam/qpcam.h"

namespace qpcam::test {

// The tests' store: images counted from 1, each of pixels values, and what the controller was asked.
struct FakeAcquisition {
  std::mutex lock;
  std::map<uint32_t, std::vector<int64_t>> images;  // values as the camera delivered them
  uint32_t pixels = 0;
  uint32_t firstValid = 1;
  bool storeExists = true;
  uint32_t countMode = 0;  // the count converter's mode
  std::vector<std::string> calls;
  std::atomic<int> configures{0}, setups{0}, prepares{0}, starts{0}, aborts{0}, gateModes{0};
  uint32_t startResult = RC_SUCCESS;
  uint32_t uploadResult = RC_DDG_DOWNLOAD_ERROR;
  std::atomic<uint64_t> sequence{0};
  std::atomic<uint64_t> lastStart{0}, lastAbort{0};

  // Images first..last of the test image: pixel i of image n reads base + i + 5n.
  void Fill(uint32_t first, uint32_t last, uint32_t pixelCount, int64_t base = 100) {
    std::lock_guard<std::mutex> g(lock);
    pixels = pixelCount;
    for (uint32_t n = first; n <= last; ++n) {
      std::vector<int64_t> v(pixelCount);
      for (uint32_t i = 0; i < pixelCount; ++i) v[i] = base + i + 5 * int64_t(n);
      images[n] = std::move(v);
    }
  }
  int64_t Value(uint32_t image, uint32_t pixel) {
    std::lock_guard<std::mutex> g(lock);
    return images.at(image).at(pixel);
  }
  uint32_t Last() {
    std::lock_guard<std::mutex> g(lock);
    return images.empty() ? 0 : images.rbegin()->first;
  }
};

inline FakeAcquisition *&Fake() {
  static FakeAcquisition *fake = nullptr;
  return fake;
}

template <class T>
uint32_t FakeCopy(T *dest, uint32_t image) {
  FakeAcquisition &f = *Fake();
  std::lock_guard<std::mutex> g(f.lock);
  const auto it = f.images.find(image);
  if (!f.storeExists || it == f.images.end() || image < f.firstValid) return RC_NO_NEW_DATA;
  for (size_t i = 0; i < it->second.size(); ++i) {
    const int64_t v = it->second[i];
    if constexpr (sizeof(T) == 2)
      dest[i] = static_cast<T>(std::clamp<int64_t>(v, 0, 65535));
    else
      dest[i] = static_cast<T>(v);
  }
  return RC_SUCCESS;
}

// Installs the links for the life of the object.
class LinkedAcquisition {
 public:
  LinkedAcquisition() {
    Fake() = &fake;
    // One data type for the process: an earlier test's would ask for a stored background.
    settings::ProcessDataType() = 1;
    AcquisitionLinks &l = AcquisitionControlSeams();
    l = BuiltAcquisitionLinks();
    l.configureCamera = [](Micro &, TCameraState &) -> uint32_t { return ++Fake()->configures, RC_SUCCESS; };
    l.setupAcquisition = [](Micro &, TCameraState &, uint8_t) -> uint32_t { return ++Fake()->setups, RC_SUCCESS; };
    l.prepareAcquisition = [](Micro &m) -> uint32_t {
      ++Fake()->prepares;
      m.acquisitionPrepared = 1;
      return RC_SUCCESS;
    };
    l.startAcquisition = [](Micro &m) -> uint32_t {
      ++Fake()->starts;
      Fake()->lastStart = ++Fake()->sequence;
      m.acquisitionPrepared = 0;
      return Fake()->startResult;
    };
    l.abortAcquisition = [](Micro &) -> uint32_t {
      ++Fake()->aborts;
      Fake()->lastAbort = ++Fake()->sequence;
      return RC_SUCCESS;
    };
    l.copyImageData32 = [](Micro &, uint32_t *d, uint32_t n, bool) { return FakeCopy(d, n); };
    l.copyImageData16 = [](Micro &, uint16_t *d, uint32_t n, bool) { return FakeCopy(d, n); };
    l.copyMostRecentImage32 = [](Micro &, uint32_t *d) { return FakeCopy(d, Fake()->Last()); };
    l.copyMostRecentImage16 = [](Micro &, uint16_t *d) { return FakeCopy(d, Fake()->Last()); };
    l.getAvailableImageRange = [](Micro &, uint32_t &first, uint32_t &last) -> uint32_t {
      FakeAcquisition &f = *Fake();
      if (!f.storeExists) return RC_NO_NEW_DATA;
      const uint32_t top = f.Last();
      if (top == 0) return first = last = 0, RC_NO_NEW_DATA;
      first = f.firstValid;
      last = top;
      return RC_SUCCESS;
    };
    l.getTotalImagesAcquired = [](Micro &, uint32_t &count) -> uint32_t { return count = Fake()->Last(), RC_SUCCESS; };
    l.setGateMode = [](Micro &, uint32_t) -> uint32_t { return ++Fake()->gateModes, RC_SUCCESS; };
    l.setUSBGateMode = [](Micro &, uint32_t) -> uint32_t { return ++Fake()->gateModes, RC_SUCCESS; };
    l.countConvertMode = [](const TCameraState &) { return Fake()->countMode; };
    l.uploadDDGCommands = [](Micro &, TCameraState &, void *, void *, uint32_t) { return Fake()->uploadResult; };
  }
  ~LinkedAcquisition() {
    AcquisitionControlSeams() = BuiltAcquisitionLinks();
    Fake() = nullptr;
  }
  LinkedAcquisition(const LinkedAcquisition &) = delete;
  LinkedAcquisition &operator=(const LinkedAcquisition &) = delete;

  FakeAcquisition fake;
};

}  // namespace qpcam::test
