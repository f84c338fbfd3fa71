// Four settings of the FPGA register file, each written only when it changes and, for two of them,
// read back before the shadow takes the value.
#include <cstring>

#include "controller/micro.h"
#include "core/call_frame.h"

namespace qpcam {

namespace {

constexpr uint8_t kRegisterFile = 112;
constexpr uint8_t kRegister199 = 199;
constexpr uint8_t kImageSize = 242;
constexpr uint8_t kAmplifierType = 46;
constexpr uint8_t kAdcMuxSelect = 120;
// Selections 0, 1 and 2 are accepted; 3 and above are refused before the bus is used.
constexpr uint32_t kHighestAdcMuxSelection = 2;

}  // namespace

// Sends the register number and then the low 16 bits, low byte first: 0x1234 goes out as 199,
// 0x34, 0x12. Every error return leaves the shadow as it was, so a repeated call with the same
// value writes again instead of being skipped.
uint32_t Micro::WriteFPGARegister199(uint32_t value) {
  if (value == register199Shadow) return RC_SUCCESS;
  const uint8_t block[3] = {kRegister199, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF)};
  const uint32_t status = I2CBurstWrite(kRegisterFile, sizeof block, block);
  if (status != RC_SUCCESS) return status;
  // A one-byte burst sets the register pointer for the read-back.
  I2CBurstWrite(kRegisterFile, 1, block);
  uint8_t back[2] = {0, 0};
  I2CBurstRead(kRegisterFile, sizeof back, back);
  // The comparison starts at block + 1 because block[0] is the register number, which is not part
  // of the answer.
  if (std::memcmp(back, block + 1, sizeof back) != 0) return RC_I2C_DEVICE_ERROR;
  register199Shadow = value;
  return status;
}

// Both sides go out in one burst even when only one changed. For 1024 x 512 the bytes are 242,
// 0x00, 0x04, 0x00, 0x02. An unchanged size returns RC_SUCCESS without touching the bus.
uint32_t Micro::writeImageSizeToFPGA(uint32_t width, uint32_t height) {
  uint32_t result = RC_SUCCESS;
  if (width != imageSizeShadow[0] || height != imageSizeShadow[1]) {
    uint8_t block[5] = {kImageSize, static_cast<uint8_t>(width & 0xFF), static_cast<uint8_t>((width >> 8) & 0xFF),
                        static_cast<uint8_t>(height & 0xFF), static_cast<uint8_t>((height >> 8) & 0xFF)};
    // The read-back below reuses block as its buffer, so the bytes sent must be kept here or there
    // would be nothing left to compare with.
    const uint8_t written[4] = {block[1], block[2], block[3], block[4]};
    result = I2CBurstWrite(kRegisterFile, sizeof block, block);
    if (result == RC_SUCCESS) {
      // The register file answers from the first register of the last write: no pointer write.
      const uint32_t read = I2CBurstRead(kRegisterFile, 4, block);
      // Without USB a failed read returns its own status. With USB the read status is passed over
      // and the comparison alone decides, so a mismatch there comes back as RC_I2C_DEVICE_ERROR.
      if (!isUSB && read != RC_SUCCESS) {
        result = read;
      } else if (std::memcmp(block, written, sizeof written) == 0) {
        imageSizeShadow[0] = width;
        imageSizeShadow[1] = height;
      } else {
        result = RC_I2C_DEVICE_ERROR;
      }
    }
  }
  QPCAM_TRACE_AS("Micro::writeImageSizeToFPGA", "Image Size I2C Write ReturnCode[ %d ]\n", static_cast<int>(result));
  return result;
}

// There is no read-back here: the shadow follows as soon as the write reports success. A failed
// write keeps the old shadow, so the next call tries again.
uint32_t Micro::writeAmplifierTypeToFPGA(uint32_t amplifier) {
  uint32_t result = RC_SUCCESS;
  if (amplifier != amplifierTypeShadow) {
    const uint8_t block[2] = {kAmplifierType, static_cast<uint8_t>(amplifier & 0xFF)};
    result = I2CBurstWrite(kRegisterFile, sizeof block, block);
    if (result == RC_SUCCESS) amplifierTypeShadow = amplifier;
  }
  QPCAM_TRACE_AS("Micro::writeAmplifierTypeToFPGA", "Output Amplifier Selection I2C Write ReturnCode[ %d ]\n",
                 static_cast<int>(result));
  return result;
}

// Takes the wanted selection from adcMuxStatus, not from a parameter. The range check comes first,
// so an invalid selection gives RC_P1_INVALID even if the shadow holds the same number.
uint32_t Micro::WriteADCMuxSelectToFPGA() {
  uint32_t result = RC_SUCCESS;
  if (adcMuxStatus > kHighestAdcMuxSelection) {
    result = RC_P1_INVALID;
  } else if (adcMuxStatus != adcMuxShadow) {
    const uint8_t block[2] = {kAdcMuxSelect, static_cast<uint8_t>(adcMuxStatus)};
    result = I2CBurstWrite(kRegisterFile, sizeof block, block);
    if (result == RC_SUCCESS) adcMuxShadow = adcMuxStatus;
  }
  QPCAM_TRACE_AS("Micro::WriteADCMuxSelectToFPGA", "ADC Mux Select I2C Write ReturnCode[ %d ]\n",
                 static_cast<int>(result));
  return result;
}

}  // namespace qpcam
