// The copy-out's pixel loops for processors with AVX2, and the choice between the two builds.
// The loops into 16-bit pixels are written with the instructions themselves: sixteen pixels a
// register, 32-bit pixels saturated and packed in one step, and quarter turns as 16 x 16 tiles
// transposed in registers, each tile's 32-bit source rows read as whole cache lines.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "controller/image_copy_kernels.h"

#pragma GCC push_options
#pragma GCC optimize("O3")
#pragma GCC target("avx2")
#include "controller/image_copy_kernels_impl.h"

namespace {
namespace avx2 {

// Sixteen pixels as 16-bit values: 32-bit ones saturated at 65,535.
inline __m256i Sixteen(const uint16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
inline __m256i Sixteen(const uint32_t *p) {
  const __m256i top = _mm256_set1_epi32(0xFFFF);
  const __m256i a = _mm256_min_epu32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), top);
  const __m256i b = _mm256_min_epu32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 8)), top);
  // The pack works per 128-bit lane: its quarters come out as 0, 2, 1, 3.
  return _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
}
inline void Put(uint16_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

inline __m256i Reverse(__m256i v) {
  const __m256i order = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
                                         14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, order), 0x4E);
}

// Sixteen pixels in reverse order. From 32 bits the pack's quarters (0-3, 8-11, 4-7, 12-15 of
// the sixteen) are put in reverse order and each is reversed in place: one shuffle fewer than
// packing in order and then reversing.
inline __m256i ReversedSixteen(const uint16_t *p) { return Reverse(Sixteen(p)); }
inline __m256i ReversedSixteen(const uint32_t *p) {
  const __m256i top = _mm256_set1_epi32(0xFFFF);
  const __m256i a = _mm256_min_epu32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), top);
  const __m256i b = _mm256_min_epu32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 8)), top);
  const __m256i order = _mm256_setr_epi8(6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10, 11, 8, 9,  //
                                         6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10, 11, 8, 9);
  return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0x27), order);
}

template <class S>
void Copy(uint16_t *__restrict dst, const S *__restrict src, uint64_t count) {
  uint64_t i = 0;
  for (; i + 16 <= count; i += 16) Put(dst + i, Sixteen(src + i));
  for (; i < count; ++i) dst[i] = copykernels::Pixel<uint16_t>(src[i]);
}

// out[n - 1 - i] = in[i].
template <class S>
void Reversed(uint16_t *__restrict out, const S *__restrict in, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) Put(out + (n - 16 - i), ReversedSixteen(in + i));
  for (; i < n; ++i) out[n - 1 - i] = copykernels::Pixel<uint16_t>(in[i]);
}

template <class S>
void Flip(uint16_t *__restrict dst, const S *__restrict src, uint32_t w, uint32_t h, bool hf, bool vf) {
  const size_t width = w, rows = h;
  if (!hf && !vf) {
    Copy(dst, src, width * rows);
  } else if (hf && vf) {
    Reversed(dst, src, width * rows);
  } else if (vf) {
    for (size_t r = 0; r < rows; ++r) Copy(dst + (rows - 1 - r) * width, src + r * width, width);
  } else {
    for (size_t r = 0; r < rows; ++r) Reversed(dst + r * width, src + r * width, width);
  }
}

// Eight rows of two lanes of eight pixels each: lane by lane, register k comes out holding column
// k of the eight rows in its low lane and column k + 8 in its high lane.
inline void TransposeLanes(__m256i (&a)[8]) {
  __m256i t[8], u[8];
  for (int j = 0; j < 4; ++j) {
    t[2 * j] = _mm256_unpacklo_epi16(a[2 * j], a[2 * j + 1]);
    t[2 * j + 1] = _mm256_unpackhi_epi16(a[2 * j], a[2 * j + 1]);
  }
  for (int j = 0; j < 2; ++j) {
    u[4 * j + 0] = _mm256_unpacklo_epi32(t[4 * j + 0], t[4 * j + 2]);  // columns 0, 1
    u[4 * j + 1] = _mm256_unpackhi_epi32(t[4 * j + 0], t[4 * j + 2]);  // 2, 3
    u[4 * j + 2] = _mm256_unpacklo_epi32(t[4 * j + 1], t[4 * j + 3]);  // 4, 5
    u[4 * j + 3] = _mm256_unpackhi_epi32(t[4 * j + 1], t[4 * j + 3]);  // 6, 7
  }
  for (int k = 0; k < 4; ++k) {
    a[2 * k] = _mm256_unpacklo_epi64(u[k], u[k + 4]);
    a[2 * k + 1] = _mm256_unpackhi_epi64(u[k], u[k + 4]);
  }
}

// One 16 x 16 tile: source rows r0 .. r0 + 15 (in reverse order when !forward), columns c0 .. c0
// + 15, to the destination rows of those columns at column `at`.
template <class S>
inline void TurnTile(uint16_t *__restrict dst, const S *__restrict src, size_t width, size_t rows, size_t r0,
                     size_t c0, size_t at, bool reversed, bool forward) {
  __m256i top[8], bottom[8];
  for (size_t i = 0; i < 8; ++i) {
    top[i] = Sixteen(src + (forward ? r0 + i : r0 + 15 - i) * width + c0);
    bottom[i] = Sixteen(src + (forward ? r0 + 8 + i : r0 + 7 - i) * width + c0);
  }
  TransposeLanes(top);
  TransposeLanes(bottom);
  for (size_t k = 0; k < 8; ++k) {
    const size_t low = c0 + k, high = c0 + 8 + k;
    Put(dst + (reversed ? width - 1 - low : low) * rows + at, _mm256_permute2x128_si256(top[k], bottom[k], 0x20));
    Put(dst + (reversed ? width - 1 - high : high) * rows + at, _mm256_permute2x128_si256(top[k], bottom[k], 0x31));
  }
}

// Bands of rows, taken sixteen columns at a time down the band. Each destination row then gets a
// run of the band's height at once, and the pages of the band's source rows and of sixteen
// destination rows are all a tile step touches: a wide band visits each destination page (a row
// apart) fewer times. A 16-bit tile row is half a source cache line: the tile beside it is taken
// at once, while the band's lines are still in L2 (rows a page or more apart share a few sets of
// it, and a band's height of them does not stay there until the next column of tiles) - unless
// the destination's rows are a page or more apart too, when the sixteen more pages a step would
// write cost more than the second read of the source lines.
constexpr size_t kBand = 256;

template <class S>
void Turn(uint16_t *__restrict dst, const S *__restrict src, uint32_t w, uint32_t h, bool reversed, bool forward) {
  const size_t width = w, rows = h;
  const size_t fullRows = rows - rows % 16, fullColumns = width - width % 16;
  for (size_t band = 0; band < fullRows; band += kBand) {
    const size_t bandEnd = band + kBand < fullRows ? band + kBand : fullRows;
    // Each destination row is written upwards in either direction (the source rows are a page
    // apart whichever way they are taken).
    const size_t step = sizeof(S) == 2 && rows * sizeof(uint16_t) < 4096 ? 32 : 16;
    for (size_t c0 = 0; c0 < fullColumns; c0 += step) {
      for (size_t t = band; t < bandEnd; t += 16) {
        const size_t r0 = forward ? t : bandEnd - 16 - (t - band);
        TurnTile(dst, src, width, rows, r0, c0, forward ? r0 : rows - 16 - r0, reversed, forward);
        if (step == 32 && c0 + 16 < fullColumns)
          TurnTile(dst, src, width, rows, r0, c0 + 16, forward ? r0 : rows - 16 - r0, reversed, forward);
      }
    }
  }
  for (size_t r = 0; r < fullRows; ++r)
    for (size_t c = fullColumns; c < width; ++c) copykernels::TurnPixel(dst, src, width, rows, r, c, reversed, forward);
  for (size_t r = fullRows; r < rows; ++r)
    for (size_t c = 0; c < width; ++c) copykernels::TurnPixel(dst, src, width, rows, r, c, reversed, forward);
}

qpcam::TImageCopyKernels Make() {
  qpcam::TImageCopyKernels k = copykernels::Make();
  k.copy16From32 = Copy<uint32_t>;
  k.flip16 = Flip<uint16_t>;
  k.flip16From32 = Flip<uint32_t>;
  k.turn16 = Turn<uint16_t>;
  k.turn16From32 = Turn<uint32_t>;
  return k;
}

}  // namespace avx2
}  // namespace
#pragma GCC pop_options

namespace qpcam {

const TImageCopyKernels *Avx2ImageCopyKernels() {
  if (!__builtin_cpu_supports("avx2")) return nullptr;
  static const TImageCopyKernels k = avx2::Make();
  return &k;
}

const TImageCopyKernels &ImageCopyKernels() {
  static const TImageCopyKernels &k = Avx2ImageCopyKernels() ? *Avx2ImageCopyKernels() : BaselineImageCopyKernels();
  return k;
}

}  // namespace qpcam
