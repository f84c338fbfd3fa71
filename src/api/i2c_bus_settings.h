// The host's raw transfers on a camera's I2C buses: the internal bus, or the accessory bus while
// the camera table's ExternalI2CBusEnabled flag of the camera is set (on a PCI card both are its
// one bus). The flag is read under ApiLock just before each transfer. Called by the exports of the
// "I2C access" section under ApiLock after their checks.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::settings {

// The longest burst: a vendor request's length and a burst's word address are 16-bit fields.
constexpr int32_t kMaxI2CBurstBytes = 65535;

bool ExternalBusSelected(const TSettingCamera &camera);
uint32_t I2CWrite(const TSettingCamera &camera, uint8_t address, uint8_t reg, uint8_t data);
uint32_t I2CRead(const TSettingCamera &camera, uint8_t address, uint8_t reg, uint8_t *data);
// length: 0 .. kMaxI2CBurstBytes; data may be null only for 0 (nothing is sent).
uint32_t I2CBurstWrite(const TSettingCamera &camera, uint8_t address, uint32_t length, const uint8_t *data);
uint32_t I2CBurstRead(const TSettingCamera &camera, uint8_t address, uint32_t length, uint8_t *data);
// The PCI card's bus reset; nothing on a USB head.
uint32_t I2CReset(const TSettingCamera &camera);

}  // namespace qpcam::settings
