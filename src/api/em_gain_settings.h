// The EM gain of an electron-multiplying head: its value in the units of the gain mode (8-bit DAC
// counts, the head's full DAC scale, or a calibrated real gain), the range of the mode and the
// advanced switch that lifts the real gain's ordinary cap. The controller converts and writes the
// gain; this keeps the checks, the range rule and the bookkeeping. Called by the exports of the
// "EM gain" section under ApiLock after their guard; Initialize sets the gain 0 through them.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::settings {

// The head is electron-multiplying (the camera type record's EM flag).
bool HasEMGain(const TSettingCamera &camera);
// The low and high end of the mode in use: the controller's range, with the low end raised to 10
// (20 on "Tuma Zelto" products) while counts convert to electrons or photons in a real-gain mode.
void EMGainRange(const TSettingCamera &camera, int32_t &low, int32_t &high);
// After the checks: 20066 for a negative gain (nothing stored), and for a gain above the range
// (stored and applied at the high end); else the controller's write.
uint32_t SetEMCCDGain(const TSettingCamera &camera, int32_t gain);
// Whether the head can express its gain in the mode (0 .. 3).
bool EMGainModeAvailable(const TSettingCamera &camera, int32_t mode);
// After the checks: the gain re-expressed and the mode stored (the controller's code).
uint32_t SetEMGainMode(const TSettingCamera &camera, int32_t mode);
// A calibrated 12-bit EM DAC: what the advanced switch needs.
bool EMAdvancedSupported(const TSettingCamera &camera);
// state: 0 or 1, checked by the caller.
void SetEMAdvanced(const TSettingCamera &camera, uint32_t state);

}  // namespace qpcam::settings
