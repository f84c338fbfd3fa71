// The work of the camera-selection exports: counting the cameras, giving out their handles and
// selecting the current camera. None of it looks at a camera's status, so it works before
// Initialize and during an acquisition. Callers have checked their arguments.
#pragma once

#include <cstdint>

namespace qpcam {

// Counts the USB heads and PCI cards again and writes the total; 20002.
uint32_t CountCameras(int32_t *totalCameras);
// Writes the handle of a camera index below the camera count, made on its first request; 20002.
uint32_t GiveCameraHandle(uint32_t index, int32_t *handle);
// Makes the camera with this handle current, under the initialisation semaphore and ApiLock, so
// that no export holding the lock sees the current camera change: 20002, or 20066 when no camera
// has the handle.
uint32_t SelectCamera(int32_t handle);
// Writes the current camera's handle (0 when it never received one); 20002.
uint32_t GiveCurrentCameraHandle(int32_t *handle);

}  // namespace qpcam
