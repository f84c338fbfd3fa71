// The exposure ring of heads with a hardware exposure sequencer: up to 16 exposure times the
// camera's exposures take in turn, downloaded at once (also during an acquisition) and reported as
// the camera applies them. Called by the exports of the "Ring exposures" section under ApiLock, on
// a camera whose guard found the sequencer.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::settings {

// The head has an exposure table (its exposure-sequencer value is not 0).
bool HasExposureSequencer(const TSettingCamera &camera);
// How many entries the camera type takes: 16, 8 or 15.
int32_t MaximumRingExposureTimes(const TSettingCamera &camera);
// Checks the count (20066) and the times (20067), then downloads the ring unless the camera
// already applies exactly these times. A ring that went out but was not armed is kept with its
// applied times 0, so that the same call sends it again; a ring that never went out changes
// nothing. The download's status is returned.
uint32_t SetRingExposureTimes(const TSettingCamera &camera, int32_t numTimes, const float *times);
int32_t GetNumberRingExposureTimes(const TSettingCamera &camera);
// 20066 for a count outside the ring in use, else the applied times.
uint32_t GetAdjustedRingExposureTimes(const TSettingCamera &camera, int32_t numTimes, float *times);
void GetRingExposureRange(const TSettingCamera &camera, float &minimum, float &maximum);

}  // namespace qpcam::settings
