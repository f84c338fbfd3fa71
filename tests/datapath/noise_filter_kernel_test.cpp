#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

#include "datapath/noise_filter_kernel.h"
#include "datapath/noise_filter_reference.h"

namespace {

using qpcam::testing::Reference;

// A background with noise, and a sprinkling of hot pixels and small bright patches.
template <class T>
std::vector<T> RandomImage(std::mt19937 &rng, int32_t w, int32_t h) {
  std::vector<T> img(size_t(w) * h);
  std::normal_distribution<double> noise(std::is_same_v<T, uint16_t> ? 800.0 : 3000.0, 25.0);
  std::uniform_int_distribution<int> pick(0, 99);
  for (T &v : img) {
    double x = noise(rng);
    const int p = pick(rng);
    if (p < 3) x += 20000.0;          // hot pixel
    else if (p < 5) x -= 300.0;       // dark pixel
    if constexpr (std::is_signed_v<T>) {
      if (p == 99) x = -x;            // negative values sort above positive ones in the estimate
    }
    v = static_cast<T>(std::clamp(x, std::is_signed_v<T> ? -65535.0 : 0.0, 65535.0));
  }
  return img;
}

template <class T>
class KernelAgainstReference : public ::testing::Test {};
using PixelTypes = ::testing::Types<int32_t, uint32_t, uint16_t>;
TYPED_TEST_SUITE(KernelAgainstReference, PixelTypes);

TYPED_TEST(KernelAgainstReference, EveryPixelOfRandomImages) {
  using T = TypeParam;
  std::mt19937 rng(1234);
  struct Size {
    int32_t w, h;
  } sizes[] = {{2, 2}, {3, 2}, {2, 5}, {3, 3}, {17, 9}, {54, 61}, {60, 60}, {53, 80}, {120, 97}};
  const float thresholds[] = {0.0f, 1.5f, 2.0f, 2.5f, 7.25f, 10.0f, 35.0f};
  NoiseFilterKernel<T> kernel;  // one object across runs: nothing leaks from one run into the next
  for (const Size &s : sizes) {
    const std::vector<T> image = RandomImage<T>(rng, s.w, s.h);
    for (int32_t mode = 1; mode <= 4; ++mode) {
      for (float t : thresholds) {
        for (uint32_t b : {0u, 790u}) {
          SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " mode " << mode << " t " << t << " B " << b);
          Reference<T> ref{s.w, s.h, mode, t, b};
          if constexpr (std::is_signed_v<T>) {
            std::vector<T> out(image.size(), T(-7));
            kernel.Run(image.data(), out.data(), s.w, s.h, t, b, mode);
            ASSERT_EQ(out, ref.ToOutput(image));
          } else {
            std::vector<T> img = image;
            kernel.Run(img.data(), s.w, s.h, t, b, mode);
            ASSERT_EQ(img, ref.InPlace(image));
          }
          EXPECT_EQ(kernel.estimate(), ref.n);
        }
      }
    }
  }
}

// The in-place filter goes through rows of its own and a row kernel that rounds levels in the
// near range the short way: against the plain definition on the values where that could differ.
// Each case: a pixel type's edge values mixed into a background, baselines above every pixel (the
// difference wraps), thresholds from 2 to beyond any range, and widths past the kernel's parts.
template <class T>
void EdgeCases() {
  constexpr bool k16 = sizeof(T) == 2;
  const std::vector<uint32_t> wide = {0, 1, 65535, 65536, 0x7FFFFF80u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFF00u,
                                      0xFFFFFFFFu};
  const std::vector<uint32_t> narrow = {0, 1, 2, 32767, 32768, 65534, 65535};
  std::vector<T> edges;
  for (uint32_t v : k16 ? narrow : wide) edges.push_back(static_cast<T>(v));
  struct Size {
    int32_t w, h;
  } sizes[] = {{3, 3}, {2, 7}, {7, 2}, {257, 5}, {259, 4}, {300, 3}, {513, 6}, {31, 33}};
  const float thresholds[] = {2.0f, 2.5f, 40.0f, 1.0e6f, 3.0e9f, 1.0e30f, INFINITY, NAN};
  const uint32_t baselines[] = {0u, 1u, 900u, 70000u, 0x90000000u};
  std::mt19937 rng(77);
  NoiseFilterKernel<T> kernel;
  for (const Size &size : sizes) {
    for (int32_t mode = 1; mode <= 4; ++mode) {
      for (float t : thresholds) {
        for (uint32_t b : baselines) {
          SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " mode " << mode << " t " << t << " B " << b);
          std::vector<T> image(size_t(size.w) * size.h);
          for (T &v : image) {
            const uint32_t pick = rng() % 8;
            v = pick < 3 ? edges[rng() % edges.size()] : static_cast<T>(850 + rng() % 100);
          }
          std::vector<T> filtered = image;
          kernel.Run(filtered.data(), size.w, size.h, t, b, mode);
          // The estimate's own edges (a variance beyond 32 bits) are the estimate tests' business:
          // the filter is judged from the estimate it took.
          Reference<T> ref{size.w, size.h, mode, t, b, kernel.estimate()};
          std::vector<T> expected = image;
          ref.Filter(expected, expected);
          ASSERT_EQ(filtered, expected);
        }
      }
    }
  }
}

TEST(NoiseFilterKernel, EdgeValuesMatchThePlainDefinition) {
  EdgeCases<uint16_t>();
  EdgeCases<uint32_t>();
}

// Through a RowIO the kernel gives what it gives on the image itself, loads each row before it
// stores any row after it, and stores every row once, in order.
TEST(NoiseFilterKernel, RowsThroughTheCallerEqualTheImageInPlace) {
  struct Rows final : NoiseFilterKernel<uint16_t>::RowIO {
    std::vector<uint16_t> image, out;
    int32_t width;
    std::vector<int32_t> stored;
    int32_t loadedUpTo = -1;
    bool orderKept = true;
    void Load(int32_t row, int32_t column, int32_t count, uint16_t *dest) override {
      for (int32_t r : stored) orderKept = orderKept && r < row;  // nothing stored at or past a row read
      if (count == width) loadedUpTo = std::max(loadedUpTo, row);
      std::copy_n(image.begin() + size_t(row) * width + column, count, dest);
    }
    void Store(int32_t row, uint16_t *values) override {
      stored.push_back(row);
      std::copy_n(values, width, out.begin() + size_t(row) * width);
      std::fill_n(values, width, uint16_t(0xDEAD));  // the row is the caller's now
    }
  };
  std::mt19937 rng(5);
  for (int32_t mode = 1; mode <= 4; ++mode) {
    const int32_t w = 640, h = 620;  // large enough for the 300-pixel estimate region
    Rows rows;
    rows.width = w;
    rows.image = RandomImage<uint16_t>(rng, w, h);
    rows.out.assign(rows.image.size(), 0);
    NoiseFilterKernel<uint16_t> kernel;
    ASSERT_TRUE(kernel.Run(rows, w, h, 4.0f, 0, mode));
    const float estimate = kernel.estimate();
    std::vector<uint16_t> direct = rows.image;
    kernel.Run(direct.data(), w, h, 4.0f, 0, mode);
    EXPECT_EQ(rows.out, direct) << "mode " << mode;
    EXPECT_EQ(kernel.estimate(), estimate);
    EXPECT_TRUE(rows.orderKept);
    std::vector<int32_t> order(h);
    for (int32_t r = 0; r < h; ++r) order[r] = r;
    EXPECT_EQ(rows.stored, order);
  }
  Rows none;
  NoiseFilterKernel<uint16_t> kernel;
  EXPECT_FALSE(kernel.Run(none, 1, 5, 4.0f, 0, 1)) << "a one-column image is not filtered";
  EXPECT_FALSE(kernel.Run(none, 5, 5, 4.0f, 0, 7)) << "nor is any other mode";
  EXPECT_TRUE(none.stored.empty());
}

// The live variant reads the pixels it already replaced; the output variant never does.
TEST(NoiseFilterKernel, InPlaceSeesReplacedPixelsOutputDoesNot) {
  // Two adjacent hot pixels in a flat image: in place, the first one's replacement lowers the
  // second one's neighbourhood median; with an output both see the unfiltered pair.
  const int32_t w = 6, h = 5;
  std::vector<uint32_t> live(w * h, 100);
  live[2 * w + 2] = 5000;
  live[2 * w + 3] = 5000;
  live[3 * w + 2] = 5000;
  std::vector<int32_t> in(live.begin(), live.end()), out(in.size());
  NoiseFilterKernel<uint32_t> k32;
  NoiseFilterKernel<int32_t> ks;
  k32.Run(live.data(), w, h, 2.0f, 100, 1);
  ks.Run(in.data(), out.data(), w, h, 2.0f, 100, 1);
  EXPECT_EQ(in[2 * w + 2], 5000) << "the input is never written";
  EXPECT_EQ(live[2 * w + 2], 100u);
  EXPECT_EQ(live[2 * w + 3], 100u) << "its median already counts the replaced neighbour";
  EXPECT_EQ(out[2 * w + 3], 100);
  std::vector<uint32_t> ref = Reference<uint32_t>{w, h, 1, 2.0f, 100}.InPlace(std::vector<uint32_t>(in.begin(), in.end()));
  EXPECT_EQ(live, ref);
}

struct Example {
  const char *what;
  int32_t mode;
  float t;
  uint32_t baseline;
  std::vector<std::pair<int, int>> bright;  // (row, column) of pixels set to `value`
  uint32_t value;
  std::vector<std::pair<int, int>> kept;     // positions that must keep `value`
  std::vector<std::pair<int, int>> replaced;  // positions that must become the background
};

TEST(NoiseFilterKernel, Examples) {
  const Example examples[] = {
      {"median mode replaces a lone hot pixel", 1, 2.0f, 100, {{4, 4}}, 10000, {}, {{4, 4}}},
      {"level above replaces a lone pixel", 2, 20.0f, 100, {{4, 4}}, 1000, {}, {{4, 4}}},
      {"level above keeps a bright 3 x 3 patch", 2, 20.0f, 100,
       {{3, 3}, {3, 4}, {3, 5}, {4, 3}, {4, 4}, {4, 5}, {5, 3}, {5, 4}, {5, 5}}, 1000,
       {{3, 3}, {3, 4}, {3, 5}, {4, 3}, {4, 4}, {4, 5}, {5, 3}, {5, 4}, {5, 5}}, {}},
      {"below 2.0 the level is the median", 1, 1.5f, 100, {{4, 4}}, 101, {}, {{4, 4}}},
      {"a corner uses the block inside the image", 1, 2.0f, 100, {{0, 0}}, 9000, {}, {{0, 0}}},
      {"a last-row border pixel", 1, 2.0f, 100, {{8, 4}}, 9000, {}, {{8, 4}}},
      {"a first-column border pixel", 2, 20.0f, 100, {{4, 0}}, 9000, {}, {{4, 0}}},
      {"nothing lies below a flat image's median level: a faint excess stays", 3, 2.0f, 100, {{4, 4}}, 101,
       {{4, 4}}, {}},
      {"mode 0 filters nothing", 0, 2.0f, 100, {{4, 4}}, 10000, {{4, 4}}, {}},
  };
  for (const Example &e : examples) {
    SCOPED_TRACE(e.what);
    const int32_t w = 9, h = 9;
    std::vector<uint16_t> img(w * h, 100);
    for (auto [r, c] : e.bright) img[r * w + c] = static_cast<uint16_t>(e.value);
    std::vector<uint16_t> original = img;
    NoiseFilterKernel<uint16_t> kernel;
    kernel.Run(img.data(), w, h, e.t, e.baseline, e.mode);
    for (auto [r, c] : e.kept) EXPECT_EQ(img[r * w + c], e.value) << r << "," << c;
    for (auto [r, c] : e.replaced) EXPECT_EQ(img[r * w + c], 100) << r << "," << c;
    for (int i = 0; i < w * h; ++i) {
      if (original[i] == 100) {
        EXPECT_EQ(img[i], 100) << "background pixel " << i;
      }
    }
  }
}

TEST(NoiseFilterKernel, TwoByTwoImageHasOnlyCorners) {
  std::vector<uint32_t> img = {100, 100, 100, 9000};
  NoiseFilterKernel<uint32_t> kernel;
  kernel.Run(img.data(), 2, 2, 2.0f, 100, 1);
  EXPECT_EQ(img, (std::vector<uint32_t>{100, 100, 100, 100}));
}

// A single row or column would read outside the image: it stays as it is (the output: a copy).
TEST(NoiseFilterKernel, ImagesThinnerThanTwoPixelsAreLeftAlone) {
  for (auto [w, h] : {std::pair{1, 7}, std::pair{7, 1}, std::pair{1, 1}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    std::vector<uint16_t> img(size_t(w) * h, 100);
    img[size_t(w) * h / 2] = 60000;
    const std::vector<uint16_t> before = img;
    NoiseFilterKernel<uint16_t> kernel;
    kernel.Run(img.data(), w, h, 2.0f, 100, 1);
    EXPECT_EQ(img, before);
    std::vector<int32_t> in(before.begin(), before.end()), out(in.size(), -1);
    NoiseFilterKernel<int32_t> ks;
    ks.Run(in.data(), out.data(), w, h, 2.0f, 100, 4);
    EXPECT_EQ(out, in);
  }
}

struct EstimateCase {
  int32_t w, h, mode;
  uint32_t region, samples;
};

// The region and sample count follow the image size; small images shrink to whole centred
// blocks, and an image with none gives N = 0.
TEST(NoiseFilterKernel, EstimateRegionBySize) {
  const EstimateCase cases[] = {
      {256, 256, 4, 50, 25},    {512, 512, 4, 300, 900}, {1024, 1024, 4, 600, 3600}, {901, 900, 4, 300, 900},
      {500, 2000, 4, 50, 25},   {53, 53, 4, 50, 25},     {52, 53, 4, 50, 25},        {51, 60, 4, 40, 16},
      {30, 200, 1, 30, 9},      {19, 19, 2, 10, 1},      {10, 10, 4, 10, 1},         {9, 40, 4, 0, 0},
      {2, 2, 4, 0, 0},
  };
  for (const EstimateCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " mode " << c.mode);
    std::vector<uint32_t> img(size_t(c.w) * c.h);
    std::mt19937 rng(7);
    for (uint32_t &v : img) v = 500 + rng() % 50;
    NoiseFilterKernel<uint32_t> kernel;
    kernel.Run(img.data(), c.w, c.h, 2.0f, 0, c.mode);
    EXPECT_EQ(kernel.regionSize(), c.region);
    EXPECT_EQ(kernel.sampleCount(), c.samples);
    if (c.samples == 0) {
      EXPECT_EQ(kernel.estimate(), 0.0f);
    } else {
      EXPECT_GT(kernel.estimate(), 0.0f);
    }
  }
}

// The noise estimate uses the lowest tenth of the block variances: a quiet corner of the region
// sets it even when most blocks are noisy.
TEST(NoiseFilterKernel, NoiseEstimateTakesTheQuietestBlocks) {
  const int32_t w = 256, h = 256;
  std::vector<uint32_t> img(size_t(w) * h);
  std::mt19937 rng(3);
  std::normal_distribution<double> loud(1000, 40), quiet(1000, 2);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) img[size_t(r) * w + c] = uint32_t((r < 123 && c < 113 ? quiet : loud)(rng));
  NoiseFilterKernel<uint32_t> kernel;
  kernel.Run(img.data(), w, h, 2.0f, 0, 4);
  EXPECT_EQ(kernel.sampleCount(), 25u);
  EXPECT_LT(kernel.estimate(), 5.0f) << "the two quiet blocks of the central 50 x 50 decide";
}

TEST(PartialSort, LeadsWithTheSmallestAndEndsWithTheLargest) {
  std::mt19937 rng(11);
  for (uint32_t n : {1u, 2u, 3u, 9u, 10u, 100u}) {
    for (uint32_t k : {0u, 1u, 3u, 5u, 50u, 200u}) {
      std::vector<uint32_t> v(n);
      for (uint32_t &x : v) x = rng() % 20 + (rng() % 4 == 0 ? 0x80000000u : 0u);
      std::vector<uint32_t> sorted = v;
      std::sort(sorted.begin(), sorted.end());
      PartialSort(v.data(), n, k);
      std::vector<uint32_t> kept = v;
      std::sort(kept.begin(), kept.end());
      ASSERT_EQ(kept, sorted) << "every value stays in the list";
      const uint32_t lead = std::min(k, n / 2);
      for (uint32_t i = 0; i < lead; ++i) {
        EXPECT_EQ(v[i], sorted[i]) << "n " << n << " k " << k << " i " << i;
        EXPECT_EQ(v[n - 1 - i], sorted[n - 1 - i]);
      }
    }
  }
}

TEST(RoundLow32, TiesToEvenAndLowBits) {
  const struct {
    float x;
    uint32_t expected;
  } cases[] = {
      {2.5f, 2},
      {3.5f, 4},
      {-2.5f, static_cast<uint32_t>(-2)},
      {-0.4f, 0},
      {4294967296.0f, 0},
      {4294967296.0f * 3.0f + 1024.0f, 1024},
      {-4294967296.0f - 2048.0f, static_cast<uint32_t>(-2048)},
      {std::nanf(""), 0},
      {INFINITY, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(RoundLow32(c.x), c.expected) << c.x;
}

}  // namespace
