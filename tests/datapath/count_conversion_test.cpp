/*
 * Checks the in-place conversion of raw counts to electrons or photons for signed 32-bit, unsigned
 * 32-bit and 16-bit pixels. A table of hand-computed cases gives one signed result per case, and
 * Stored turns it into what the pixel type at hand should hold. A second test recomputes the
 * formula for 1001 random pixels and demands identical values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "datapath/count_conversion.h"

namespace {

// A negative value marks the electron cases, since 0 and NaN are themselves efficiencies under
// test.
constexpr float kNoQE = -1.0f;  // electrons

struct Case {
  const char *what;
  uint32_t value;
  float s;
  uint32_t b;
  int32_t g;
  float qe;  // kNoQE: electrons
  uint32_t a;
  bool unchanged;
  int64_t result;  // the signed result before it is stored (saturated by each pixel type)
};

const Case kCases[] = {
    {"electrons: (500 - 100) * 2 / 4", 500, 2.0f, 100, 4, kNoQE, 1, false, 200},
    {"x.5 rounds up", 5, 1.0f, 0, 2, kNoQE, 1, false, 3},
    {"1.5 rounds up", 3, 1.0f, 0, 2, kNoQE, 1, false, 2},
    {"-2.5 rounds up to -2", 95, 1.0f, 100, 2, kNoQE, 1, false, -2},
    {"below the baseline is negative", 50, 1.0f, 100, 1, kNoQE, 1, false, -50},
    {"baseline times accumulations", 1000, 1.0f, 100, 1, kNoQE, 5, false, 500},
    {"gain 0 converts nothing", 500, 2.0f, 100, 0, kNoQE, 1, true, 0},
    {"a negative gain converts nothing", 500, 2.0f, 100, -3, kNoQE, 1, true, 0},
    {"photons: 500 * 2 / (2 * 0.5)", 600, 2.0f, 100, 2, 0.5f, 1, false, 1000},
    {"photons with QE 0 convert nothing", 600, 2.0f, 100, 2, 0.0f, 1, true, 0},
    {"photons with a NaN QE convert nothing", 600, 2.0f, 100, 2, std::nanf(""), 1, true, 0},
    {"beyond 16 bits", 60000, 4.0f, 0, 1, kNoQE, 1, false, 240000},
    {"an infinite sensitivity saturates", 600, INFINITY, 100, 1, kNoQE, 1, false, INT64_MAX},
    {"and below the baseline saturates low", 60, INFINITY, 100, 1, kNoQE, 1, false, INT64_MIN},
    {"zero times infinity stores 0", 100, INFINITY, 100, 1, kNoQE, 1, false, 0},
    {"beyond 32 bits", 4000000000u, 2.0f, 0, 1, kNoQE, 1, false, INT64_MAX},
};

template <class T>
T Stored(int64_t r) {
  // 16-bit pixels clamp to 0..65535. Both 32-bit types clamp to the signed range, so an unsigned
  // pixel holds -2 as 4294967294 and never exceeds 2147483647 for a large positive result.
  if constexpr (sizeof(T) == 2) {
    return static_cast<T>(std::clamp<int64_t>(r, 0, 65535));
  } else {
    return static_cast<T>(static_cast<int32_t>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX)));
  }
}

template <class T>
class Conversion : public ::testing::Test {};
using PixelTypes = ::testing::Types<int32_t, uint32_t, uint16_t>;
TYPED_TEST_SUITE(Conversion, PixelTypes);

TYPED_TEST(Conversion, RoundingBaselineGainAndSaturation) {
  using T = TypeParam;
  for (const Case &c : kCases) {
    // A 16-bit pixel cannot hold the input of the 32-bit cases.
    if (sizeof(T) == 2 && c.value > 65535) continue;
    // 4000000000 does not fit a signed pixel, so only the unsigned 32-bit type runs that case.
    if (std::is_signed_v<T> && c.value > INT32_MAX) continue;
    SCOPED_TRACE(c.what);
    // Three pixels, so that a routine that converts a pixel too many or too few shows.
    std::vector<T> px = {static_cast<T>(c.value), static_cast<T>(c.value), static_cast<T>(7)};
    if (c.qe == kNoQE) {
      CountsToElectrons(px.data(), c.s, c.b, c.g, 2, c.a);
    } else {
      CountsToPhotons(px.data(), c.s, c.b, c.g, c.qe, 2, c.a);
    }
    // An unchanged case expects the input value itself; its result field is not used.
    const T expected = c.unchanged ? static_cast<T>(c.value) : Stored<T>(c.result);
    EXPECT_EQ(px[0], expected);
    EXPECT_EQ(px[1], expected);
    EXPECT_EQ(px[2], static_cast<T>(7)) << "past the count";
  }
}

// The formula in the order of its single-precision steps, on random values; the vectorised loop
// must give the same bits.
TYPED_TEST(Conversion, MatchesTheFormulaStepByStep) {
  using T = TypeParam;
  std::mt19937 rng(5);
  std::vector<T> px(1001);
  // Values below 60000 fit all three pixel types. Those below the baseline of 400 * 3 = 1200 give
  // negative results, which a 16-bit pixel stores as 0.
  for (T &v : px) v = static_cast<T>(rng() % 60000);
  const std::vector<T> in = px;
  const float s = 3.7f, qe = 0.83f;
  const uint32_t b = 400, a = 3;
  const int32_t g = 17;
  CountsToPhotons(px.data(), s, b, g, qe, uint32_t(px.size()), a);
  for (size_t i = 0; i < px.size(); ++i) {
    // The baseline product is formed in integers, and the rest runs in single precision in this
    // order; regrouping the factors could change the last bit and so the rounded count.
    const float q = (static_cast<float>(in[i]) - static_cast<float>(b * a)) * s / (static_cast<float>(g) * qe);
    // The half is added in double, so the sum is not rounded again in single precision before
    // floor. This sends -2.5 to -2.
    ASSERT_EQ(px[i], Stored<T>(static_cast<int64_t>(std::floor(static_cast<double>(q) + 0.5)))) << i;
  }
}

}  // namespace
