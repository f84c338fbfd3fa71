// Pixel values stored into a narrower type: truncated toward zero and held at the type's bounds,
// never wrapped (a bright pixel must never read back dim); NaN gives 0.
#pragma once

#include <cstdint>

namespace qpcam {

template <class T>
constexpr T SaturateTo(double value, double low, double high) {
  if (value != value) return T(0);
  if (value <= low) return static_cast<T>(low);
  if (value >= high) return static_cast<T>(high);
  return static_cast<T>(value);
}

constexpr uint16_t SaturateToU16(double v) { return SaturateTo<uint16_t>(v, 0.0, 65535.0); }
constexpr int16_t SaturateToI16(double v) { return SaturateTo<int16_t>(v, -32768.0, 32767.0); }
constexpr uint32_t SaturateToU32(double v) { return SaturateTo<uint32_t>(v, 0.0, 4294967295.0); }
constexpr int32_t SaturateToI32(double v) { return SaturateTo<int32_t>(v, -2147483648.0, 2147483647.0); }
constexpr uint16_t SaturateToU16(int64_t v) { return v <= 0 ? 0 : v >= 65535 ? 65535 : static_cast<uint16_t>(v); }

}  // namespace qpcam
