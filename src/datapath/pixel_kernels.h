// The per-pixel loops of live processing and of the acquired-data filter, built twice: for the baseline instruction set and for
// AVX2, chosen once per process by what the processor has. Both builds give the same results bit
// for bit (integer and single-precision steps in the same order; no fused multiply-add).
// Pure functions; any thread.
#pragma once

#include <cstdint>

// The noise filter's replacement level as the row loops need it.
struct TRowLevel {
  int32_t mode;         // 1 to 4
  bool median;          // threshold below 2.0: the level is the median in every mode
  float threshold;
  uint32_t baseline;
  float estimate;
  uint32_t fixedLevel;  // mode 2: the level is the same for every pixel
};

struct TPixelKernels {
  // The inner pixels (columns 1 .. width - 2) of an inner row: each pixel's result as if its left
  // neighbour in the row were still unfiltered, from the rows above (already filtered), at and below
  // it, into out[c]. The caller fixes the few pixels whose left neighbour was replaced.
  void (*interiorRow16)(const uint16_t *up, const uint16_t *row, const uint16_t *down, uint16_t *out, int32_t width,
                        const TRowLevel &level);
  void (*interiorRow32)(const uint32_t *up, const uint32_t *row, const uint32_t *down, uint32_t *out, int32_t width,
                        const TRowLevel &level);
  // The inner pixels of an inner row filtered in place, in order, each seeing its left neighbour
  // as filtered (leftReplaced: column 0 was replaced): the row kernel's results, with the pixels
  // after a replaced one worked out again. scratch holds width values.
  void (*filterInterior16)(const uint16_t *up, uint16_t *row, const uint16_t *down, uint16_t *scratch, int32_t width,
                           bool leftReplaced, const TRowLevel &level);
  void (*filterInterior32)(const uint32_t *up, uint32_t *row, const uint32_t *down, uint32_t *scratch, int32_t width,
                           bool leftReplaced, const TRowLevel &level);

  // Counts to electrons or photons: q = (float(v) - offset) * sensitivity / divisor, stored
  // floor(q + 0.5) saturated to the pixel's range (16-bit 0 .. 65,535; 32-bit the signed range, the
  // unsigned pixels holding its bit pattern), NaN as 0.
  void (*convert16)(uint16_t *pixels, uint32_t count, float offset, float sensitivity, float divisor);
  void (*convert32)(uint32_t *pixels, uint32_t count, float offset, float sensitivity, float divisor);
  void (*convertSigned)(int32_t *pixels, uint32_t count, float offset, float sensitivity, float divisor);

  // Running average step for every pixel: d = v - average (signed 32-bit), average += d / factor
  // (truncating), v = average. factor 1 to 1024.
  void (*average16)(uint16_t *values, uint16_t *average, uint32_t count, int32_t factor);
  void (*average32)(uint32_t *values, uint32_t *average, uint32_t count, int32_t factor);
  void (*averageSigned)(int32_t *values, int32_t *average, uint32_t count, int32_t factor);

  // The acquired-data filter's image pass. ratioRow: above[c] (c = 1 .. width - 2) = the ratio
  // test (1 or 0) of row[c] against m, the median of the 3 x 3 values about it in the rows up, row and
  // down: float(m) == 0 ? row[c] != 0 : |float(row[c]) / float(m)| > sensitivity.
  void (*ratioRow)(const int32_t *up, const int32_t *row, const int32_t *down, int32_t width, float sensitivity,
                   uint8_t *above);
  // The windows whose half-deviation width may lie below accept. peak[j] (j < count) is 1 when,
  // over the window v = values + j .. j + 2 range (range 1 or more), the centre's value exceeds
  // floor, the largest |deviation| from the chord through the window's ends lies at the centre
  // and at no earlier position, and float(n - 1) < accept, n the number of positions whose
  // |deviation| exceeds half the centre's (the width is at least n - 1); else 0. The deviation at
  // k is (float(v[k]) - float(v[0])) - float(k) * slope, with slope = (float(v[2 range]) -
  // float(v[0])) / float(2 range), in single precision.
  void (*narrowPeaks)(const int32_t *values, int32_t count, int32_t range, int32_t floor, float accept,
                      uint8_t *peak);
  // out[x] = in[x] - level (x < count) saturated to the signed 32-bit range.
  void (*subtractLevel)(const int32_t *in, int32_t *out, int32_t count, int32_t level);

  // values[p] /= divisor (1 to 1024), truncating; the signed form toward zero.
  void (*divide16)(uint16_t *values, uint32_t count, uint32_t divisor);
  void (*divide32)(uint32_t *values, uint32_t count, uint32_t divisor);
  void (*divideSigned)(const int32_t *in, int32_t *out, uint32_t count, int32_t divisor);
};

// The kernels of this processor.
const TPixelKernels &PixelKernels();
// Both builds, for the tests that compare them (the AVX2 one is null without AVX2).
const TPixelKernels &BaselinePixelKernels();
const TPixelKernels *Avx2PixelKernels();

// The largest factor or divisor the table's averaging loops take; larger ones divide pixel by pixel.
constexpr int32_t kMaxVectorDivisor = 1024;
