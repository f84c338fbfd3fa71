/*
 * Processes image series from a caller's input buffer into a separate output buffer, keeping no
 * state between calls. Most of the work follows one path: clear or copy into the output, then let
 * a kernel or a plain loop work image by image. Input and output must not overlap, since clearing
 * the output or writing early images would destroy input still to be read. Sizes are trusted as
 * given, so the caller must check them first.
 */
#include "datapath/post_processing.h"

#include <cstring>

#include "datapath/count_conversion.h"
#include "datapath/filter_decorator.h"
#include "datapath/noise_filter_kernel.h"
#include "datapath/pixel_kernels.h"
#include "qpcam/qpcam.h"

namespace qpcam::postprocess {

namespace {

// Widens before multiplying: 50000 x 50000 is 2.5e9 pixels, too many for 32 signed bits.
size_t Pixels(int32_t height, int32_t width) { return static_cast<size_t>(height) * static_cast<size_t>(width); }

void Clear(int32_t *output, int64_t size) {
  if (size > 0) std::memset(output, 0, static_cast<size_t>(size) * sizeof(int32_t));
}

}  // namespace

uint32_t CountConvert(const int32_t *input, int32_t *output, int64_t outputSize, int32_t images, int32_t baseline,
                      int32_t mode, int32_t gain, float qe, float sensitivity, int32_t height, int32_t width) {
  Clear(output, outputSize);
  const size_t image = Pixels(height, width);
  if (image * images > 0) std::memcpy(output, input, image * images * sizeof(int32_t));
  if (mode <= 0) return RC_POSTPROCESS_FAILED;
  const uint32_t b = static_cast<uint32_t>(baseline);
  for (int32_t i = 0; i < images; ++i) {
    int32_t *pixels = output + image * i;
    // The size check keeps an image within 32 bits of pixels.
    const uint32_t count = static_cast<uint32_t>(image);
    if (mode == 1) {
      CountsToElectrons(pixels, sensitivity, b, gain, count, 1);
    } else {
      // Every mode above 1 lands here, not just 2.
      CountsToPhotons(pixels, sensitivity, b, gain, qe, count, 1);
    }
  }
  return RC_SUCCESS;
}

uint32_t NoiseFilter(const int32_t *input, int32_t *output, int64_t outputSize, int32_t baseline, int32_t mode,
                     float threshold, int32_t height, int32_t width) {
  Clear(output, outputSize);
  NoiseFilterKernel<int32_t> kernel;
  // The kernel is given width before height, the reverse of this function's own order.
  kernel.Run(input, output, width, height, threshold, static_cast<uint32_t>(baseline), mode);
  return RC_SUCCESS;
}

uint32_t PhotonCounting(const int32_t *input, int32_t *output, int64_t outputSize, int32_t images, int32_t frames,
                        const float *thresholds, int32_t height, int32_t width) {
  Clear(output, outputSize);
  const size_t image = Pixels(height, width);
  const float low = thresholds[0], high = thresholds[1];
  size_t group = 0;
  // Needs frames above 0 to advance, and images a multiple of frames, because the inner loop reads
  // whole groups: 6 images in groups of 3 fill output images 0 and 1.
  for (int32_t first = 0; first < images; first += frames) {
    int32_t *counts = output + image * group;
    for (int32_t f = first; f < first + frames; ++f) {
      const int32_t *in = input + image * f;
      for (size_t p = 0; p < image; ++p) {
        // A float holds integers exactly up to 16777216; larger counts may round before the
        // comparison.
        const float v = static_cast<float>(in[p]);
        counts[p] += (low < v && v < high) ? 1 : 0;
      }
    }
    if (frames > 1) ++group;
  }
  return RC_SUCCESS;
}

uint32_t DataAveraging(const int32_t *input, int32_t *output, int32_t images, int32_t mode, int32_t height,
                       int32_t width, int32_t frameCount, int32_t factor) {
  const size_t image = Pixels(height, width);
  if (images <= 0 || image == 0) return RC_SUCCESS;
  if (mode == 5) {
    // One averager lives through the whole series and carries its state from image to image, so
    // the images must be applied in order.
    TRunningAverage<int32_t> average(static_cast<uint32_t>(image), factor);
    for (int32_t i = 0; i < images; ++i) {
      int32_t *out = output + image * i;
      std::memcpy(out, input + image * i, image * sizeof(int32_t));
      average.Apply(out);
    }
    return RC_SUCCESS;
  }
  int32_t counter = 0;
  for (int32_t i = 0; i < images; ++i) {
    // With 10 images and frameCount 4, only images 3 and 7 are written. A frameCount of 0 or less
    // never matches, so no division by zero occurs.
    if (++counter != frameCount) continue;
    counter = 0;
    const int32_t *in = input + image * i;
    int32_t *out = output + image * i;
    if (frameCount <= kMaxVectorDivisor && image <= UINT32_MAX) {
      PixelKernels().divideSigned(in, out, static_cast<uint32_t>(image), frameCount);
    } else {
      // Takes over when the divisor or the pixel count is beyond the vector path's limits. Integer
      // division truncates toward zero: -7 / 2 gives -3.
      for (size_t p = 0; p < image; ++p) out[p] = in[p] / frameCount;
    }
  }
  return RC_SUCCESS;
}

}  // namespace qpcam::postprocess
