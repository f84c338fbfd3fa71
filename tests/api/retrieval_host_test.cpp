// The retrieval exports as a host drives them on a simulated USB head: reads from two threads at
// once, and the multi-frame filter's accumulation read more than once. Every image is the head's
// test image; the head knows only what the library programmed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "api/host_usb_head.h"

namespace qpcam {
namespace {

using testing::HostUsbHead;
using testing::TestPixel;
using testing::WaitFor;
constexpr int32_t kPixels = HostUsbHead::kPixels;

bool WaitIdle() {
  int32_t status = 0;
  return WaitFor([&] { return GetStatus(&status) == RC_SUCCESS && status == int32_t{RC_IDLE}; });
}

// While one thread reads the whole acquisition in 16 bits, the other thread's 32-bit reads either
// copy the image or answer a failure: a success never leaves the host's buffer as it was.
TEST(RetrievalOnAHead, ReadsOnTwoThreadsCopyOrFail) {
  HostUsbHead head(testing::HostUsbHeadOptions{});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  // The whole sensor, so that each 16-bit read holds the camera for a while.
  int32_t width = 0, height = 0;
  ASSERT_EQ(GetDetector(&width, &height), RC_SUCCESS);
  const uint32_t pixels = uint32_t(width) * uint32_t(height);
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetImage(1, 1, 1, width, 1, height), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(0.01f), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
  ASSERT_TRUE(WaitIdle());
  std::vector<int32_t> image(pixels, -1);
  ASSERT_EQ(GetAcquiredData(image.data(), pixels), RC_SUCCESS);
  ASSERT_EQ(image[0], TestPixel(1, 1, 1));

  struct Read {
    const char *name;
    std::function<uint32_t(int32_t *)> call;
  };
  const Read reads[] = {
      {"GetImages",
       [&](int32_t *out) {
         int32_t first = 0, last = 0;
         return GetImages(1, 1, out, pixels, &first, &last);
       }},
      {"GetAllDMAData", [&](int32_t *out) { return GetAllDMAData(out, pixels); }},
      {"GetMostRecentImage", [&](int32_t *out) { return GetMostRecentImage(out, pixels); }},
  };
  for (const Read &r : reads) {
    SCOPED_TRACE(r.name);
    std::atomic<bool> stop{false};
    std::thread other([&] {
      std::vector<uint16_t> narrow(pixels);
      // A short pause between reads: the lock is not fair, and back-to-back reads would starve the
      // other thread's reads rather than race them.
      while (!stop.load()) {
        GetAcquiredData16(narrow.data(), pixels);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    int untouched = 0, copied = 0, refused = 0;
    std::vector<int32_t> out(pixels);
    for (int i = 0; i < 100; ++i) {
      std::fill(out.begin(), out.end(), -1);
      if (r.call(out.data()) != RC_SUCCESS) {
        ++refused;
      } else if (out != image) {
        ++untouched;
      } else {
        ++copied;
      }
    }
    stop = true;
    other.join();
    EXPECT_EQ(untouched, 0) << copied << " copied, " << refused << " refused";
  }
}

// Filter mode 2 turns an accumulation into a series of single frames and the read sums them: every
// read of that acquisition returns the same sum, as the first did.
TEST(RetrievalOnAHead, AFilteredAccumulationReadsTheSameEveryTime) {
  HostUsbHead head(testing::HostUsbHeadOptions{});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  constexpr int32_t kAccumulations = 3;
  head.SetSingleImage();
  ASSERT_EQ(SetAcquisitionMode(2), RC_SUCCESS);
  ASSERT_EQ(SetNumberAccumulations(kAccumulations), RC_SUCCESS);
  ASSERT_EQ(SetFilterMode(2), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
  ASSERT_TRUE(WaitIdle());
  std::vector<int32_t> first(kPixels, -1), second(kPixels, -2);
  ASSERT_EQ(GetAcquiredData(first.data(), kPixels), RC_SUCCESS);
  int64_t sum = 0;
  for (int32_t n = 1; n <= kAccumulations; ++n) sum += TestPixel(1, 1, n);
  EXPECT_EQ(first[0], sum) << "the sum of the accumulation's frames";
  EXPECT_EQ(GetAcquiredData(second.data(), kPixels), RC_SUCCESS);
  EXPECT_EQ(second, first) << "a repeated read";
  std::vector<uint16_t> narrow(kPixels);
  EXPECT_EQ(GetAcquiredData16(narrow.data(), kPixels), RC_SUCCESS);
  EXPECT_EQ(int32_t{narrow[0]}, first[0]) << "and the 16-bit read";
  ASSERT_EQ(SetFilterMode(0), RC_SUCCESS);
}

// The single-frame filter on a spectrum (one track over the whole sensor width) with one hot sensor
// pixel: the spike's column is repaired to a value inside the range of its neighbours, and every
// other column reads as it did without the filter.
TEST(RetrievalOnAHead, TheSingleFrameFilterRepairsOnlyTheSpike) {
  constexpr int32_t kColumn = 100;
  HostUsbHead head(testing::HostUsbHeadOptions{5, "HotPixel1 = 100, 20, 60000\n", {}, ""});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  int32_t width = 0, height = 0;
  ASSERT_EQ(GetDetector(&width, &height), RC_SUCCESS);
  ASSERT_EQ(SetReadMode(3), RC_SUCCESS);
  ASSERT_EQ(SetSingleTrack(20, 5), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(0.01f), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
  ASSERT_TRUE(WaitIdle());
  std::vector<int32_t> plain(width), filtered(width);
  ASSERT_EQ(GetAcquiredData(plain.data(), uint32_t(width)), RC_SUCCESS);
  ASSERT_GT(plain[kColumn - 1], 10 * plain[kColumn - 2]) << "the hot pixel's column";
  ASSERT_EQ(SetFilterMode(1), RC_SUCCESS);
  EXPECT_EQ(GetAcquiredData(filtered.data(), uint32_t(width)), RC_SUCCESS);
  ASSERT_EQ(SetFilterMode(0), RC_SUCCESS);
  const int32_t spike = kColumn - 1;  // from 0
  const int32_t low = std::min(plain[spike - 2], plain[spike + 2]), high = std::max(plain[spike - 2], plain[spike + 2]);
  EXPECT_GE(filtered[spike], low);
  EXPECT_LE(filtered[spike], high);
  int changed = 0;
  for (int32_t x = 0; x < width; ++x)
    if (x != spike && filtered[x] != plain[x] && changed++ < 5)
      ADD_FAILURE() << "column " << x + 1 << ": " << filtered[x] << " for " << plain[x];
  EXPECT_EQ(changed, 0) << "columns other than the spike's";
}

}  // namespace
}  // namespace qpcam
