/*
 * Drives the fan by one of three routes chosen by ProductID: thermostat limits on 15, byte pairs
 * to a fan controller on 17, 18, 22 and 26, and the levels of two FPGA registers on the other
 * heads. The last two first write the registers and wait for the fan to settle, then set the
 * requested mode. The mode is then kept in the camera state.
 */
#include "api/fan_mode.h"

#include "api/setting_camera.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_type_record.h"
#include "platform/clock.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

constexpr uint8_t kFpga = 112;

// A thermostat limit: the register, then t x 128 as 16 bits, high byte first.
void WriteThermostat(Micro &controller, uint8_t device, uint8_t reg, uint8_t celsius) {
  // For 45 degrees this is 5760, or 0x1680, sent as 0x16 then 0x80. The largest input, 255, gives
  // 32640 and still fits.
  const uint16_t value = static_cast<uint16_t>(celsius * 128u);
  const uint8_t block[3] = {reg, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
  controller.I2CBurstWrite(device, 3, block);
}

// Keeps the first failure of a sequence of writes.
struct FirstFailure {
  uint32_t result = RC_SUCCESS;
  void operator()(uint32_t status) {
    // Later writes still go out after a failure; only their status is dropped.
    if (result == RC_SUCCESS) result = status;
  }
};

}  // namespace

// The mode changes register 5 alone: mode 0 writes the high limits there, and modes 1 and 2 write
// 0.
void SetFanModeInternal(Micro &controller, const TCameraState &state, uint32_t mode) {
  if (mode > 2 || !controller.IsProductID15()) return;
  WriteThermostat(controller, kHeatSinkThermostat, 3, state.MaxHeatSink);
  WriteThermostat(controller, kHeatSinkThermostat, 5, mode == 0 ? state.HighHeatSink : 0);
  WriteThermostat(controller, kHeatSinkThermostat, 2, state.HystHeatSink);
  WriteThermostat(controller, kFrontEndThermostat, 3, state.MaxFrontEnd);
  WriteThermostat(controller, kFrontEndThermostat, 5, mode == 0 ? state.HighFrontEnd : 0);
  WriteThermostat(controller, kFrontEndThermostat, 2, state.HystFrontEnd);
}

namespace settings {

uint32_t SetFanMode(const TSettingCamera &camera, uint32_t mode) {
  Micro &m = camera.controller();
  TCameraState &s = camera.state();
  if (m.IsProductID15()) {
    SetFanModeInternal(m, s, mode);
    s.FanMode = mode;
    return RC_SUCCESS;
  }
  // The low mode is refused before anything is written, so the fan keeps its setting.
  const uint32_t code = camera.TypeCode();
  // Without a type record the type code alone decides.
  if (mode == 1 && ((camera.Type && !camera.Type->TumaHead) || code == 7 || code == 8 || code == 13 || code == 14 ||
                    code == 15 || code == 21)) {
    return RC_NOT_SUPPORTED;
  }
  // The registers' levels are inverted on PCI cameras.
  const uint8_t u = m.isUSB ? 1 : 0, notU = m.isUSB ? 0 : 1;
  FirstFailure result;
  // On heads without the controller chip these two levels equal mode 0, so the fan runs at full
  // through the wait before it is lowered or stopped. Demo mode skips the wait.
  result(m.I2CWrite(kFpga, kFanRegisterA, u));
  result(m.I2CWrite(kFpga, kFanRegisterB, u));
  if (!m.demoMode) platform::Clock().SleepMilliseconds(kFanSettleMs);
  const bool controllerChip = m.IsProductIDIn17_18_22_26();
  const auto chip = [&](uint8_t a, uint8_t b) {
    const uint8_t block[2] = {a, b};
    result(m.I2CBurstWrite(kFanController, 2, block));
  };
  const uint8_t high = s.FanBytes[1], low = s.FanBytes[0];
  // On USB the register pair A, B is 1, 1 for mode 0, then 1, 0 for mode 1 and 0, 0 for off; PCI
  // heads get the opposite levels.
  switch (mode) {
    case 0:
      if (controllerChip) {
        chip(2, 0x2A);
        chip(0, high);
      } else {
        result(m.I2CWrite(kFpga, kFanRegisterA, u));
        result(m.I2CWrite(kFpga, kFanRegisterB, u));
      }
      break;
    case 1:
      if (controllerChip) {
        chip(2, 0x2A);
        chip(0, low);
      } else {
        result(m.I2CWrite(kFpga, kFanRegisterA, u));
        result(m.I2CWrite(kFpga, kFanRegisterB, notU));
      }
      break;
    default:
      if (controllerChip) {
        // Off needs no speed byte, so register 0 of the chip keeps its last value.
        chip(2, 0x1A);
      } else {
        result(m.I2CWrite(kFpga, kFanRegisterA, notU));
        result(m.I2CWrite(kFpga, kFanRegisterB, notU));
      }
      break;
  }
  if (result.result == RC_SUCCESS) s.FanMode = mode;
  return result.result;
}

}  // namespace settings
}  // namespace qpcam
