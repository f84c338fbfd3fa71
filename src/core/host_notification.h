// The work behind the host-event exports: the handles and the window go to the camera's device
// (which keeps them in its TDriverEventRecord), the camera-event queries and the status-event mask
// are the device's. The driver event is also kept in the camera table for the temperature thread,
// and the over-temperature event of SetTemperatureEvent in the controller.
//
// Threads: called by the exports, under ApiLock except SetMessageWindow; the stored handles are
// single atomic stores that the device threads, the temperature thread and the controller's
// temperature read take without a lock.
#pragma once

#include <cstdint>

namespace qpcam {

struct TSettingCamera;

namespace events {

// The events that go through the device.
enum class DeviceEvent : uint8_t { kDriver, kESD, kOverTemp, kAcqStatus, kSaturation, kPhosphor, kTEC, kFrontEnd };

// Any device answer but 20002 becomes 20075 (the mapped exports).
uint32_t Mapped(uint32_t deviceResult);

uint32_t SetMessageWindow(const TSettingCamera &camera, void *window);
// The device's own answer; a camera without a device answers 20003.
uint32_t SetDeviceEvent(const TSettingCamera &camera, DeviceEvent which, void *event);
// The device's answer, mapped; on success the handle is also kept in HostDriverEvents.
uint32_t SetDriverEvent(const TSettingCamera &camera, void *event);
uint32_t SetTemperatureEvent(const TSettingCamera &camera, void *event);
uint32_t SetUserEvent(const TSettingCamera &camera, void *event);
// Mapped.
uint32_t GetESDEventStatus(const TSettingCamera &camera, uint32_t &status);
uint32_t GetCameraEventStatus(const TSettingCamera &camera, uint32_t &status);
uint32_t GetCameraEventCount(const TSettingCamera &camera, uint32_t *soxCount, uint32_t *eoxCount);
// Unchanged.
uint32_t SetCameraStatusEnable(const TSettingCamera &camera, uint32_t mask);

// The camera's status-event bits: 0 and 1 on the newer PCI cards and on camera types 17 and 22,
// bit 0 alone on type 14. A mask with a bit the camera lacks is refused (20991).
bool StatusEnableAllowed(const TSettingCamera &camera, uint32_t mask);
// The temperature thread's signal of stabilisation and drift: the driver event, when there is one.
void SignalTemperatureChange(uint32_t cameraIndex);

}  // namespace events
}  // namespace qpcam
