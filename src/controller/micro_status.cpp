// The FPGA status byte and the software trigger of heads whose registers sit in the FPGA register file.
#include "controller/micro.h"
#include "transport/comm_log.h"

namespace qpcam {

namespace {

constexpr uint8_t kRegisterFile = 112;
constexpr uint8_t kRegisterStatus = 200;
constexpr uint8_t kRegisterSoftwareTrigger = 127;

}  // namespace

uint32_t Micro::ReadFPGAStatus(uint8_t &value) {
  value = 0;
  uint8_t read = 0;
  const uint32_t status = I2CRead(kRegisterFile, kRegisterStatus, &read);
  if (status == RC_SUCCESS) value = read;
  return status;
}

uint32_t Micro::SendSoftwareTrigger() {
  if (isUSB) return I2CWrite(kRegisterFile, kRegisterSoftwareTrigger, 1);
  // A PCI card writes FPGA registers with its own command.
  i2cLog()->LogI2CWrite(kRegisterFile, kRegisterSoftwareTrigger, 1);
  MicroReply reply;
  return SendCommand(MicroCommand{kOpFpgaRegisterWrite, kRegisterFile, kRegisterSoftwareTrigger, 1}, reply);
}

}  // namespace qpcam
