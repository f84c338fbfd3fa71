// Exports of the header's "Acquired-data filter" section. The filter is one for every camera; the
// checks look at the current camera only.
#include <cmath>

#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "datapath/acquired_data_filter.h"

namespace {

// A parameter with this value leaves the stored one unchanged. The number is exact as a float, so
// comparing for equality is reliable for the float parameters too.
constexpr int32_t kKeep = -1000;

}  // namespace

extern "C" QPCAM_API uint32_t SetFilterMode(int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The lock covers the state checks and the store, so a start on another thread, which marks
    // the camera as acquiring under the same lock, cannot come between them.
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (CheckCameraInitialised() != RC_SUCCESS) return RC_NOT_INITIALIZED;
    if (IsAcquiring()) return RC_ACQUIRING;
    if (mode < 0 || mode > 2) return RC_P1_INVALID;
    FilterMode() = static_cast<uint32_t>(mode);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetFilterMode(int32_t *mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %p ]\n", static_cast<void *>(mode));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (CheckCameraInitialised() != RC_SUCCESS) return RC_NOT_INITIALIZED;
    // The pointer is checked before the acquisition state, so a null gives RC_P1_INVALID even
    // while acquiring.
    if (!mode) return RC_P1_INVALID;
    if (IsAcquiring()) return RC_ACQUIRING;
    *mode = static_cast<int32_t>(FilterMode().load());
    return RC_SUCCESS;
  });
  // The host's variable is read on success only, since a null pointer is one of the failures.
  QPCAM_TRACE("Result: ui ret[ %u ]  mode[ %d ]\n", ret, ret == RC_SUCCESS ? *mode : 0);
  return ret;
}

extern "C" QPCAM_API uint32_t SetFilterParameters(int32_t width, float sensitivity, int32_t range, float accept,
                                                  int32_t smooth, int32_t noise) {
  using namespace qpcam;
  QPCAM_TRACE("Params: width[ %d ]  sensitivity[ %f ]  range[ %d ]  accept[ %f ]  smooth[ %d ]  noise[ %d ]\n", width,
              static_cast<double>(sensitivity), range, static_cast<double>(accept), smooth, noise);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (CheckCameraInitialised() != RC_SUCCESS) return RC_NOT_INITIALIZED;
    if (IsAcquiring()) return RC_ACQUIRING;
    auto kept = [](float v) { return v == static_cast<float>(kKeep); };
    // A value that is not a number is no value: it is refused with its position's code.
    auto below0 = [&](float v) { return !kept(v) && !(v >= 0.0f && std::isfinite(v)); };
    auto outside = [](int32_t v) { return v != kKeep && (v < 1 || v > 100); };
    // The width has no keep value: -1000 is refused here like any number outside 1 to 100.
    if (width < 1 || width > 100) return RC_P1_INVALID;
    if (below0(sensitivity)) return RC_P2_INVALID;
    if (outside(range)) return RC_P3_INVALID;
    if (below0(accept)) return RC_P4_INVALID;
    if (outside(smooth)) return RC_P5_INVALID;
    if (noise != kKeep && noise < 0) return RC_P6_INVALID;
    // All checks are done before this copy, so a refused call changes nothing. For example width
    // 5, range 50, noise 0 and -1000 for the rest changes those three and keeps the stored
    // sensitivity, accept and smooth.
    TFilterParameters p = FilterParameters();
    p.Width = width;
    if (!kept(sensitivity)) p.Sensitivity = sensitivity;
    if (range != kKeep) p.Range = range;
    if (!kept(accept)) p.Accept = accept;
    if (smooth != kKeep) p.Smooth = smooth;
    if (noise != kKeep) p.Noise = noise;
    // This is the one-argument function of the qpcam namespace, picked by its argument count, and
    // not a call of this export to itself.
    SetFilterParameters(p);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
