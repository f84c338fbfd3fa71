// Colour planes from the CYMG mosaic of a colour sensor, and their white balance. The mosaic
// repeats every 2 columns and 4 rows: input pixel (x, y) has phase px = (x + x phase) mod 2 and
// py = (y + y phase) mod 4. Kernel 0 works on 2 x 2 blocks, kernel 1 on 3 x 3 neighbourhoods; every
// result is computed in 32 bits and stored saturated at 0 and 65,535.
//
// Threads: the demosaic settings are one value for the process, read and written whole under
// their own lock; the kernels and the white balance keep no state of their own.
#pragma once

#include <cstdint>

namespace qpcam {

struct TDemosaicSettings {
  int32_t XPhase = 1;        // 0 or 1
  int32_t YPhase = 0;        // 0 to 3
  int32_t Background = 512;  // subtracted once from red and blue, twice from green
};
TDemosaicSettings CurrentDemosaicSettings();
void SetDemosaicSettings(const TDemosaicSettings &settings);

// width, height at least 2 (kernel 0) or 3 (kernel 1 computes only the inner pixels; smaller frames
// give planes of zeros); planes of width x height values.
void DemosaicCYMG2x2(const uint16_t *input, uint16_t *red, uint16_t *green, uint16_t *blue, uint32_t width,
                     uint32_t height, const TDemosaicSettings &settings);
void DemosaicCYMG3x3(const uint16_t *input, uint16_t *red, uint16_t *green, uint16_t *blue, uint32_t width,
                     uint32_t height, const TDemosaicSettings &settings);

// A white balance over planes of width x height values; the region is inclusive and checked by the
// caller (0 <= left <= right < width, 0 <= bottom <= top < height).
struct TWhiteBalance {
  uint32_t Width = 0, Height = 0;
  uint32_t Algorithm = 0;  // 0: SG / S, 1: 2 SG / (3 S)
  uint32_t Left = 0, Right = 0, Top = 0, Bottom = 0;
  uint32_t Operation = 0;  // 0 apply the given gains, 1 compute only, 2 and 3 compute and apply
};
// 20002, or 20097 when the region's red or blue sum is 0 (both gains 1, the planes untouched).
uint32_t ApplyWhiteBalance(uint16_t *red, const uint16_t *green, uint16_t *blue, float &redGain, float &blueGain,
                           const TWhiteBalance &balance);

// A value as a 16-bit plane stores it.
inline uint16_t Saturate16(int32_t v) { return v <= 0 ? 0 : v >= 65535 ? 65535 : static_cast<uint16_t>(v); }

}  // namespace qpcam
