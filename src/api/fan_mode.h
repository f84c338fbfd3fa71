// The head's fan: the fan controller (device 31) of ProductIDs 17, 18, 22 and 26, FPGA registers 41
// and 42 of the other heads (register 42 is also the DAC output scale), and the two thermostats of
// the intensified USB head (devices 75 heat sink, 74 front end), whose limits follow the mode.
#pragma once

#include <cstdint>

namespace qpcam {

class Micro;
struct TCameraState;
struct TSettingCamera;

constexpr uint8_t kFanController = 31;
constexpr uint8_t kFrontEndThermostat = 74;
constexpr uint8_t kHeatSinkThermostat = 75;
constexpr uint8_t kFanRegisterA = 41;
constexpr uint8_t kFanRegisterB = 42;
constexpr uint32_t kFanSettleMs = 300;

// ProductID 15 and a mode of 0 to 2: the six thermostat blocks; otherwise nothing.
void SetFanModeInternal(Micro &controller, const TCameraState &state, uint32_t mode);

namespace settings {
// After the export's checks (mode 0 full, 1 low, 2 off). The first failed write answers; fanMode
// is kept only on success.
uint32_t SetFanMode(const TSettingCamera &camera, uint32_t mode);
}  // namespace settings

}  // namespace qpcam
