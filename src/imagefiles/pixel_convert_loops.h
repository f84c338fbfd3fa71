// Whole runs of pixels converted for the files that store them in another type, at memory speed:
// the loops are plain enough for the compiler to vectorise (the file is built with -O3). Results
// are those of the scalar conversions bit for bit. out may have any alignment and must not overlap
// in. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qpcam {

// IEEE single-precision values, each as static_cast<float> rounds it.
void ConvertRunToFloat(const uint16_t *in, size_t count, void *out);
void ConvertRunToFloat(const uint32_t *in, size_t count, void *out);
void ConvertRunToFloat(const int32_t *in, size_t count, void *out);

// 16-bit samples held at 0 and 65,535, as SaturateToU16 holds them.
void SaturateRunToU16(const uint32_t *in, size_t count, void *out);
void SaturateRunToU16(const int32_t *in, size_t count, void *out);
// Floats truncated to 16-bit samples held at 0 and 65,535 (NaN 0), as SaturateToU16 holds them.
void SaturateRunToU16(const float *in, size_t count, void *out);
// Signed 16-bit samples held at -32,768 and 32,767, as SaturateToI16 holds them.
void SaturateRunToI16(const int32_t *in, size_t count, void *out);

// The float each value becomes, held at the 32-bit type's bounds and truncated: what
// SaturateToU32 and SaturateToI32 make of it (above 2^24 the float has already rounded).
void FloatRunToU32(const int32_t *in, size_t count, void *out);
void FloatRunToI32(const int32_t *in, size_t count, void *out);

}  // namespace qpcam
