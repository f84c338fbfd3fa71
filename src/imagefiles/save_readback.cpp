/*
 * Carries an acquisition's counts into an image in two steps: ReadBackAcquisition sizes a vector
 * to the whole image set and fills it, and StoreCountsInImage spreads it over the frames as
 * floats. The first step's status decides whether the vector is fit for the second.
 */
#include "imagefiles/save_readback.h"

#include <algorithm>
#include <new>

#include "imagefiles/ferno_image.h"
#include "imagefiles/format_save_seams.h"
#include "qpcam/qpcam.h"

namespace qpcam {

uint32_t ReadBackAcquisition(const TFernoImage &image, std::vector<int32_t> &counts) {
  counts.clear();
  if (image.TotalPixels > UINT32_MAX) return RC_FILE_OR_SETUP_ERROR;
  try {
    counts.assign(static_cast<size_t>(image.TotalPixels), 0);
  } catch (const std::bad_alloc &) {
    return RC_FILE_OR_SETUP_ERROR;
  }
  return AcquiredDataForFormatSave(counts.data(), static_cast<uint32_t>(image.TotalPixels));
}

void StoreCountsInImage(TFernoImage &image, const std::vector<int32_t> &counts) {
  const size_t perImage = image.PixelsPerImage;
  const size_t start = image.RegionOffsets && image.NumberRegions ? image.RegionOffsets[0] : 0;
  size_t next = 0;
  for (uint32_t n = 1; n <= image.NumberImages; ++n) {
    float *data = image.TakeFloatData(n);
    if (!data) continue;
    const size_t room = start < perImage ? perImage - start : 0;
    // Limited both by the room after the start offset and by the counts left, so a short vector
    // leaves the remaining pixels untouched. Floats hold counts exactly up to 16777216; larger
    // ones may be rounded.
    const size_t count = std::min(room, next < counts.size() ? counts.size() - next : size_t{0});
    for (size_t i = 0; i < count; ++i) data[start + i] = static_cast<float>(counts[next + i]);
    next += perImage;
    image.ReleaseFloatData(n);
  }
}

}  // namespace qpcam
