// The image copy routines of the copy-out: a flip or a quarter turn of a w x h image (w pixels per
// row, h rows, stored row by row) between 16- and 32-bit pixels. A 32-bit pixel stored into 16
// bits saturates at 65,535; a 16-bit pixel is widened as it is. Each returns 1 without writing
// when the source or the destination is null, else 0. Source and destination must not overlap.
//
// Flip: a flag counts only when it is 1. hflip reverses each row, vflip the order of the rows,
// both the whole image.
// Quarter turn: the destination has w rows of h pixels. Option 1: dst[(w-1-c) * h + r] =
// src[r * w + c]; option 2: dst[c * h + (h-1-r)] = src[r * w + c]; any other option copies.
#pragma once

#include <cstdint>

namespace qpcam {

int FlipImage16(uint16_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t hflip, uint32_t vflip);
int FlipImage16FromRaw16(uint16_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t hflip, uint32_t vflip);
int FlipImage32(uint32_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t hflip, uint32_t vflip);
int FlipImage32FromRaw16(uint32_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t hflip, uint32_t vflip);

int RotateImage16(uint16_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t option);
int RotateImage16FromRaw16(uint16_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t option);
int RotateImage32(uint32_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t option);
int RotateImage32FromRaw16(uint32_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t option);

// A quarter turn (option 1 or 2; any other copies) and then the flips of the turned image (w rows
// of h pixels), in one pass: what the turn followed by FlipImage*(h, w, hflip, vflip) gives.
int TurnAndFlipImage16(uint16_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t option, uint32_t hflip,
                       uint32_t vflip);
int TurnAndFlipImage16FromRaw16(uint16_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t option,
                                uint32_t hflip, uint32_t vflip);
int TurnAndFlipImage32(uint32_t *dst, const uint32_t *src, uint32_t w, uint32_t h, uint32_t option, uint32_t hflip,
                       uint32_t vflip);
int TurnAndFlipImage32FromRaw16(uint32_t *dst, const uint16_t *src, uint32_t w, uint32_t h, uint32_t option,
                                uint32_t hflip, uint32_t vflip);

// count pixels, converted as above.
void CopyPixels(uint16_t *dst, const uint32_t *src, uint64_t count);
void CopyPixels(uint32_t *dst, const uint16_t *src, uint64_t count);
void CopyPixels(uint16_t *dst, const uint16_t *src, uint64_t count);
void CopyPixels(uint32_t *dst, const uint32_t *src, uint64_t count);

}  // namespace qpcam
