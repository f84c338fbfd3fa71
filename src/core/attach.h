// Library attach and detach: the log, the initialisation semaphore, the API lock and the registry of
// open cameras are set up when the library loads; the hardware is left safe when it unloads.
#pragma once

#include "platform/critical_section.h"
#include "platform/named_semaphore.h"

namespace qpcam {

enum AttachReason : int { kProcessDetach = 0, kProcessAttach = 1 };

// Runs the attach for reason 1 and the detach for reason 0; other reasons do nothing. Always 1.
int SdkDllMainDispatch(int reason);

// Each runs once per load; later calls do nothing. The detach frees nothing that an export can
// reach: host threads may still be inside exports while the process exits.
void InitSdkOnAttach();
void CleanupOnDetach();
// Rotates "nivrazrk2.log" and its five backups in the temporary folder and opens the log.
void InitLogFiles();

// The global API lock: serialises all device work of all cameras. Never deleted.
TCriticalSection &ApiLock();

// The cross-process initialisation semaphore, or null when it could not be created (or before the
// attach).
platform::NamedSemaphore *InitSemaphore();
constexpr const char *kInitSemaphoreName = "lapik86iXlqpQtpoiaqza";
constexpr uint32_t kInitSemaphoreTimeoutMs = 30000;

// Waits up to 30,000 ms for the initialisation semaphore, after trying once more to create it when
// the attach could not and createIfMissing is set. An empty hold means the wait failed or timed out
// (a warning naming `function` is logged): the caller goes on without it and never releases.
platform::SemaphoreHold WaitForInitSemaphore(const char *function, bool createIfMissing);

// What the detach does for each camera index 0..7 in turn (switch its cooler off unless its cooler
// mode keeps it, close its device, stop its temperature thread). Installed by the camera lifecycle.
using DetachCameraHandler = void (*)(uint32_t cameraIndex);
void SetDetachCameraHandler(DetachCameraHandler handler);

}  // namespace qpcam
