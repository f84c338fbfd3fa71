// Claiming the current camera and the current trigger board in the cross-process registry, and
// the seams to the subsystems that act on a claim. Callers of the two claims hold the initialisation
// semaphore.
#pragma once

#include <cstdint>

namespace qpcam {

class DeviceTrigger;

// Seams to subsystems not built here. Each is null until its subsystem installs it; a null seam
// does nothing.
struct SelectionSeams {
  // Creates and destroys the trigger-board device of a trigger index; used only when both are set.
  DeviceTrigger *(*createTriggerDevice)(uint32_t triggerIndex) = nullptr;
  void (*destroyTriggerDevice)(DeviceTrigger *device) = nullptr;
};
SelectionSeams &SystemSelectionSeams();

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

}  // namespace qpcam
