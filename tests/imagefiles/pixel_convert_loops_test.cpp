/*
 * Checks that the conversions over whole runs of pixels give the same bytes as the scalar
 * conversions applied to one value at a time. One template does the comparing: it builds a long
 * input from a list of edge values, lets the run write to an odd address, then compares element by
 * element with the scalar result. The tests supply the edge values and the pair of conversions,
 * first for counts taken directly and then for counts that pass through a float. A last test
 * covers a run of length zero.
 */
#include "imagefiles/pixel_convert_loops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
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
  // Seven copies of 8 edges make 56 elements. Unless the list length is a multiple of the vector
  // width, a value also falls in different vector lanes from copy to copy.
  for (int r = 0; r < 7; ++r) in.insert(in.end(), edges.begin(), edges.end());
  // The extra byte makes room for the shift by one, which leaves the output misaligned for each
  // type wider than a byte.
  std::vector<unsigned char> bytes(in.size() * sizeof(Out) + 1);
  run(in.data(), in.size(), bytes.data() + 1);
  for (size_t i = 0; i < in.size(); ++i) {
    Out got;
    std::memcpy(&got, bytes.data() + 1 + i * sizeof(Out), sizeof(Out));
    const Out want = scalar(in[i]);
    // Comparing bytes is stricter than comparing values: 0.0f and -0.0f are equal as floats but
    // differ here.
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
  // Values from 0x80000000 up must be held at 65535. A signed comparison would take them for
  // negative numbers and give 0.
  ExpectSameAsScalar<uint32_t, uint16_t>({0, 1, 32767, 32768, 65535, 65536, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF},
                                         [](auto *in, size_t n, void *out) { SaturateRunToU16(in, n, out); },
                                         [](uint32_t v) { return SaturateToU16(static_cast<int64_t>(v)); });
  ExpectSameAsScalar<int32_t, uint16_t>({0, 1, -1, 32767, 32768, 65535, 65536, INT32_MAX, INT32_MIN},
                                        [](auto *in, size_t n, void *out) { SaturateRunToU16(in, n, out); },
                                        [](int32_t v) { return SaturateToU16(static_cast<int64_t>(v)); });
}

// The saves' counts go straight to a file's type with the result the float step would give them:
// each count becomes a float (rounded above 2^24), then held at the type's bounds.
TEST(PixelConvertLoops, CountsGiveWhatTheirFloatsGiveInEveryType) {
  // As a float 16777217 becomes 16777216 and 16777219 becomes 16777220. Near the top floats lie
  // 128 apart, so 0x7FFFFFBF rounds down to 0x7FFFFF80, while 0x7FFFFFC0 is a tie and rounds up to
  // 2^31.
  const std::vector<int32_t> counts = {0, 1, -1, 255, 32767, 32768, -32768, -32769, 65535, 65536, 16777216,
                                       16777217, 16777219, 0x7FFFFFBF, 0x7FFFFFC0, INT32_MAX, INT32_MIN, INT32_MIN + 1};
  ExpectSameAsScalar<int32_t, int16_t>(counts, [](auto *in, size_t n, void *out) { SaturateRunToI16(in, n, out); },
                                       [](int32_t v) { return SaturateToI16(double(static_cast<float>(v))); });
  ExpectSameAsScalar<int32_t, uint32_t>(counts, [](auto *in, size_t n, void *out) { FloatRunToU32(in, n, out); },
                                        [](int32_t v) { return SaturateToU32(double(static_cast<float>(v))); });
  // INT32_MAX becomes the float 2147483648, one past the type's range, so the bound has to be
  // applied before the value is converted back.
  ExpectSameAsScalar<int32_t, int32_t>(counts, [](auto *in, size_t n, void *out) { FloatRunToI32(in, n, out); },
                                       [](int32_t v) { return SaturateToI32(double(static_cast<float>(v))); });
  ExpectSameAsScalar<int32_t, float>(counts, [](auto *in, size_t n, void *out) { ConvertRunToFloat(in, n, out); },
                                     [](int32_t v) { return static_cast<float>(v); });
  ExpectSameAsScalar<int32_t, uint16_t>(counts, [](auto *in, size_t n, void *out) { SaturateRunToU16(in, n, out); },
                                        [](int32_t v) { return SaturateToU16(double(static_cast<float>(v))); });
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // NaN compares false with every bound, so the order of operands in a vector minimum or maximum
  // can decide its result. The run must end where the scalar does.
  ExpectSameAsScalar<float, uint16_t>({0.0f, -0.0f, 0.99f, 1.0f, -0.5f, 65534.9f, 65535.0f, 65535.5f, 70000.6f, -1e9f,
                                       nan, inf, -inf},
                                      [](auto *in, size_t n, void *out) { SaturateRunToU16(in, n, out); },
                                      [](float v) { return SaturateToU16(double(v)); });
}

TEST(PixelConvertLoops, AnEmptyRunWritesNothing) {
  unsigned char out[4] = {7, 7, 7, 7};
  // A nonzero input makes a stray element visible, since its bytes would replace a 7.
  const uint32_t in[1] = {5};
  ConvertRunToFloat(in, 0, out);
  SaturateRunToU16(in, 0, out);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[3], 7);
}

}  // namespace
}  // namespace qpcam
