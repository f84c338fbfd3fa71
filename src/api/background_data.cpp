// Exports of the header's "Background and float data" section. None takes ApiLock itself: the
// integer reads they go through take it for their device work.
#include "api/float_data_work.h"
#include "core/call_frame.h"
#include "core/camera_table.h"
#include "core/guards.h"

namespace {

// 20075, then 20072.
uint32_t IdleGuard() {
  using namespace qpcam;
  // Comes first so that the acquisition test is reached only with an initialised camera, and so
  // that an uninitialised one always gets the same code.
  if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
  if (IsAcquiring()) return RC_ACQUIRING;
  return RC_SUCCESS;
}

}  // namespace

// The camera's state is judged before the arguments: a null arr during an acquisition answers
// RC_ACQUIRING, not RC_P1_INVALID. Both must pass before StoreBackground sees the data.
extern "C" QPCAM_API uint32_t SetBackground(const int32_t *arr, uint32_t size) {
  using namespace qpcam;
  QPCAM_TRACE("Params: arr[ %p ]  size[ %u ]\n", static_cast<const void *>(arr), size);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = IdleGuard(); status != RC_SUCCESS) return status;
    if (!arr) return RC_P1_INVALID;
    if (size == 0) return RC_P2_INVALID;
    return float_data::StoreBackground(arr, size);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Uses the same guard as SetBackground, so the background is neither stored nor read through these
// exports while the camera acquires. Size is passed on without a check here, leaving
// LoadBackground to judge it.
extern "C" QPCAM_API uint32_t GetBackground(int32_t *arr, uint32_t size) {
  using namespace qpcam;
  QPCAM_TRACE("Params: arr[ %p ]  size[ %u ]\n", static_cast<void *>(arr), size);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = IdleGuard(); status != RC_SUCCESS) return status;
    if (!arr) return RC_P1_INVALID;
    return float_data::LoadBackground(arr, size);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Has no idle guard, so a running acquisition is no reason for refusal at this level. A null arr
// is therefore reported first, whatever the camera's state.
extern "C" QPCAM_API uint32_t GetAcquiredFloatData(float *arr, uint32_t size) {
  using namespace qpcam;
  QPCAM_TRACE("Params: arr[ %p ]  size[ %u ]\n", static_cast<void *>(arr), size);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!arr) return RC_P1_INVALID;
    return float_data::ReadAcquiredFloat(arr, size);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Differs from GetAcquiredFloatData only in the read it calls; here too only the pointer is
// checked, and size goes on unchecked.
extern "C" QPCAM_API uint32_t GetNewFloatData(float *arr, uint32_t size) {
  using namespace qpcam;
  QPCAM_TRACE("Params: arr[ %p ]  size[ %u ]\n", static_cast<void *>(arr), size);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!arr) return RC_P1_INVALID;
    return float_data::ReadNewFloat(arr, size);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
