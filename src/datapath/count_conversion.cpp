/*
 * Converts counts in place to electrons or photons for three pixel types. The public overloads
 * forward to one template per unit, which turns away unusable input and works out offset and
 * divisor; the Convert overload for the pixel type then calls the matching kernel from
 * PixelKernels().
 */
#include "datapath/count_conversion.h"

#include "datapath/pixel_kernels.h"

namespace {

// The kernels take the offset before the sensitivity, the reverse of the order here. Both are
// floats, so the compiler would not notice a swap.
void Convert(int32_t *p, float s, float offset, float divisor, uint32_t count) {
  PixelKernels().convertSigned(p, count, offset, s, divisor);
}
void Convert(uint32_t *p, float s, float offset, float divisor, uint32_t count) {
  PixelKernels().convert32(p, count, offset, s, divisor);
}
void Convert(uint16_t *p, float s, float offset, float divisor, uint32_t count) {
  PixelKernels().convert16(p, count, offset, s, divisor);
}

// B * A is an unsigned 32-bit product.
float Offset(uint32_t baseline, uint32_t accumulations) { return static_cast<float>(baseline * accumulations); }

template <class T>
void Electrons(T *pixels, float sensitivity, uint32_t baseline, int32_t gain, uint32_t count, uint32_t accumulations) {
  if (gain <= 0 || !pixels) return;
  // Baseline 100 with 10 accumulations gives an offset of 1000; a count of 1500 at sensitivity 2
  // and gain 4 becomes 500 * 2 / 4 = 250.
  Convert(pixels, sensitivity, Offset(baseline, accumulations), static_cast<float>(gain), count);
}

template <class T>
void Photons(T *pixels, float sensitivity, uint32_t baseline, int32_t gain, float qe, uint32_t count,
             uint32_t accumulations) {
  // Written as !(qe > 0) so that NaN is turned away too; the pixels then stay as counts.
  if (gain <= 0 || !(qe > 0.0f) || !pixels) return;
  // Only the divisor differs from Electrons: gain 4 with qe 0.5 divides by 2.
  Convert(pixels, sensitivity, Offset(baseline, accumulations), static_cast<float>(gain) * qe, count);
}

}  // namespace

void CountsToElectrons(int32_t *pixels, float sensitivity, uint32_t baseline, int32_t gain, uint32_t count,
                       uint32_t accumulations) {
  Electrons(pixels, sensitivity, baseline, gain, count, accumulations);
}
void CountsToElectrons(uint32_t *pixels, float sensitivity, uint32_t baseline, int32_t gain, uint32_t count,
                       uint32_t accumulations) {
  Electrons(pixels, sensitivity, baseline, gain, count, accumulations);
}
void CountsToElectrons(uint16_t *pixels, float sensitivity, uint32_t baseline, int32_t gain, uint32_t count,
                       uint32_t accumulations) {
  Electrons(pixels, sensitivity, baseline, gain, count, accumulations);
}

void CountsToPhotons(int32_t *pixels, float sensitivity, uint32_t baseline, int32_t gain, float qe, uint32_t count,
                     uint32_t accumulations) {
  Photons(pixels, sensitivity, baseline, gain, qe, count, accumulations);
}
void CountsToPhotons(uint32_t *pixels, float sensitivity, uint32_t baseline, int32_t gain, float qe, uint32_t count,
                     uint32_t accumulations) {
  Photons(pixels, sensitivity, baseline, gain, qe, count, accumulations);
}
void CountsToPhotons(uint16_t *pixels, float sensitivity, uint32_t baseline, int32_t gain, float qe, uint32_t count,
                     uint32_t accumulations) {
  Photons(pixels, sensitivity, baseline, gain, qe, count, accumulations);
}
