#include "core/acquisition_waits.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "core/camera_handles.h"
#include "core/camera_table.h"
#include "core/log.h"
#include "platform/event.h"
#include "qpcam/qpcam.h"
#include "transport/device.h"

namespace qpcam {

namespace {

// How long ShutDown waits for a WaitForAcquisitionTimeOut to let go of the wait lock once the event
// is set (it wakes at once; this only bounds a thread that does not run).
constexpr uint32_t kCloseLockTimeoutMs = 10000;

// Who holds a camera's event: the waits count themselves here, and an event closed while waiters
// hold it is freed by the last of them.
struct TEventHolders {
  std::mutex lock;
  uint32_t waiters = 0;
  bool closing = false;
  std::vector<platform::Event *> closed;
};

TEventHolders &Holders(uint32_t index) {
  static TEventHolders *holders = new TEventHolders[MaxCameras];  // never destroyed: the detach waits
  return holders[index];
}

// Takes the camera's live event for a wait (null when there is none).
platform::Event *Enter(uint32_t index) {
  TEventHolders &h = Holders(index);
  std::lock_guard<std::mutex> guard(h.lock);
  platform::Event *event = CameraTable().AcquisitionEvents[index];
  if (event) ++h.waiters;
  return event;
}

// After the wait: a delivery that woke this wait is consumed, unless the event is being closed
// (every other waiter must wake too, and none of them got data); the last waiter of a closed event
// frees it. True when the wait ends with new data.
bool Leave(uint32_t index, platform::Event *event, bool signaled) {
  if (auto hook = AcquisitionWaitHooks().afterWait) hook(index, signaled);
  TEventHolders &h = Holders(index);
  std::lock_guard<std::mutex> guard(h.lock);
  const bool live = !h.closing && CameraTable().AcquisitionEvents[index] == event;
  if (signaled && live) event->Reset();
  if (--h.waiters == 0) {
    for (platform::Event *old : h.closed) delete old;
    h.closed.clear();
  }
  return signaled && live;
}

uint32_t WaitTime(int32_t timeoutMs) {
  return timeoutMs == -1 ? platform::kInfinite : static_cast<uint32_t>(timeoutMs);
}

}  // namespace

WaitHooks &AcquisitionWaitHooks() {
  static WaitHooks *hooks = new WaitHooks();
  return *hooks;
}

uint32_t AcquisitionWaitersForTesting(uint32_t index) {
  if (index >= MaxCameras) return 0;
  TEventHolders &h = Holders(index);
  std::lock_guard<std::mutex> guard(h.lock);
  return h.waiters;
}

uint32_t WaitForAcquisitionOf(uint32_t index, int32_t timeoutMs) {
  if (index >= MaxCameras) return RC_NOT_INITIALIZED;
  TCameraTable &table = CameraTable();
  if (table.CameraStatus[index].load() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
  const uint32_t total = WaitTime(timeoutMs);
  const auto start = std::chrono::steady_clock::now();
  TCriticalSection &waitLock = table.AcquisitionEventLocks[index];
  // A second thread waits for the lock within its own time-out, not behind the first one's.
  bool locked = true;
  if (total == platform::kInfinite)
    waitLock.Enter();
  else
    locked = waitLock.TryEnterFor(total);
  bool signaled = false;
  if (locked) {
    uint32_t remaining = total;
    if (total != platform::kInfinite) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      remaining = spent.count() >= total ? 0 : total - static_cast<uint32_t>(spent.count());
    }
    if (platform::Event *event = Enter(index)) {
      signaled = Leave(index, event, event->Wait(remaining) == platform::WaitResult::Signaled);
    }
    waitLock.Leave();
  }
  const uint32_t result = signaled && table.WaitCancelled[index].load() == 0 ? RC_SUCCESS : RC_NO_NEW_DATA;
  table.WaitCancelled[index] = 0;
  return result;
}

uint32_t WaitForAcquisitionByHandleOf(int32_t handle, int32_t timeoutMs) {
  uint32_t index = MaxCameras;
  for (uint32_t i = 0; handle != 0 && i < MaxCameras; ++i)
    if (CameraHandles().HandleOf(i) == handle) {
      index = i;
      break;
    }
  if (index == MaxCameras) return RC_P1_INVALID;
  TCameraTable &table = CameraTable();
  // The handle's camera decides, whichever camera is current.
  if (table.CameraStatus[index].load() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
  bool signaled = false;
  if (platform::Event *event = Enter(index)) {
    signaled = Leave(index, event, event->Wait(WaitTime(timeoutMs)) == platform::WaitResult::Signaled);
  }
  const uint32_t result = signaled && table.WaitCancelled[index].load() == 0 ? RC_SUCCESS : RC_NO_NEW_DATA;
  table.WaitCancelled[index] = 0;
  return result;
}

void CancelWaitOf(uint32_t index) {
  if (index >= MaxCameras) return;
  CameraTable().WaitCancelled[index] = 1;
  TEventHolders &h = Holders(index);
  std::lock_guard<std::mutex> guard(h.lock);
  if (platform::Event *event = CameraTable().AcquisitionEvents[index]) event->Set();
}

void CloseAcquisitionEvent(uint32_t index, Device *device) {
  if (index >= MaxCameras) return;
  TCameraTable &table = CameraTable();
  TEventHolders &h = Holders(index);
  platform::Event *event = nullptr;
  {
    std::lock_guard<std::mutex> guard(h.lock);
    event = table.AcquisitionEvents[index];
    if (!event) return;
    h.closing = true;
    event->Set();  // every waiter returns
  }
  if (device) device->SetInternalEvent(nullptr);
  TCriticalSection &waitLock = table.AcquisitionEventLocks[index];
  const bool locked = waitLock.TryEnterFor(kCloseLockTimeoutMs);
  if (!locked) LOG_WARN("ShutDown: a wait of camera %u did not let go of its lock; its event is freed after it", index);
  {
    std::lock_guard<std::mutex> guard(h.lock);
    table.AcquisitionEvents[index] = nullptr;
    h.closing = false;
    if (h.waiters == 0)
      delete event;
    else
      h.closed.push_back(event);
  }
  if (locked) waitLock.Leave();
}

}  // namespace qpcam
