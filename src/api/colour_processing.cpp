// Exports of the header's "Colour processing" section. None takes ApiLock for its checks or
// refuses during an acquisition; WhiteBalance writes no call trace.
#include "api/colour_work.h"
#include "core/call_frame.h"
#include "core/camera_table.h"

namespace {

// Refuses only the not initialised status and lets other statuses through, a running acquisition
// included. No lock is held here, so the work functions look the camera's state up again under
// ApiLock.
uint32_t InitialisedGuard() {
  using namespace qpcam;
  return CurrentCameraStatus() == kCameraNotInitialized ? RC_NOT_INITIALIZED : RC_SUCCESS;
}

}  // namespace

// Needs no camera: the image and its size come from the arguments. These are tested in parameter
// order, so the first bad one decides the code.
extern "C" QPCAM_API uint32_t DemosaicImage(const uint16_t *_input, uint16_t *_red, uint16_t *_green, uint16_t *_blue,
                                            const qpcam_demosaic_info *_info) {
  using namespace qpcam;
  QPCAM_TRACE("Params: input[ %p ]  red[ %p ]  green[ %p ]  blue[ %p ]  info[ %p ]\n",
              static_cast<const void *>(_input), static_cast<void *>(_red), static_cast<void *>(_green),
              static_cast<void *>(_blue), static_cast<const void *>(_info));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!_input) return RC_P1_INVALID;
    if (!_red) return RC_P2_INVALID;
    if (!_green) return RC_P3_INVALID;
    if (!_blue) return RC_P4_INVALID;
    // The cast turns a negative algorithm into a very large number, so one comparison leaves just
    // 0 and 1.
    if (!_info || _info->width < 2 || _info->height < 2 || static_cast<uint32_t>(_info->algorithm) > 1)
      return RC_P5_INVALID;
    // The x phase may be 0 or 1 and the y phase 0 to 3. A phase of -1 becomes 4294967295 and is
    // refused by the same test.
    if (static_cast<uint32_t>(_info->xPhase) >= 2 || static_cast<uint32_t>(_info->yPhase) >= 4) return RC_P5_INVALID;
    return colour::Demosaic(_input, _red, _green, _blue, *_info);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetMostRecentColorImage16(uint32_t size, int32_t algorithm, uint16_t *red,
                                                        uint16_t *green, uint16_t *blue) {
  using namespace qpcam;
  QPCAM_TRACE("Params: size[ %u ]  algorithm[ %d ]  red[ %p ]  green[ %p ]  blue[ %p ]\n", size, algorithm,
              static_cast<void *>(red), static_cast<void *>(green), static_cast<void *>(blue));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = InitialisedGuard(); status != RC_SUCCESS) return status;
    if (static_cast<uint32_t>(algorithm) > 1) return RC_P2_INVALID;
    if (!red) return RC_P3_INVALID;
    if (!green) return RC_P4_INVALID;
    if (!blue) return RC_P5_INVALID;
    uint64_t pixels = 0;
    // The size is the first parameter but is tested last, because it needs the camera's image
    // area, which takes the lock to read.
    if (!colour::ImageAreaPixels(pixels)) return RC_NOT_INITIALIZED;
    // The size must match the binned area exactly. An area of 1024 x 256 binned 2 x 2 has 512 x
    // 128 pixels, so only 65536 passes. The area is held in 64 bits, so a large one cannot wrap
    // round to a matching size.
    if (pixels != size) return RC_P1_INVALID;
    return colour::MostRecentColourImage(size, static_cast<uint32_t>(algorithm), red, green, blue);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetCYMGShift(int32_t *_iXshift, int32_t *_iYshift) {
  using namespace qpcam;
  QPCAM_TRACE("Params: x[ %p ]  y[ %p ]\n", static_cast<void *>(_iXshift), static_cast<void *>(_iYshift));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = InitialisedGuard(); status != RC_SUCCESS) return status;
    if (!_iXshift) return RC_P1_INVALID;
    if (!_iYshift) return RC_P2_INVALID;
    // The references are formed only after both pointers have been tested.
    return colour::CYMGShift(*_iXshift, *_iYshift);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t WhiteBalance(uint16_t *wRed, const uint16_t *wGreen, uint16_t *wBlue, float *fRelR,
                                           float *fRelB, const qpcam_white_balance_info *info) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    if (!wRed) return RC_P1_INVALID;
    if (!wGreen) return RC_P2_INVALID;
    if (!wBlue) return RC_P3_INVALID;
    if (!fRelR) return RC_P4_INVALID;
    if (!fRelB) return RC_P5_INVALID;
    if (!info) return RC_P6_INVALID;
    if (info->width < 2) return RC_P6_INVALID;
    if (info->height < 2 || static_cast<uint32_t>(info->algorithm) > 1) return RC_P6_INVALID;
    // With left at least 0 and right not below left, neither is negative, so the later casts to
    // unsigned keep their values. The same holds for bottom and top.
    if (info->left < 0) return RC_P6_INVALID;
    // Both edges are inclusive: at a width of 100, right may be 99 but not 100, and left may equal
    // right for a single column.
    if (info->left > info->right || info->right > info->width - 1) return RC_P6_INVALID;
    if (info->bottom < 0) return RC_P6_INVALID;
    // Bottom is the smaller row number and top the larger one. At a height of 2, bottom 0 with top
    // 1 covers both rows.
    if (info->bottom > info->top || info->top > info->height - 1) return RC_P6_INVALID;
    if (static_cast<uint32_t>(info->operation) > 3) return RC_P6_INVALID;
    return colour::WhiteBalance(wRed, wGreen, wBlue, *fRelR, *fRelB, *info);
  });
}
