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

void ConvertRunToFloat(const uint32_t *in, size_t count, void *out) {
  Run(in, count, static_cast<unsigned char *>(out), [](uint32_t v) { return static_cast<float>(v); });
}

void SaturateRunToU16(const uint32_t *in, size_t count, void *out) {
  Run(in, count, static_cast<unsigned char *>(out),
      [](uint32_t v) { return static_cast<uint16_t>(v > 65535u ? 65535u : v); });
}

void SaturateRunToU16(const int32_t *in, size_t count, void *out) {
  Run(in, count, static_cast<unsigned char *>(out),
      [](int32_t v) { return static_cast<uint16_t>(v <= 0 ? 0 : v >= 65535 ? 65535 : v); });
}

}  // namespace qpcam
