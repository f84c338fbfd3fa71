/*
 * Claims cameras and trigger boards in the cross-process registry, and opens or closes the device
 * of a claimed board. Both claims go through one helper, which asks the registry first and adds a
 * line only for a device that nobody holds. Opening and closing a board both take the
 * initialisation semaphore before the device mutex, and new code must keep that order. The detach
 * takes no semaphore and only tries the mutex.
 */
#include "core/system_selection.h"

#include "accessories/trigger_board.h"
#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_table.h"
#include "core/log.h"
#include "core/shared_systems_map.h"
#include "patterns/pattern_set.h"
#include "transport/device_trigger.h"

namespace qpcam {

namespace {

uint32_t ClaimSystem(char kind, uint32_t index, int *iAmOwner, bool isCamera) {
  QPCAM_TRACE("Params: system[ %d ]\n", static_cast<int>(index));
  int owner = 0;
  // This value stands when the process has no registry, so a claim then fails instead of passing
  // unrecorded.
  uint32_t ret = RC_ERROR;
  if (TSharedSystemsMap *map = SharedSystemsMap()) {
    ret = map->IsSystemAvailable(kind, index, &owner);
    if (ret == RC_SUCCESS) {
      // A repeated claim by this process comes back with owner 1 and adds no second line.
      if (owner == 0) map->AddSystemToSharedMemory(kind, index);
      if (isCamera)
        if (TPatternSet *set = PatternSets(index)) set->EnsureLists();
    }
  } else {
    LOG_ERROR("SetCurrentSystemIndex - no registry of open cameras: %c %u not claimed", kind, index);
  }
  // A fresh claim reports 0 here although the line has just been added; InitializeTriggerBoard
  // relies on that to tell a first claim from a repeated one. Null is accepted.
  if (iAmOwner) *iAmOwner = owner;
  QPCAM_TRACE("Result: ui ret[ %u ]  iAmOwner[ %d ]\n", ret, owner);
  return ret;
}


}  // namespace

std::mutex &TriggerDeviceMutex() {
  static std::mutex *mutex = new std::mutex;  // never destroyed: the detach uses it
  return *mutex;
}

uint32_t SetCurrentSystemIndex(int *iAmOwner) {
  uint32_t index = CurrentCamera();
  return ClaimSystem(IsUsbCameraIndex(index) ? 'U' : 'P', index, iAmOwner, true);
}

uint32_t SetCurrentTriggerIndex(int *iAmOwner) {
  return ClaimSystem('T', CameraTable().CurrentTriggerIndex.load(), iAmOwner, false);
}

uint32_t InitializeTriggerBoard() {
  platform::SemaphoreHold hold = WaitForInitSemaphore("TriggerBoard_Initialize", true);
  int owner = 0;
  const uint32_t status = SetCurrentTriggerIndex(&owner);
  const uint32_t index = CameraTable().CurrentTriggerIndex.load();
  std::lock_guard<std::mutex> devices(TriggerDeviceMutex());
  // The index is checked against the table size before it is used, and a device that already
  // exists is kept, not replaced.
  if (status == RC_SUCCESS && owner == 0 && index < kMaxTriggerBoards && !CameraTable().TriggerDevices[index]) {
    CameraTable().TriggerDevices[index] = new DeviceTrigger(index);
    CameraTable().TriggerOpen[index] = 1;
  }
  return status;
}

void ShutDownTriggerBoard() {
  platform::SemaphoreHold hold = WaitForInitSemaphore("TriggerBoard_ShutDown", false);
  const uint32_t index = CameraTable().CurrentTriggerIndex.load();
  if (TSharedSystemsMap *map = SharedSystemsMap()) map->RemoveSystemFromSharedMemory('T', index);
  std::lock_guard<std::mutex> devices(TriggerDeviceMutex());
  if (index < kMaxTriggerBoards) {
    if (DeviceTrigger *device = CameraTable().TriggerDevices[index]) {
      // The flag and the pointer are cleared before the delete, all under the mutex, so code that
      // takes the mutex never finds a deleted device in the table.
      CameraTable().TriggerOpen[index] = 0;
      CameraTable().TriggerDevices[index] = nullptr;
      delete device;
    }
  }
}

void CloseTriggerBoardsOnDetach() {
  // Waiting here could hang the unload if the thread that held the mutex no longer runs.
  std::unique_lock<std::mutex> devices(TriggerDeviceMutex(), std::try_to_lock);
  // An export that still holds the lock while the process exits keeps its device as it is.
  if (!devices.owns_lock()) return;
  for (DeviceTrigger *device : CameraTable().TriggerDevices) {
    if (device) device->StopForcedTriggers();
  }
  if (TTriggerBoard *board = TriggerBoardIfMade()) board->CloseAll();
}

}  // namespace qpcam
