// The steps the FITS, TIFF, BMP, EDF and SPC saves share: the image of the current camera's last
// acquisition (built and filled with the camera's settings under ApiLock) and the read-back of its
// counts as signed 32-bit values into the image's frames as floats. Run on the saving host thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qpcam {

class TFernoImage;

// What the saves read of the camera besides the image.
struct TFormatSaveCamera {
  uint32_t SystemType = 0;  // the state record's Operation
  uint32_t TypeCode = 0;    // the camera-type record's code; 0 without one
};

// BuildSaveImage for the camera's DataKind, its frames (zeroed floats) and WriteFileHeaderInfo.
// RC_NOT_INITIALIZED without a camera, BuildSaveImage's status, RC_FILE_OR_SETUP_ERROR when the
// frames cannot be made or hold more than a 32-bit read-back can carry.
// Without frames, the image gives geometry and settings only (the bitmap saves use the counts as
// they are read back).
uint32_t BuildFormatSaveImage(std::unique_ptr<TFernoImage> &image, TFormatSaveCamera *camera = nullptr,
                              bool withFrames = true);

// A read-back block of counts. A long one lies in huge pages where the system offers them: filling it
// then costs a page fault per 2 MiB rather than per 4 KiB, which would otherwise cost more than the
// copy itself. Freed, a long block of up to kKeptReadBackBytes is kept for the next save's read-back
// (one at a time): the system clears fresh pages before their first use, which would cost a save as
// much as its copy again.
inline constexpr size_t kKeptReadBackBytes = size_t{256} << 20;
struct TReadBackFree {
  size_t bytes = 0;  // the block's allocated size when it lies in huge pages, else 0
  void operator()(int32_t *p) const;
};
using TReadBackBlock = std::unique_ptr<int32_t[], TReadBackFree>;
// Gives the kept block back to the system (FreeInternalMemory: a host that frees the acquisition's
// memory gets the saves' memory back too).
void ReleaseKeptReadBack();

// GetAcquiredData over the image's TotalPixels into counts (TotalPixels values, not cleared first):
// RC_FILE_OR_SETUP_ERROR when the buffer cannot be made, else the read-back's own status.
uint32_t ReadBackAcquisition(const TFernoImage &image, TReadBackBlock &counts);
// Image after image, PixelsPerImage counts each into the image's float data from region 0's offset.
void StoreCountsInImage(TFernoImage &image, const int32_t *counts, size_t count);
// Both: the read-back's status; the image holds the counts on success.
uint32_t ReadBackIntoImage(TFernoImage &image);
// Frames for an image built without them, viewing floats in a block as the read-back allocates one
// (kept from save to save): each frame's pixels before region 0's offset are zero, the rest
// uninitialised. block must outlive the frames. RC_FILE_OR_SETUP_ERROR when it cannot be made.
uint32_t CreateFramesInBlock(TFernoImage &image, TReadBackBlock &block);

}  // namespace qpcam
