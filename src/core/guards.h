// Guard functions that many exports share, and the lazy refresh of the camera counts. They work on
// the current camera. The checks that need subsystems built later (GetStatus, the controller's
// flags, the timing-program context) go through the seams below, so that each is finished in one
// place.
#pragma once

#include <cstdint>

namespace qpcam {

// The status guard of an export that needs an initialised camera: 20075 when the current camera's
// status is 0, else 20002.
uint32_t CheckCameraInitialised();
// False unless the current camera is acquiring and still is after the device was asked.
bool IsAcquiring();
// Whether a setting may change now (cooling setters).
bool CanChangeSettings();
// Whether the acquisition settings allow changes during an acquisition.
bool CanChangeDuringAcquisition();
// Prepares and compiles the current camera's timing program from its settings.
void PrepareTimingPattern();
// The current camera's ProductID is 18.
bool IsProductId18();

// Counts PCI cards and USB heads, stores both and their sum, and marks the table ready.
void RefreshSystemCounts();
// RefreshSystemCounts when the table has not been counted yet.
void EnsureSystemCounts();

// Seams to the subsystems that answer the guards. Each is null until its subsystem installs it; a
// null seam answers as a camera without that subsystem would.
struct GuardSeams {
  // Asks the device whether the acquisition has ended (the exported GetStatus); returns its code.
  uint32_t (*getStatus)(int32_t *status) = nullptr;
  // Camera type code of the current camera's type record (0 when none).
  uint32_t (*cameraTypeCode)() = nullptr;
  // Acquisition mode of the current camera's settings.
  int32_t (*acquisitionMode)() = nullptr;
  // The current camera is a USB camera whose ProductID is not 1.
  bool (*isUsbAndNotProductId1)() = nullptr;
  // The compact parameter set's "may change during acquisition" flag.
  bool (*settingsMayChangeDuringAcquisition)() = nullptr;
  // Fills the pattern set from the settings and compiles it.
  void (*prepareTimingPattern)(uint32_t cameraIndex) = nullptr;
  // ProductID of the current camera (device or demo ini).
  uint32_t (*currentProductId)() = nullptr;
  // Number of attached USB heads.
  uint32_t (*countUsbHeads)() = nullptr;
};
GuardSeams &Seams();

// Tests: fixes the counts that RefreshSystemCounts would find (a negative value counts for real).
void SetCameraCountsForTesting(int32_t usb, int32_t pci);

}  // namespace qpcam
