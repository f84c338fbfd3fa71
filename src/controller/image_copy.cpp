/*
 * Flips, turns and copies images between 16-bit and 32-bit pixel buffers by choosing a kernel from
 * a shared table. The public functions differ only in pixel widths and in which options they
 * expose; two templates do the null check and translate the options into kernel flags. The flip
 * and turn functions return 0 when the kernel ran and 1 for a null buffer.
 */
#include "controller/image_copy.h"

#include "controller/image_copy_kernels.h"

namespace qpcam {

namespace {

// The pixel types are deduced from the kernel as well as from the buffers, so pairing a kernel
// with buffers of another width does not compile.
template <class D, class S>
int Flip(void (*kernel)(D *, const S *, uint32_t, uint32_t, bool, bool), D *dst, const S *src, uint32_t w,
         uint32_t h, uint32_t hflip, uint32_t vflip) {
  if (!dst || !src) return 1;
  // Only the value 1 requests a flip; any other number, such as 2, counts as no flip.
  kernel(dst, src, w, h, hflip == 1, vflip == 1);
  return 0;
}

// A turn with the flips of the turned image; without a turn, the flips alone.
template <class D, class S>
int TurnAndFlip(void (*kernel)(D *, const S *, uint32_t, uint32_t, bool, bool),
                void (*flip)(D *, const S *, uint32_t, uint32_t, bool, bool), D *dst, const S *src, uint32_t w,
                uint32_t h, uint32_t option, uint32_t hflip, uint32_t vflip) {
  if (!dst || !src) return 1;
  // The vertical flip feeds the first flag and the horizontal flip the second, the reverse of the
  // flip kernels' order. Option 1 starts with both flags true and option 2 with both false, and
  // each requested flip inverts its own flag. For example, option 1 with only hflip set passes
  // true, false.
  if (option == 1 || option == 2) kernel(dst, src, w, h, (option == 1) != (vflip == 1), (option == 1) != (hflip == 1));
  else flip(dst, src, w, h, hflip == 1, vflip == 1);
  return 0;
}

// Kernel names give the destination width first, so flip16From32 reads 32-bit pixels and writes
// 16-bit ones.
const TImageCopyKernels &K() { return ImageCopyKernels(); }

}  // namespace

int FlipImage16(uint16_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t hflip, uint32_t vflip) {
  return Flip(K().flip16, dst, src, w, h, hflip, vflip);
}
// The source holds 32-bit pixels here, in spite of the Raw16 in the name; the 32-bit counterpart
// below does read 16-bit pixels.
int FlipImage16FromRaw16(uint16_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t hflip, uint32_t vflip) {
  return Flip(K().flip16From32, dst, src, w, h, hflip, vflip);
}
int FlipImage32(uint32_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t hflip, uint32_t vflip) {
  return Flip(K().flip32, dst, src, w, h, hflip, vflip);
}
int FlipImage32FromRaw16(uint32_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t hflip, uint32_t vflip) {
  return Flip(K().flip32From16, dst, src, w, h, hflip, vflip);
}

// A turn without flips. An option other than 1 or 2 is no error: it reaches the flip kernel with
// both flags false and still returns 0.
int RotateImage16(uint16_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t option) {
  return TurnAndFlip(K().turn16, K().flip16, dst, src, w, h, option, 0, 0);
}
int RotateImage16FromRaw16(uint16_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t option) {
  return TurnAndFlip(K().turn16From32, K().flip16From32, dst, src, w, h, option, 0, 0);
}
int RotateImage32(uint32_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t option) {
  return TurnAndFlip(K().turn32, K().flip32, dst, src, w, h, option, 0, 0);
}
int RotateImage32FromRaw16(uint32_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t option) {
  return TurnAndFlip(K().turn32From16, K().flip32From16, dst, src, w, h, option, 0, 0);
}

// The width and height are those of the source, while the flips apply to the image after its turn.
// Both kernels passed on must have the same pixel widths, because the option decides between them
// at run time.
int TurnAndFlipImage16(uint16_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t option, uint32_t hflip,
                       uint32_t vflip) {
  return TurnAndFlip(K().turn16, K().flip16, dst, src, w, h, option, hflip, vflip);
}
int TurnAndFlipImage16FromRaw16(uint16_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t option,
                                uint32_t hflip, uint32_t vflip) {
  return TurnAndFlip(K().turn16From32, K().flip16From32, dst, src, w, h, option, hflip, vflip);
}
int TurnAndFlipImage32(uint32_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t option, uint32_t hflip,
                       uint32_t vflip) {
  return TurnAndFlip(K().turn32, K().flip32, dst, src, w, h, option, hflip, vflip);
}
int TurnAndFlipImage32FromRaw16(uint32_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t option,
                                uint32_t hflip, uint32_t vflip) {
  return TurnAndFlip(K().turn32From16, K().flip32From16, dst, src, w, h, option, hflip, vflip);
}

// The overload follows from the pointer types, and count is in pixels, not bytes. These return no
// status and hand the pointers on without the null test used above, so the caller must supply
// buffers that hold count pixels.
void CopyPixels(uint16_t *dst, const uint32_t *src, uint64_t count) { K().copy16From32(dst, src, count); }
void CopyPixels(uint32_t *dst, const uint16_t *src, uint64_t count) { K().copy32From16(dst, src, count); }
void CopyPixels(uint16_t *dst, const uint16_t *src, uint64_t count) { K().copy16(dst, src, count); }
void CopyPixels(uint32_t *dst, const uint32_t *src, uint64_t count) { K().copy32(dst, src, count); }

}  // namespace qpcam
