// Exports of the header's "Acquisition control" section.
#include "api/acquisition_control_work.h"
#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_table.h"
#include "core/camera_state.h"

namespace {

uint32_t CurrentStatus() { return qpcam::CurrentCameraStatus(); }

}  // namespace

extern "C" QPCAM_API uint32_t PrepareAcquisition(void) {
  using namespace qpcam;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The index is read once, so the guard and the preparation look at the same camera even when
    // the host selects another in between.
    const uint32_t index = CurrentCamera();
    // Prepare does not test for a running acquisition itself, so the guard has to come first.
    if (const uint32_t status = acquisition::PrepareGuard(index); status != RC_SUCCESS) return status;
    return acquisition::Prepare(index);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t StartAcquisition(void) {
  using namespace qpcam;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The nested preparation makes the state checks.
    return acquisition::Start(CurrentCamera());
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t AbortAcquisition(void) {
  using namespace qpcam;
  // Abort makes its own state checks; for an idle camera it gives RC_IDLE and does not call the
  // controller.
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t { return acquisition::Abort(CurrentCamera()); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t FreeInternalMemory(void) {
  using namespace qpcam;
  const uint32_t ret =
      RunExport(__func__, [&]() -> uint32_t { return acquisition::FreeInternalMemory(CurrentCamera()); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The return value says whether the question could be answered, and the camera's condition goes
// into *status. An acquisition that failed on the device therefore gives RC_SUCCESS here, with the
// error code in *status.
extern "C" QPCAM_API uint32_t GetStatus(int32_t *status) {
  using namespace qpcam;
  QPCAM_TRACE("Params:status[%p ]\n", static_cast<void *>(status));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The state comes before the argument: a null pointer on a camera that is not initialised
    // gives RC_NOT_INITIALIZED.
    if (CurrentStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
    if (!status) return RC_P1_INVALID;
    return acquisition::GetStatusOf(CurrentCamera(), *status);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  status[ %d ]\n", ret, status ? *status : 0);
  return ret;
}

// There is no acquisition check, so the size can be asked for during a run. Both pointers are
// checked before either is written, so a refused call leaves the host's variables as they were.
extern "C" QPCAM_API uint32_t GetDetector(int32_t *xpixels, int32_t *ypixels) {
  using namespace qpcam;
  QPCAM_TRACE("Params: xpixels[%p ]  ypixels[%p ]\n", static_cast<void *>(xpixels), static_cast<void *>(ypixels));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (CurrentStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
    if (!xpixels) return RC_P1_INVALID;
    if (!ypixels) return RC_P2_INVALID;
    // The lock only keeps the record from a ShutDown on another thread; nothing else holds it long.
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    // The status was checked before the lock was taken, so the record can have gone since and is
    // tested again.
    const TCameraState *state = CameraTable().CameraStates[CurrentCamera()];
    if (!state) return RC_NOT_INITIALIZED;
    *xpixels = static_cast<int32_t>(state->DetectorWidth);
    *ypixels = static_cast<int32_t>(state->DetectorHeight);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  xpixels[ %d ]  ypixels[ %d ]\n", ret, xpixels ? *xpixels : 0,
              ypixels ? *ypixels : 0);
  return ret;
}
