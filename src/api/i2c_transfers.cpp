/*
 * Carries out a host's transfer on one camera by picking, per call, the controller method for the
 * accessory bus or its internal counterpart with the same arguments.
 */
#include "api/i2c_transfers.h"

#include "controller/micro.h"
#include "core/camera_table.h"

namespace qpcam::i2c {

namespace {

bool External(const TSettingCamera &camera) {
  // The index is tested before it subscripts the table; one out of range selects the internal bus.
  return camera.Index < MaxCameras && CameraTable().ExternalI2CBusEnabled[camera.Index].load() != 0;
}

}  // namespace

uint32_t Write(const TSettingCamera &camera, uint8_t address, uint8_t reg, uint8_t value) {
  Micro &c = camera.controller();
  return External(camera) ? c.ExternalI2CWrite(address, reg, value) : c.I2CWrite(address, reg, value);
}

uint32_t BurstWrite(const TSettingCamera &camera, uint8_t address, uint32_t length, const uint8_t *data) {
  Micro &c = camera.controller();
  return External(camera) ? c.ExternalI2CBurstWrite(address, length, data) : c.I2CBurstWrite(address, length, data);
}

uint32_t BurstRead(const TSettingCamera &camera, uint8_t address, uint32_t length, uint8_t *data) {
  Micro &c = camera.controller();
  return External(camera) ? c.ExternalI2CBurstRead(address, length, data) : c.I2CBurstRead(address, length, data);
}

}  // namespace qpcam::i2c
