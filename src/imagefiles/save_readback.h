// The read-back every format save shares: all counts of the last acquisition as signed 32-bit
// values, then, as floats, into the image's frames. Runs on the saving host thread.
#pragma once

#include <cstdint>
#include <vector>

namespace qpcam {

class TFernoImage;

// GetAcquiredData over the image's TotalPixels into counts. RC_FILE_OR_SETUP_ERROR when the total
// is more than the 32-bit read-back can carry or cannot be allocated (nothing is read then), else
// the read-back's own status.
uint32_t ReadBackAcquisition(const TFernoImage &image, std::vector<int32_t> &counts);
// Image after image, PixelsPerImage counts each into the image's float data from region 0's offset.
void StoreCountsInImage(TFernoImage &image, const std::vector<int32_t> &counts);

}  // namespace qpcam
