#include "core/camera_selection.h"

#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_handles.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "core/system_selection.h"
#include "patterns/pattern_set.h"
#include "qpcam/qpcam.h"

namespace qpcam {

uint32_t CountCameras(int32_t *totalCameras) {
  // Counted again on every call: a host asks to see what is attached now.
  RefreshSystemCounts();
  *totalCameras = static_cast<int32_t>(CameraTable().TotalCameraCount.load());
  return RC_SUCCESS;
}

uint32_t GiveCameraHandle(uint32_t index, int32_t *handle) {
  *handle = CameraHandles().GetOrCreate(index);
  return RC_SUCCESS;
}

uint32_t SelectCamera(int32_t handle) {
  // Taken so that no other process's Initialize or ShutDown runs while the camera changes; a
  // failed wait does not stop the selection.
  platform::SemaphoreHold hold = WaitForInitSemaphore("SetCurrentCamera", true);

  // The export's own steps: its lines carry its name.
  QPCAM_TRACE_AS("SetCurrentCamera", "Max Systems = %d\n", static_cast<int>(MaxCameras));
  uint32_t result = RC_P1_INVALID;
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  TCameraTable &table = CameraTable();
  for (uint32_t index = 0; index < MaxCameras; ++index) {
    const int32_t candidate = CameraHandles().HandleOf(index);
    QPCAM_TRACE_AS("SetCurrentCamera", "SystemHandle[%d] = %d\n", static_cast<int>(index), candidate);
    // 0 is no handle: a camera that never received one cannot be selected by it.
    if (candidate == 0 || candidate != handle) continue;
    result = RC_SUCCESS;
    const uint32_t current = table.CurrentCameraIndex.load();
    if (index != current || candidate != CameraHandles().HandleOf(current)) {
      table.CurrentCameraIndex.store(index);
      const uint32_t status = table.CameraStatus[index].load();
      if (status == kCameraIdle || status == kCameraAcquiring)
        if (TPatternSet *set = PatternSets(index)) set->EnsureLists();
    }
    break;
  }
  return result;
}

uint32_t GiveCurrentCameraHandle(int32_t *handle) {
  *handle = CameraHandles().HandleOf(CurrentCamera());
  return RC_SUCCESS;
}

}  // namespace qpcam
