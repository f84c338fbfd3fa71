/*
 * Sends host I2C reads on a USB camera to the device object and others to the controller's own I2C
 * routines. The device reads log their result and turn a device failure into RC_I2C_DEVICE_ERROR,
 * while the two setters store the value first and return the device's status unchanged.
 */
#include <cstring>

#include "controller/micro.h"
#include "transport/comm_log.h"
#include "transport/device.h"

namespace qpcam {

uint32_t Micro::HostI2CRead(uint8_t device, uint8_t reg, uint8_t *value, bool external) {
  if (!isUSB || !external) return I2CRead(device, reg, value);
  uint8_t scratch = 0;
  // A null value still runs the read; the byte then goes to scratch and the log.
  uint8_t &out = value ? *value : scratch;
  out = 0;
  const uint32_t status = device_ ? device_->ExternalI2CRead(device, reg, &out) : RC_DEVICE_NOT_OPEN;
  i2cLog()->LogI2CRead(device, reg, out);
  return status == RC_SUCCESS ? RC_SUCCESS : RC_I2C_DEVICE_ERROR;
}

uint32_t Micro::HostI2CBurstRead(uint8_t device, uint32_t length, uint8_t *buffer, bool external) {
  if (!isUSB) return I2CBurstRead(device, length, buffer);
  if (length == 0) return RC_SUCCESS;
  if (!buffer) return RC_P3_INVALID;
  uint32_t status = RC_DEVICE_NOT_OPEN;
  if (device_) {
    status = external ? device_->ExternalI2CBurstRead(device, length, buffer)
                      : device_->I2CBurstRead(device, length, buffer);
  } else {
    // With no device, the caller and the log below get zeros instead of stale bytes.
    std::memset(buffer, 0, length);
  }
  i2cLog()->LogI2CBurstRead(device, length, buffer);
  return status == RC_SUCCESS ? RC_SUCCESS : RC_I2C_DEVICE_ERROR;
}

uint32_t Micro::SetMetaData(uint32_t state) {
  metadataState = state;
  // Demo mode touches no hardware.
  if (demoMode) return RC_SUCCESS;
  return device_ ? device_->SetMetaData(state) : RC_DEVICE_NOT_OPEN;
}

uint32_t Micro::SetStorageMode(uint32_t mode) {
  // Only a different mode drops the preparation, in demo mode too; setting the same mode again
  // keeps it.
  if (mode != storageMode) acquisitionPrepared = 0;
  storageMode = mode;
  if (demoMode) return RC_SUCCESS;
  return device_ ? device_->SetStorageMode(mode) : RC_DEVICE_NOT_OPEN;
}

}  // namespace qpcam
