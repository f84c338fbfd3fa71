#include "imagefiles/pixel_convert_loops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imagefiles/pixel_convert.h"

namespace qpcam {
namespace {

// Values at the edges of each conversion, repeated past a vector's width and written at an odd
// offset, so that the vector body, the scalar tail and unaligned stores are all compared with the
// scalar conversions.
template <class In, class Out, class Run, class Scalar>
void ExpectSameAsScalar(const std::vector<In> &edges, Run run, Scalar scalar) {
  std::vector<In> in;
  for (int r = 0; r < 7; ++r) in.insert(in.end(), edges.begin(), edges.end());
  std::vector<unsigned char> bytes(in.size() * sizeof(Out) + 1);
  run(in.data(), in.size(), bytes.data() + 1);
  for (size_t i = 0; i < in.size(); ++i) {
    Out got;
    std::memcpy(&got, bytes.data() + 1 + i * sizeof(Out), sizeof(Out));
    const Out want = scalar(in[i]);
    ASSERT_EQ(std::memcmp(&got, &want, sizeof(Out)), 0) << "value " << int64_t(in[i]) << " at " << i;
  }
}

TEST(PixelConvertLoops, RunsGiveTheScalarConversionsBitForBit) {
  ExpectSameAsScalar<uint16_t, float>({0, 1, 2, 255, 32767, 32768, 65534, 65535},
                                      [](auto *in, size_t n, void *out) { ConvertRunToFloat(in, n, out); },
                                      [](uint16_t v) { return static_cast<float>(v); });
  // Above 2^24 the conversion rounds: to nearest, ties to even, whatever the way it is vectorised.
  ExpectSameAsScalar<uint32_t, float>({0, 1, 65535, 65536, 16777215, 16777216, 16777217, 16777219, 0x7FFFFFBF,
                                       0x7FFFFFC0, 0x80000000, 0x80000001, 0xFFFFFF7F, 0xFFFFFF80, 0xFFFFFFFF},
                                      [](auto *in, size_t n, void *out) { ConvertRunToFloat(in, n, out); },
                                      [](uint32_t v) { return static_cast<float>(v); });
  ExpectSameAsScalar<uint32_t, uint16_t>({0, 1, 32767, 32768, 65535, 65536, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF},
                                         [](auto *in, size_t n, void *out) { SaturateRunToU16(in, n, out); },
                                         [](uint32_t v) { return SaturateToU16(static_cast<int64_t>(v)); });
  ExpectSameAsScalar<int32_t, uint16_t>({0, 1, -1, 32767, 32768, 65535, 65536, INT32_MAX, INT32_MIN},
                                        [](auto *in, size_t n, void *out) { SaturateRunToU16(in, n, out); },
                                        [](int32_t v) { return SaturateToU16(static_cast<int64_t>(v)); });
}

TEST(PixelConvertLoops, AnEmptyRunWritesNothing) {
  unsigned char out[4] = {7, 7, 7, 7};
  const uint32_t in[1] = {5};
  ConvertRunToFloat(in, 0, out);
  SaturateRunToU16(in, 0, out);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[3], 7);
}

}  // namespace
}  // namespace qpcam
