// The copy-out's pixel loops for the baseline instruction set.
#pragma GCC optimize("O3")
// The eight-lane 32-bit vectors are two registers here; they never cross a call of another unit
// (everything of the loops has internal linkage), so their calling convention does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <cstddef>
#include <cstdint>

#include "controller/image_copy_kernels.h"
#include "controller/image_copy_kernels_impl.h"

namespace qpcam {

const TImageCopyKernels &BaselineImageCopyKernels() {
  static const TImageCopyKernels k = copykernels::Make();
  return k;
}

}  // namespace qpcam
