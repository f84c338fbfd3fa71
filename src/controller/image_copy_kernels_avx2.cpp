// The copy-out's pixel loops for processors with AVX2, and the choice between the two builds.
#include <cstddef>
#include <cstdint>

#include "controller/image_copy_kernels.h"

#pragma GCC push_options
#pragma GCC optimize("O3")
#pragma GCC target("avx2")
#include "controller/image_copy_kernels_impl.h"
#pragma GCC pop_options

namespace qpcam {

const TImageCopyKernels *Avx2ImageCopyKernels() {
  if (!__builtin_cpu_supports("avx2")) return nullptr;
  static const TImageCopyKernels k = copykernels::Make();
  return &k;
}

const TImageCopyKernels &ImageCopyKernels() {
  static const TImageCopyKernels &k = Avx2ImageCopyKernels() ? *Avx2ImageCopyKernels() : BaselineImageCopyKernels();
  return k;
}

}  // namespace qpcam
