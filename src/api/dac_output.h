// The two analogue outputs of camera types 14 and 17: a DAC on device 48 taking a command byte and
// a 16-bit value, and the output scale in FPGA register 42 (the register the fan shares).
#pragma once

#include <cstdint>

namespace qpcam {

struct TSettingCamera;

constexpr uint8_t kDACDevice = 48;
constexpr uint8_t kDACScaleRegister = 42;

// A value of `resolution` bits as the DAC's 16-bit value: the factor 65536 / 2^resolution in
// single precision, the product in single precision, rounded half up in double.
uint32_t ScaleDACValue(int32_t value, int32_t resolution);

namespace settings {
uint32_t SetDACOutputScale(const TSettingCamera &camera, int32_t scale);
uint32_t SetDACOutput(const TSettingCamera &camera, int32_t option, int32_t resolution, int32_t value);
}  // namespace settings

}  // namespace qpcam
