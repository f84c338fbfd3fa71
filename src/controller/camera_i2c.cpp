/*
 * Passes block transfers for one camera's head bus to the controller's burst calls, turning their
 * result codes into the 0 or 2 that callers expect.
 */
#include "controller/camera_i2c.h"

#include "controller/micro.h"

namespace qpcam {

int TCameraI2c::WriteBlock(uint8_t address, const uint8_t *data, uint32_t length) {
  return controller_->I2CBurstWrite(address, length, data) == RC_SUCCESS ? 0 : 2;
}

int TCameraI2c::ReadBlock(uint8_t address, uint8_t *data, uint32_t length) {
  return controller_->I2CBurstRead(address, length, data) == RC_SUCCESS ? 0 : 2;
}

}  // namespace qpcam
