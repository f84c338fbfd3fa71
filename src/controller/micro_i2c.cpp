/*
 * Each method forwards to one controller method and returns its status unchanged, so a caller
 * holding a TI2CInterface need not know which bus it is using. The two classes differ only in the
 * controller methods they reach, I2C or ExternalI2C. Arguments go through unchecked.
 */
#include "controller/micro_i2c.h"

#include "controller/micro.h"

namespace qpcam {

uint32_t TMicroI2C::Write(uint8_t device, uint8_t reg, uint8_t value) {
  return controller_->I2CWrite(device, reg, value);
}
uint32_t TMicroI2C::Read(uint8_t device, uint8_t reg, uint8_t *value) {
  return controller_->I2CRead(device, reg, value);
}
uint32_t TMicroI2C::BurstWrite(uint8_t device, uint32_t length, const uint8_t *buffer) {
  return controller_->I2CBurstWrite(device, length, buffer);
}
uint32_t TMicroI2C::BurstRead(uint8_t device, uint32_t length, uint8_t *buffer) {
  return controller_->I2CBurstRead(device, length, buffer);
}
// Only the internal bus overrides this; on the external one the base class answers RC_SUCCESS
// without reaching the controller.
uint32_t TMicroI2C::SetWriteProtect(uint32_t flag) { return controller_->SetEEPROMWriteProtect(flag); }

uint32_t TMicroExternalI2C::Write(uint8_t device, uint8_t reg, uint8_t value) {
  return controller_->ExternalI2CWrite(device, reg, value);
}
uint32_t TMicroExternalI2C::Read(uint8_t device, uint8_t reg, uint8_t *value) {
  return controller_->ExternalI2CRead(device, reg, value);
}
uint32_t TMicroExternalI2C::BurstWrite(uint8_t device, uint32_t length, const uint8_t *buffer) {
  return controller_->ExternalI2CBurstWrite(device, length, buffer);
}
uint32_t TMicroExternalI2C::BurstRead(uint8_t device, uint32_t length, uint8_t *buffer) {
  return controller_->ExternalI2CBurstRead(device, length, buffer);
}

}  // namespace qpcam
