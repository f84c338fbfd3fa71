// The pixel loops for processors with AVX2 (eight 32-bit lanes, variable shifts), and the choice
// between the two builds.
#include <cstdint>

#include "datapath/pixel_kernels.h"

#pragma GCC push_options
// Floating-point steps never trap here (no exception flags are read), so conditions over them
// may be computed as selects; no value changes.
#pragma GCC optimize("O3", "no-trapping-math")
#pragma GCC target("avx2")
#include "datapath/pixel_kernels_impl.h"
#pragma GCC pop_options

const TPixelKernels *Avx2PixelKernels() {
  if (!__builtin_cpu_supports("avx2")) return nullptr;
  static const TPixelKernels k = kernels::Make();
  return &k;
}

const TPixelKernels &PixelKernels() {
  static const TPixelKernels &k = Avx2PixelKernels() ? *Avx2PixelKernels() : BaselinePixelKernels();
  return k;
}
