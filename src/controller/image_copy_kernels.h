// The copy-out's pixel loops (plain copies, flips and quarter turns between 16- and 32-bit
// pixels, as image_copy.h defines them), built twice: for the baseline instruction set and for
// AVX2, chosen once per process by what the processor has. Both builds give the same bits as the
// pixel-by-pixel definitions. Pure functions; any thread.
#pragma once

#include <cstdint>

namespace qpcam {

struct TImageCopyKernels {
  // dst and src not null, not overlapping.
  void (*copy16)(uint16_t *dst, const uint16_t *src, uint64_t count);
  void (*copy16From32)(uint16_t *dst, const uint32_t *src, uint64_t count);
  void (*copy32)(uint32_t *dst, const uint32_t *src, uint64_t count);
  void (*copy32From16)(uint32_t *dst, const uint16_t *src, uint64_t count);

  void (*flip16)(uint16_t *dst, const uint16_t *src, uint32_t w, uint32_t h, bool hflip, bool vflip);
  void (*flip16From32)(uint16_t *dst, const uint32_t *src, uint32_t w, uint32_t h, bool hflip, bool vflip);
  void (*flip32)(uint32_t *dst, const uint32_t *src, uint32_t w, uint32_t h, bool hflip, bool vflip);
  void (*flip32From16)(uint32_t *dst, const uint16_t *src, uint32_t w, uint32_t h, bool hflip, bool vflip);

  // A quarter turn, with or without flips of the turned image (w rows of h pixels): the pixel in
  // column c and row r goes to row (reversed ? w - 1 - c : c), column (forward ? r : h - 1 - r).
  // The turn of option 1 is reversed and forward, option 2 neither; a horizontal flip of the
  // turned image inverts forward, a vertical one reversed.
  void (*turn16)(uint16_t *dst, const uint16_t *src, uint32_t w, uint32_t h, bool reversed, bool forward);
  void (*turn16From32)(uint16_t *dst, const uint32_t *src, uint32_t w, uint32_t h, bool reversed, bool forward);
  void (*turn32)(uint32_t *dst, const uint32_t *src, uint32_t w, uint32_t h, bool reversed, bool forward);
  void (*turn32From16)(uint32_t *dst, const uint16_t *src, uint32_t w, uint32_t h, bool reversed, bool forward);
};

// The kernels of this processor.
const TImageCopyKernels &ImageCopyKernels();
// Both builds, for the tests that compare them (the AVX2 one is null without AVX2).
const TImageCopyKernels &BaselineImageCopyKernels();
const TImageCopyKernels *Avx2ImageCopyKernels();

}  // namespace qpcam
