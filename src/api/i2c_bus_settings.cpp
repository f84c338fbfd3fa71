/*
 * Sends a host transfer to the internal or the accessory bus of one camera. The writes choose
 * between two controller methods, the reads hand the choice to a single method as an argument, and
 * the flag is looked up anew for each transfer.
 */
#include "api/i2c_bus_settings.h"

#include "controller/micro.h"
#include "core/camera_table.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {
constexpr uint32_t kOpI2CReset = 31;
}  // namespace

bool ExternalBusSelected(const TSettingCamera &camera) {
  // The range test comes first because Index subscripts the table; an index of MaxCameras or above
  // counts as the internal bus.
  return camera.Index < MaxCameras && CameraTable().ExternalI2CBusEnabled[camera.Index].load() != 0;
}

uint32_t I2CWrite(const TSettingCamera &camera, uint8_t address, uint8_t reg, uint8_t data) {
  Micro &controller = camera.controller();
  return ExternalBusSelected(camera) ? controller.ExternalI2CWrite(address, reg, data)
                                     : controller.I2CWrite(address, reg, data);
}

uint32_t I2CRead(const TSettingCamera &camera, uint8_t address, uint8_t reg, uint8_t *data) {
  return camera.controller().HostI2CRead(address, reg, data, ExternalBusSelected(camera));
}

uint32_t I2CBurstWrite(const TSettingCamera &camera, uint8_t address, uint32_t length, const uint8_t *data) {
  Micro &controller = camera.controller();
  return ExternalBusSelected(camera) ? controller.ExternalI2CBurstWrite(address, length, data)
                                     : controller.I2CBurstWrite(address, length, data);
}

uint32_t I2CBurstRead(const TSettingCamera &camera, uint8_t address, uint32_t length, uint8_t *data) {
  return camera.controller().HostI2CBurstRead(address, length, data, ExternalBusSelected(camera));
}

uint32_t I2CReset(const TSettingCamera &camera) {
  // SendCommand needs somewhere to put a reply; it is dropped here and only the status goes back.
  MicroReply reply;
  return camera.controller().SendCommand(MicroCommand{kOpI2CReset, 0, 0, 0}, reply);
}

}  // namespace qpcam::settings
