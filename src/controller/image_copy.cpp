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
    return value > 0xFFFFu ? D(0xFFFF) : D(value);
  } else {
    return D(value);
  }
}

template <class D, class S>
void Copy(D *dst, const S *src, size_t count) {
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

// One pass in tiles, so that both the rows read and the rows written stay in cache.
constexpr size_t kTile = 32;

template <class D, class S>
int Rotate(D *dst, const S *src, uint32_t w, uint32_t h, uint32_t option) {
  if (!dst || !src) return 1;
  const size_t width = w, rows = h;
  if (option != 1 && option != 2) {
    Copy(dst, src, width * rows);
    return 0;
  }
  for (size_t r0 = 0; r0 < rows; r0 += kTile) {
    const size_t r1 = std::min(rows, r0 + kTile);
    for (size_t c0 = 0; c0 < width; c0 += kTile) {
      const size_t c1 = std::min(width, c0 + kTile);
      for (size_t c = c0; c < c1; ++c) {
        if (option == 1) {
          D *out = dst + (width - 1 - c) * rows;
          for (size_t r = r0; r < r1; ++r) out[r] = Pixel<D>(src[r * width + c]);
        } else {
          D *out = dst + c * rows + (rows - 1);
          for (size_t r = r0; r < r1; ++r) *(out - r) = Pixel<D>(src[r * width + c]);
        }
      }
    }
  }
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
