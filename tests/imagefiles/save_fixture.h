// What the save tests share: an acquisition of the test's own behind the retrieval entries the
// saves read back through (every pixel a value of its position, the frame source's test image
// (x + 2y + 5n) mod 1000 + 100 over the image's own rows and columns), and a demo camera set up for
// a geometry. The camera's region list is built as a preparation would build it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/setting_fixture.h"
#include "imagefiles/save_seams.h"
#include "qpcam/qpcam.h"

namespace qpcam::test {

// The acquisition the retrieval entries serve while one exists.
class ServedAcquisition {
 public:
  // images of pixelsPerImage values; the value of pixel i (from 0) of image n (from 1) is that of
  // the test image at column i % width + 1 and row i / width + 1 of exposure n.
  ServedAcquisition(uint32_t images, uint32_t pixelsPerImage, uint32_t width) : pixels_(pixelsPerImage) {
    for (uint32_t n = 1; n <= images; ++n) {
      std::vector<int32_t> image(pixelsPerImage);
      for (uint32_t i = 0; i < pixelsPerImage; ++i) image[i] = Value(n, i, width);
      images_.push_back(std::move(image));
    }
    Current() = this;
    RetrievalSeams().getImages = &GetImages;
    RetrievalSeams().getAcquiredData = &GetAcquiredData;
  }
  ~ServedAcquisition() {
    RetrievalSeams() = BuiltRetrievalSeams();
    Current() = nullptr;
  }
  ServedAcquisition(const ServedAcquisition &) = delete;
  ServedAcquisition &operator=(const ServedAcquisition &) = delete;

  static int32_t Value(uint32_t n, uint32_t i, uint32_t width) {
    const uint32_t x = i % width + 1, y = i / width + 1;
    return static_cast<int32_t>((x + 2 * y + 5 * n) % 1000 + 100);
  }
  // The image a dropped frame leaves: GetImages cannot return it.
  void Drop(uint32_t n) { dropped_.insert(n); }
  void FailWholeReadBack(uint32_t status) { wholeStatus_ = status; }
  const std::vector<int32_t> &image(uint32_t n) const { return images_[n - 1]; }
  uint32_t pixels() const { return pixels_; }
  int imagesCalls() const { return imagesCalls_.load(); }

 private:
  static ServedAcquisition *&Current() {
    static ServedAcquisition *current = nullptr;
    return current;
  }
  static uint32_t GetImages(int32_t first, int32_t last, int32_t *buffer, uint32_t size, int32_t *validFirst,
                            int32_t *validLast) {
    ServedAcquisition *a = Current();
    ++a->imagesCalls_;
    if (first < 1 || last < first || static_cast<size_t>(last) > a->images_.size()) return RC_P2_INVALID;
    if (uint64_t{static_cast<uint32_t>(last - first + 1)} * a->pixels_ > size) return RC_P4_INVALID;
    for (int32_t n = first; n <= last; ++n)
      if (a->dropped_.count(static_cast<uint32_t>(n))) {
        // A failing read leaves rubbish behind.
        for (uint32_t i = 0; i < size; ++i) buffer[i] = 0x7A7A7A7A;
        return RC_NO_NEW_DATA;
      }
    for (int32_t n = first; n <= last; ++n)
      std::copy(a->images_[n - 1].begin(), a->images_[n - 1].end(), buffer + size_t(n - first) * a->pixels_);
    *validFirst = first;
    *validLast = last;
    return RC_SUCCESS;
  }
  static uint32_t GetAcquiredData(int32_t *buffer, uint32_t size) {
    ServedAcquisition *a = Current();
    if (a->wholeStatus_ != RC_SUCCESS) return a->wholeStatus_;
    if (uint64_t{a->pixels_} * a->images_.size() != size) return RC_P2_INVALID;
    for (const auto &image : a->images_) buffer = std::copy(image.begin(), image.end(), buffer);
    return RC_SUCCESS;
  }

  uint32_t pixels_;
  std::vector<std::vector<int32_t>> images_;
  std::set<uint32_t> dropped_;
  uint32_t wholeStatus_ = RC_SUCCESS;
  std::atomic<int> imagesCalls_{0};
};

inline std::string FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline bool FileExists(const std::string &path) { return std::ifstream(path).good(); }

inline std::string SavePath(const std::string &name) { return blackbox::TempFolder() + name; }

// The camera's region list as the next preparation builds it (the timing query builds it).
inline void PrepareRegions() {
  float e = 0, a = 0, k = 0;
  ::GetAcquisitionTimings(&e, &a, &k);
}

}  // namespace qpcam::test
