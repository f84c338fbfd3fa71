// Exports of the header's "Camera selection" section.
#include "core/call_frame.h"
#include "core/camera_selection.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "core/system_selection.h"

extern "C" QPCAM_API uint32_t GetAvailableCameras(int32_t *totalCameras) {
  QPCAM_TRACE("Params: totalCameras[ %p ]\n", static_cast<void *>(totalCameras));
  const uint32_t ret = qpcam::RunExport(__func__, [&]() -> uint32_t {
    // Counting is this export's work, so the lazy count is no guard here.
    if (!totalCameras) return RC_P1_INVALID;
    return qpcam::CountCameras(totalCameras);
  });
  // The count is read back only on success, since a failed call may have been given a null
  // pointer.
  QPCAM_TRACE("Result: ui ret[ %u ]  totalCameras[ %d ]\n", ret, ret == RC_SUCCESS ? *totalCameras : 0);
  return ret;
}

extern "C" QPCAM_API uint32_t GetCameraHandle(int32_t SystemIndex, int32_t *SystemHandle) {
  QPCAM_TRACE("Params: SystemIndex[ %d ]  SystemHandle[ %p ]\n", SystemIndex, static_cast<void *>(SystemHandle));
  const uint32_t ret = qpcam::RunExport(__func__, [&]() -> uint32_t {
    // The count must be ready before the index is tested, because the test compares with
    // TotalCameraCount.
    qpcam::EnsureSystemCounts();
    // The sign is tested before the cast, which would turn -1 into 4294967295. With two cameras,
    // indexes 0 and 1 pass and 2 is refused. The MaxCameras bound holds even if the count is
    // larger.
    if (SystemIndex < 0 || uint32_t(SystemIndex) >= qpcam::CameraTable().TotalCameraCount.load() ||
        uint32_t(SystemIndex) >= qpcam::MaxCameras) {
      return RC_P1_INVALID;
    }
    // A bad index is reported before a null output pointer when both are wrong.
    if (!SystemHandle) return RC_P2_INVALID;
    return qpcam::GiveCameraHandle(uint32_t(SystemIndex), SystemHandle);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  SystemHandle[ %d ]\n", ret, ret == RC_SUCCESS ? *SystemHandle : 0);
  return ret;
}

extern "C" QPCAM_API uint32_t SetCurrentCamera(int32_t Handle) {
  QPCAM_TRACE("Params: Handle[ %d ]\n", Handle);
  const uint32_t ret = qpcam::RunExport(__func__, [&]() -> uint32_t {
    // The lazy count runs ahead of the selection, so a host need not have called
    // GetAvailableCameras before.
    qpcam::EnsureSystemCounts();
    return qpcam::SelectCamera(Handle);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetCurrentCamera(int32_t *cameraHandle) {
  QPCAM_TRACE("Params: cameraHandle[ %p ]\n", static_cast<void *>(cameraHandle));
  const uint32_t ret = qpcam::RunExport(__func__, [&]() -> uint32_t {
    qpcam::EnsureSystemCounts();
    // The pointer is tested after the count, so a call with null still brings the count about.
    if (!cameraHandle) return RC_P1_INVALID;
    return qpcam::GiveCurrentCameraHandle(cameraHandle);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  cameraHandle[ %d ]\n", ret, ret == RC_SUCCESS ? *cameraHandle : 0);
  return ret;
}

extern "C" QPCAM_API uint32_t TriggerBoard_Initialize(void) {
  const uint32_t ret = qpcam::RunExport(__func__, [&]() -> uint32_t { return qpcam::InitializeTriggerBoard(); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t TriggerBoard_ShutDown(void) {
  // The index is read before the shutdown runs, so the trace shows the board that was current when
  // the call began.
  QPCAM_TRACE("TriggerBoardNum[ %d ]\n", static_cast<int>(qpcam::CameraTable().CurrentTriggerIndex.load()));
  // The result of RunExport is dropped on purpose; the export's own answer is fixed below.
  qpcam::RunExport(__func__, [&]() -> uint32_t {
    qpcam::ShutDownTriggerBoard();
    return RC_SUCCESS;
  });
  // It never fails: whatever went wrong has been logged.
  const uint32_t ret = RC_SUCCESS;
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
