// Process-wide per-camera records of the USB transport, shared by a camera's DeviceUSB and its
// threads. They live as long as the module, so a late thread never reads freed memory.
//
// Threads: every field is atomic; the controller's thread writes them under ApiLock, the device
// threads read them (and write the event code and the acquiring flag) without a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/camera_table.h"

namespace qpcam {

class DeviceUSB;

// The reason of the last signal given to the event thread.
enum UsbEventCodeValue : uint32_t {
  kUsbEventError = 0,
  kUsbEventFrames = 1,
  kUsbEventExit = 3,
  kUsbEventAcquisitionStatus = 4,
  kUsbEventPhosphor = 5,
  kUsbEventTec = 6,
  kUsbEventFrontEnd = 7,
};

struct UsbThreadParameter {
  std::atomic<intptr_t> handle{-1};  // the closed value: USB threads name their device by index
  std::atomic<uint32_t> cameraIndex{0};
};

struct UsbCameraRecords {
  std::atomic<DeviceUSB *> Devices[MaxCameras] = {};
  std::atomic<uint32_t> Acquiring[MaxCameras] = {};
  std::atomic<uint32_t> EventCode[MaxCameras] = {};
  std::atomic<uint32_t> FpgaResetCount[MaxCameras] = {};
  UsbThreadParameter ThreadParameters[MaxCameras];
};

UsbCameraRecords &UsbRecords();

}  // namespace qpcam
