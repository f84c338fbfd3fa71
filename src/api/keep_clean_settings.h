// The smaller acquisition settings: how the sensor is cleaned while the camera waits, exposures in
// pairs of two lengths, the averaging frame count, and the limits a host asks before building a
// series. Called by the exports of the "Keep cleans, dual exposure and series limits" section under
// ApiLock, after their guard.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::settings {

// 20991 (the settings still marked changed) for a mode outside 0 to 2 or a mode 2 the camera lacks.
uint32_t SetKeepCleanMode(const TSettingCamera &camera, int32_t mode);
// 20992 outside FVB and image read-out with an external trigger.
uint32_t EnableKeepCleans(const TSettingCamera &camera, int32_t mode);
// mode: 0 or 1, checked by the caller.
void SetDualExposureMode(const TSettingCamera &camera, uint32_t mode);
// Both times finite, 0 to 32768 s (checked by the caller).
void SetDualExposureTimes(const TSettingCamera &camera, float first, float second);
// 20992 unless dual exposure runs (run till abort, external trigger, image read-out).
uint32_t GetDualExposureTimes(const TSettingCamera &camera, float &first, float &second);
// 1 for a count of 0 to 10 (stored), else 0 (1 stored): the service interface's answer.
uint32_t SetFrameCount(const TSettingCamera &camera, int32_t frameCount);
int32_t MinimumNumberInSeries(const TSettingCamera &camera);

}  // namespace qpcam::settings
