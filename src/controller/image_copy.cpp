#include "controller/image_copy.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace qpcam {

namespace {

// A bright pixel must never read back dim: 32-bit values above the 16-bit range saturate.
template <class D, class S>
inline D Pixel(S value) {
  if constexpr (sizeof(D) < sizeof(S)) {
    return D(std::min<S>(value, S(0xFFFF)));
  } else {
    return D(value);
  }
}

template <class D, class S>
void Copy(D *__restrict dst, const S *__restrict src, size_t count) {
  if constexpr (std::is_same_v<D, S>) {
    if (count) std::memcpy(dst, src, count * sizeof(D));
  } else {
    for (size_t i = 0; i < count; ++i) dst[i] = Pixel<D>(src[i]);
  }
}

template <class D, class S>
int Flip(D *dst, const S *src, uint32_t w, uint32_t h, uint32_t hflip, uint32_t vflip) {
  if (!dst || !src) return 1;
  const bool hf = hflip == 1, vf = vflip == 1;
  const size_t width = w, rows = h, total = width * rows;
  if (!hf && !vf) {
    Copy(dst, src, total);
    return 0;
  }
  if (hf && vf) {
    for (size_t i = 0; i < total; ++i) dst[total - 1 - i] = Pixel<D>(src[i]);
    return 0;
  }
  for (size_t r = 0; r < rows; ++r) {
    const S *in = src + r * width;
    if (vf) {
      Copy(dst + (rows - 1 - r) * width, in, width);
    } else {
      D *out = dst + r * width;
      for (size_t c = 0; c < width; ++c) out[width - 1 - c] = Pixel<D>(in[c]);
    }
  }
  return 0;
}

// One pass over 8 x 8 blocks: a block's eight source rows are read as eight short runs and its
// eight destination rows written as eight short runs, so every cache line read or written is used
// whole while it is in cache; the edges that do not fill a block go pixel by pixel.
constexpr size_t kBlock = 8;

template <class D, class S>
inline void TurnPixel(D *__restrict dst, const S *__restrict src, size_t width, size_t rows, size_t r, size_t c,
                      uint32_t option) {
  if (option == 1) dst[(width - 1 - c) * rows + r] = Pixel<D>(src[r * width + c]);
  else dst[c * rows + (rows - 1 - r)] = Pixel<D>(src[r * width + c]);
}

template <class D, class S>
int Rotate(D *__restrict dst, const S *__restrict src, uint32_t w, uint32_t h, uint32_t option) {
  if (!dst || !src) return 1;
  const size_t width = w, rows = h;
  if (option != 1 && option != 2) {
    Copy(dst, src, width * rows);
    return 0;
  }
  const size_t fullRows = rows - rows % kBlock, fullColumns = width - width % kBlock;
  D block[kBlock][kBlock];
  for (size_t r0 = 0; r0 < fullRows; r0 += kBlock) {
    for (size_t c0 = 0; c0 < fullColumns; c0 += kBlock) {
      for (size_t i = 0; i < kBlock; ++i) {
        const S *in = src + (r0 + i) * width + c0;
        for (size_t j = 0; j < kBlock; ++j) block[j][i] = Pixel<D>(in[j]);
      }
      for (size_t j = 0; j < kBlock; ++j) {
        const size_t c = c0 + j;
        if (option == 1) {
          D *out = dst + (width - 1 - c) * rows + r0;
          for (size_t i = 0; i < kBlock; ++i) out[i] = block[j][i];
        } else {
          D *out = dst + c * rows + (rows - 1 - r0);
          for (size_t i = 0; i < kBlock; ++i) *(out - i) = block[j][i];
        }
      }
    }
    for (size_t r = r0; r < r0 + kBlock; ++r)
      for (size_t c = fullColumns; c < width; ++c) TurnPixel(dst, src, width, rows, r, c, option);
  }
  for (size_t r = fullRows; r < rows; ++r)
    for (size_t c = 0; c < width; ++c) TurnPixel(dst, src, width, rows, r, c, option);
  return 0;
}

}  // namespace

int FlipImage16(uint16_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t hflip, uint32_t vflip) {
  return Flip(dst, src, w, h, hflip, vflip);
}
int FlipImage16FromRaw16(uint16_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t hflip, uint32_t vflip) {
  return Flip(dst, src, w, h, hflip, vflip);
}
int FlipImage32(uint32_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t hflip, uint32_t vflip) {
  return Flip(dst, src, w, h, hflip, vflip);
}
int FlipImage32FromRaw16(uint32_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t hflip, uint32_t vflip) {
  return Flip(dst, src, w, h, hflip, vflip);
}

int RotateImage16(uint16_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t option) {
  return Rotate(dst, src, w, h, option);
}
int RotateImage16FromRaw16(uint16_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t option) {
  return Rotate(dst, src, w, h, option);
}
int RotateImage32(uint32_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t option) {
  return Rotate(dst, src, w, h, option);
}
int RotateImage32FromRaw16(uint32_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t option) {
  return Rotate(dst, src, w, h, option);
}

void CopyPixels(uint16_t *dst, const uint32_t *src, uint64_t count) { Copy(dst, src, count); }
void CopyPixels(uint32_t *dst, const uint16_t *src, uint64_t count) { Copy(dst, src, count); }
void CopyPixels(uint16_t *dst, const uint16_t *src, uint64_t count) { Copy(dst, src, count); }
void CopyPixels(uint32_t *dst, const uint32_t *src, uint64_t count) { Copy(dst, src, count); }

}  // namespace qpcam
