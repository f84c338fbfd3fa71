#include "controller/micro_head_controller.h"

#include "controller/micro.h"

namespace qpcam {

uint32_t TMicroHeadController::ProductID() const { return controller_.GetProductID(); }
bool TMicroHeadController::IsUsbCamera() const { return controller_.isUSB != 0; }
uint16_t TMicroHeadController::FirmwareVersionLow() const {
  return controller_.isUSB ? 0 : controller_.firmwareVersion[1];
}
bool TMicroHeadController::I2CRead(uint8_t device, uint8_t reg, uint8_t &value) {
  return controller_.I2CRead(device, reg, &value) == RC_SUCCESS;
}
bool TMicroHeadController::I2CBurstWrite(uint8_t device, const uint8_t *bytes, uint32_t length) {
  return controller_.I2CBurstWrite(device, length, bytes) == RC_SUCCESS;
}
bool TMicroHeadController::I2CBurstRead(uint8_t device, uint8_t *buffer, uint32_t length) {
  return controller_.I2CBurstRead(device, length, buffer) == RC_SUCCESS;
}
void TMicroHeadController::DelayMilliseconds(float milliseconds) { Micro::DelayMilliseconds(milliseconds); }
void TMicroHeadController::CheckFinishSections(const char *masterFile) { controller_.CheckFinishSections(masterFile); }
void TMicroHeadController::GetNumberVerniers(int32_t headVersion, uint32_t &count, bool &perPreAmpGain) {
  uint8_t perSettingBlocks = 0;
  controller_.GetNumberVerniers('\0', headVersion, count, perSettingBlocks);
  perPreAmpGain = perSettingBlocks != 0;
}
uint32_t TMicroHeadController::GetTotalNumberVerniers(int32_t headVersion) const {
  uint32_t count = 0;
  controller_.GetTotalNumberVerniers(headVersion, &count);
  return count;
}

}  // namespace qpcam
