// Saves that read back through the acquisition's own retrieval exports (GetImages and
// GetAcquiredData over a simulated head's series): every pixel of the series, a missing image, the
// raw file against GetAcquiredData, and the processing settings made through their exports.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imagefiles/qmf_reader.h"
#include "imagefiles/save_fixture.h"
#include "imagefiles/simulated_camera.h"

namespace qpcam::test {
namespace {

constexpr uint32_t kWidth = 16, kHeight = 8, P = kWidth * kHeight, kImages = 4;

// SetUp asks for a series of four full 16 by 8 images, and a test then calls Acquire before it
// saves. The camera is declared before the acquisition, so it is there first and is destroyed
// last.
class LinkedSave : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_EQ(::SetReadMode(4), RC_SUCCESS);
    ASSERT_EQ(::SetImage(1, 1, 1, kWidth, 1, kHeight), RC_SUCCESS);
    ASSERT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
    ASSERT_EQ(::SetNumberKinetics(kImages), RC_SUCCESS);
  }
  uint32_t Acquire() {
    acquisition = std::make_unique<Acquisition>(kImages, P);
    return acquisition->result();
  }
  // Images count from 1 and pixels from 0, as in the loops below.
  int32_t Value(uint32_t n, uint32_t i) const { return acquisition->image(n)[i]; }
  SimulatedCamera camera{"linked"};
  std::unique_ptr<Acquisition> acquisition;
};

TEST_F(LinkedSave, EveryImageOfTheSeries) {
  ASSERT_EQ(Acquire(), RC_SUCCESS);
  const std::string path = SavePath("linked.qmf");
  ASSERT_EQ(::SaveAsQmf(path.c_str()), RC_SUCCESS);
  const QmfChannel c = QmfReader(FileBytes(path)).Read().channels[0];
  ASSERT_EQ(c.images, kImages);
  ASSERT_EQ(c.perImage, P);
  // The channel holds the images one after another, so image n starts at (n - 1) * P: image 2
  // starts at pixel 128.
  for (uint32_t n = 1; n <= kImages; ++n)
    for (uint32_t i = 0; i < P; ++i)
      ASSERT_EQ(c.pixels[(n - 1) * P + i], static_cast<float>(Value(n, i))) << n << "/" << i;

  for (int32_t type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    const std::string raw = SavePath("linked.raw");
    ASSERT_EQ(::SaveAsRaw(raw.c_str(), type), RC_SUCCESS);
    std::vector<int32_t> whole(kImages * P);
    ASSERT_EQ(::GetAcquiredData(whole.data(), kImages * P), RC_SUCCESS);
    const std::string bytes = FileBytes(raw);
    // Type 1 stores 16-bit integers, type 2 32-bit integers and type 3 floats. The 512 pixels of
    // the series therefore take 1024 bytes for type 1 and 2048 for the others.
    const size_t element = type == 1 ? 2 : 4;
    ASSERT_EQ(bytes.size(), whole.size() * element);
    for (size_t i = 0; i < whole.size(); ++i) {
      int64_t got;
      // The bytes of a string have no alignment for wider types, so each element is copied out
      // with memcpy. Widening to 64 bits lets one comparison serve all three types.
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

// The file records the camera's own processing objects as their exports set them.
TEST_F(LinkedSave, TheProcessingSettingsOfTheCamera) {
  ASSERT_EQ(::Filter_SetMode(2), RC_SUCCESS);
  ASSERT_EQ(::Filter_SetThreshold(27.5f), RC_SUCCESS);
  // This head has no count converter: its settings are refused and none is recorded.
  const uint32_t mode = ::SetCountConvertMode(2);
  const uint32_t wavelength = ::SetCountConvertWavelength(650.0f);
  ASSERT_EQ(Acquire(), RC_SUCCESS);
  const std::string path = SavePath("processing.qmf");
  ASSERT_EQ(::SaveAsQmf(path.c_str()), RC_SUCCESS);
  const QmfChannel c = QmfReader(FileBytes(path)).Read().channels[0];
  // Both outcomes are accepted, but the file must agree with the answers of the two exports:
  // either both settings are recorded, or conversion is off and the refused 650 does not appear.
  if (mode == RC_SUCCESS && wavelength == RC_SUCCESS) {
    EXPECT_EQ(c.Int("CountConvertMode"), 2);
    EXPECT_EQ(c.Int("CountConvert"), 1) << "a mode other than 0 converts";
    EXPECT_DOUBLE_EQ(c.Real("DetectionWavelength"), 650.0);
  } else {
    EXPECT_EQ(c.Int("CountConvert"), 0);
    EXPECT_NE(c.Real("DetectionWavelength"), 650.0);
  }
  EXPECT_EQ(c.Int("SpuriousNoiseFilterMode"), 2);
  EXPECT_DOUBLE_EQ(c.Real("Threshold"), 27.5);
}

TEST_F(LinkedSave, AnImageTheRetrievalCannotReturn) {
  ASSERT_EQ(Acquire(), RC_SUCCESS);
  // The settings now ask for one image more than the series holds.
  ASSERT_EQ(::SetNumberKinetics(kImages + 1), RC_SUCCESS);
  const std::string path = SavePath("missing.qmf");
  EXPECT_EQ(::SaveAsQmf(path.c_str()), RC_NO_NEW_DATA);
  const QmfChannel c = QmfReader(FileBytes(path)).Read().channels[0];
  // The save reports the failure and still leaves a readable file of full length, 5 * 128 = 640
  // pixels.
  ASSERT_EQ(c.pixels.size(), size_t{kImages + 1} * P);
  for (uint32_t n = 1; n <= kImages; ++n)
    for (uint32_t i = 0; i < P; ++i) ASSERT_EQ(c.pixels[(n - 1) * P + i], static_cast<float>(Value(n, i))) << n;
  // Pixels 512 to 639 belong to the fifth image and must be zero, not a repeat of an earlier
  // image.
  for (uint32_t i = 0; i < P; ++i) EXPECT_EQ(c.pixels[kImages * P + i], 0.0f) << i;
  const std::string raw = SavePath("missing.raw");
  // A file left by an earlier run would make the last check fail, so it is removed first. Unlike
  // the multi-channel save, a raw save that fails leaves no file.
  std::remove(raw.c_str());
  EXPECT_NE(::SaveAsRaw(raw.c_str(), 3), RC_SUCCESS);
  EXPECT_FALSE(FileExists(raw));
}

}  // namespace
}  // namespace qpcam::test
