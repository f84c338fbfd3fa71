/*
 * Hands out one lasting number per camera index from a shared counter, so a handle stays the same
 * until the test reset.
 */
#include "core/camera_handles.h"

#include <cstdint>
#include <limits>

namespace qpcam {

int32_t TCameraHandles::GetOrCreate(uint32_t index) {
  if (index >= MaxCameras) return 0;
  NivraUtility::TAutoNivraCriticalSection lock(HandleCounterLock);
  // Tested under the lock, so two first requests for one index cannot make two handles. From a
  // fresh start, index 0 gets 100 and then index 1 gets 201.
  if (CameraHandles[index].load() == 0) {
    // A counter that would pass the largest i32 starts again at 100 (computed wide: no overflow).
    int64_t next = int64_t(HandleCounter) + kHandleStep;
    if (next + index > std::numeric_limits<int32_t>::max()) next = kHandleStep;
    HandleCounter = static_cast<int32_t>(next);
    CameraHandles[index].store(static_cast<int32_t>(index) + HandleCounter);
  }
  return CameraHandles[index].load();
}

int32_t TCameraHandles::HandleOf(uint32_t index) const {
  return index < MaxCameras ? CameraHandles[index].load() : 0;
}

void TCameraHandles::ResetForTesting() {
  NivraUtility::TAutoNivraCriticalSection lock(HandleCounterLock);
  HandleCounter = 0;
  for (std::atomic<int32_t> &handle : CameraHandles) handle.store(0);
}

TCameraHandles &CameraHandles() {
  // On the heap, so no destructor runs at exit while a thread may still ask for a handle.
  static TCameraHandles *handles = new TCameraHandles();  // never destroyed
  return *handles;
}

}  // namespace qpcam
