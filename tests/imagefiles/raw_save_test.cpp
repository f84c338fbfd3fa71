// Raw files: sizes, element forms and every pixel of a simulated head's acquisition against what
// the read-back gave, and the conversion of floats that have no integer of the element's width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "datapath/mapped_file.h"
#include "imagefiles/raw_save.h"
#include "imagefiles/save_fixture.h"
#include "imagefiles/simulated_camera.h"

namespace qpcam::test {
namespace {

TEST(RawSave, EveryPixelOfEveryTypeAndSeries) {
  struct Case {
    const char *name;
    int32_t type;
    uint32_t images;
  };
  for (const Case &k : {Case{"16-bit, one image", 1, 1}, Case{"32-bit series", 2, 4}, Case{"float series", 3, 10}}) {
    SCOPED_TRACE(k.name);
    SimulatedCamera camera("raw");
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_EQ(::SetReadMode(4), RC_SUCCESS);
    ASSERT_EQ(::SetImage(2, 1, 1, 1024, 1, 3), RC_SUCCESS);
    if (k.images > 1) {
      ASSERT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
      ASSERT_EQ(::SetNumberKinetics(static_cast<int32_t>(k.images)), RC_SUCCESS);
    }
    const uint32_t pixels = 512 * 3;
    const Acquisition acquisition(k.images, pixels);
    ASSERT_EQ(acquisition.result(), RC_SUCCESS);
    // The head's test image: no pixel left empty, and each exposure of a series its own.
    for (int32_t v : acquisition.image(1)) ASSERT_GT(v, 0);
    if (k.images > 1) {
      ASSERT_NE(acquisition.image(1), acquisition.image(2));
    }
    const std::string path = SavePath("series.raw");
    ASSERT_EQ(::SaveAsRaw(path.c_str(), k.type), RC_SUCCESS);
    const std::string bytes = FileBytes(path);
    const size_t element = k.type == 1 ? 2 : 4;
    ASSERT_EQ(bytes.size(), size_t{k.images} * pixels * element);
    size_t wrong = 0;
    for (uint32_t n = 1; n <= k.images; ++n)
      for (uint32_t i = 0; i < pixels; ++i) {
        const char *at = bytes.data() + ((n - 1) * pixels + i) * element;
        const int32_t want = acquisition.image(n)[i];
        bool same;
        if (k.type == 1) {
          int16_t v;
          std::memcpy(&v, at, 2);
          same = v == want;
        } else if (k.type == 2) {
          int32_t v;
          std::memcpy(&v, at, 4);
          same = v == want;
        } else {
          float v;
          std::memcpy(&v, at, 4);
          same = v == static_cast<float>(want);
        }
        if (!same) ++wrong;
      }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(RawSave, FloatsWithoutAnIntegerOfTheWidth) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    int16_t asInt16;
    int32_t asInt32;
  };
  const Case cases[] = {
      {40000.7f, 32767, 40000},         {-3.9f, -3, -3},
      {-40000.0f, -32768, -40000},      {0.99f, 0, 0},
      {2147483520.0f, 32767, 2147483520}, {2147483648.0f, 32767, INT32_MIN},
      {-2147483648.0f, -32768, INT32_MIN}, {-3e9f, -32768, INT32_MIN},
      {inf, 32767, INT32_MIN},          {-inf, -32768, INT32_MIN},
      {nan, INT16_MIN, INT32_MIN},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.value);
    EXPECT_EQ(RawInt16(k.value), k.asInt16);
    EXPECT_EQ(RawInt32(k.value), k.asInt32);
  }
}

// The save writes the read-back counts straight into the file's type; the file must be the one the
// image writers make of the counts' floats, byte for byte, at the edges of each type (counts that
// round as floats, the 16-bit and 32-bit limits) and over pieces of the writer's buffer.
TEST(RawSave, CountsWrittenStraightAreTheFileOfTheirFloats) {
  const int32_t edges[] = {0,         1,          -1,          32767,     32768,      -32768,    -32769,
                           65535,     16777216,   16777217,    -16777217, 2147483520, 2147483583,
                           INT32_MAX, INT32_MIN,  -2147483520, 123456789};
  const uint32_t images = 3, pixels = 70001;  // more than one piece of the writer's buffer per image
  const TReadoutRegion r{1, 1, pixels, 1, 1, 1};
  std::vector<int32_t> counts(size_t{images} * pixels);
  for (size_t i = 0; i < counts.size(); ++i)
    counts[i] = i % 3 == 0 ? edges[(i / 3) % std::size(edges)] : static_cast<int32_t>(i * 2654435761u);
  using Writer = uint32_t (*)(TFernoImage &, TMappedFile &);
  const struct {
    int32_t type;
    Writer writer;
    size_t element;
  } types[] = {{1, WriteRawInt16, 2}, {2, WriteRawInt32, 4}, {3, WriteRawFloat32, 4}};
  for (const auto &t : types) {
    SCOPED_TRACE(t.type);
    TFernoImage image({1, 1, static_cast<int32_t>(pixels), 1}, 1, &r, images, 0, true);
    for (uint32_t n = 1; n <= images; ++n) {
      float *data = image.TakeFloatData(n);
      for (uint32_t i = 0; i < pixels; ++i) data[i] = static_cast<float>(counts[(n - 1) * pixels + i]);
      image.ReleaseFloatData(n);
    }
    const uint64_t bytes = uint64_t{images} * pixels * t.element;
    const std::string fromFloats = SavePath("floats.raw"), fromCounts = SavePath("counts.raw");
    TMappedFile a(fromFloats.c_str(), TMappedFile::kCreate, bytes), b(fromCounts.c_str(), TMappedFile::kCreate, bytes);
    ASSERT_TRUE(a.Open() && b.Open());
    ASSERT_EQ(t.writer(image, a), RC_SUCCESS);
    ASSERT_EQ(WriteRawCounts(counts.data(), images, pixels, t.type, b), RC_SUCCESS);
    a.Close();
    b.Close();
    const std::string want = FileBytes(fromFloats), got = FileBytes(fromCounts);
    ASSERT_EQ(got.size(), bytes);
    EXPECT_TRUE(got == want) << "the files differ";
  }
}

// Read-backs of 4 MiB or more reuse the block the last save freed: a later, shorter acquisition's
// file holds its own counts and ends at its own size, whatever a longer one left in the block.
TEST(RawSave, ASaveAfterALongerOneHoldsOnlyItsOwnAcquisition) {
  SimulatedCamera camera("raw_kept");
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(::SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(::SetImage(1, 1, 1, 1024, 1, 256), RC_SUCCESS);
  ASSERT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
  const uint32_t pixels = 1024 * 256;
  for (const uint32_t images : {6u, 4u, 5u}) {
    SCOPED_TRACE(images);
    ASSERT_EQ(::SetNumberKinetics(static_cast<int32_t>(images)), RC_SUCCESS);
    const Acquisition acquisition(images, pixels);
    ASSERT_EQ(acquisition.result(), RC_SUCCESS);
    const std::string path = SavePath("kept.raw");
    ASSERT_EQ(::SaveAsRaw(path.c_str(), 2), RC_SUCCESS);
    const std::string bytes = FileBytes(path);
    ASSERT_EQ(bytes.size(), acquisition.all().size() * 4);
    EXPECT_EQ(std::memcmp(bytes.data(), acquisition.all().data(), bytes.size()), 0);
  }
}

TEST(RawSave, WritersStopAtAViewTheyCannotMap) {
  const TReadoutRegion r{1, 1, 8, 1, 1, 1};
  TFernoImage image({1, 1, 8, 1}, 1, &r, 3, 0, true);
  for (uint32_t n = 1; n <= 3; ++n) {
    float *data = image.TakeFloatData(n);
    for (int i = 0; i < 8; ++i) data[i] = static_cast<float>(n * 10 + i);
  }
  const std::string path = SavePath("short.raw");
  // A mapping of two images' room: the third image has nowhere to go.
  TMappedFile file(path.c_str(), TMappedFile::kCreate, 2 * 8 * 4);
  ASSERT_TRUE(file.Open());
  EXPECT_EQ(WriteRawFloat32(image, file), RC_FILE_SAVE_ERROR);
  file.Close();
  const std::string bytes = FileBytes(path);
  ASSERT_EQ(bytes.size(), 64u);
  float second;
  std::memcpy(&second, bytes.data() + 32, 4);
  EXPECT_EQ(second, 20.0f);
  EXPECT_EQ(image.FloatCache.size(), 2u);
}

TEST(MappedFile, ViewsAtAnyElementOffset) {
  const std::string path = SavePath("mapped.bin");
  TMappedFile file(path.c_str(), TMappedFile::kCreate, 10000);
  ASSERT_TRUE(file.Open());
  TMappedFileView<uint16_t> view(&file, 2049, 100, true);  // not on a page boundary
  ASSERT_TRUE(view.Map());
  for (uint16_t i = 0; i < 100; ++i) view.data()[i] = i;
  EXPECT_TRUE(view.Flush());
  view.Unmap();
  EXPECT_FALSE(view.Flush());
  EXPECT_EQ(view.status(), 1u);
  TMappedFileView<uint32_t> fits(&file, 2400, 100, true);
  EXPECT_TRUE(fits.Map()) << "up to the last byte";
  TMappedFileView<uint32_t> beyond(&file, 2401, 100, true);
  EXPECT_FALSE(beyond.Map()) << "elements past the mapping";
  EXPECT_EQ(beyond.status(), 3u);
  TMappedFileView<uint32_t> unopened(nullptr, 0, 1, true);
  EXPECT_FALSE(unopened.Map());
  EXPECT_EQ(unopened.status(), 2u);
  file.Close();

  TMappedFile reader(path.c_str(), TMappedFile::kRead, 0);
  ASSERT_TRUE(reader.Open());
  TMappedFileView<uint16_t> back(&reader, 2049, 100, false);
  ASSERT_TRUE(back.Map());
  EXPECT_EQ(back.data()[99], 99);
  EXPECT_FALSE(back.Flush());
  EXPECT_EQ(back.status(), 4u);
  TMappedFile missing((path + ".none").c_str(), TMappedFile::kRead, 10);
  EXPECT_FALSE(missing.Open());
  EXPECT_EQ(missing.status(), 1u);
}

}  // namespace
}  // namespace qpcam::test
