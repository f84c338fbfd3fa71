// The status and alarm queries of the head and the software trigger: short register reads and
// writes of the FPGA register file and the MCP voltage converters; on USB through the device, on
// PCI through the card's commands. USB reads that fail answer 20080, PCI ones the command's status.
#include "controller/micro.h"
#include "core/call_frame.h"
#include "transport/comm_log.h"
#include "transport/device.h"

namespace qpcam {

namespace {

constexpr uint8_t kRegisterFile = 112;
constexpr uint8_t kRegisterStatus = 200;
constexpr uint8_t kRegisterSoftwareTrigger = 127;
// One register serves three methods: WriteCoolerEnableRegister writes 0 or 1 to it,
// ReadCoolerStatusByte tests bit 0 and ReadOverTemperatureFlag tests bit 7. A read of 0x81
// therefore means cooler on and over temperature at once.
constexpr uint8_t kRegisterCooler = 176;
constexpr uint8_t kPhosphorAlarm = 0x10;
constexpr uint8_t kCoolerOnBit = 0x01;
constexpr uint8_t kOverTemperatureBit = 0x80;
constexpr uint8_t kMcpConverter12 = 77;
constexpr uint8_t kMcpConverter8 = 72;
constexpr uint8_t kMcpConverter8Channel = 0x42;

}  // namespace

// A failed read leaves value at 0, which a good read can also give, so callers must look at the
// status before they trust the byte.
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
  // SendCommand needs somewhere to put a reply, but its content is not examined; only the
  // command's status goes back to the caller.
  MicroReply reply;
  return SendCommand(MicroCommand{kOpFpgaRegisterWrite, kRegisterFile, kRegisterSoftwareTrigger, 1}, reply);
}

// Product 15 answers from the device's flag and returns success even with no device, in which case
// flag is 1. Other heads test bit 4 of the status register: 0x10 gives 1, 0x2F gives 0.
uint32_t Micro::GetPhosphorStatus(int32_t &flag) {
  QPCAM_TRACE_AS("Micro::GetPhosphorStatus", "Params: p_flag[ %p ]\n", static_cast<void *>(&flag));
  if (GetProductID() == 15) {
    // The intensifier status byte keeps the phosphor's bit inverted.
    flag = device() && device()->GetPhosphorFlag() ? 0 : 1;
    return RC_SUCCESS;
  }
  flag = 0;
  uint8_t value = 0;
  const uint32_t status = ReadFPGAStatus(value);
  if (status != RC_SUCCESS) return status;
  flag = (value & kPhosphorAlarm) != 0 ? 1 : 0;
  return RC_SUCCESS;
}

// A missing device gives 0 with success, so the caller cannot tell it from a clear flag.
uint32_t Micro::GetTECStatus(int32_t &flag) {
  QPCAM_TRACE_AS("Micro::GetTECStatus", "Params: p_flag[ %p ]\n", static_cast<void *>(&flag));
  flag = device() && device()->GetTECOverFlag() ? 1 : 0;
  return RC_SUCCESS;
}

uint32_t Micro::GetFrontEndStatus(int32_t &flag) {
  QPCAM_TRACE_AS("Micro::GetFrontEndStatus", "Params: p_flag[ %p ]\n", static_cast<void *>(&flag));
  flag = device() && device()->GetFrontEndOverFlag() ? 1 : 0;
  return RC_SUCCESS;
}

// Unlike the other queries, this one does not clear its output: dac keeps the caller's value when
// a transfer fails, and the closing trace prints it either way, so it must be initialised before
// the call.
uint32_t Micro::GetMCPVoltage(int32_t &dac) {
  QPCAM_TRACE_AS("Micro::GetMCPVoltage", "Params: p_dac[%p ]\n", static_cast<void *>(&dac));
  uint32_t status = RC_SUCCESS;
  if (GetMCPGainDACBits() == 12) {
    uint8_t bytes[2] = {0, 0};
    if (isUSB) {
      // Micro::I2CBurstRead answers success on USB whatever happened; the device's own answer says
      // whether the converter was read.
      status = device() ? device()->I2CBurstRead(kMcpConverter12, sizeof bytes, bytes) : RC_DEVICE_NOT_OPEN;
      i2cLog()->LogI2CBurstRead(kMcpConverter12, sizeof bytes, bytes);
      // Whatever the device answered, including the not-open code set above, reaches the caller as
      // this one error.
      if (status != RC_SUCCESS) status = RC_I2C_DEVICE_ERROR;
    } else {
      status = I2CBurstRead(kMcpConverter12, sizeof bytes, bytes);
    }
    // The high byte comes first: 0x0A, 0xBC gives 10 * 256 + 188 = 2748.
    if (status == RC_SUCCESS) dac = bytes[0] * 256 + bytes[1];
  } else {
    const uint8_t channel = kMcpConverter8Channel;
    // The channel byte must go out before the one-byte read; if this write fails, the read is
    // skipped and its status is returned.
    status = I2CBurstWrite(kMcpConverter8, 1, &channel);
    if (status == RC_SUCCESS) {
      uint8_t value = 0;
      status = isUSB ? (device() ? device()->I2CBurstRead(kMcpConverter8, 1, &value) : RC_DEVICE_NOT_OPEN)
                     : I2CBurstRead(kMcpConverter8, 1, &value);
      if (isUSB) {
        i2cLog()->LogI2CBurstRead(kMcpConverter8, 1, &value);
        if (status != RC_SUCCESS) status = RC_I2C_DEVICE_ERROR;
      }
      if (status == RC_SUCCESS) dac = value;
    }
  }
  QPCAM_TRACE_AS("Micro::GetMCPVoltage", "Result: dac[ %lu ]\n", static_cast<unsigned long>(static_cast<uint32_t>(dac)));
  QPCAM_TRACE_AS("Micro::GetMCPVoltage", "Result: ret[ %lu ]\n", static_cast<unsigned long>(status));
  return status;
}

// The argument is inverted on its way to the register: nonzero writes 0, zero writes 1. Heads
// outside the product list get success without a write.
uint32_t Micro::WriteCoolerEnableRegister(uint32_t coolerOff) {
  if (!IsProductIDIn13_14_15_17_18_21_22_26()) return RC_SUCCESS;
  return I2CWrite(kRegisterFile, kRegisterCooler, coolerOff != 0 ? 0 : 1);
}

// The result is 0 for a set bit, a failed read and a head outside the list alike; only the failed
// read shows in the status.
uint32_t Micro::ReadCoolerStatusByte(uint32_t &coolerOff) {
  coolerOff = 0;
  if (!IsProductIDIn13_14_15_21_22_26()) return RC_SUCCESS;
  uint8_t value = 0;
  const uint32_t status = I2CRead(kRegisterFile, kRegisterCooler, &value);
  if (status == RC_SUCCESS) coolerOff = (value & kCoolerOnBit) == 0 ? 1 : 0;
  return status;
}

uint32_t Micro::ReadOverTemperatureFlag(uint32_t &flag) {
  flag = 0;
  const uint32_t id = GetProductID();
  if (id != 13 && id != 21 && id != 22) return RC_SUCCESS;
  uint8_t value = 0;
  const uint32_t status = I2CRead(kRegisterFile, kRegisterCooler, &value);
  if (status == RC_SUCCESS) flag = (value & kOverTemperatureBit) != 0 ? 1 : 0;
  return status;
}

}  // namespace qpcam
