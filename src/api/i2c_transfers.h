// The host's raw I2C transfers on the current camera: the internal bus, or the external accessory
// bus while the camera's ExternalI2CBusEnabled flag is set (read per call). The PCI card has one bus
// for these transfers: its controller falls back to the internal operations. Called by the exports
// of the "I2C transfers" section under ApiLock, after their checks.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::i2c {

uint32_t Write(const TSettingCamera &camera, uint8_t address, uint8_t reg, uint8_t value);
// length >= 0 and data given when length > 0, checked by the caller.
uint32_t BurstWrite(const TSettingCamera &camera, uint8_t address, uint32_t length, const uint8_t *data);
uint32_t BurstRead(const TSettingCamera &camera, uint8_t address, uint32_t length, uint8_t *data);

}  // namespace qpcam::i2c
