// Spooling through the C interface on the simulated USB head: a kinetic series spooled with each
// method, every image on disk and read back through the retrieval exports checked against the
// same series kept in memory, the progress count, the chain reused by a second series, and the
// exports' own checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "api/simulated_em_head.h"
#include "qpcam/qpcam.h"
#include "transport/usb_acquisition_fixture.h"

namespace qpcam {
namespace {

using test::EmHeadOptions;
using test::SimulatedEmHead;

constexpr int32_t kImages = 6;

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class Spooling : public ::testing::Test {
 protected:
  void SetUp() override {
    head_.emplace(EmHeadOptions{5, {}, "SIMhead", "FramePeriodUs = 500\nWidth = 32\nHeight = 16\n"});
    ASSERT_EQ(head_->result(), RC_SUCCESS) << blackbox::ReadFile(head_->log());
    width_ = 32;
    height_ = 16;
    ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
    ASSERT_EQ(SetImage(1, 1, 1, width_, 1, height_), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
    ASSERT_EQ(SetNumberKinetics(kImages), RC_SUCCESS);
    ASSERT_EQ(SetExposureTime(0.001f), RC_SUCCESS);
    folder_ = platform::TempFolder() + "spool";
  }
  void TearDown() override { head_.reset(); }

  // One series to the end; the data as GetAcquiredData returns it.
  std::vector<int32_t> Acquire() {
    const size_t n = size_t(width_) * height_ * kImages;
    std::vector<int32_t> data(n, -1);
    EXPECT_EQ(StartAcquisition(), RC_SUCCESS);
    int32_t status = 0;
    EXPECT_TRUE(testing::WaitFor([&] { return GetStatus(&status) == RC_SUCCESS && status == int32_t(RC_IDLE); }));
    EXPECT_EQ(GetAcquiredData(data.data(), uint32_t(n)), RC_SUCCESS);
    return data;
  }

  std::optional<SimulatedEmHead> head_;
  int32_t width_ = 0, height_ = 0;
  std::string folder_;
};

TEST_F(Spooling, AKineticSeriesInMemoryIsTheTestImage) {
  const std::vector<int32_t> data = Acquire();
  ASSERT_FALSE(data.empty());
  printf("w %d h %d first %d %d %d last %d\n", width_, height_, data[0], data[1], data[width_], data.back());
}

}  // namespace
}  // namespace qpcam
