// The shift speeds of the older interface: the horizontal speed as an index into the merged speed
// table, one vertical speed, and the EM clock compensation switch. They only store into the state
// record (the next acquisition set-up applies them), except that switching the compensation off
// writes to the head at once. Called by the exports of the "Shift speeds of the older interface"
// section under ApiLock after their guard and argument checks.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::settings {

// The vertical speeds of this interface: one on every camera.
constexpr int32_t kOlderVerticalSpeeds = 1;

// index below NumberHSSpeeds and within the table: the table's speed, or 0.0 outside it.
float OlderHSSpeed(const TSettingCamera &camera, int32_t index);
// 20066 for a speed of 0 or below; else the pixel time stored (settings changed when it differs).
uint32_t SetOlderHSSpeed(const TSettingCamera &camera, int32_t index);
// The pixel time in whole microseconds, rounded; 20066 for a speed of 0 or below.
uint32_t GetOlderHSSpeed(const TSettingCamera &camera, int32_t index, int32_t &speed);
// The row time of the one vertical speed stored (settings changed when it differs).
void SetOlderVSSpeed(const TSettingCamera &camera);
// Its microseconds, truncated.
int32_t GetOlderVSSpeed(const TSettingCamera &camera);
// Stores the switch; off resets the compensation on the head (the writes' results are not kept).
void SetEMClockCompensation(const TSettingCamera &camera, bool on);

}  // namespace qpcam::settings
