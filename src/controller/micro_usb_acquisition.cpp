// Micro: what the USB transport asks of the controller around an acquisition.
#include "controller/micro.h"

namespace qpcam {

namespace {

constexpr uint8_t kFpgaRegisterFile = 112;
constexpr uint8_t kFpgaStatusRegister = 200;
constexpr uint32_t kExposing = 3;
constexpr uint32_t kNotExposing = 4;

}  // namespace

uint32_t Micro::GetCameraEventStatus(uint32_t *status) {
  if (status) *status = 0;
  if (!IsProductID7or8()) return RC_SUCCESS;
  uint8_t value = 0;
  if (I2CRead(kFpgaRegisterFile, kFpgaStatusRegister, &value) != RC_SUCCESS) return RC_ERROR;
  if (status) *status = (value & 1) ? kExposing : kNotExposing;
  return RC_SUCCESS;
}

}  // namespace qpcam
