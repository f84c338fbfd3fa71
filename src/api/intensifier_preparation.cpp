// Exports of the header's "Intensified-camera preparation" section. They take no ApiLock of their
// own: each controller write is kept whole by the controller's command lock, and the preparation
// is refused while the camera acquires.
#include "api/intensifier_preparation_work.h"
#include "core/call_frame.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/guards.h"
#include "head/head_capabilities.h"

// The checks go from camera state to IOC support, acquisition and finally the pointers, so a null
// pointer on an unsupported camera reports RC_NOT_SUPPORTED. The outputs are written only once
// everything has passed.
extern "C" QPCAM_API uint32_t kvsys_GetDDGIOCFrequencyRange(double *minimum, double *maximum) {
  using namespace qpcam;
  QPCAM_TRACE("Params: minimum[%p ]  maximum[%p ]\n", static_cast<void *>(minimum), static_cast<void *>(maximum));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const uint32_t index = CurrentCamera();
    const uint32_t status = CurrentCameraStatus();
    if (status == kCameraNotInitialized) return RC_NOT_INITIALIZED;
    if (status == kCameraInitializingOrFailed) return RC_CAMERA_ERROR_STATE;
    // The index is tested before it is used on the table; one out of range counts as a camera
    // without a type record.
    const TCameraTypeRecord *type = index < MaxCameras ? CameraTable().CameraTypeRecords[index] : nullptr;
    if (!type || !IsDDGIOCSupported(*type)) return RC_NOT_SUPPORTED;
    if (!CanChangeSettings()) return RC_ACQUIRING;
    if (!minimum) return RC_P1_INVALID;
    if (!maximum) return RC_P2_INVALID;
    double highest = 0.0;
    if (!intensifier::MaximumIOCFrequency(index, highest)) return RC_NOT_SUPPORTED;
    *minimum = 1e-14;
    *maximum = highest;
    return RC_SUCCESS;
  });
  // The outputs are read only after success, since on a failure they may be null or never set.
  QPCAM_TRACE("Result: ui ret[ %u ]  minimum[ %f ]  maximum[ %f ]\n", ret,
              ret == RC_SUCCESS && minimum ? *minimum : 0.0, ret == RC_SUCCESS && maximum ? *maximum : 0.0);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_CheckIOCTimings(void) {
  using namespace qpcam;
  // Only a missing initialisation is refused here. The worker makes the remaining checks under
  // ApiLock, including the test for a running acquisition.
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
    return intensifier::CheckIOCTimings(CurrentCamera());
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_PrepareDravo(qpcam_progress_function progress, void *context, uint32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: minimum[%p ]  maximum[%p ] mode [ %d ]\n", reinterpret_cast<void *>(progress), context,
              static_cast<int>(mode));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const uint32_t index = CurrentCamera();
    const uint32_t status = CurrentCameraStatus();
    // Both unready states give the same code here, whereas kvsys_GetDDGIOCFrequencyRange reports
    // the second one as RC_CAMERA_ERROR_STATE.
    if (status == kCameraNotInitialized || status == kCameraInitializingOrFailed) return RC_NOT_INITIALIZED;
    if (!CanChangeSettings()) return RC_ACQUIRING;
    TCameraTable &table = CameraTable();
    const TCameraTypeRecord *type = index < MaxCameras ? table.CameraTypeRecords[index] : nullptr;
    if (!type || !intensifier::IsIntensified(*type)) return RC_NOT_SUPPORTED;
    // The worker dereferences both pointers without testing them, so this check has to stay ahead
    // of the call.
    if (!table.Controllers[index] || !table.CameraStates[index]) return RC_NOT_INITIALIZED;
    return intensifier::PrepareDravo(index, reinterpret_cast<void *>(progress), context, mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
