// Frames fed straight into the file spoolers: an image-info record of a few small regions, the
// frame source's test pattern for any frame index, and a fresh folder for the files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "datapath/acquisition_image_info.h"

namespace qpcam::test {

// Regions of width x rows, binned 1 x 1, stacked in rows; series of the given length.
inline TAcquisitionImageInfo SpoolInfo(int32_t width, int32_t rows, int32_t series, int32_t regions = 1,
                                       int32_t mode = 3) {
  TAcquisitionImageInfo info;
  info.imageFormat = {1, rows * regions, width, 1};
  for (int32_t r = 0; r < regions; ++r) {
    info.regions.push_back({1, rows * (r + 1), width, rows * r + 1});
    info.horizontalBinning.push_back(1);
    info.verticalBinning.push_back(1);
  }
  info.numberOfRegions = regions;
  info.seriesLength = series;
  info.acquisitionMode = mode;
  info.readMode = 4;  // image
  info.headModel = "DV887";
  info.exposureTime = 0.1f;
  return info;
}

// The value of pixel i of frame n.
template <class T>
T Pattern(uint32_t n, uint32_t i) {
  return static_cast<T>((n * 131 + i * 7) % (sizeof(T) == 2 ? 65536u : 200000u));
}

template <class T>
std::vector<T> Frame(uint32_t n, uint32_t pixels) {
  std::vector<T> f(pixels);
  for (uint32_t i = 0; i < pixels; ++i) f[i] = Pattern<T>(n, i);
  return f;
}

inline std::string ReadBytes(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SpoolFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() / Clean(std::string("spool_") + info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static std::string Clean(std::string s) {
    for (char &c : s)
      if (c == '/') c = '_';
    return s;
  }
  std::string Stem(const std::string &name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

}  // namespace qpcam::test
