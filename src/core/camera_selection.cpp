// The exports that count cameras, give out their handles and select the current camera. None of
// them checks the camera's status: they work before Initialize and during an acquisition.
#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_handles.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "core/log.h"
#include "core/system_selection.h"

extern "C" QPCAM_API uint32_t GetAvailableCameras(int32_t *totalCameras) {
  using namespace qpcam;
  QPCAM_TRACE("Params: totalCameras[ %p ]\n", static_cast<void *>(totalCameras));
  int32_t total = 0;
  uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!totalCameras) return RC_P1_INVALID;
    // Recounts the heads (a host calls this to see what is attached now).
    RefreshSystemCounts();
    total = static_cast<int32_t>(CameraTable().TotalCameraCount.load());
    *totalCameras = total;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  totalCameras[ %d ]\n", ret, total);
  return ret;
}

extern "C" QPCAM_API uint32_t GetCameraHandle(int32_t SystemIndex, int32_t *SystemHandle) {
  using namespace qpcam;
  QPCAM_TRACE("Params: SystemIndex[ %d ]  SystemHandle[ %p ]\n", SystemIndex, static_cast<void *>(SystemHandle));
  int32_t handle = 0;
  uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    EnsureSystemCounts();
    if (SystemIndex < 0 || uint32_t(SystemIndex) >= CameraTable().TotalCameraCount.load() ||
        uint32_t(SystemIndex) >= MaxCameras) {
      return RC_P1_INVALID;
    }
    if (!SystemHandle) return RC_P2_INVALID;
    handle = CameraHandles().GetOrCreate(uint32_t(SystemIndex));
    *SystemHandle = handle;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  SystemHandle[ %d ]\n", ret, handle);
  return ret;
}

extern "C" QPCAM_API uint32_t SetCurrentCamera(int32_t Handle) {
  using namespace qpcam;
  QPCAM_TRACE("Params: Handle[ %d ]\n", Handle);
  uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    EnsureSystemCounts();
    // Taken so that no other process's Initialize or ShutDown runs while the camera changes; a
    // failed wait does not stop the selection.
    platform::SemaphoreHold hold = WaitForInitSemaphore("SetCurrentCamera", true);

    QPCAM_TRACE("Max Systems = %d\n", static_cast<int>(MaxCameras));
    uint32_t result = RC_P1_INVALID;
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    TCameraTable &table = CameraTable();
    for (uint32_t index = 0; index < MaxCameras; ++index) {
      int32_t handle = CameraHandles().HandleOf(index);
      QPCAM_TRACE("SystemHandle[%d] = %d\n", static_cast<int>(index), handle);
      // 0 is no handle: a camera that never received one cannot be selected by it.
      if (handle == 0 || handle != Handle) continue;
      result = RC_SUCCESS;
      uint32_t current = table.CurrentCameraIndex.load();
      if (index != current || handle != CameraHandles().HandleOf(current)) {
        table.CurrentCameraIndex.store(index);
        uint32_t status = table.CameraStatus[index].load();
        if ((status == kCameraIdle || status == kCameraAcquiring) && SystemSelectionSeams().ensurePatternLists) {
          SystemSelectionSeams().ensurePatternLists(index);
        }
      }
      break;
    }
    return result;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetCurrentCamera(int32_t *cameraHandle) {
  using namespace qpcam;
  QPCAM_TRACE("Params: cameraHandle[ %p ]\n", static_cast<void *>(cameraHandle));
  int32_t handle = 0;
  uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!cameraHandle) return RC_P1_INVALID;
    EnsureSystemCounts();
    handle = CameraHandles().HandleOf(CurrentCamera());
    *cameraHandle = handle;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  cameraHandle[ %d ]\n", ret, handle);
  return ret;
}
