// Exports of the header's "Spectral merge" section. No lock: the merge works on the host's arrays.
#include "core/call_frame.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "datapath/spectral_merge.h"

namespace {

// 20075, 20072, 20013.
uint32_t MergeGuard() {
  using namespace qpcam;
  // The acquisition test stands between the two status tests, so a camera in the failed state that
  // is still acquiring answers RC_ACQUIRING.
  if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
  if (IsAcquiring()) return RC_ACQUIRING;
  if (CurrentCameraStatus() == kCameraInitializingOrFailed) return RC_CAMERA_ERROR_STATE;
  return RC_SUCCESS;
}

}  // namespace

// Checks the arguments in their order and reports the first bad one by its position; fit and hbin
// go on to MergeSpectra without a range test.
extern "C" QPCAM_API uint32_t Merge(const int32_t *arr, int32_t nOrder, int32_t nPoint, int32_t nPixel,
                                    const float *coeff, int32_t fit, int32_t hbin, int32_t *output, float *start,
                                    float *step) {
  using namespace qpcam;
  QPCAM_TRACE("Params: arr[ %p ]  nOrder[ %d ]  nPoint[ %d ]  nPixel[ %d ]  coeff[ %p ]  fit[ %d ]  hbin[ %d ]\n",
              static_cast<const void *>(arr), nOrder, nPoint, nPixel, static_cast<const void *>(coeff), fit, hbin);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = MergeGuard(); status != RC_SUCCESS) return status;
    if (!arr) return RC_P1_INVALID;
    // Must come before the division below, which would otherwise divide by zero. nPoint covers the
    // spectra together: 10 points in 3 orders count as 3 per spectrum, enough for a nonzero fit
    // but too few for fit 0.
    if (nOrder <= 0) return RC_P2_INVALID;
    // The interpolation needs two knots per spectrum, the spline's end conditions four.
    if (nPoint / nOrder < (fit == 0 ? 4 : 2)) return RC_P3_INVALID;
    if (nPixel < 2) return RC_P4_INVALID;
    if (!coeff) return RC_P5_INVALID;
    if (!output) return RC_P8_INVALID;
    if (!start) return RC_P9_INVALID;
    if (!step) return RC_P10_INVALID;
    // A false return becomes RC_ERROR, with no further reason given.
    return MergeSpectra(arr, nOrder, nPoint, nPixel, coeff, fit, hbin, output, start, step) ? RC_SUCCESS
                                                                                                    : RC_ERROR;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
