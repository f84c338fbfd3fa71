#include "datapath/count_conversion.h"

// Runs over every converted frame of a live acquisition: let the compiler vectorise whatever the build.
#pragma GCC optimize("O3")

#include <limits>
#include <type_traits>

namespace {

template <class T>
struct Bounds {
  // The stored range: 16-bit pixels are unsigned, 32-bit pixels carry signed values.
  static constexpr double kLow = std::is_same_v<T, uint16_t> ? 0.0 : -2147483648.0;
  static constexpr double kHigh = std::is_same_v<T, uint16_t> ? 65535.0 : 2147483647.0;
};

template <class T>
inline T Store(double d) {
  d = d == d ? d : 0.0;  // NaN stores 0
  d = d < Bounds<T>::kLow ? Bounds<T>::kLow : d;
  d = d > Bounds<T>::kHigh ? Bounds<T>::kHigh : d;
  // floor without a library call: the bounds keep the value inside 64 bits.
  int64_t i = static_cast<int64_t>(d);
  i -= static_cast<double>(i) > d ? 1 : 0;
  if constexpr (std::is_same_v<T, uint16_t>) {
    return static_cast<uint16_t>(i);
  } else {
    return static_cast<T>(static_cast<int32_t>(i));
  }
}

template <class T>
void Convert(T *pixels, float sensitivity, uint32_t baseline, float divisor, uint32_t count, uint32_t accumulations) {
  if (!pixels) return;
  const float offset = static_cast<float>(baseline * accumulations);  // an unsigned 32-bit product
  for (uint32_t p = 0; p < count; ++p) {
    const float q = (static_cast<float>(pixels[p]) - offset) * sensitivity / divisor;
    pixels[p] = Store<T>(static_cast<double>(q) + 0.5);
  }
}

template <class T>
void Electrons(T *pixels, float sensitivity, uint32_t baseline, int32_t gain, uint32_t count, uint32_t accumulations) {
  if (gain <= 0) return;
  Convert(pixels, sensitivity, baseline, static_cast<float>(gain), count, accumulations);
}

template <class T>
void Photons(T *pixels, float sensitivity, uint32_t baseline, int32_t gain, float qe, uint32_t count,
             uint32_t accumulations) {
  if (gain <= 0 || !(qe > 0.0f)) return;
  Convert(pixels, sensitivity, baseline, static_cast<float>(gain) * qe, count, accumulations);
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
