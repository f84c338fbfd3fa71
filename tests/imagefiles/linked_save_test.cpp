// Saves that read back through the acquisition's own retrieval exports (GetImages and
// GetAcquiredData over a controller store of the tests' own): every pixel of the prepared series,
// a missing image, and the raw file against GetAcquiredData.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/acquisition_fixture.h"
#include "datapath/count_convert.h"
#include "datapath/noise_filter.h"
#include "imagefiles/qmf_reader.h"
#include "imagefiles/save_fixture.h"

namespace qpcam::test {
namespace {

constexpr uint32_t kWidth = 16, kHeight = 8, P = kWidth * kHeight, kImages = 4;

class LinkedSave : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_EQ(::SetReadMode(4), RC_SUCCESS);
    ASSERT_EQ(::SetImage(1, 1, 1, kWidth, 1, kHeight), RC_SUCCESS);
    ASSERT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
    ASSERT_EQ(::SetNumberKinetics(kImages), RC_SUCCESS);
    ASSERT_EQ(::PrepareAcquisition(), RC_SUCCESS);
  }
  LinkedAcquisition links;
  DemoCamera camera{TumaUsbHead()};
};

TEST_F(LinkedSave, EveryImageOfTheSeries) {
  links.fake.Fill(1, kImages, P);
  const std::string path = SavePath("linked.qmf");
  ASSERT_EQ(::SaveAsQmf(path.c_str()), RC_SUCCESS);
  const QmfChannel c = QmfReader(FileBytes(path)).Read().channels[0];
  ASSERT_EQ(c.images, kImages);
  ASSERT_EQ(c.perImage, P);
  for (uint32_t n = 1; n <= kImages; ++n)
    for (uint32_t i = 0; i < P; ++i)
      ASSERT_EQ(c.pixels[(n - 1) * P + i], static_cast<float>(links.fake.Value(n, i))) << n << "/" << i;

  for (int32_t type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    const std::string raw = SavePath("linked.raw");
    ASSERT_EQ(::SaveAsRaw(raw.c_str(), type), RC_SUCCESS);
    std::vector<int32_t> whole(kImages * P);
    ASSERT_EQ(::GetAcquiredData(whole.data(), kImages * P), RC_SUCCESS);
    const std::string bytes = FileBytes(raw);
    const size_t element = type == 1 ? 2 : 4;
    ASSERT_EQ(bytes.size(), whole.size() * element);
    for (size_t i = 0; i < whole.size(); ++i) {
      int64_t got;
      if (type == 1) {
        int16_t v;
        std::memcpy(&v, bytes.data() + 2 * i, 2);
        got = v;
      } else if (type == 2) {
        int32_t v;
        std::memcpy(&v, bytes.data() + 4 * i, 4);
        got = v;
      } else {
        float v;
        std::memcpy(&v, bytes.data() + 4 * i, 4);
        got = static_cast<int64_t>(v);
      }
      ASSERT_EQ(got, whole[i]) << i;
    }
  }
}

// The file records the camera's own processing objects and its pre-amp gain as their exports and
// fields give them.
TEST_F(LinkedSave, TheProcessingSettingsOfTheCamera) {
  links.fake.Fill(1, kImages, P);
  TCameraState &s = camera.state();
  ASSERT_TRUE(s.CountConverter);
  s.CountConverter->mode = 2;
  s.CountConverter->wavelength = 650.0f;
  if (!s.NoiseFilter) s.NoiseFilter = CreateNoiseFilter(0, "");
  ASSERT_TRUE(s.NoiseFilter);
  s.NoiseFilter->mode = 3;
  s.NoiseFilter->threshold = 7.5f;
  const std::string path = SavePath("processing.qmf");
  ASSERT_EQ(::SaveAsQmf(path.c_str()), RC_SUCCESS);
  const QmfChannel c = QmfReader(FileBytes(path)).Read().channels[0];
  EXPECT_EQ(c.Int("CountConvertMode"), 2);
  EXPECT_EQ(c.Int("CountConvert"), 1) << "a mode other than 0 converts";
  EXPECT_DOUBLE_EQ(c.Real("DetectionWavelength"), 650.0);
  EXPECT_EQ(c.Int("SpuriousNoiseFilterMode"), 3);
  EXPECT_DOUBLE_EQ(c.Real("Threshold"), 7.5);
}

TEST_F(LinkedSave, AnImageTheRetrievalCannotReturn) {
  links.fake.Fill(1, 1, P);
  links.fake.Fill(3, kImages, P);
  const std::string path = SavePath("missing.qmf");
  EXPECT_EQ(::SaveAsQmf(path.c_str()), RC_NO_NEW_DATA);
  const QmfChannel c = QmfReader(FileBytes(path)).Read().channels[0];
  ASSERT_EQ(c.pixels.size(), size_t{kImages} * P);
  for (uint32_t i = 0; i < P; ++i) {
    EXPECT_EQ(c.pixels[i], static_cast<float>(links.fake.Value(1, i)));
    EXPECT_EQ(c.pixels[P + i], 0.0f);
    EXPECT_EQ(c.pixels[2 * P + i], static_cast<float>(links.fake.Value(3, i)));
  }
  const std::string raw = SavePath("missing.raw");
  std::remove(raw.c_str());
  EXPECT_NE(::SaveAsRaw(raw.c_str(), 3), RC_SUCCESS);
  EXPECT_FALSE(FileExists(raw));
}

}  // namespace
}  // namespace qpcam::test
