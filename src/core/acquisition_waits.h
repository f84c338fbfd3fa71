// Waiting for acquired data: the host's waits on a camera's acquisition event, CancelWait, and the
// closing of the event at ShutDown. An event stays alive until the last thread waiting on it has
// left, so a ShutDown never frees an event under a waiter; the waits reset the event only after a
// successful wait, and never once the camera closes it, so no delivery is lost.
//
// Threads: any host thread; none of these takes ApiLock. WaitForAcquisitionTimeOut holds the
// camera's wait lock (TCameraTable::AcquisitionEventLocks) for its wait, ShutDown takes it (bounded)
// while it closes the event.
#pragma once

#include <cstdint>

namespace qpcam {

class Device;

// timeoutMs: -1 without limit, otherwise an unsigned count of milliseconds (0 only looks).
// 20002 when the event was found set and no CancelWait came; 20024 after a time-out, a cancel, a
// ShutDown, or when the camera has no event; 20075 for a camera that is not initialised.
uint32_t WaitForAcquisitionOf(uint32_t cameraIndex, int32_t timeoutMs);
// The by-handle wait: several threads may wait at once; 20066 for a handle no camera has.
uint32_t WaitForAcquisitionByHandleOf(int32_t handle, int32_t timeoutMs);
// Releases the camera's waiter (or the next wait).
void CancelWaitOf(uint32_t cameraIndex);
// ShutDown: releases every waiter, detaches the event from the device and frees it once no waiter
// holds it.
void CloseAcquisitionEvent(uint32_t cameraIndex, Device *device);

// Tests: called after a wait has ended and before its reset is decided.
struct WaitHooks {
  void (*afterWait)(uint32_t cameraIndex, bool signaled) = nullptr;
};
WaitHooks &AcquisitionWaitHooks();
// Tests: the threads inside a wait on the camera's event.
uint32_t AcquisitionWaitersForTesting(uint32_t cameraIndex);

}  // namespace qpcam
