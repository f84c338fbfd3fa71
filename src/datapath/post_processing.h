// The data path's processing applied to images the host already holds: count conversion, the
// noise filter, photon counting and data averaging. Signed 32-bit pixels; a series is images of
// height x width pixels one after another. Nothing here looks at a camera or shared state, so any
// number of threads may call at once on different buffers. The exports of the "Post-processing"
// section check the arguments first (pointers, signs, ranges, the output's size in 64 bits).
#pragma once

#include <cstdint>

namespace qpcam::postprocess {

// Clears the output over outputSize pixels, copies the series and converts each image on its own
// (mode 1 electrons, 2 photons), its baseline subtracted once. 20211 for mode 0 or below (the
// copy is made), else 20002.
uint32_t CountConvert(const int32_t *input, int32_t *output, int64_t outputSize, int32_t images, int32_t baseline,
                      int32_t mode, int32_t gain, float qe, float sensitivity, int32_t height, int32_t width);
// Clears the output over outputSize pixels and writes the filtered image; modes other than 1 to 4
// copy it.
uint32_t NoiseFilter(const int32_t *input, int32_t *output, int64_t outputSize, int32_t baseline, int32_t mode,
                     float threshold, int32_t height, int32_t width);
// Clears the output; counts per pixel the frames strictly between the two thresholds, one output
// image per group of `frames` images (with groups of one, every image adds into the first).
uint32_t PhotonCounting(const int32_t *input, int32_t *output, int64_t outputSize, int32_t images, int32_t frames,
                        const float *thresholds, int32_t height, int32_t width);
// Mode 5: running average over the series, image i to output image i. Mode 6: every frameCount-th
// image divided by frameCount into its output image; the others are not written.
uint32_t DataAveraging(const int32_t *input, int32_t *output, int32_t images, int32_t mode, int32_t height,
                       int32_t width, int32_t frameCount, int32_t factor);

}  // namespace qpcam::postprocess
