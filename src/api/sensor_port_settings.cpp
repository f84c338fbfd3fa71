/*
 * Applies head settings that the exports have already checked. Register writes, the compensation
 * switch and the vendor request go to the controller or its device, and their answer is returned.
 * Port mode and port are kept in the camera's shared state and flagged through Changed(true).
 * Values are not range-tested here, so callers must do that first.
 */
#include "api/sensor_port_settings.h"

#include "controller/micro.h"
#include "core/camera_state.h"
#include "qpcam/qpcam.h"
#include "transport/device.h"

namespace qpcam::settings {

namespace {
constexpr uint8_t kCameraLinkModeRegister = 101;
constexpr uint8_t kIRIGModulationRequest = 210;
}  // namespace

uint32_t SetCameraLinkMode(const TSettingCamera &camera, uint32_t mode) {
  return camera.controller().I2CWrite(camera.state().FPGAI2CAddress, kCameraLinkModeRegister, mode == 1 ? 4 : 0);
}

uint32_t SetSensorPortMode(const TSettingCamera &camera, uint32_t mode) {
  // Stored before the controller call, which is handed this state and has to find the new mode in
  // it.
  camera.state().SensorPortMode = mode;
  camera.controller().SetSensorPortMode(camera.state());
  camera.Changed(true);
  return RC_SUCCESS;
}

uint32_t SelectSensorPort(const TSettingCamera &camera, uint32_t port) {
  camera.state().SelectedSensorPort = port;
  camera.Changed(true);
  return RC_SUCCESS;
}

uint32_t EnableSensorCompensation(const TSettingCamera &camera, uint32_t on) {
  return camera.controller().EnableSensorCompensation(static_cast<int32_t>(on));
}

uint32_t SetIRIGModulation(const TSettingCamera &camera, uint8_t on) {
  Device *device = camera.controller().device();
  if (!device) return RC_DEVICE_NOT_OPEN;
  uint8_t data = on;
  return device->NivraVendorRequest(kIRIGModulationRequest, 0, 0, 1, 0, &data);
}

}  // namespace qpcam::settings
