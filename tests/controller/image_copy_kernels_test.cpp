// The copy-out's pixel loops exist twice (baseline and AVX2 builds); both must give, bit for bit,
// what the pixel-by-pixel definitions give: edge values and saturation, widths and heights that
// do and do not fill the eight-pixel vectors and tiles, every orientation and width pair.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "controller/image_copy_kernels.h"

namespace qpcam {
namespace {

std::vector<const TImageCopyKernels *> Builds() {
  std::vector<const TImageCopyKernels *> builds = {&BaselineImageCopyKernels()};
  if (const TImageCopyKernels *avx2 = Avx2ImageCopyKernels()) builds.push_back(avx2);
  return builds;
}

// The shapes: one pixel, a row, a column, vectors and tiles (8 and 16 pixels a side) whole and
// cut, an odd and an even count of 16-pixel tiles a row, bands of rows (256 high) whole and cut,
// and a turned image with rows a page or more apart (2,048 pixels and more).
const std::pair<uint32_t, uint32_t> kShapes[] = {{1, 1},   {7, 1},   {1, 9},    {8, 8},     {9, 7},
                                                 {16, 24}, {17, 65}, {64, 64},  {65, 129},  {130, 67},
                                                 {47, 33}, {48, 40}, {33, 256}, {300, 272}, {16, 528},
                                                 {49, 2050}};

// Random pixels with the edge values mixed in: 0, 65,535, 65,536 and the top of 32 bits.
template <class S>
std::vector<S> Source(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<S> v(n);
  const uint32_t edges[] = {0u, 0xFFFFu, 0x10000u, 0xFFFFFFFFu, 0xFFFEu, 1u};
  for (size_t i = 0; i < n; ++i) {
    const uint32_t x = rng() % 3 == 0 ? edges[rng() % 6] : static_cast<uint32_t>(rng());
    v[i] = static_cast<S>(sizeof(S) == 2 ? (x & 0xFFFFu) : x);
  }
  return v;
}

template <class D, class S>
D Expected(S value) {
  if constexpr (sizeof(D) < sizeof(S)) return static_cast<D>(value > 0xFFFFu ? 0xFFFFu : value);
  else return static_cast<D>(value);
}

template <class D, class S>
std::vector<D> FlipReference(const std::vector<S> &src, uint32_t w, uint32_t h, bool hf, bool vf) {
  std::vector<D> out(src.size());
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c)
      out[size_t{vf ? h - 1 - r : r} * w + (hf ? w - 1 - c : c)] = Expected<D>(src[size_t{r} * w + c]);
  return out;
}

// A turn with its flips: column c, row r to row (reversed ? w - 1 - c : c), column (forward ? r : h - 1 - r).
template <class D, class S>
std::vector<D> TurnReference(const std::vector<S> &src, uint32_t w, uint32_t h, bool reversed, bool forward) {
  std::vector<D> out(src.size());
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c)
      out[size_t{reversed ? w - 1 - c : c} * h + (forward ? r : h - 1 - r)] = Expected<D>(src[size_t{r} * w + c]);
  return out;
}

template <class D, class S>
struct Kernels {
  void (*copy)(D *, const S *, uint64_t);
  void (*flip)(D *, const S *, uint32_t, uint32_t, bool, bool);
  void (*turn)(D *, const S *, uint32_t, uint32_t, bool, bool);
};

template <class D, class S>
void CompareAll(Kernels<D, S> (*pick)(const TImageCopyKernels &)) {
  uint32_t seed = 1;
  for (const TImageCopyKernels *build : Builds()) {
    const Kernels<D, S> k = pick(*build);
    for (const auto &[w, h] : kShapes) {
      SCOPED_TRACE(testing::Message() << (build == &BaselineImageCopyKernels() ? "baseline" : "avx2") << " " << w
                                      << " x " << h);
      const std::vector<S> src = Source<S>(size_t{w} * h, seed++);
      // Written one pixel short of the end, so that a loop overrunning its row or image shows.
      std::vector<D> dst(src.size() + 1, D(0x5A5A));
      k.copy(dst.data(), src.data(), src.size());
      EXPECT_EQ(std::vector<D>(dst.begin(), dst.end() - 1), FlipReference<D>(src, w, h, false, false));
      EXPECT_EQ(dst.back(), D(0x5A5A));
      for (int flags = 0; flags < 4; ++flags) {
        const bool hf = flags & 1, vf = flags & 2;
        std::fill(dst.begin(), dst.end(), D(0x5A5A));
        k.flip(dst.data(), src.data(), w, h, hf, vf);
        EXPECT_EQ(std::vector<D>(dst.begin(), dst.end() - 1), FlipReference<D>(src, w, h, hf, vf))
            << "hflip " << hf << " vflip " << vf;
        EXPECT_EQ(dst.back(), D(0x5A5A));
      }
      for (int flags = 0; flags < 4; ++flags) {
        const bool reversed = flags & 1, forward = flags & 2;
        std::fill(dst.begin(), dst.end(), D(0x5A5A));
        k.turn(dst.data(), src.data(), w, h, reversed, forward);
        EXPECT_EQ(std::vector<D>(dst.begin(), dst.end() - 1), TurnReference<D>(src, w, h, reversed, forward))
            << "turn reversed " << reversed << " forward " << forward;
        EXPECT_EQ(dst.back(), D(0x5A5A));
      }
    }
  }
}

TEST(ImageCopyKernels, SixteenToSixteenMatchesThePixelDefinitions) {
  CompareAll<uint16_t, uint16_t>([](const TImageCopyKernels &k) {
    return Kernels<uint16_t, uint16_t>{k.copy16, k.flip16, k.turn16};
  });
}
TEST(ImageCopyKernels, ThirtyTwoToSixteenSaturatesAndMatchesThePixelDefinitions) {
  CompareAll<uint16_t, uint32_t>([](const TImageCopyKernels &k) {
    return Kernels<uint16_t, uint32_t>{k.copy16From32, k.flip16From32, k.turn16From32};
  });
}
TEST(ImageCopyKernels, ThirtyTwoToThirtyTwoMatchesThePixelDefinitions) {
  CompareAll<uint32_t, uint32_t>([](const TImageCopyKernels &k) {
    return Kernels<uint32_t, uint32_t>{k.copy32, k.flip32, k.turn32};
  });
}
TEST(ImageCopyKernels, SixteenToThirtyTwoMatchesThePixelDefinitions) {
  CompareAll<uint32_t, uint16_t>([](const TImageCopyKernels &k) {
    return Kernels<uint32_t, uint16_t>{k.copy32From16, k.flip32From16, k.turn32From16};
  });
}

}  // namespace
}  // namespace qpcam
