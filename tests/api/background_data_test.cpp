// The background and float-data exports through the C interface on the simulated USB head: captures
// by float reads, the corrected reads, the preparation's check of the stored data, the order of the
// checks, and the images freed with the last camera. The head's test image rises by one count per
// column, so an area moved right by d columns reads d counts more at every pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "api/host_acquisition.h"
#include "api/setting_fixture.h"
#include "datapath/reference_images.h"

namespace qpcam {
namespace {

using test::DemoCamera;
using testing::AcquiringHead;

constexpr uint32_t kWidth = 6, kHeight = 4, P = kWidth * kHeight;

class FloatData : public ::testing::Test {
 protected:
  void SetUp() override {
    reference_images::Free();
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ASSERT_EQ(SetDataType(1), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  }
  void TearDown() override {
    SetAcquisitionType(0);
    SetDataType(1);
    reference_images::Free();
  }
  // A single scan of the area moved right by d columns.
  void Image(int32_t d) {
    ASSERT_EQ(SetImage(1, 1, 1 + d, kWidth + d, 1, kHeight), RC_SUCCESS);
    ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
    ASSERT_TRUE(testing::WaitForIdle()) << head.log();
    ASSERT_EQ(testing::AcquiredImages(), 1) << head.log();
  }
  // Pixel i of the area moved right by d columns.
  static int32_t Counts(int32_t d, uint32_t i) { return testing::ImagePixel(1, i, kWidth) + d; }
  std::vector<float> Read(uint32_t status = RC_SUCCESS) {
    std::vector<float> out(P, -1.0f);
    EXPECT_EQ(GetAcquiredFloatData(out.data(), P), status);
    return out;
  }

  AcquiringHead head{kWidth, kHeight};
};

TEST_F(FloatData, CapturesAndCorrectedReads) {
  // A background acquisition: the plain counts, stored as the background.
  ASSERT_EQ(SetAcquisitionType(1), RC_SUCCESS);
  Image(0);
  auto out = Read();
  for (uint32_t i = 0; i < P; ++i) EXPECT_EQ(out[i], float(Counts(0, i)));
  std::vector<int32_t> background(P);
  ASSERT_EQ(GetBackground(background.data(), P), RC_SUCCESS);
  for (uint32_t i = 0; i < P; ++i) EXPECT_EQ(background[i], Counts(0, i));
  // Integer reads capture nothing.
  Image(5);
  std::vector<int32_t> counts(P);
  ASSERT_EQ(GetAcquiredData(counts.data(), P), RC_SUCCESS);
  EXPECT_EQ(counts[0], Counts(5, 0));
  ASSERT_EQ(GetBackground(background.data(), P), RC_SUCCESS);
  EXPECT_EQ(background[0], Counts(0, 0));

  // A reference acquisition needs the background at preparation; it stores counts - background.
  ASSERT_EQ(SetAcquisitionType(2), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  Image(3);
  out = Read();
  EXPECT_EQ(out[0], float(Counts(3, 0))) << "the plain counts";
  EXPECT_EQ(reference_images::ReferenceSize(), P);
  EXPECT_FLOAT_EQ(reference_images::ReferenceMean(), 3.0f);

  // Normal acquisitions against both: 8 counts over the background, a reference of 3.
  ASSERT_EQ(SetAcquisitionType(0), RC_SUCCESS);
  const struct {
    int32_t type;
    double (*expected)(double v, double r);
  } types[] = {
      {2, [](double v, double) { return v; }},
      {4, [](double v, double r) { return v * 100 / r; }},
      {3, [](double v, double r) { return (1 - v / r) * 100; }},
      {6, [](double v, double r) { return std::log10(r / v); }},
      {16, [](double v, double r) { return v * 3 / r; }},  // the reference's mean over each pixel's
  };
  for (const auto &t : types) {
    ASSERT_EQ(SetDataType(t.type), RC_SUCCESS);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << "background and reference of P values";
    Image(8);  // a preparation makes new stores
    out = Read();
    for (uint32_t i = 0; i < P; ++i) ASSERT_NEAR(out[i], t.expected(8, 3), 1e-4) << "type " << t.type << " pixel " << i;
  }
  // Counts keep the plain counts, a reference stored or not.
  ASSERT_EQ(SetDataType(1), RC_SUCCESS);
  out = Read();
  for (uint32_t i = 0; i < P; ++i) EXPECT_EQ(out[i], float(Counts(8, i)));
  // GetNewFloatData converts the newest image the same way.
  ASSERT_EQ(SetDataType(2), RC_SUCCESS);
  std::vector<float> fresh(P);
  ASSERT_EQ(GetNewFloatData(fresh.data(), P), RC_SUCCESS);
  EXPECT_EQ(fresh[3], 8.0f);
}

TEST_F(FloatData, ThePreparationChecksTheStoredData) {
  const std::vector<int32_t> shortBackground(P - 1, 1), background(P, 1);
  const struct {
    const char *what;
    int32_t acquisitionType, dataType;
    const std::vector<int32_t> *stored;
    bool reference;
    uint32_t code;
  } cases[] = {
      {"counts need nothing", 0, 1, nullptr, false, RC_SUCCESS},
      {"corrected counts without a background", 0, 2, nullptr, false, RC_BACKGROUND_SIZE_MISMATCH},
      {"a background of the wrong size", 0, 2, &shortBackground, false, RC_BACKGROUND_SIZE_MISMATCH},
      {"a background of S values", 0, 2, &background, false, RC_SUCCESS},
      {"a reference type without a reference", 0, 4, &background, false, RC_BACKGROUND_SIZE_MISMATCH},
      {"a reference type with both", 0, 4, &background, true, RC_SUCCESS},
      {"a reference acquisition without a background", 2, 1, nullptr, false, RC_BACKGROUND_SIZE_MISMATCH},
      {"a reference acquisition with one", 2, 1, &background, false, RC_SUCCESS},
      {"a background acquisition", 1, 18, nullptr, false, RC_SUCCESS},
  };
  for (const auto &c : cases) {
    reference_images::Free();
    if (c.stored) ASSERT_EQ(SetBackground(c.stored->data(), static_cast<uint32_t>(c.stored->size())), RC_SUCCESS);
    if (c.reference) {
      // A reference capture through a float read of a reference acquisition.
      ASSERT_EQ(SetAcquisitionType(2), RC_SUCCESS);
      ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
      Image(0);
      Read();
    }
    ASSERT_EQ(SetAcquisitionType(c.acquisitionType), RC_SUCCESS);
    ASSERT_EQ(SetDataType(c.dataType), RC_SUCCESS);
    EXPECT_EQ(PrepareAcquisition(), c.code) << c.what;
  }
}

TEST_F(FloatData, ChecksInOrderAndFailedReadsWriteNothing) {
  std::vector<int32_t> values(P, 3);
  std::vector<float> out(P, -1.0f);
  const struct {
    const char *what;
    uint32_t got, code;
  } cases[] = {
      {"SetBackground null", SetBackground(nullptr, P), RC_P1_INVALID},
      {"SetBackground size 0", SetBackground(values.data(), 0), RC_P2_INVALID},
      {"GetBackground none stored, size 0", GetBackground(values.data(), 0), RC_SUCCESS},
      {"GetBackground none stored, size P", GetBackground(values.data(), P), RC_P2_INVALID},
      {"float read null", GetAcquiredFloatData(nullptr, P), RC_P1_INVALID},
      {"float read of the wrong size", GetAcquiredFloatData(out.data(), P + 1), RC_P2_INVALID},
      // Checked before anything of the host's size is allocated.
      {"a size of 4 G values", GetAcquiredFloatData(out.data(), 0xFFFFFFFFu), RC_P2_INVALID},
      {"new float read of the wrong size", GetNewFloatData(out.data(), 2 * P), RC_P2_INVALID},
      {"an image not there yet", GetAcquiredFloatData(out.data(), P), RC_NO_NEW_DATA},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.code) << c.what;
  for (float v : out) EXPECT_EQ(v, -1.0f) << "a refused read writes nothing";
  EXPECT_EQ(values[0], 3);
  head.StartTriggeredSeries(0, 5);  // acquiring until aborted
  EXPECT_EQ(SetBackground(values.data(), P), RC_ACQUIRING);
  EXPECT_EQ(GetBackground(values.data(), 0), RC_ACQUIRING);
  EXPECT_EQ(GetAcquiredFloatData(out.data(), P), RC_ACQUIRING);
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
  ASSERT_EQ(SetBackground(values.data(), P), RC_SUCCESS);
  EXPECT_EQ(SetBackground(values.data(), 0), RC_P2_INVALID);
  EXPECT_EQ(reference_images::BackgroundSize(), P) << "kept";
}

TEST(FloatDataLifecycle, TheLastShutDownFreesTheImagesAndNoCameraAnswers) {
  const std::vector<int32_t> values(5, 9);
  {
    DemoCamera camera{test::TumaUsbHead()};
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_EQ(SetBackground(values.data(), 5), RC_SUCCESS);
    EXPECT_EQ(reference_images::BackgroundSize(), 5u);
  }
  EXPECT_EQ(reference_images::BackgroundSize(), 0u);
  std::vector<float> out(5);
  std::vector<int32_t> back(5);
  EXPECT_EQ(SetBackground(values.data(), 5), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetBackground(back.data(), 5), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetAcquiredFloatData(out.data(), 5), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetNewFloatData(out.data(), 5), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetAcquiredFloatData(nullptr, 5), RC_P1_INVALID) << "the null check comes first";
}

}  // namespace
}  // namespace qpcam
