// The process-wide background and reference images and the float conversion of acquired counts
// against them. One store serves every camera: a float read of a background or reference
// acquisition captures it, SetBackground loads the background, and the last initialised camera's
// shut-down frees both.
//
// Threads: every function takes the store's own lock, so a conversion on one host thread never
// reads a background that another thread replaces or frees; the conversion holds it for its whole
// run. No other lock is taken while it is held.
#pragma once

#include <cstdint>

namespace qpcam {

namespace reference_images {

// Values held (0: none).
uint32_t BackgroundSize();
uint32_t ReferenceSize();
float ReferenceMean();
// Replaces the background by a copy of count values; false (nothing changed) when memory fails.
bool SetBackground(const int32_t *values, uint32_t count);
// Copies the background out when count is the number held; false (nothing written) otherwise.
bool CopyBackground(int32_t *values, uint32_t count);
// Releases both images.
void Free();

}  // namespace reference_images

// What one conversion needs from the camera's settings.
struct TFloatConversion {
  uint32_t AcquisitionType = 0;  // 0 normal, 1 background, 2 reference, 3 normal
  uint32_t AcquisitionMode = 1;
  uint32_t DataType = 1;         // 1 to 18
  uint64_t Pixels = 0;           // P: pixels of one image from the current regions
  uint64_t Images = 1;           // n
  float Exposure = 0.0f;         // E
};

// Converts count values of source into destination by the acquisition and data type. A background
// or reference acquisition stores its first P values (never more than count) and returns the plain
// counts; a stored image shorter than P counts as absent.
void ConvertToFloatData(const int32_t *source, float *destination, uint64_t count, const TFloatConversion &how);

}  // namespace qpcam
