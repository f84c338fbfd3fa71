/*
 * Converts runs of pixels by passing a small per-value function to one shared loop, Run. The type
 * that function returns sets the size of each output element, so the casts inside the lambdas
 * decide the file's sample width. Limits are tested before the narrowing cast, because a float
 * outside the target's range has no defined conversion to an integer.
 */
#include "imagefiles/pixel_convert_loops.h"

#include <cstring>

namespace qpcam {

namespace {

// Each value stored through memcpy: the destination is a file's bytes at any offset.
template <class In, class Convert>
void Run(const In *__restrict in, size_t count, unsigned char *__restrict out, Convert convert) {
  using Out = decltype(convert(In{}));
  for (size_t i = 0; i < count; ++i) {
    const Out v = convert(in[i]);
    std::memcpy(out + i * sizeof(Out), &v, sizeof(Out));
  }
}

}  // namespace

void ConvertRunToFloat(const uint16_t *in, size_t count, void *out) {
  Run(in, count, static_cast<unsigned char *>(out), [](uint16_t v) { return static_cast<float>(v); });
}

// Values above 2^24 may round: 16777217 becomes 16777216.
void ConvertRunToFloat(const uint32_t *in, size_t count, void *out) {
  Run(in, count, static_cast<unsigned char *>(out), [](uint32_t v) { return static_cast<float>(v); });
}

void ConvertRunToFloat(const int32_t *in, size_t count, void *out) {
  Run(in, count, static_cast<unsigned char *>(out), [](int32_t v) { return static_cast<float>(v); });
}

void SaturateRunToU16(const uint32_t *in, size_t count, void *out) {
  // 70000 is stored as 65535; a bare cast would wrap it to 4464.
  Run(in, count, static_cast<unsigned char *>(out),
      [](uint32_t v) { return static_cast<uint16_t>(v > 65535u ? 65535u : v); });
}

void SaturateRunToU16(const int32_t *in, size_t count, void *out) {
  Run(in, count, static_cast<unsigned char *>(out),
      [](int32_t v) { return static_cast<uint16_t>(v <= 0 ? 0 : v >= 65535 ? 65535 : v); });
}

void SaturateRunToU16(const float *in, size_t count, void *out) {
  Run(in, count, static_cast<unsigned char *>(out), [](float v) {
    // The negated comparison also catches NaN and sends it to 0. Fractions are cut off, so 1.9
    // gives 1.
    return static_cast<uint16_t>(!(v > 0.0f) ? 0 : v >= 65535.0f ? 65535 : static_cast<int32_t>(v));
  });
}

void SaturateRunToI16(const int32_t *in, size_t count, void *out) {
  // -40000 is held at -32768, where a bare cast would wrap to 25536.
  Run(in, count, static_cast<unsigned char *>(out),
      [](int32_t v) { return static_cast<int16_t>(v <= -32768 ? -32768 : v >= 32767 ? 32767 : v); });
}

// A float of a 32-bit count lies in [-2^31, 2^31]: only 2^31 itself is outside the signed range.
void FloatRunToU32(const int32_t *in, size_t count, void *out) {
  Run(in, count, static_cast<unsigned char *>(out), [](int32_t v) {
    const float f = static_cast<float>(v);
    // INT32_MAX rounds up to 2^31 as a float, which does not fit int32_t; going through int64_t
    // stores 2147483648.
    return static_cast<uint32_t>(f <= 0.0f ? 0 : static_cast<int64_t>(f));
  });
}

void FloatRunToI32(const int32_t *in, size_t count, void *out) {
  Run(in, count, static_cast<unsigned char *>(out), [](int32_t v) {
    const float f = static_cast<float>(v);
    // Here the same rounded value is held at INT32_MAX.
    return f >= 2147483648.0f ? INT32_MAX : static_cast<int32_t>(f);
  });
}

}  // namespace qpcam
