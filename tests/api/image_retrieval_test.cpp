// The retrieval exports through the C interface on a demo camera whose controller copy-out is the
// tests' store: sizes and ranges as tables, the images each export copies, the marking of
// retrieved images, 16-bit saturation, and sizes whose 32-bit products would wrap past the host's
// array.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/acquisition_fixture.h"
#include "api/setting_fixture.h"
#include "datapath/acquired_data_filter.h"

namespace qpcam {
namespace {

using test::DemoCamera;
using test::LinkedAcquisition;

constexpr uint32_t kWidth = 16, kHeight = 8, P = kWidth * kHeight;

// A demo camera with an image of 16 x 8 pixels, prepared, idle, whose store the test fills.
class Retrieval : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_EQ(SetDataType(1), RC_SUCCESS);  // one value for the process: no background needed
    ASSERT_EQ(SetImage(1, 1, 1, kWidth, 1, kHeight), RC_SUCCESS);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  }
  void Series(uint32_t images) {
    ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
    ASSERT_EQ(SetNumberKinetics(static_cast<int32_t>(images)), RC_SUCCESS);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  }
  // Image n of the store landed in out at image position k.
  template <class T>
  void ExpectImage(const std::vector<T> &out, uint32_t k, uint32_t n) {
    for (uint32_t i = 0; i < P; ++i) {
      const int64_t v = links.fake.Value(n, i);
      const int64_t expected = sizeof(T) == 2 ? std::clamp<int64_t>(v, 0, 65535) : v;
      ASSERT_EQ(static_cast<int64_t>(out[k * P + i]), expected) << "image " << n << " pixel " << i;
    }
  }
  template <class T>
  void ExpectUntouched(const std::vector<T> &out, uint32_t k, T value) {
    for (uint32_t i = 0; i < P; ++i) ASSERT_EQ(out[k * P + i], value) << "position " << k << " pixel " << i;
  }

  LinkedAcquisition links;
  DemoCamera camera{test::TumaUsbHead()};
};

TEST_F(Retrieval, GetImagesCopiesWhatIsThereAndMarksOnlyThat) {
  links.fake.Fill(1, 5, P);
  std::vector<int32_t> out(5 * P, -7);
  int32_t vf = 0, vl = 0;
  EXPECT_EQ(GetImages(3, 7, out.data(), 5 * P, &vf, &vl), RC_NO_NEW_DATA) << "images 6 and 7 are missing";
  EXPECT_EQ(vf, 3);
  EXPECT_EQ(vl, 5);
  ExpectImage(out, 0, 3);
  ExpectImage(out, 2, 5);
  ExpectUntouched(out, 3, -7);
  ExpectUntouched(out, 4, -7);
  EXPECT_EQ(CameraTable().LastRetrievedImage[camera.index()].load(), 5u) << "image 7 was never copied";
  int32_t first = 0, last = 0;
  EXPECT_EQ(GetNumberNewImages(&first, &last), RC_NO_NEW_DATA);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(last, 5);
  // Images 6 and 7 arrive: the oldest unread image is 6, not 8.
  links.fake.Fill(6, 8, P);
  EXPECT_EQ(GetNumberNewImages(&first, &last), RC_SUCCESS);
  EXPECT_EQ(first, 6);
  EXPECT_EQ(last, 8);
  std::vector<int32_t> one(P);
  for (uint32_t n : {6u, 7u, 8u}) {
    ASSERT_EQ(GetOldestImage(one.data(), P), RC_SUCCESS);
    ExpectImage(one, 0, n);
  }
  EXPECT_EQ(GetOldestImage(one.data(), P), RC_NO_NEW_DATA);
}

TEST_F(Retrieval, RangeChecksAndCodes) {
  links.fake.Fill(1, 8, P);
  std::vector<int32_t> out(8 * P, -1);
  int32_t vf = 0, vl = 0;
  struct Case {
    const char *name;
    int32_t first, last;
    int32_t *array;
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
    EXPECT_EQ(GetImages16(c.first, c.last, c.array ? out16.data() : nullptr, c.size, c.validFirst, c.validLast),
              c.code);
  }
  // The refused calls copied nothing; the valid range is reported before the size is checked.
  std::fill(out.begin(), out.end(), -1);
  EXPECT_EQ(GetImages(2, 3, out.data(), 1, &vf, &vl), RC_P4_INVALID);
  EXPECT_EQ(vf, 2);
  EXPECT_EQ(vl, 3);
  ExpectUntouched(out, 0, int32_t(-1));
}

// 65537 images of 65536 pixels make 2^32 + 65536 values: as a 32-bit product that is one image.
TEST_F(Retrieval, SizesWhose32BitProductsWrapAreRefused) {
  ASSERT_EQ(SetImage(1, 1, 1, 256, 1, 256), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  const uint32_t pixels = 65536;
  links.fake.Fill(1, 2, pixels);
  std::vector<int32_t> one(pixels, -1);
  std::vector<uint16_t> one16(pixels, 1);
  int32_t vf = 0, vl = 0;
  EXPECT_EQ(GetImages(1, 65537, one.data(), pixels, &vf, &vl), RC_P4_INVALID);
  EXPECT_EQ(GetImages16(1, 65537, one16.data(), pixels, &vf, &vl), RC_P4_INVALID);
  // A series of 65537 images read whole, and as the newest data.
  camera.state().AcquisitionMode = 3;
  camera.state().NumberKinetics = 65537;
  EXPECT_EQ(GetAcquiredData(one.data(), pixels), RC_P2_INVALID);
  EXPECT_EQ(GetAcquiredData16(one16.data(), pixels), RC_P2_INVALID);
  EXPECT_EQ(GetNewData(one.data(), pixels), RC_P2_INVALID);
  EXPECT_EQ(GetNewData16(one16.data(), pixels), RC_P2_INVALID);
  EXPECT_EQ(GetAllDMAData(one.data(), pixels), RC_P2_INVALID);
  EXPECT_EQ(one[0], -1);
  EXPECT_EQ(one16[0], 1);
}

TEST_F(Retrieval, WholeAcquisitionSizesAndImages) {
  Series(4);
  links.fake.Fill(1, 4, P);
  std::vector<int32_t> out(4 * P, -1);
  EXPECT_EQ(GetAcquiredData(out.data(), 4 * P - 1), RC_P2_INVALID) << "one pixel short";
  ExpectUntouched(out, 0, int32_t(-1));
  EXPECT_EQ(GetAcquiredData(out.data(), 5 * P), RC_P2_INVALID);
  EXPECT_EQ(GetAcquiredData(nullptr, 4 * P), RC_P1_INVALID);
  ASSERT_EQ(GetAcquiredData(out.data(), 4 * P), RC_SUCCESS);
  for (uint32_t k = 0; k < 4; ++k) ExpectImage(out, k, k + 1);
  std::vector<uint16_t> out16(4 * P);
  ASSERT_EQ(GetAcquiredData16(out16.data(), 4 * P), RC_SUCCESS);
  for (uint32_t k = 0; k < 4; ++k) ExpectImage(out16, k, k + 1);
  // A missing image ends the read with its code.
  links.fake.images.erase(3);
  EXPECT_EQ(GetAcquiredData(out.data(), 4 * P), RC_NO_NEW_DATA);
  // While acquiring the whole acquisition is not read.
  camera.setAcquiring(true);
  EXPECT_EQ(GetAcquiredData(out.data(), 4 * P), RC_ACQUIRING);
  EXPECT_EQ(GetAcquiredData16(out16.data(), 4 * P), RC_ACQUIRING);
  camera.setAcquiring(false);
}

// Pixels stored in 16 bits saturate: count-converted values of 70,000 and -3 read as 65,535 and 0.
TEST_F(Retrieval, SixteenBitReadsOfConvertedCountsSaturate) {
  links.fake.countMode = 1;
  links.fake.Fill(1, 1, P);
  links.fake.images[1][0] = 70000;
  links.fake.images[1][1] = -3;
  links.fake.images[1][2] = 65535;
  links.fake.images[1][3] = 65536;
  std::vector<uint16_t> out(P);
  int32_t vf = 0, vl = 0;
  auto check = [&](const char *name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 65535);
    EXPECT_EQ(out[3], 65535);
    EXPECT_EQ(out[4], links.fake.Value(1, 4));
    std::fill(out.begin(), out.end(), 7);
  };
  ASSERT_EQ(GetAcquiredData16(out.data(), P), RC_SUCCESS);
  check("GetAcquiredData16");
  ASSERT_EQ(GetNewData16(out.data(), P), RC_SUCCESS);
  check("GetNewData16");
  ASSERT_EQ(GetMostRecentImage16(out.data(), P), RC_SUCCESS);
  check("GetMostRecentImage16");
  ASSERT_EQ(GetOldestImage16(out.data(), P), RC_SUCCESS);
  check("GetOldestImage16");
  ASSERT_EQ(GetImages16(1, 1, out.data(), P, &vf, &vl), RC_SUCCESS);
  check("GetImages16");
  links.fake.countMode = 0;
  ASSERT_EQ(GetImages16(1, 1, out.data(), P, &vf, &vl), RC_SUCCESS);
  check("GetImages16 of a 16-bit copy");
}

TEST_F(Retrieval, NewDataOfASeriesIsWhatHasArrived) {
  Series(5);
  links.fake.Fill(1, 3, P);
  std::vector<int32_t> out(5 * P, -1);
  std::vector<uint16_t> out16(5 * P, 9);
  EXPECT_EQ(GetNewData(out.data(), P), RC_P2_INVALID) << "the size of the whole series";
  ASSERT_EQ(GetNewData(out.data(), 5 * P), RC_SUCCESS);
  ASSERT_EQ(GetNewData16(out16.data(), 5 * P), RC_SUCCESS) << "only the images acquired, as the 32-bit read";
  for (uint32_t k = 0; k < 3; ++k) {
    ExpectImage(out, k, k + 1);
    ExpectImage(out16, k, k + 1);
  }
  ExpectUntouched(out, 3, int32_t(-1));
  ExpectUntouched(out16, 4, uint16_t(9));
  // During the acquisition too.
  camera.setAcquiring(true);
  EXPECT_EQ(GetNewData(out.data(), 5 * P), RC_SUCCESS);
  camera.setAcquiring(false);
}

TEST_F(Retrieval, NewDataOfASingleScanIsTheNewestImage) {
  std::vector<int32_t> out(P, -1);
  EXPECT_EQ(GetNewData(out.data(), P), RC_NO_NEW_DATA);
  EXPECT_EQ(GetMostRecentImage(out.data(), P), RC_NO_NEW_DATA);
  links.fake.Fill(1, 3, P);
  ASSERT_EQ(GetNewData(out.data(), P), RC_SUCCESS);
  ExpectImage(out, 0, 3);
  std::fill(out.begin(), out.end(), -1);
  EXPECT_EQ(GetMostRecentImage(out.data(), P + 1), RC_P2_INVALID);
  EXPECT_EQ(GetMostRecentImage(nullptr, P), RC_P1_INVALID);
  ASSERT_EQ(GetMostRecentImage(out.data(), P), RC_SUCCESS);
  ExpectImage(out, 0, 3);
  int32_t total = 0;
  EXPECT_EQ(GetTotalNumberImagesAcquired(&total), RC_SUCCESS);
  EXPECT_EQ(total, 3);
  EXPECT_EQ(GetTotalNumberImagesAcquired(nullptr), RC_P1_INVALID);
  int32_t acc = 5, series = 5;
  EXPECT_EQ(GetAcquisitionProgress(&acc, &series), RC_SUCCESS);
  EXPECT_EQ(acc, 0) << "idle";
  EXPECT_EQ(series, 0);
  EXPECT_EQ(GetAcquisitionProgress(nullptr, &series), RC_P1_INVALID);
  EXPECT_EQ(GetAcquisitionProgress(&acc, nullptr), RC_P2_INVALID);
}

TEST_F(Retrieval, AvailableRangesAndTheirCodes) {
  int32_t first = 77, last = 77;
  links.fake.storeExists = false;
  EXPECT_EQ(GetNumberAvailableImages(&first, &last), RC_NO_NEW_DATA);
  EXPECT_EQ(first, 77) << "no store: nothing written";
  links.fake.storeExists = true;
  EXPECT_EQ(GetNumberAvailableImages(&first, &last), RC_NO_NEW_DATA);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 0);
  links.fake.Fill(1, 8, P);
  EXPECT_EQ(GetNumberAvailableImages(nullptr, &last), RC_P1_INVALID);
  EXPECT_EQ(GetNumberAvailableImages(&first, nullptr), RC_P2_INVALID);
  EXPECT_EQ(GetNumberNewImages(nullptr, &last), RC_P1_INVALID);
  ASSERT_EQ(GetNumberAvailableImages(&first, &last), RC_SUCCESS);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 8);
  std::vector<int32_t> out(8 * P);
  int32_t vf = 0, vl = 0;
  ASSERT_EQ(GetImages(1, 5, out.data(), 5 * P, &vf, &vl), RC_SUCCESS);
  ASSERT_EQ(GetNumberNewImages(&first, &last), RC_SUCCESS);
  EXPECT_EQ(first, 6);
  EXPECT_EQ(last, 8);
  ASSERT_EQ(GetImages(1, 8, out.data(), 8 * P, &vf, &vl), RC_SUCCESS);
  EXPECT_EQ(GetNumberNewImages(&first, &last), RC_NO_NEW_DATA);
  EXPECT_EQ(first, 8);
  EXPECT_EQ(last, 8);
  std::vector<int32_t> one(P);
  EXPECT_EQ(GetOldestImage(one.data(), P), RC_NO_NEW_DATA);
  // With an unread image the oldest-image codes are the range export's, renamed.
  links.fake.Fill(9, 9, P);
  EXPECT_EQ(GetOldestImage(nullptr, P), RC_P1_INVALID);
  EXPECT_EQ(GetOldestImage(one.data(), P - 1), RC_P2_INVALID);
  std::vector<uint16_t> one16(P);
  EXPECT_EQ(GetOldestImage16(nullptr, P), RC_P1_INVALID);
  EXPECT_EQ(GetOldestImage16(one16.data(), P + 1), RC_P2_INVALID);
}

TEST_F(Retrieval, TheSingleFrameFilterRunsOnThe32BitReadOnly) {
  links.fake.Fill(1, 1, P);
  for (auto &v : links.fake.images[1]) v = 500;
  links.fake.images[1][4 * kWidth + 8] = 20000;
  ASSERT_EQ(SetFilterMode(1), RC_SUCCESS);
  std::vector<int32_t> out(P);
  std::vector<uint16_t> out16(P);
  ASSERT_EQ(GetAcquiredData(out.data(), P), RC_SUCCESS);
  ASSERT_EQ(GetAcquiredData16(out16.data(), P), RC_SUCCESS);
  EXPECT_EQ(out[4 * kWidth + 8], 500) << "the spike is repaired";
  EXPECT_EQ(out16[4 * kWidth + 8], 20000) << "no pass runs on a 16-bit read";
  SetFilterMode(0);
}

TEST_F(Retrieval, DmaTransfersAndParameters) {
  links.fake.Fill(1, 1, P);
  std::vector<int32_t> out(P, -1);
  ASSERT_EQ(GetAllDMAData(out.data(), P), RC_SUCCESS) << "a PCI camera's transfer";
  ExpectImage(out, 0, 1);
  camera.controller().isUSB = 1;
  EXPECT_EQ(GetAllDMAData(out.data(), P), RC_NO_NEW_DATA) << "a USB head has no DMA buffer";
  camera.controller().isUSB = 0;
  EXPECT_EQ(GetAllDMAData(out.data(), 2 * P), RC_P2_INVALID);
  EXPECT_EQ(GetNewData8(nullptr, 0), RC_NOT_AVAILABLE);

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
    EXPECT_EQ(camera.controller().maxImagesPerDMA, c.storedMaximum);
    EXPECT_EQ(camera.controller().secondsPerDMA, c.storedSeconds);
  }
  uint32_t images = 99;
  EXPECT_EQ(GetImagesPerDMA(nullptr), RC_P1_INVALID);
  camera.controller().imagesPerSlot = 3;
  EXPECT_EQ(GetImagesPerDMA(&images), RC_SUCCESS);
  EXPECT_EQ(images, 3u);
  int32_t usage = 0;
  EXPECT_EQ(GetFIFOUsage(&usage), RC_NOT_AVAILABLE) << "camera type 5 has no FIFO register";
  EXPECT_EQ(GetFIFOUsage(nullptr), RC_P1_INVALID);
}

TEST_F(Retrieval, CircularBufferQueries) {
  camera.controller().slotsPerRound = 12;
  int32_t index = 0;
  EXPECT_EQ(GetSizeOfCircularBuffer(nullptr), RC_P1_INVALID);
  EXPECT_EQ(GetSizeOfCircularBuffer(&index), RC_SUCCESS);
  EXPECT_EQ(index, 12);
  // The preparation's failure is passed on, and nothing is written.
  camera.state().DualExposureMode = 1;
  index = -5;
  EXPECT_EQ(GetSizeOfCircularBuffer(&index), RC_INVALID_TRIGGER_MODE);
  EXPECT_EQ(index, -5);
  camera.state().DualExposureMode = 0;
  camera.controller().acquisitionPrepared = 1;
  EXPECT_EQ(SetSizeOfCircularBufferMegaBytes(64), RC_SUCCESS);
  EXPECT_EQ(camera.controller().acquisitionPrepared, 0) << "the next acquisition is prepared anew";
  camera.setAcquiring(true);
  EXPECT_EQ(SetSizeOfCircularBufferMegaBytes(64), RC_ACQUIRING);
  camera.setAcquiring(false);
}

TEST(RetrievalStates, EveryExportOfACameraNotInitialised) {
  LinkedAcquisition links;
  std::vector<int32_t> a(4);
  std::vector<uint16_t> b(4);
  int32_t x = 0, y = 0;
  uint32_t u = 5;
  float f = 0;
  struct Case {
    const char *name;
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
    EXPECT_EQ(c.call(), c.code);
  }
  EXPECT_EQ(u, 5u) << "the request when the camera has no stepped delay generator";
}

}  // namespace
}  // namespace qpcam
