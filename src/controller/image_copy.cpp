#include "controller/image_copy.h"

#include "controller/image_copy_kernels.h"

namespace qpcam {

namespace {

template <class D, class S>
int Flip(void (*kernel)(D *, const S *, uint32_t, uint32_t, bool, bool), D *dst, const S *src, uint32_t w,
         uint32_t h, uint32_t hflip, uint32_t vflip) {
  if (!dst || !src) return 1;
  kernel(dst, src, w, h, hflip == 1, vflip == 1);
  return 0;
}

template <class D, class S>
int Rotate(void (*kernel)(D *, const S *, uint32_t, uint32_t, uint32_t), void (*copy)(D *, const S *, uint64_t),
           D *dst, const S *src, uint32_t w, uint32_t h, uint32_t option) {
  if (!dst || !src) return 1;
  if (option == 1 || option == 2) kernel(dst, src, w, h, option);
  else copy(dst, src, uint64_t{w} * h);
  return 0;
}

const TImageCopyKernels &K() { return ImageCopyKernels(); }

}  // namespace

int FlipImage16(uint16_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t hflip, uint32_t vflip) {
  return Flip(K().flip16, dst, src, w, h, hflip, vflip);
}
int FlipImage16FromRaw16(uint16_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t hflip, uint32_t vflip) {
  return Flip(K().flip16From32, dst, src, w, h, hflip, vflip);
}
int FlipImage32(uint32_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t hflip, uint32_t vflip) {
  return Flip(K().flip32, dst, src, w, h, hflip, vflip);
}
int FlipImage32FromRaw16(uint32_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t hflip, uint32_t vflip) {
  return Flip(K().flip32From16, dst, src, w, h, hflip, vflip);
}

int RotateImage16(uint16_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t option) {
  return Rotate(K().turn16, K().copy16, dst, src, w, h, option);
}
int RotateImage16FromRaw16(uint16_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t option) {
  return Rotate(K().turn16From32, K().copy16From32, dst, src, w, h, option);
}
int RotateImage32(uint32_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t option) {
  return Rotate(K().turn32, K().copy32, dst, src, w, h, option);
}
int RotateImage32FromRaw16(uint32_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t option) {
  return Rotate(K().turn32From16, K().copy32From16, dst, src, w, h, option);
}

void CopyPixels(uint16_t *dst, const uint32_t *src, uint64_t count) { K().copy16From32(dst, src, count); }
void CopyPixels(uint32_t *dst, const uint16_t *src, uint64_t count) { K().copy32From16(dst, src, count); }
void CopyPixels(uint16_t *dst, const uint16_t *src, uint64_t count) { K().copy16(dst, src, count); }
void CopyPixels(uint32_t *dst, const uint32_t *src, uint64_t count) { K().copy32(dst, src, count); }

}  // namespace qpcam
