// Claiming the current camera and the current trigger board in the cross-process registry, and
// opening the trigger board's device on a claim. Callers of the two claims hold the initialisation
// semaphore.
#pragma once

#include <cstdint>
#include <mutex>

namespace qpcam {

// Claims the current camera ('U' below the USB head count, else 'P'): 20002 when it was free (now
// registered) or already this process's (iAmOwner 1), 20992 when another process holds it, 20089
// when the index has no device, 20001 when there is no registry.
uint32_t SetCurrentSystemIndex(int *iAmOwner);
// The same for the current trigger board ('T').
uint32_t SetCurrentTriggerIndex(int *iAmOwner);

// The work of TriggerBoard_Initialize: claims the current trigger board under the initialisation
// semaphore and, when it was free, opens its device. The claim's status.
uint32_t InitializeTriggerBoard();
// The work of TriggerBoard_ShutDown: withdraws the claim and closes the device; it cannot fail.
void ShutDownTriggerBoard();
// Guards the trigger devices of the camera table: their creation and deletion and every export
// that works on one.
std::mutex &TriggerDeviceMutex();
// The detach: stops every forced-trigger series and closes every board (the devices stay, as an
// export may still be reading them).
void CloseTriggerBoardsOnDetach();

}  // namespace qpcam
