// The pixel loops for the baseline instruction set.
// Floating-point steps never trap here (no exception flags are read), so conditions over them
// may be computed as selects; no value changes.
#pragma GCC optimize("O3", "no-trapping-math")
// The eight-lane vectors of the kernels only pass between inlined functions of this file.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <cstdint>

#include "datapath/pixel_kernels.h"
#include "datapath/pixel_kernels_impl.h"

const TPixelKernels &BaselinePixelKernels() {
  static const TPixelKernels k = kernels::Make();
  return k;
}
