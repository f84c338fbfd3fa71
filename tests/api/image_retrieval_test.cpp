// The retrieval exports through the C interface on the simulated USB head, whose images come through
// the controller's own stores and copy-out: sizes and ranges as tables, the images each export
// copies, the marking of retrieved images, a ring that ran ahead of the host, 16-bit saturation,
// and sizes whose 32-bit products would wrap past the host's array.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "api/host_acquisition.h"
#include "blackbox/host_fixture.h"
#include "core/attach.h"
#include "core/guards.h"
#include "transport/pci_sim_fixture.h"
#include "core/camera_table.h"
#include "datapath/acquired_data_filter.h"

namespace qpcam {
namespace {

using testing::AcquiringHead;
using testing::ExpectImage;
using testing::ExpectUntouched;
using testing::SimSet;

// P is the number of values in one image, 16 * 8 = 128, and the unit of the sizes below. Image k
// of a block, from 0, starts at element k * 128, and sensor pixel (x, y), counted from 1, lies at
// (y - 1) * 16 + x - 1 within it.
constexpr uint32_t kWidth = 16, kHeight = 8, P = kWidth * kHeight;

// The simulated head with an image of 16 x 8 pixels.
class Retrieval : public ::testing::Test {
 protected:
  // A fatal assertion here makes gtest skip the test's body, so no body runs on a head that failed
  // to initialise.
  void SetUp() override {
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ASSERT_EQ(SetDataType(1), RC_SUCCESS);  // one value for the process: no background needed
  }
  // Runs after a failed body too, while the head still exists, since gtest destroys the fixture
  // only afterwards. The return codes are ignored because many tests leave the camera idle, with
  // nothing to abort.
  void TearDown() override {
    AbortAcquisition();
    SetFilterMode(0);
  }
  // Reads the marker in the library's own camera table, since the exports report the range of new
  // images but not the marker itself. It holds the number of the last image handed out, counted
  // from 1.
  uint32_t LastRetrieved() const { return CameraTable().LastRetrievedImage[CurrentCamera()].load(); }

  // gtest builds a new fixture for each test, so each one starts with a newly initialised head and
  // no images from the test before.
  AcquiringHead head{kWidth, kHeight};
};

// Asks for more images than have arrived. Slot k of the array belongs to image first + k of the
// request, so a missing image leaves a gap in the array instead of moving its neighbours.
TEST_F(Retrieval, GetImagesCopiesWhatIsThereAndMarksOnlyThat) {
  head.StartTriggeredSeries(0, 5);
  head.Fire(5);
  // The array must fit the request, 7 - 3 + 1 = 5 images, although only three of them exist. The
  // filler -7 shows which slots the call left alone.
  std::vector<int32_t> out(5 * P, -7);
  int32_t vf = 0, vl = 0;
  EXPECT_EQ(GetImages(3, 7, out.data(), 5 * P, &vf, &vl), RC_NO_NEW_DATA) << "images 6 and 7 are missing";
  EXPECT_EQ(vf, 3);
  EXPECT_EQ(vl, 5);
  ExpectImage(head, out, 0, 3);
  ExpectImage(head, out, 2, 5);
  ExpectUntouched(head, out, 3, -7);
  ExpectUntouched(head, out, 4, -7);
  // The marker moves to the last image copied, 5, not to the last one requested, 7. Otherwise
  // images 6 and 7 would count as read on arrival and the checks below would start at 8.
  EXPECT_EQ(LastRetrieved(), 5u) << "image 7 was never copied";
  int32_t first = 0, last = 0;
  // With nothing unread both ends of the range are set to the last image read, so a caller must go
  // by the return code: 5 to 5 does not mean one new image.
  EXPECT_EQ(GetNumberNewImages(&first, &last), RC_NO_NEW_DATA);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(last, 5);
  // Images 6 to 8 arrive: the oldest unread image is 6, not 8.
  head.Fire(3);
  EXPECT_EQ(GetNumberNewImages(&first, &last), RC_SUCCESS);
  EXPECT_EQ(first, 6);
  EXPECT_EQ(last, 8);
  std::vector<int32_t> one(P);
  // Each read marks the image it returns, so three calls walk through 6, 7 and 8 and a fourth
  // finds nothing.
  for (uint32_t n : {6u, 7u, 8u}) {
    ASSERT_EQ(GetOldestImage(one.data(), P), RC_SUCCESS);
    ExpectImage(head, one, 0, n);
  }
  EXPECT_EQ(GetOldestImage(one.data(), P), RC_NO_NEW_DATA);
}

// A ring that has overwritten its first images: those are reported missing, the rest are copied.
// The smallest ring the head takes holds a few images of the whole sensor.
TEST(RetrievalRing, OverwrittenImagesAreMissingNotStale) {
  AcquiringHead head(1024, 256);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  const uint32_t pixels = head.pixels();
  // The size has to be set before the start: it is refused while an acquisition runs and takes
  // effect with the next preparation.
  ASSERT_EQ(SetSizeOfCircularBufferMegaBytes(5), RC_SUCCESS);
  head.StartTriggeredSeries(0, 5);
  head.Fire(10);
  int32_t first = 0, last = 0;
  ASSERT_EQ(GetNumberAvailableImages(&first, &last), RC_SUCCESS);
  // A precondition of the test: if the ring still held image 1, nothing would have been
  // overwritten and the checks below would prove nothing.
  ASSERT_GT(first, 1) << "the ring ran past its first images";
  EXPECT_EQ(last, 10);
  // The capacity is taken from the reported range, not assumed. A range of 6 to 10, for example,
  // means 5 images held.
  const uint32_t held = static_cast<uint32_t>(last - first + 1);
  std::vector<int32_t> out(10 * size_t{pixels}, -3);
  int32_t vf = 0, vl = 0;
  EXPECT_EQ(GetImages(1, 10, out.data(), 10 * pixels, &vf, &vl), RC_NO_NEW_DATA);
  EXPECT_EQ(vf, first);
  EXPECT_EQ(vl, 10);
  // The request starts at image 1, so slot k stands for image k + 1. With 5 images held, slots 0
  // to 4 keep the filler and slots 5 to 9 hold images 6 to 10.
  for (uint32_t k = 0; k < 10 - held; ++k) ExpectUntouched(head, out, k, int32_t(-3));
  for (uint32_t k = 10 - held; k < 10; ++k) ExpectImage(head, out, k, k + 1);
  // Copying up to image 10 marks everything up to it as read, including the images that were
  // already lost.
  EXPECT_EQ(GetNumberNewImages(&first, &last), RC_NO_NEW_DATA);
  // The oldest unread image of a ring that ran ahead of the host is the oldest it still holds.
  head.Fire(static_cast<int32_t>(held) + 2);
  // Ten images plus held + 2 more. With 5 held that makes 17, and the ring keeps 13 to 17: images
  // 11 and 12 were never read and are gone, so the oldest unread one is 17 - 5 + 1 = 13.
  const uint32_t total = 12 + held;
  std::vector<int32_t> one(pixels);
  ASSERT_EQ(GetOldestImage(one.data(), pixels), RC_SUCCESS);
  ExpectImage(head, one, 0, total - held + 1);
  // The series has no end of its own, and a plain TEST has no TearDown that would stop it.
  AbortAcquisition();
}

// A series of one frame per image is stored straight where each image is kept, and the newest
// image is read from there as well: while the series runs and after it, in 32 and in 16 bits. An
// accumulation between two such series still sums its frames in the ring.
TEST(RetrievalKept, TheNewestImageIsTheSeriesOwnAcrossKeptAndSummedAcquisitions) {
  AcquiringHead head(kWidth, kHeight);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  std::vector<int32_t> one(P);
  std::vector<uint16_t> one16(P);
  // Compares the 32-bit and the 16-bit read of the newest image with the same expected values,
  // clamped to 0..65535 for the latter. A failed ASSERT inside a lambda leaves only the lambda, so
  // the test itself carries on after it.
  auto expectNewest = [&](const std::function<int64_t(uint32_t)> &pixel) {
    ASSERT_EQ(GetMostRecentImage(one.data(), P), RC_SUCCESS);
    ASSERT_EQ(GetMostRecentImage16(one16.data(), P), RC_SUCCESS);
    for (uint32_t i = 0; i < P; ++i) {
      ASSERT_EQ(one[i], pixel(i)) << "pixel " << i;
      ASSERT_EQ(one16[i], std::clamp<int64_t>(pixel(i), 0, 65535)) << "pixel " << i;
    }
  };
  // The first pass runs a kept series and then an accumulation; the second runs the kept series
  // again and stops there. That shows that the summing in between leaves nothing behind that
  // changes where the next series is stored or read.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    head.StartTriggeredSeries(5);
    // Two of five images have arrived, so this read happens while the series is still waiting for
    // triggers.
    head.FireUntil(2);
    expectNewest([&](uint32_t i) { return head.Pixel(2, i); });
    head.FireUntil(5);
    ASSERT_TRUE(testing::WaitForIdle());
    expectNewest([&](uint32_t i) { return head.Pixel(5, i); });
    std::vector<uint16_t> all(5 * P);
    int32_t vf = 0, vl = 0;
    ASSERT_EQ(GetImages16(1, 5, all.data(), 5 * P, &vf, &vl), RC_SUCCESS);
    for (uint32_t k = 0; k < 5; ++k) ExpectImage(head, all, k, k + 1);
    if (run == 1) break;
    // The accumulation gets no Fire call, so it must not wait for the triggers the series was set
    // up for.
    ASSERT_EQ(SetTriggerMode(0), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(2), RC_SUCCESS);
    ASSERT_EQ(SetNumberAccumulations(3), RC_SUCCESS);
    ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
    ASSERT_TRUE(testing::WaitForIdle());
    // Frames are numbered from 1 again in the new acquisition, so its single image is the sum of
    // frames 1 to 3. The first term is widened so that the whole sum is done in 64 bits.
    expectNewest([&](uint32_t i) { return int64_t{head.Pixel(1, i)} + head.Pixel(2, i) + head.Pixel(3, i); });
    ASSERT_EQ(GetAcquiredData(one.data(), P), RC_SUCCESS);
    EXPECT_EQ(one[P - 1], int64_t{head.Pixel(1, P - 1)} + head.Pixel(2, P - 1) + head.Pixel(3, P - 1));
    // Back to one frame per image, or the series of the second pass would not be of the kept kind.
    ASSERT_EQ(SetNumberAccumulations(1), RC_SUCCESS);
  }
}

// Each refused row of the table has one thing wrong, so its code names that parameter. The count
// is last - first + 1: 5 to 4 is an empty request and succeeds with size 0, while 5 to 3 is a
// count of -1 and is refused.
TEST_F(Retrieval, RangeChecksAndCodes) {
  head.AcquireSeries(8);
  std::vector<int32_t> out(8 * P, -1);
  int32_t vf = 0, vl = 0;
  struct Case {
    const char *name;
    int32_t first, last;
    int32_t *array;
    // The size counts values, not bytes, so the same number serves the 32-bit and the 16-bit call.
    // For the range 5 to 2 it is -2 * 128 wrapped to 4294967040, which equals the wrapped product;
    // only a check of the count's sign refuses it.
    uint32_t size;
    int32_t *validFirst, *validLast;
    uint32_t code;
  } cases[] = {
      {"no images, no size", 5, 4, out.data(), 0, &vf, &vl, RC_SUCCESS},
      {"a negative count", 5, 3, out.data(), 0, &vf, &vl, RC_P4_INVALID},
      {"a negative count whose size matches its 32-bit product", 5, 2, out.data(), uint32_t(-2 * int64_t(P)), &vf,
       &vl, RC_P4_INVALID},
      {"null array", 1, 1, nullptr, P, &vf, &vl, RC_P3_INVALID},
      {"null validfirst", 1, 1, out.data(), P, nullptr, &vl, RC_P5_INVALID},
      {"null validlast", 1, 1, out.data(), P, &vf, nullptr, RC_P6_INVALID},
      {"one pixel short", 1, 2, out.data(), 2 * P - 1, &vf, &vl, RC_P4_INVALID},
      {"images before the first", -1, 1, out.data(), 3 * P, &vf, &vl, RC_NO_NEW_DATA},
      {"the whole range", 1, 8, out.data(), 8 * P, &vf, &vl, RC_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::fill(out.begin(), out.end(), -1);
    EXPECT_EQ(GetImages(c.first, c.last, c.array, c.size, c.validFirst, c.validLast), c.code);
    std::vector<uint16_t> out16(out.size());
    // The 16-bit export must give the same code for each row, so a null array in the table is
    // passed on as null here too.
    EXPECT_EQ(GetImages16(c.first, c.last, c.array ? out16.data() : nullptr, c.size, c.validFirst, c.validLast),
              c.code);
  }
  // The refused calls copied nothing; the valid range is reported before the size is checked.
  std::fill(out.begin(), out.end(), -1);
  // Two images need 256 values and only one is offered. The caller still learns from vf and vl
  // which images it could have had.
  EXPECT_EQ(GetImages(2, 3, out.data(), 1, &vf, &vl), RC_P4_INVALID);
  EXPECT_EQ(vf, 2);
  EXPECT_EQ(vl, 3);
  ExpectUntouched(head, out, 0, int32_t(-1));
  ASSERT_EQ(GetImages(1, 8, out.data(), 8 * P, &vf, &vl), RC_SUCCESS);
  for (uint32_t k = 0; k < 8; ++k) ExpectImage(head, out, k, k + 1);
}

// 65537 images of 65536 pixels make 2^32 + 65536 values: as a 32-bit product that is one image.
TEST(RetrievalSizes, SizesWhose32BitProductsWrapAreRefused) {
  AcquiringHead head(256, 256);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  const uint32_t pixels = 65536;
  ASSERT_EQ(head.pixels(), pixels);
  head.AcquireSeries(2);
  std::vector<int32_t> one(pixels, -1);
  std::vector<uint16_t> one16(pixels, 1);
  int32_t vf = 0, vl = 0;
  // Comparing only the low 32 bits would accept this size, and the copy would then run far past
  // the array. The range must therefore be sized in a wider type.
  EXPECT_EQ(GetImages(1, 65537, one.data(), pixels, &vf, &vl), RC_P4_INVALID);
  EXPECT_EQ(GetImages16(1, 65537, one16.data(), pixels, &vf, &vl), RC_P4_INVALID);
  // A series of 65537 images read whole, and as the newest data.
  ASSERT_EQ(SetNumberKinetics(65537), RC_SUCCESS);
  EXPECT_EQ(GetAcquiredData(one.data(), pixels), RC_P2_INVALID);
  EXPECT_EQ(GetAcquiredData16(one16.data(), pixels), RC_P2_INVALID);
  EXPECT_EQ(GetNewData(one.data(), pixels), RC_P2_INVALID);
  EXPECT_EQ(GetNewData16(one16.data(), pixels), RC_P2_INVALID);
  EXPECT_EQ(GetAllDMAData(one.data(), pixels), RC_P2_INVALID);
  // The first element shows that the refused calls did not begin to copy before they checked the
  // size.
  EXPECT_EQ(one[0], -1);
  EXPECT_EQ(one16[0], 1);
}

// These reads want the exact size of the series, 4 * 128 = 512 values. One value less is refused,
// and so is room for a fifth image.
TEST_F(Retrieval, WholeAcquisitionSizesAndImages) {
  head.AcquireSeries(4);
  std::vector<int32_t> out(4 * P, -1);
  EXPECT_EQ(GetAcquiredData(out.data(), 4 * P - 1), RC_P2_INVALID) << "one pixel short";
  ExpectUntouched(head, out, 0, int32_t(-1));
  EXPECT_EQ(GetAcquiredData(out.data(), 5 * P), RC_P2_INVALID);
  EXPECT_EQ(GetAcquiredData(nullptr, 4 * P), RC_P1_INVALID);
  ASSERT_EQ(GetAcquiredData(out.data(), 4 * P), RC_SUCCESS);
  for (uint32_t k = 0; k < 4; ++k) ExpectImage(head, out, k, k + 1);
  std::vector<uint16_t> out16(4 * P);
  ASSERT_EQ(GetAcquiredData16(out16.data(), 4 * P), RC_SUCCESS);
  for (uint32_t k = 0; k < 4; ++k) ExpectImage(head, out16, k, k + 1);
  // While acquiring the whole acquisition is not read: a series waiting for its trigger.
  head.StartTriggeredSeries(4);
  // The array and its size are right, so the running acquisition is the only reason for the
  // refusal.
  EXPECT_EQ(GetAcquiredData(out.data(), 4 * P), RC_ACQUIRING);
  EXPECT_EQ(GetAcquiredData16(out16.data(), 4 * P), RC_ACQUIRING);
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
}

// Pixels stored in 32 bits read as 16 bits saturate: a hot pixel of 70,000 in an accumulation of
// two frames of 4-byte pixels reads as 65,535 in every 16-bit export, and in full in the 32-bit one.
TEST(RetrievalSaturation, SixteenBitReadsOfWidePixelsSaturate) {
  // The keys give column, row and level. Column 3 of row 1 is index 2 and sums to 2 * 40000 =
  // 80000, past 65535; column 4 is index 3 and sums to 64000, which still fits and must come
  // through unchanged.
  AcquiringHead head(kWidth, kHeight, {5, "HotPixel1 = 3, 1, 40000\nHotPixel2 = 4, 1, 32000\n", {}});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(SetAcquisitionMode(2), RC_SUCCESS);
  ASSERT_EQ(SetNumberAccumulations(2), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
  ASSERT_TRUE(testing::WaitForIdle());
  std::vector<int32_t> wide(P);
  ASSERT_EQ(GetAcquiredData(wide.data(), P), RC_SUCCESS);
  ASSERT_EQ(wide[2], 80000) << "the 32-bit read keeps the sum";
  ASSERT_EQ(wide[3], 64000);
  // An ordinary pixel as a control: column 5 of the first row, the sum of its two frames.
  const int32_t plain = head.Pixel(1, 4) + head.Pixel(2, 4);
  ASSERT_EQ(wide[4], plain);
  std::vector<uint16_t> out(P);
  int32_t vf = 0, vl = 0;
  // The order matters. GetOldestImage16 needs an unread image, which the whole-acquisition and
  // new-data reads before it leave unread. GetImages16 marks what it copies, so it comes last.
  const struct {
    const char *name;
    std::function<uint32_t()> read;
  } reads[] = {
      {"GetNewData16", [&] { return GetNewData16(out.data(), P); }},
      {"GetOldestImage16", [&] { return GetOldestImage16(out.data(), P); }},
      {"GetAcquiredData16", [&] { return GetAcquiredData16(out.data(), P); }},
      {"GetMostRecentImage16", [&] { return GetMostRecentImage16(out.data(), P); }},
      {"GetImages16", [&] { return GetImages16(1, 1, out.data(), P, &vf, &vl); }},
  };
  for (const auto &r : reads) {
    SCOPED_TRACE(r.name);
    // Refilled before each read, so that a read which writes nothing cannot pass on the values of
    // the one before.
    std::fill(out.begin(), out.end(), 7);
    ASSERT_EQ(r.read(), RC_SUCCESS);
    EXPECT_EQ(out[2], 65535);
    EXPECT_EQ(out[3], 64000);
    EXPECT_EQ(out[4], plain);
  }
}

// Converted counts are stored wide and read as 16 bits saturated at both ends: a hot pixel far
// above the sensor's range and a dead column below its baseline clamp, converted to electrons at a
// sensitivity of 2, read as 65,535 and 0 in every 16-bit export.
TEST(RetrievalSaturation, SixteenBitReadsOfConvertedCountsSaturate) {
  // The converting head of the count-conversion tests: one high-responsivity output.
  std::map<std::string, std::string> keys = {
      {"Fortify", "1"},          {"ADChannels", "1,1C,2B"}, {"HellAD1C", "simhead_1C.txt"}, {"AD1CPipeLine", "3,3,0"},
      {"AD1CFilter", "0"},       {"AD1CBits", "16"},        {"BaselineClampLevel", "100"},
  };
  // Fills in all 4 * 3 * 2 = 24 keys, Sensitivity111 to Sensitivity432, with the same value, so
  // the expected result does not depend on which combination the head is using.
  for (int s = 1; s <= 4; ++s)
    for (int g = 1; g <= 3; ++g)
      for (int a = 1; a <= 2; ++a) keys["Sensitivity" + std::to_string(s) + std::to_string(g) + std::to_string(a)] = "2";
  // The hot level of 60000 fits in 16 bits by itself; only the conversion takes it past 65535. The
  // dead column 5 is index 4 of each row.
  AcquiringHead head(kWidth, kHeight, {5, "HotPixel1 = 3, 1, 60000\nDeadColumns = 5\n", keys});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(SetBaselineClamp(1), RC_SUCCESS);
  ASSERT_EQ(SetCountConvertMode(1), RC_SUCCESS) << head.log();
  head.AcquireSeries(1);
  std::vector<int32_t> wide(P);
  ASSERT_EQ(GetAcquiredData(wide.data(), P), RC_SUCCESS);
  // These four checks establish that the stored values really lie beyond both ends of the 16-bit
  // range at indices 2 and 4, and inside it at index 5. Without them the clamping below could pass
  // for the wrong reason.
  ASSERT_GT(wide[2], 65535) << "the 32-bit read keeps the converted value";
  ASSERT_LT(wide[4], 0) << "a dead pixel lies below the clamp";
  ASSERT_GT(wide[5], 0);
  ASSERT_LT(wide[5], 65535);
  std::vector<uint16_t> out(P);
  int32_t vf = 0, vl = 0;
  const struct {
    const char *name;
    std::function<uint32_t()> read;
  } reads[] = {
      {"GetNewData16", [&] { return GetNewData16(out.data(), P); }},
      {"GetOldestImage16", [&] { return GetOldestImage16(out.data(), P); }},
      {"GetAcquiredData16", [&] { return GetAcquiredData16(out.data(), P); }},
      {"GetMostRecentImage16", [&] { return GetMostRecentImage16(out.data(), P); }},
      {"GetImages16", [&] { return GetImages16(1, 1, out.data(), P, &vf, &vl); }},
  };
  for (const auto &r : reads) {
    SCOPED_TRACE(r.name);
    std::fill(out.begin(), out.end(), 7);
    ASSERT_EQ(r.read(), RC_SUCCESS);
    EXPECT_EQ(out[2], 65535);
    EXPECT_EQ(out[4], 0);
    // Inside the range the two widths must agree exactly, so the 16-bit read has to deliver the
    // converted value and not the raw count.
    EXPECT_EQ(out[5], wide[5]);
  }
  // No TearDown resets the mode for a plain TEST.
  SetCountConvertMode(0);
}

TEST_F(Retrieval, NewDataOfASeriesIsWhatHasArrived) {
  head.StartTriggeredSeries(5);
  head.FireUntil(3);
  std::vector<int32_t> out(5 * P, -1);
  std::vector<uint16_t> out16(5 * P, 9);
  // One image's worth of room is refused even though the call reports partial data: the size
  // follows the planned series of five, not the three images that have arrived.
  EXPECT_EQ(GetNewData(out.data(), P), RC_P2_INVALID) << "the size of the whole series";
  ASSERT_EQ(GetNewData(out.data(), 5 * P), RC_SUCCESS);
  ASSERT_EQ(GetNewData16(out16.data(), 5 * P), RC_SUCCESS) << "only the images acquired, as the 32-bit read";
  for (uint32_t k = 0; k < 3; ++k) {
    ExpectImage(head, out, k, k + 1);
    ExpectImage(head, out16, k, k + 1);
  }
  ExpectUntouched(head, out, 3, int32_t(-1));
  ExpectUntouched(head, out16, 4, uint16_t(9));
  // During the acquisition too: the series still waits for its last images.
  int32_t status = 0;
  ASSERT_EQ(GetStatus(&status), RC_SUCCESS);
  // Makes sure that the reads above and below really fall within a running series.
  ASSERT_EQ(status, int32_t{RC_ACQUIRING});
  head.FireUntil(4);
  std::fill(out.begin(), out.end(), -1);
  EXPECT_EQ(GetNewData(out.data(), 5 * P), RC_SUCCESS);
  // Image 4 lands in slot 3, not at the start of the array. An image's place is its number in the
  // series, whatever earlier calls have already read.
  ExpectImage(head, out, 3, 4);
  ExpectUntouched(head, out, 4, int32_t(-1));
}

TEST_F(Retrieval, NewDataOfASingleScanIsTheNewestImage) {
  std::vector<int32_t> out(P, -1);
  // Prepares without starting, so the refusals below mean that no image has arrived and not that
  // the camera is unprepared.
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  EXPECT_EQ(GetNewData(out.data(), P), RC_NO_NEW_DATA);
  EXPECT_EQ(GetMostRecentImage(out.data(), P), RC_NO_NEW_DATA);
  // Run till abort reads as a single scan: its newest image.
  head.StartTriggeredSeries(0, 5);
  head.Fire(3);
  // An open-ended series has no total size, so the call wants room for exactly one image and
  // returns the third.
  ASSERT_EQ(GetNewData(out.data(), P), RC_SUCCESS);
  ExpectImage(head, out, 0, 3);
  std::fill(out.begin(), out.end(), -1);
  EXPECT_EQ(GetMostRecentImage(out.data(), P + 1), RC_P2_INVALID);
  EXPECT_EQ(GetMostRecentImage(nullptr, P), RC_P1_INVALID);
  ASSERT_EQ(GetMostRecentImage(out.data(), P), RC_SUCCESS);
  ExpectImage(head, out, 0, 3);
  int32_t total = 0;
  EXPECT_EQ(GetTotalNumberImagesAcquired(&total), RC_SUCCESS);
  EXPECT_EQ(total, 3);
  EXPECT_EQ(GetTotalNumberImagesAcquired(nullptr), RC_P1_INVALID);
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
  // Started at 5 so that the zeros checked below must have been written by the call.
  int32_t acc = 5, series = 5;
  EXPECT_EQ(GetAcquisitionProgress(&acc, &series), RC_SUCCESS);
  EXPECT_EQ(acc, 0) << "idle";
  EXPECT_EQ(series, 0);
  EXPECT_EQ(GetAcquisitionProgress(nullptr, &series), RC_P1_INVALID);
  EXPECT_EQ(GetAcquisitionProgress(&acc, nullptr), RC_P2_INVALID);
}

TEST_F(Retrieval, AvailableRangesAndTheirCodes) {
  // The value 77 shows that the call writes zeros even when it reports no data. It is set again
  // below for the second state: a series that has started but has no image yet.
  int32_t first = 77, last = 77;
  EXPECT_EQ(GetNumberAvailableImages(&first, &last), RC_NO_NEW_DATA) << "no store yet";
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 0);
  first = last = 77;
  head.StartTriggeredSeries(0, 5);
  EXPECT_EQ(GetNumberAvailableImages(&first, &last), RC_NO_NEW_DATA);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 0);
  head.Fire(8);
  EXPECT_EQ(GetNumberAvailableImages(nullptr, &last), RC_P1_INVALID);
  EXPECT_EQ(GetNumberAvailableImages(&first, nullptr), RC_P2_INVALID);
  EXPECT_EQ(GetNumberNewImages(nullptr, &last), RC_P1_INVALID);
  ASSERT_EQ(GetNumberAvailableImages(&first, &last), RC_SUCCESS);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 8);
  std::vector<int32_t> out(8 * P);
  int32_t vf = 0, vl = 0;
  // Reading 1 to 5 moves the start of the new images to 6, while the available range is about what
  // the store holds and not about what was read.
  ASSERT_EQ(GetImages(1, 5, out.data(), 5 * P, &vf, &vl), RC_SUCCESS);
  ASSERT_EQ(GetNumberNewImages(&first, &last), RC_SUCCESS);
  EXPECT_EQ(first, 6);
  EXPECT_EQ(last, 8);
  // Images that were read before may be read again. The copy ends at 8, so nothing is left unread.
  ASSERT_EQ(GetImages(1, 8, out.data(), 8 * P, &vf, &vl), RC_SUCCESS);
  EXPECT_EQ(GetNumberNewImages(&first, &last), RC_NO_NEW_DATA);
  EXPECT_EQ(first, 8);
  EXPECT_EQ(last, 8);
  std::vector<int32_t> one(P);
  EXPECT_EQ(GetOldestImage(one.data(), P), RC_NO_NEW_DATA);
  // With an unread image the oldest-image codes are the range export's, renamed.
  head.Fire(1);
  // An unread image has to exist first, since without one the call above answered RC_NO_NEW_DATA.
  // The range export reports a null array as its third parameter and a wrong size as its fourth;
  // here they are the first and second.
  EXPECT_EQ(GetOldestImage(nullptr, P), RC_P1_INVALID);
  EXPECT_EQ(GetOldestImage(one.data(), P - 1), RC_P2_INVALID);
  std::vector<uint16_t> one16(P);
  EXPECT_EQ(GetOldestImage16(nullptr, P), RC_P1_INVALID);
  EXPECT_EQ(GetOldestImage16(one16.data(), P + 1), RC_P2_INVALID);
}

// The head's hot pixel on a flat field of its gradient: the single-frame filter repairs it on the
// 32-bit read only.
TEST(RetrievalFilter, TheSingleFrameFilterRunsOnThe32BitReadOnly) {
  AcquiringHead head(kWidth, kHeight, {5, "HotPixel1 = 9, 5, 20000\n", {}});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  head.AcquireSeries(1);
  // Switched on after the image was taken, so the filter can only act when the image is read. The
  // stored pixels stay as they were, which is why the 16-bit read still shows the spike.
  ASSERT_EQ(SetFilterMode(1), RC_SUCCESS);
  std::vector<int32_t> out(P);
  std::vector<uint16_t> out16(P);
  ASSERT_EQ(GetAcquiredData(out.data(), P), RC_SUCCESS);
  ASSERT_EQ(GetAcquiredData16(out16.data(), P), RC_SUCCESS);
  // Column 9 of row 5 is index 4 * 16 + 8 = 72. The control two rows below is index 104, still
  // inside the 128 pixels.
  const uint32_t at = 4 * kWidth + 8;
  EXPECT_LT(out[at], 2000) << "the spike is repaired";
  EXPECT_EQ(out16[at], 20000) << "no pass runs on a 16-bit read";
  EXPECT_EQ(out[at + 2 * kWidth], head.Pixel(1, at + 2 * kWidth)) << "the rest is left";
  SetFilterMode(0);
}

TEST_F(Retrieval, DmaTransfersAndParameters) {
  head.AcquireSeries(1);
  std::vector<int32_t> out(P, -1);
  EXPECT_EQ(GetAllDMAData(out.data(), P), RC_NO_NEW_DATA) << "a USB head has no DMA buffer";
  EXPECT_EQ(out[0], -1);
  // A wrong size is reported even on a head that has no DMA data to give, so the size is checked
  // before the data is looked for.
  EXPECT_EQ(GetAllDMAData(out.data(), 2 * P), RC_P2_INVALID);
  EXPECT_EQ(GetNewData8(nullptr, 0), RC_NOT_AVAILABLE);

  Micro &controller = *CameraTable().Controllers[CurrentCamera()];
  // The rows build on each other: what a refused value leaves stored comes from the row before.
  // The maximum is stored before the seconds are checked, so {5, -1.0} keeps the 5 but leaves 0.5
  // seconds. A refused maximum ends the call, so {-1, 0.25} changes neither.
  struct Case {
    int32_t maximum;
    float seconds;
    uint32_t code;
    uint32_t storedMaximum;
    float storedSeconds;
  } cases[] = {
      {7, 0.5f, RC_SUCCESS, 7, 0.5f},
      {5, -1.0f, RC_P2_INVALID, 5, 0.5f},
      {-1, 0.25f, RC_P1_INVALID, 5, 0.5f},
      {3, std::numeric_limits<float>::quiet_NaN(), RC_P2_INVALID, 3, 0.5f},
      {4, std::numeric_limits<float>::infinity(), RC_P2_INVALID, 4, 0.5f},
      {0, 0.0f, RC_SUCCESS, 0, 0.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.maximum);
    EXPECT_EQ(SetDMAParameters(c.maximum, c.seconds), c.code);
    // The setter returns only a code, so the stored values are read from the controller itself.
    EXPECT_EQ(controller.maxImagesPerDMA, c.storedMaximum);
    EXPECT_EQ(controller.secondsPerDMA, c.storedSeconds);
  }
  uint32_t images = 99;
  EXPECT_EQ(GetImagesPerDMA(nullptr), RC_P1_INVALID);
  EXPECT_EQ(GetImagesPerDMA(&images), RC_SUCCESS);
  EXPECT_EQ(images, controller.imagesPerSlot);
  int32_t usage = 0;
  EXPECT_EQ(GetFIFOUsage(&usage), RC_NOT_AVAILABLE) << "camera type 5 has no FIFO register";
  EXPECT_EQ(GetFIFOUsage(nullptr), RC_P1_INVALID);
}

// A PCI card's DMA read before its buffer holds a transfer, and its size check.
TEST(RetrievalCard, DmaDataOfAPciCard) {
  ASSERT_EQ(chdir(platform::TempFolder().c_str()), 0);
  const std::string library = blackbox::ConfigFolder("dma_card", {{"DemoMode", "0"}});
  // The card's head is the shipped one: its sensor and clock are its description's.
  testing::PciSimulator card(testing::CardSection(1, "HeadIni = " QPCAM_SOURCE_DIR "/config/detector.ini\n"), 1);
  if (!InitSemaphore()) InitSdkOnAttach();
  RefreshSystemCounts();
  int32_t cameras = 0, handle = 0;
  ASSERT_EQ(GetAvailableCameras(&cameras), RC_SUCCESS);
  ASSERT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
  ASSERT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
  ASSERT_EQ(Initialize(library.c_str()), RC_SUCCESS) << blackbox::ReadFile(platform::TempFolder() + QPCAM_LOG_FILE_NAME);
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetImage(1, 1, 1, kWidth, 1, kHeight), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
  // Prepared but never started: the size of a transfer is settled, yet no transfer has been made,
  // which is the state the next read needs.
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  std::vector<int32_t> dma(2 * P, -1);
  EXPECT_EQ(GetAllDMAData(dma.data(), P), RC_NO_NEW_DATA) << "nothing written yet";
  EXPECT_EQ(dma[0], -1);
  EXPECT_EQ(GetAllDMAData(dma.data(), 2 * P), RC_P2_INVALID);
  ShutDown();
  RefreshSystemCounts();
}

TEST_F(Retrieval, CircularBufferQueries) {
  int32_t slots = 0, twice = 0;
  EXPECT_EQ(GetSizeOfCircularBuffer(nullptr), RC_P1_INVALID);
  ASSERT_EQ(SetSizeOfCircularBufferMegaBytes(32), RC_SUCCESS);
  EXPECT_EQ(GetSizeOfCircularBuffer(&slots), RC_SUCCESS);
  ASSERT_EQ(SetSizeOfCircularBufferMegaBytes(64), RC_SUCCESS);
  EXPECT_EQ(GetSizeOfCircularBuffer(&twice), RC_SUCCESS);
  EXPECT_GT(slots, 0);
  // Asking for the ring's size prepares the acquisition, so each query sees the buffer size set
  // just before it.
  EXPECT_EQ(twice, 2 * slots) << "the ring follows the buffer the host set";
  // The preparation's failure is passed on, and nothing is written.
  ASSERT_EQ(SetReadMode(3), RC_SUCCESS);
  // The setter accepts this binning; it is refused only when the acquisition is prepared, which
  // the size query below triggers. The -5 in index must survive that failure.
  ASSERT_EQ(SetSingleTrackHBin(3), RC_SUCCESS);
  int32_t index = -5;
  EXPECT_EQ(GetSizeOfCircularBuffer(&index), RC_BINNING_ERROR);
  EXPECT_EQ(index, -5);
  // Image mode again, or the series below would fail on the same binning.
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  // A new buffer size makes the next acquisition prepared anew: the ring the next start gets.
  ASSERT_EQ(SetSizeOfCircularBufferMegaBytes(32), RC_SUCCESS);
  head.AcquireSeries(1);
  ASSERT_EQ(GetSizeOfCircularBuffer(&index), RC_SUCCESS);
  EXPECT_EQ(index, slots);
  // No trigger is fired, so the series is still running when the size change is refused; TearDown
  // aborts it.
  head.StartTriggeredSeries(2);
  EXPECT_EQ(SetSizeOfCircularBufferMegaBytes(64), RC_ACQUIRING);
}

// Most exports check for an initialised camera before their arguments. The table pins down the
// exceptions: GetImagesPerDMA reports a null pointer first, whereas GetReadOutTime does not, and
// SetPixelMode gives the same refusal without a camera.
TEST(RetrievalStates, EveryExportOfACameraNotInitialised) {
  std::vector<int32_t> a(4);
  std::vector<uint16_t> b(4);
  int32_t x = 0, y = 0;
  uint32_t u = 5;
  float f = 0;
  struct Case {
    const char *name;
    // Each call is wrapped in a lambda so that exports with different parameters fit one table.
    // They share the variables above by reference.
    std::function<uint32_t()> call;
    uint32_t code;
  } cases[] = {
      {"GetAcquiredData", [&] { return GetAcquiredData(a.data(), 4); }, RC_NOT_INITIALIZED},
      {"GetAcquiredData16", [&] { return GetAcquiredData16(b.data(), 4); }, RC_NOT_INITIALIZED},
      {"GetNewData", [&] { return GetNewData(a.data(), 4); }, RC_NOT_INITIALIZED},
      {"GetNewData16", [&] { return GetNewData16(b.data(), 4); }, RC_NOT_INITIALIZED},
      {"GetAllDMAData", [&] { return GetAllDMAData(a.data(), 4); }, RC_NOT_INITIALIZED},
      {"GetImagesPerDMA null first", [&] { return GetImagesPerDMA(nullptr); }, RC_P1_INVALID},
      {"GetImagesPerDMA", [&] { return GetImagesPerDMA(&u); }, RC_NOT_INITIALIZED},
      {"SetDMAParameters", [&] { return SetDMAParameters(1, 1.0f); }, RC_NOT_INITIALIZED},
      {"GetFIFOUsage", [&] { return GetFIFOUsage(&x); }, RC_NOT_INITIALIZED},
      {"GetSizeOfCircularBuffer", [&] { return GetSizeOfCircularBuffer(&x); }, RC_NOT_INITIALIZED},
      {"SetSizeOfCircularBufferMegaBytes", [&] { return SetSizeOfCircularBufferMegaBytes(10); }, RC_NOT_INITIALIZED},
      {"GetMostRecentImage", [&] { return GetMostRecentImage(a.data(), 4); }, RC_NOT_INITIALIZED},
      {"GetMostRecentImage16", [&] { return GetMostRecentImage16(b.data(), 4); }, RC_NOT_INITIALIZED},
      {"GetOldestImage", [&] { return GetOldestImage(a.data(), 4); }, RC_NOT_INITIALIZED},
      {"GetOldestImage16", [&] { return GetOldestImage16(b.data(), 4); }, RC_NOT_INITIALIZED},
      {"GetNumberAvailableImages", [&] { return GetNumberAvailableImages(&x, &y); }, RC_NOT_INITIALIZED},
      {"GetNumberNewImages", [&] { return GetNumberNewImages(&x, &y); }, RC_NOT_INITIALIZED},
      {"GetImages", [&] { return GetImages(1, 1, a.data(), 4, &x, &y); }, RC_NOT_INITIALIZED},
      {"GetImages16", [&] { return GetImages16(1, 1, b.data(), 4, &x, &y); }, RC_NOT_INITIALIZED},
      {"GetTotalNumberImagesAcquired", [&] { return GetTotalNumberImagesAcquired(&x); }, RC_NOT_INITIALIZED},
      {"GetAcquisitionProgress", [&] { return GetAcquisitionProgress(&x, &y); }, RC_NOT_INITIALIZED},
      {"GetKeepCleanTime", [&] { return GetKeepCleanTime(&f); }, RC_NOT_INITIALIZED},
      {"GetStartUpTime", [&] { return GetStartUpTime(&f); }, RC_NOT_INITIALIZED},
      {"GetReadOutTime with a null pointer", [&] { return GetReadOutTime(nullptr); }, RC_NOT_INITIALIZED},
      {"kvsys_GetKeepCleanTime", [&] { return kvsys_GetKeepCleanTime(&f); }, RC_NOT_INITIALIZED},
      {"SetFilterMode", [&] { return SetFilterMode(1); }, RC_NOT_INITIALIZED},
      {"GetFilterMode", [&] { return GetFilterMode(&x); }, RC_NOT_INITIALIZED},
      {"SetFilterParameters", [&] { return ::SetFilterParameters(3, 2, 5, 1, 10, 200); }, RC_NOT_INITIALIZED},
      {"WaitForAcquisitionTimeOut", [&] { return WaitForAcquisitionTimeOut(0); }, RC_NOT_INITIALIZED},
      {"CancelWait", [&] { return CancelWait(); }, RC_NOT_INITIALIZED},
      {"SetPixelMode", [&] { return SetPixelMode(16, 0); }, RC_NOT_SUPPORTED},
      {"kvsys_GetDDGIOCFrequencyRange", [&] {
         double lo = 0, hi = 0;
         return kvsys_GetDDGIOCFrequencyRange(&lo, &hi);
       },
       RC_NOT_INITIALIZED},
      {"kvsys_CheckIOCTimings", [&] { return kvsys_CheckIOCTimings(); }, RC_NOT_INITIALIZED},
      {"kvsys_PrepareDravo", [&] { return kvsys_PrepareDravo(nullptr, nullptr, 0); }, RC_NOT_INITIALIZED},
      {"kvsys_ValidateNumberKinetics needs no camera", [&] { return kvsys_ValidateNumberKinetics(5, &u); },
       RC_SUCCESS},
      {"kvsys_ValidateNumberKinetics null", [&] { return kvsys_ValidateNumberKinetics(5, nullptr); }, RC_P2_INVALID},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // An EXPECT, so that one wrong code does not hide the results of the remaining exports.
    EXPECT_EQ(c.call(), c.code);
  }
  EXPECT_EQ(u, 5u) << "the request when the camera has no stepped delay generator";
}

}  // namespace
}  // namespace qpcam
