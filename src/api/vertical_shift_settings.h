// The vertical shift speeds (microseconds per row, fastest first) and the vertical clock amplitude
// ("Normal", raised by one to four steps). Both are stored; the controller's set-up turns them into
// timing and clock voltages. Called by the exports of the "Vertical shift speeds and amplitudes"
// section under ApiLock after their guard; Initialize selects the fastest recommended speed and the
// "Normal" amplitude through them.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::settings {

// The speed exports' camera-type and acquiring checks: 0 or the code.
uint32_t VSSpeedSupport(const TSettingCamera &camera);
int32_t VSSpeedCount(const TSettingCamera &camera);
// To two decimals; 20066 for an index outside the speeds.
uint32_t GetVSSpeed(const TSettingCamera &camera, int32_t index, float &speed);
// The first speed not faster than the head's recommended one; false (outputs untouched) for none.
bool FastestRecommendedVSSpeed(const TSettingCamera &camera, int32_t &index, float &speed);
// 20066 for an index outside the speeds; an unchanged index marks nothing.
uint32_t SetVSSpeed(const TSettingCamera &camera, int32_t index);

// The levels the head offers: 20992 without clock amplitudes.
uint32_t VSAmplitudeCount(const TSettingCamera &camera, int32_t &count);
// After the support and acquiring checks: 20066 outside the levels.
uint32_t SetVSAmplitude(const TSettingCamera &camera, int32_t index);
// The level's text with its terminator (at most 7 bytes).
uint32_t GetVSAmplitudeString(const TSettingCamera &camera, int32_t index, char *text);
// A null text, and a text naming no level, give 20066 (index untouched).
uint32_t GetVSAmplitudeFromString(const TSettingCamera &camera, const char *text, int32_t &index);
uint32_t GetVSAmplitudeValue(const TSettingCamera &camera, int32_t index, int32_t &value);

}  // namespace qpcam::settings
