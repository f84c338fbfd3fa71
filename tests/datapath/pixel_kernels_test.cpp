// The pixel loops exist twice (baseline and AVX2 builds); both must give the same bits as the
// pixel-by-pixel forms, whatever the processor picks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "datapath/noise_filter_kernel.h"
#include "datapath/noise_filter_reference.h"
#include "datapath/pixel_kernels.h"

namespace {

std::vector<const TPixelKernels *> Builds() {
  std::vector<const TPixelKernels *> builds = {&BaselinePixelKernels()};
  if (const TPixelKernels *avx2 = Avx2PixelKernels()) builds.push_back(avx2);
  return builds;
}

// The row kernel against one pixel at a time through the kernel's own border-free definition:
// three rows of random values around the baseline and thresholds on both sides of 2.0.
template <class T>
void CompareRows(uint32_t range) {
  std::mt19937 rng(21);
  const int32_t width = 67;
  for (const TPixelKernels *k : Builds()) {
    for (int32_t mode = 1; mode <= 4; ++mode) {
      for (float t : {1.0f, 2.0f, 3.5f, 9.75f, 40.0f}) {
        for (uint32_t baseline : {0u, 500u}) {
          SCOPED_TRACE(testing::Message() << "mode " << mode << " t " << t << " B " << baseline);
          std::vector<T> up(width), row(width), down(width);
          for (auto *v : {&up, &row, &down})
            for (T &x : *v) x = static_cast<T>(400 + rng() % range + (rng() % 13 == 0 ? range * 20 : 0));
          const float estimate = 0.0f;  // what a 3 x 3 image estimates: no whole block
          const uint32_t fixed = RoundLow32(baseline > 0 ? static_cast<float>(baseline) + t : t + estimate);
          const TRowLevel level{mode, t < 2.0f, t, baseline, estimate, fixed};
          std::vector<T> out(width, T(7));
          if constexpr (sizeof(T) == 2) {
            k->interiorRow16(up.data(), row.data(), down.data(), out.data(), width, level);
          } else {
            k->interiorRow32(up.data(), row.data(), down.data(), out.data(), width, level);
          }
          // The same rows through the kernel on a 3-row image: its middle row's inner pixels, each
          // with its left neighbour unfiltered as the row kernel assumes, are the row's results
          // wherever no neighbour was replaced.
          for (int32_t c = 1; c < width - 1; ++c) {
            std::vector<T> image = {up[c - 1], up[c], up[c + 1], row[c - 1], row[c], row[c + 1],
                                    down[c - 1], down[c], down[c + 1]};
            std::vector<T> result(9);
            NoiseFilterKernel<T> kernel;
            kernel.Run(image.data(), result.data(), 3, 3, t, baseline, mode);
            ASSERT_EQ(out[c], result[4]) << "column " << c;
          }
          EXPECT_EQ(out[0], T(7)) << "the border columns are the caller's";
          EXPECT_EQ(out[width - 1], T(7));
        }
      }
    }
  }
}

// With a noise estimate the two builds agree with each other.
TEST(PixelKernels, BuildsAgreeOnRowsWithAnEstimate) {
  const std::vector<const TPixelKernels *> builds = Builds();
  if (builds.size() < 2) GTEST_SKIP() << "this processor has one build only";
  std::mt19937 rng(4);
  const int32_t width = 131;
  std::vector<uint32_t> up(width), row(width), down(width);
  for (auto *v : {&up, &row, &down})
    for (uint32_t &x : *v) x = 900 + rng() % 200 + (rng() % 11 == 0 ? 5000 : 0);
  for (int32_t mode = 1; mode <= 4; ++mode) {
    for (uint32_t baseline : {0u, 1000u}) {
      const TRowLevel level{mode, false, 3.25f, baseline, 41.7f, 1234};
      std::vector<uint32_t> a(width), b(width);
      builds[0]->interiorRow32(up.data(), row.data(), down.data(), a.data(), width, level);
      builds[1]->interiorRow32(up.data(), row.data(), down.data(), b.data(), width, level);
      EXPECT_EQ(std::vector<uint32_t>(a.begin() + 1, a.end() - 1), std::vector<uint32_t>(b.begin() + 1, b.end() - 1))
          << "mode " << mode << " B " << baseline;
    }
  }
}

// The inner pixels of a row filtered in place, each seeing its left neighbour as filtered, against
// the plain reference pixel by pixel: runs of hot pixels (so that replacements follow each other),
// the pixel type's extremes, thresholds and estimates at and beyond the limits of the whole-number
// bound, and a row longer than one part of the row kernel.
template <class T>
void CompareInPlaceRows(T top) {
  const int32_t width = 301;
  std::mt19937 rng(17);
  std::vector<T> rows(size_t(width) * 3);
  for (T &x : rows) x = static_cast<T>(900 + rng() % 60);
  for (int32_t c = 40; c < 48; ++c) rows[size_t(width) + c] = static_cast<T>(30000 + c);  // a run of hot pixels
  for (int32_t c = 100; c < 300; c += 7) rows[size_t(width) + c] = top;                   // and single ones
  rows[size_t(width) + 120] = 0;
  rows[size_t(width) + 121] = top;
  rows[250] = top;  // above and below the row
  rows[size_t(2) * width + 251] = 0;
  const struct {
    float t, estimate;
    uint32_t baseline;
  } levels[] = {{1.5f, 0.0f, 0},       {2.0f, 0.0f, 0},       {2.0f, 0.0f, 700},     {4.0f, 17.5f, 0},
                {3.25f, 41.7f, 950},   {511.5f, 3.0f, 0},     {512.0f, 3.0f, 0},     {9.0f, 932067.0f, 0},
                {1e9f, 1.0f, 0},       {NAN, 2.0f, 0},        {INFINITY, 2.0f, 0},   {2.0f, 4194303.5f, 0}};
  for (const TPixelKernels *k : Builds()) {
    for (int32_t mode = 1; mode <= 4; ++mode) {
      for (const auto &l : levels) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " t " << l.t << " N " << l.estimate << " B " << l.baseline);
        qpcam::testing::Reference<T> ref{width, 3, mode, l.t, l.baseline, l.estimate};
        std::vector<T> expected = rows;
        for (int32_t c = 1; c < width - 1; ++c) expected[size_t(width) + c] = ref.FilterPixel(expected, 1, c);
        const float fixed = l.baseline > 0 ? static_cast<float>(l.baseline) + l.t : l.t + l.estimate;
        const TRowLevel level{mode, l.t < 2.0f, l.t, l.baseline, l.estimate, RoundLow32(fixed)};
        std::vector<T> row(rows.begin() + width, rows.begin() + 2 * width), scratch(width);
        if constexpr (sizeof(T) == 2) {
          k->filterInterior16(rows.data(), row.data(), rows.data() + 2 * width, scratch.data(), width, false, level);
        } else {
          k->filterInterior32(rows.data(), row.data(), rows.data() + 2 * width, scratch.data(), width, false, level);
        }
        ASSERT_EQ(row, std::vector<T>(expected.begin() + width, expected.begin() + 2 * width));
      }
    }
  }
}

TEST(PixelKernels, InPlaceRowsMatchThePlainFilter) {
  CompareInPlaceRows<uint16_t>(65535);
  CompareInPlaceRows<uint32_t>(0xFFFFFFFFu);
  CompareInPlaceRows<uint32_t>(0x80000000u);
}

// The acquired-data filter's ratio test and narrow-peak test against their plain definitions on
// the 32-bit extremes, zero medians, negative values, plateaus (the first of equal deviations
// counts), ranges from 1 to 112 over odd numbers of windows, noise floors from one extreme to the
// other and width limits at, between and beyond the whole numbers.
TEST(PixelKernels, RatioAndPeakRowsMatchTheirDefinitions) {
  const int32_t width = 231;
  std::mt19937 rng(29);
  std::vector<int32_t> rows(size_t(width) * 3);
  for (int32_t &x : rows) x = static_cast<int32_t>(rng() % 2000) - 300;
  for (int32_t c = 10; c < 20; ++c) rows[size_t(width) + c] = 0;  // zero medians
  for (int32_t c = 60; c < 70; ++c) rows[c] = rows[size_t(width) + c] = rows[size_t(2) * width + c] = 5;  // a plateau
  for (int32_t c = 120; c < 140; c += 4) rows[size_t(width) + c] += 3000, rows[size_t(width) + c + 1] += 2000;  // narrow peaks
  rows[size_t(width) + 100] = INT32_MAX;
  rows[size_t(width) + 101] = INT32_MIN;
  rows[size_t(width) + 150] = 40000;
  rows[150] = INT32_MIN;
  for (const TPixelKernels *k : Builds()) {
    for (float sensitivity : {0.0f, 1.05f, 2.25f, 1e9f}) {
      std::vector<uint8_t> above(width, 9);
      k->ratioRow(rows.data(), rows.data() + width, rows.data() + 2 * width, width, sensitivity, above.data());
      for (int32_t c = 1; c < width - 1; ++c) {
        std::vector<int32_t> nb;
        for (int32_t y = 0; y < 3; ++y)
          for (int32_t x = c - 1; x <= c + 1; ++x) nb.push_back(rows[size_t(y) * width + x]);
        std::sort(nb.begin(), nb.end());
        const float m = static_cast<float>(nb[4]), v = static_cast<float>(rows[size_t(width) + c]);
        const bool expected = m == 0.0f ? v != 0.0f : std::fabs(v / m) > sensitivity;
        ASSERT_EQ(above[c], expected ? 1 : 0) << "column " << c << " sensitivity " << sensitivity;
      }
      EXPECT_EQ(above[0], 9) << "the border columns are the caller's";
      EXPECT_EQ(above[width - 1], 9);
    }
    const int32_t *line = rows.data() + width;
    for (int32_t range : {1, 2, 5, 100, 112}) {  // 112: fewer than eight windows
      for (int32_t floor : {INT32_MIN, -1, 0, 500, INT32_MAX}) {
        for (float accept : {0.0f, 1.0f, 1.5f, 2.0f, 3.0f, 1e9f, NAN}) {
          const int32_t count = width - 2 * range;
          std::vector<uint8_t> peak(count + 1, 9);
          k->narrowPeaks(line, count, range, floor, accept, peak.data());
          for (int32_t j = 0; j < count; ++j) {
            const float base = static_cast<float>(line[j]);
            const float slope = (static_cast<float>(line[j + 2 * range]) - base) / static_cast<float>(2 * range);
            auto deviation = [&](int32_t i) {
              return std::fabs(static_cast<float>(line[j + i]) - base - static_cast<float>(i) * slope);
            };
            int32_t at = 0;
            float kept = 0.0f;
            for (int32_t i = 0; i <= 2 * range; ++i)
              if (deviation(i) > kept) kept = deviation(i), at = i;
            int32_t over = 0;
            for (int32_t i = 0; i <= 2 * range; ++i) over += deviation(i) > 0.5f * deviation(range);
            const bool expected = line[j + range] > floor && at == range && static_cast<float>(over - 1) < accept;
            ASSERT_EQ(peak[j], expected ? 1 : 0)
                << "window " << j << " range " << range << " floor " << floor << " accept " << accept;
          }
          EXPECT_EQ(peak[count], 9) << "nothing past the last window";
        }
      }
    }
  }
}

// The background subtraction saturates at both ends of the signed range: every pair of edge
// values (and random ones) against the difference taken in 64 bits, over an odd count.
TEST(PixelKernels, LevelSubtractionSaturates) {
  const std::vector<int32_t> edges = {0, 1, -1, 2, 65535, -65536, INT32_MAX, INT32_MAX - 1, INT32_MIN, INT32_MIN + 1,
                                      1 << 30, -(1 << 30)};
  std::mt19937 rng(31);
  std::vector<int32_t> in;
  for (int32_t e : edges) in.push_back(e);
  for (int i = 0; i < 41; ++i) in.push_back(static_cast<int32_t>(rng()));
  std::vector<int32_t> levels = edges;
  levels.push_back(static_cast<int32_t>(rng()));
  for (const TPixelKernels *k : Builds()) {
    for (int32_t level : levels) {
      std::vector<int32_t> out(in.size() + 1, 7);
      k->subtractLevel(in.data(), out.data(), int32_t(in.size()), level);
      for (size_t x = 0; x < in.size(); ++x) {
        const int64_t d = int64_t{in[x]} - level;
        const int32_t expected = int32_t(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
        ASSERT_EQ(out[x], expected) << in[x] << " - " << level;
      }
      EXPECT_EQ(out[in.size()], 7) << "nothing past the count";
    }
  }
}

TEST(PixelKernels, RowsMatchThePixelByPixelFilter) {
  CompareRows<uint16_t>(300);
  CompareRows<uint32_t>(300);
  CompareRows<uint32_t>(0x7FFFFFFFu);
}

// The 16-bit running average divides in single precision: every difference of two 16-bit
// values, with the average at either end of the range, against integer division, in both builds.
TEST(PixelKernels, SixteenBitAverageStepOfEveryDifference) {
  std::vector<uint16_t> values, average;
  for (int32_t d = -65535; d <= 65535; ++d) {
    const int32_t a = d < 0 ? 65535 : 0;
    average.push_back(static_cast<uint16_t>(a));
    values.push_back(static_cast<uint16_t>(a + d));
  }
  const uint32_t n = static_cast<uint32_t>(values.size());
  for (const TPixelKernels *k : Builds()) {
    for (int32_t factor : {1, 2, 3, 7, 10, 641, 1023, 1024}) {
      SCOPED_TRACE(factor);
      std::vector<uint16_t> v = values, a = average;
      k->average16(v.data(), a.data(), n, factor);
      for (uint32_t i = 0; i < n; ++i) {
        const int32_t d = static_cast<int32_t>(values[i]) - static_cast<int32_t>(average[i]);
        const uint16_t expected = static_cast<uint16_t>(average[i] + d / factor);
        if (v[i] != expected || a[i] != expected) {
          ADD_FAILURE() << "difference " << d << ": " << v[i] << " and " << a[i] << ", not " << expected;
          break;
        }
      }
    }
  }
}

// Both builds, bit for bit, on values that reach every rounding and saturation case.
TEST(PixelKernels, BuildsAgreeOnConversionAndAverages) {
  const std::vector<const TPixelKernels *> builds = Builds();
  if (builds.size() < 2) GTEST_SKIP() << "this processor has one build only";
  std::mt19937 rng(8);
  const uint32_t n = 4099;
  std::vector<uint16_t> v16(n);
  std::vector<uint32_t> v32(n);
  std::vector<int32_t> vs(n);
  for (uint32_t i = 0; i < n; ++i) {
    v16[i] = static_cast<uint16_t>(rng());
    v32[i] = static_cast<uint32_t>(rng());
    vs[i] = static_cast<int32_t>(rng());
  }
  const struct {
    float offset, s, divisor;
  } conversions[] = {{100.0f, 2.0f, 4.0f}, {0.0f, 0.5f, 1.0f}, {65000.0f, 3.7f, 0.83f}, {7.0f, INFINITY, 1.0f},
                     {0.0f, 1.0f, 3.0f}};
  for (const auto &c : conversions) {
    std::vector<uint16_t> a16 = v16, b16 = v16;
    std::vector<uint32_t> a32 = v32, b32 = v32;
    std::vector<int32_t> as = vs, bs = vs;
    builds[0]->convert16(a16.data(), n, c.offset, c.s, c.divisor);
    builds[1]->convert16(b16.data(), n, c.offset, c.s, c.divisor);
    builds[0]->convert32(a32.data(), n, c.offset, c.s, c.divisor);
    builds[1]->convert32(b32.data(), n, c.offset, c.s, c.divisor);
    builds[0]->convertSigned(as.data(), n, c.offset, c.s, c.divisor);
    builds[1]->convertSigned(bs.data(), n, c.offset, c.s, c.divisor);
    EXPECT_EQ(a16, b16);
    EXPECT_EQ(a32, b32);
    EXPECT_EQ(as, bs);
  }
  for (int32_t factor : {1, 3, 10, 1024}) {
    std::vector<uint32_t> a = v32, avg(n, 12345), b = v32, bvg(n, 12345);
    builds[0]->average32(a.data(), avg.data(), n, factor);
    builds[1]->average32(b.data(), bvg.data(), n, factor);
    EXPECT_EQ(a, b);
    for (uint32_t i = 0; i < n; i += 97) {
      const int32_t d = static_cast<int32_t>(v32[i] - 12345u);
      EXPECT_EQ(a[i], 12345u + static_cast<uint32_t>(d / factor)) << i;
    }
    std::vector<uint32_t> q = v32;
    builds[1]->divide32(q.data(), n, static_cast<uint32_t>(factor));
    for (uint32_t i = 0; i < n; i += 31) EXPECT_EQ(q[i], v32[i] / static_cast<uint32_t>(factor)) << i;
    std::vector<uint16_t> q16 = v16;
    builds[0]->divide16(q16.data(), n, static_cast<uint32_t>(factor));
    for (uint32_t i = 0; i < n; i += 31) EXPECT_EQ(q16[i], v16[i] / factor) << i;
    std::vector<int32_t> qs(n);
    builds[1]->divideSigned(vs.data(), qs.data(), n, factor);
    for (uint32_t i = 0; i < n; i += 31) EXPECT_EQ(qs[i], vs[i] / factor) << i;
  }
}

}  // namespace
