// Guard functions that many exports share, and the lazy refresh of the camera counts. They work on
// the current camera.
#pragma once

#include <cstdint>
#include <string>

namespace qpcam {

class Micro;
struct TCameraState;

// The status guard of an export that needs an initialised camera: 20075 when the current camera's
// status is 0, else 20002.
uint32_t CheckCameraInitialised();
// False unless the current camera is acquiring and still is after the device was asked (the
// refresh of GetStatus).
bool IsAcquiring();
// Whether a setting may change now (cooling setters).
bool CanChangeSettings();
// Whether the acquisition settings allow changes during an acquisition.
bool CanChangeDuringAcquisition();
// Prepares and compiles the current camera's timing program from its settings. Callers hold
// ApiLock: the camera's pattern set is rebuilt here.
void PrepareTimingPattern();
// The same for a camera by index (nothing for an index without a state record).
void PrepareTimingPattern(uint32_t cameraIndex);
// The speed text the pattern files name their sections by: the channel name of the current
// horizontal speed followed by the speed in MHz ("%s%g").
std::string TimingSpeedText(const TCameraState &state);
// The current camera's ProductID is 18.
bool IsProductId18();

// Counts PCI cards and USB heads, stores both and their sum, and marks the table ready.
void RefreshSystemCounts();
// RefreshSystemCounts when the table has not been counted yet.
void EnsureSystemCounts();

// Tests: fixes the counts that RefreshSystemCounts would find (a negative value counts for real).
void SetCameraCountsForTesting(int32_t usb, int32_t pci);

}  // namespace qpcam
