/*
 * Connects the host's window and event handles to the camera's device and passes device event
 * information back. Most calls find the device through the camera's controller and answer
 * RC_DEVICE_NOT_OPEN without one; some send that code through Mapped first. The driver event is
 * also kept in the camera table, where SignalTemperatureChange finds it by camera index.
 */
#include "core/host_notification.h"

#include "api/setting_camera.h"
#include "controller/micro.h"
#include "core/camera_table.h"
#include "platform/host_events.h"
#include "qpcam/qpcam.h"
#include "transport/device.h"

namespace qpcam::events {

namespace {

Device *DeviceOf(const TSettingCamera &camera) { return camera.Controller ? camera.Controller->device() : nullptr; }

}  // namespace

// Reduces each failure, a device that is not open included, to RC_NOT_INITIALIZED.
uint32_t Mapped(uint32_t deviceResult) { return deviceResult == RC_SUCCESS ? RC_SUCCESS : RC_NOT_INITIALIZED; }

uint32_t SetMessageWindow(const TSettingCamera &camera, void *window) {
  Device *device = DeviceOf(camera);
  return device ? device->SetMessageWindow(window) : RC_DEVICE_NOT_OPEN;
}

// Returns the device's own code unmapped, so a caller can still tell the reasons apart. RC_ERROR
// answers a value that matches none of the cases.
uint32_t SetDeviceEvent(const TSettingCamera &camera, DeviceEvent which, void *event) {
  Device *device = DeviceOf(camera);
  if (!device) return RC_DEVICE_NOT_OPEN;
  switch (which) {
    case DeviceEvent::kDriver: return device->SetDriverEvent(event);
    case DeviceEvent::kESD: return device->SetESDEvent(event);
    case DeviceEvent::kOverTemp: return device->SetOverTempEvent(event);
    case DeviceEvent::kAcqStatus: return device->SetAcqStatusEvent(event);
    case DeviceEvent::kSaturation: return device->SetSaturationEvent(event);
    case DeviceEvent::kPhosphor: return device->SetPhosphorEvent(event);
    case DeviceEvent::kTEC: return device->SetTECEvent(event);
    case DeviceEvent::kFrontEnd: return device->SetFrontEndEvent(event);
  }
  return RC_ERROR;
}

uint32_t SetDriverEvent(const TSettingCamera &camera, void *event) {
  const uint32_t result = SetDeviceEvent(camera, DeviceEvent::kDriver, event);
  // Stored only after the device accepted the event, so a refusal keeps the earlier one. An
  // accepted null empties the slot, and SignalTemperatureChange then does nothing.
  if (result == RC_SUCCESS && camera.Index < MaxCameras) CameraTable().HostDriverEvents[camera.Index] = event;
  return Mapped(result);
}

// Kept on the controller without asking the device, so it does not depend on an open one.
uint32_t SetTemperatureEvent(const TSettingCamera &camera, void *event) {
  camera.controller().overTemperatureEvent = event;
  return RC_SUCCESS;
}

uint32_t SetUserEvent(const TSettingCamera &camera, void *event) {
  Device *device = DeviceOf(camera);
  return device ? device->SetUserEvent(event) : RC_DEVICE_NOT_OPEN;
}

uint32_t GetESDEventStatus(const TSettingCamera &camera, uint32_t &status) {
  Device *device = DeviceOf(camera);
  return Mapped(device ? device->GetESDEventStatus(&status) : RC_DEVICE_NOT_OPEN);
}

uint32_t GetCameraEventStatus(const TSettingCamera &camera, uint32_t &status) {
  Device *device = DeviceOf(camera);
  return Mapped(device ? device->GetCameraEventStatus(&status) : RC_DEVICE_NOT_OPEN);
}

// Both pointers are read before the device is asked and therefore must not be null.
uint32_t GetCameraEventCount(const TSettingCamera &camera, uint32_t *soxCount, uint32_t *eoxCount) {
  Device *device = DeviceOf(camera);
  if (!device) return Mapped(RC_DEVICE_NOT_OPEN);
  // The device's first count is the start-of-exposure count, its second the end-of-exposure count.
  // A refusal leaves the host's values as they were.
  uint32_t sox = *soxCount, eox = *eoxCount;
  const uint32_t result = device->GetCameraEventCount(&sox, &eox);
  if (result == RC_SUCCESS) {
    *soxCount = sox;
    *eoxCount = eox;
  }
  return Mapped(result);
}

uint32_t SetCameraStatusEnable(const TSettingCamera &camera, uint32_t mask) {
  Device *device = DeviceOf(camera);
  return device ? device->SetCameraStatusEnable(mask) : RC_DEVICE_NOT_OPEN;
}

// Checks bits 1 and 2 of the mask; other bits pass. Without the newer board, type 14 may enable
// bit 1 but not bit 2, so mask 1 is allowed and mask 3 is not. A camera without a controller
// counts as having no newer board.
bool StatusEnableAllowed(const TSettingCamera &camera, uint32_t mask) {
  const bool newCard = camera.Controller && camera.Controller->pciBoardType1 != 0;
  const uint32_t code = camera.TypeCode();
  if ((mask & 2) && !newCard && code != 17 && code != 22) return false;
  if ((mask & 1) && !newCard && code != 14 && code != 17 && code != 22) return false;
  return true;
}

void SignalTemperatureChange(uint32_t cameraIndex) {
  if (cameraIndex >= MaxCameras) return;
  // The handle is loaded once, so the value tested is the value signalled even if the slot changes
  // meanwhile.
  if (void *event = CameraTable().HostDriverEvents[cameraIndex].load()) platform::SetHostEvent(event);
}

}  // namespace qpcam::events
