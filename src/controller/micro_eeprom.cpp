// The controller's head EEPROM protection, the intensifier's supply-voltage check, the checked burst
// read of the head EEPROM's image, and the controller as the head code sees it.
#include <algorithm>
#include <cstring>
#include <string>

#include "controller/micro.h"
#include "controller/micro_head_controller.h"
#include "core/log.h"
#include "platform/profile.h"
#include "transport/comm_log.h"
#include "transport/device.h"
#include "transport/usb_settings.h"

namespace qpcam {

namespace {

constexpr uint8_t kWriteProtectDevice = 47;
constexpr uint8_t kRequestUnlock = 193;
constexpr uint8_t kRequestLock = 194;
constexpr uint8_t kVoltageMonitor = 72;

struct TSupplyChannel {
  uint8_t reg;
  uint8_t low;
  uint8_t high;
  uint32_t bit;
};
constexpr TSupplyChannel kSupplyChannels[] = {{64, 140, 160, 0x8}, {65, 93, 113, 0x10}, {66, 93, 113, 0x20}};

}  // namespace

uint32_t Micro::SetEEPROMWriteProtect(uint32_t unlock) {
  if (!isUSB || !device_ || !device_->usbLibraryLoaded()) return RC_CAMERA_ERROR_STATE;
  const uint32_t productId = GetProductID();
  if (productId == 7 || productId == 8) return RC_SUCCESS;
  if (productId == 17 || productId == 18) {
    const uint8_t bytes[2] = {0, static_cast<uint8_t>(unlock == 1 ? 0 : 255)};
    return I2CBurstWrite(kWriteProtectDevice, sizeof bytes, bytes);
  }
  // The head checks this text before it accepts EEPROM writes: a setting ("EEPROMUnlockText"),
  // not code.
  const std::string text = EepromUnlockText(iniPath.c_str());
  uint8_t data[kUnlockTextLength] = {};
  std::memcpy(data, text.data(), std::min<size_t>(text.size(), sizeof data));
  return device_->NivraVendorRequest(unlock == 1 ? kRequestUnlock : kRequestLock, 0, 0, sizeof data, 0, data);
}

uint32_t Micro::CheckSupplyVoltages(uint32_t &flags) {
  if (!device_ || !device_->usbLibraryLoaded()) return RC_DEVICE_NOT_OPEN;
  if (!mcpDacPresent) return RC_NOT_USB_INTENSIFIED;
  uint32_t result = RC_SUCCESS;
  for (const TSupplyChannel &channel : kSupplyChannels) {
    // The monitor answers the channel asked before: the second reading is the one that counts.
    uint8_t value = 0;
    device_->I2CRead(kVoltageMonitor, channel.reg, &value);
    value = 0;
    device_->I2CRead(kVoltageMonitor, channel.reg, &value);
    if (value >= channel.low && value <= channel.high) {
      flags |= channel.bit;
    } else {
      result = RC_SUPPLY_VOLTAGE_ERROR;
    }
  }
  return result;
}

uint32_t Micro::EepromBurstRead(uint8_t device, uint32_t length, uint8_t *buffer) {
  if (!isUSB) return I2CBurstRead(device, length, buffer);
  if (length == 0) return RC_SUCCESS;
  if (!buffer) return RC_P3_INVALID;
  const uint32_t status = device_ ? device_->I2CBurstRead(device, length, buffer) : RC_DEVICE_NOT_OPEN;
  i2cLog_->LogI2CBurstRead(device, length, buffer);
  return status;
}

IHeadController &Micro::HeadInterface() {
  if (!headInterface_) headInterface_ = std::make_unique<TMicroHeadController>(*this);
  return *headInterface_;
}

}  // namespace qpcam
