/*
 * Converts between the speed tables in the state record and the times kept there in seconds. The
 * setters compare the new time with the stored one and raise the settings-changed flag only on a
 * difference.
 */
#include "api/shift_speed_settings.h"

#include <iterator>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {

// The EM clock's compensation DAC and the write that hands the clock back to its default.
constexpr uint8_t kCompensationDevice = 13;
// One row per write, sent in this order.
constexpr uint8_t kCompensationOff[2][3] = {{0x01, 0x2F, 0xFF}, {0x02, 0x20, 0x00}};

}  // namespace

float OlderHSSpeed(const TSettingCamera &camera, int32_t index) {
  const TCameraState &state = camera.state();
  if (index < 0 || static_cast<size_t>(index) >= std::size(state.HSSpeedTable)) return 0.0f;
  return state.HSSpeedTable[index];
}

uint32_t SetOlderHSSpeed(const TSettingCamera &camera, int32_t index) {
  const float mhz = OlderHSSpeed(camera, index);
  // Written as a negated comparison so that NaN is refused along with 0 and negative speeds,
  // before the division below.
  if (!(mhz > 0.0f)) return RC_P1_INVALID;
  TCameraState &state = camera.state();
  // As SetHSSpeed forms it, so that the two interfaces agree on an unchanged speed.
  const float t = static_cast<float>(static_cast<double>(1.0f / mhz) * 1e-6);
  // A table speed of 10 gives 0.1 * 1e-6, so t is 1e-7. The comparison must come before the
  // stores, or it would never see a difference.
  if (t != state.HSSpeed) camera.Changed(false);
  state.HSSpeed = t;
  state.HSSpeedCopy = t;
  return RC_SUCCESS;
}

uint32_t GetOlderHSSpeed(const TSettingCamera &camera, int32_t index, int32_t &speed) {
  const float mhz = OlderHSSpeed(camera, index);
  if (!(mhz > 0.0f)) return RC_P1_INVALID;
  // Adding a half makes the truncating cast round: a speed of 0.3 gives 3.83 and so 3, while 10
  // gives 0.6 and so 0.
  speed = static_cast<int32_t>(1.0f / mhz + 0.5f);
  return RC_SUCCESS;
}

void SetOlderVSSpeed(const TSettingCamera &camera) {
  TCameraState &state = camera.state();
  const float t = static_cast<float>(static_cast<double>(state.VSSpeedTable[0]) * 1e-6);
  if (t == state.VSSpeed) return;
  camera.Changed(false);
  state.VSSpeed = t;
}

int32_t GetOlderVSSpeed(const TSettingCamera &camera) {
  // The 0.1 lifts a value just below a whole number: 15.99999 gives 16, and 16.5 still gives 16.
  return static_cast<int32_t>(camera.state().VSSpeedTable[0] + 0.1f);
}

void SetEMClockCompensation(const TSettingCamera &camera, bool on) {
  camera.state().EMClockCompensation = on ? 1 : 0;
  if (on) return;
  for (const auto &block : kCompensationOff) camera.controller().I2CBurstWrite(kCompensationDevice, 3, block);
}

}  // namespace qpcam::settings
