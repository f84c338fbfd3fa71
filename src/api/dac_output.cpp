/*
 * Scales a value to the DAC's 16 bits and sends it, or the output scale, to the camera as one I2C
 * burst.
 */
#include "api/dac_output.h"

#include <cmath>

#include "api/setting_camera.h"
#include "controller/micro.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {
constexpr uint8_t kFpga = 112;
constexpr uint8_t kDACCommandOutput1 = 0x30;
constexpr uint8_t kDACCommandOutput2 = 0x31;
}  // namespace

uint32_t ScaleDACValue(int32_t value, int32_t resolution) {
  const float factor = static_cast<float>(65536.0 / std::ldexp(1.0, resolution));
  const float product = static_cast<float>(value) * factor;
  // For example, 2048 at 12 bits has the factor 16 and gives 32768. Rounding matters above 16
  // bits: 7 at 18 bits is 1.75, and adding 0.5 before the cut gives 2.
  return static_cast<uint32_t>(static_cast<double>(product) + 0.5);
}

namespace settings {

uint32_t SetDACOutputScale(const TSettingCamera &camera, int32_t scale) {
  // The register counts from 0, so scale 1 is written as 0.
  const uint8_t block[2] = {kDACScaleRegister, static_cast<uint8_t>(scale - 1)};
  return camera.controller().I2CBurstWrite(kFpga, 2, block);
}

uint32_t SetDACOutput(const TSettingCamera &camera, int32_t option, int32_t resolution, int32_t value) {
  const uint32_t scaled = ScaleDACValue(value, resolution);
  // The high byte goes first: 32768 is sent as 0x80, 0x00. An option other than 1 selects output
  // 2.
  const uint8_t block[3] = {option == 1 ? kDACCommandOutput1 : kDACCommandOutput2, static_cast<uint8_t>(scaled >> 8),
                            static_cast<uint8_t>(scaled & 0xFF)};
  return camera.controller().I2CBurstWrite(kDACDevice, 3, block);
}

}  // namespace settings
}  // namespace qpcam
