// The count-convert mode and wavelength kept on the camera's count converter, the wavelength range
// of its QE curve, the sensitivity of a read-out set-up and the QE of a named sensor. The converter
// itself lives in the acquired-data path. Called by the exports of the "Count conversion and sensor
// response" section under ApiLock after their guard; the acquisition preparation asks
// CountConvertModeAvailability for the stored mode.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::settings {

// The camera has a count converter whose availability flag is set.
bool HasCountConversion(const TSettingCamera &camera);
// The converter's mode (0 without a converter).
uint32_t CountConvertMode(const TSettingCamera &camera);
// After the camera and flag checks: 20066 outside 0 .. 2, 20101 when the settings in use do not
// allow the mode, else 20002.
uint32_t CountConvertModeAvailability(const TSettingCamera &camera, int32_t mode);
// After the camera, acquiring and flag checks. A refused mode that differs from the stored one
// still makes the next start prepare again.
uint32_t SetCountConvertMode(const TSettingCamera &camera, int32_t mode);
// The same for the wavelength (nm); one that is not a number is refused and marks nothing.
uint32_t SetCountConvertWavelength(const TSettingCamera &camera, float wavelength);
void GetCountConvertWavelengthRange(const TSettingCamera &camera, float *minimum, float *maximum);
// out holds 0 on entry; 0 on a head without channel tables. 20991 for a camera without a converter.
uint32_t GetSensitivity(const TSettingCamera &camera, int32_t channel, int32_t horzShift, int32_t amplifier,
                        int32_t preampIndex, float &out);
// sensor and qe not null. 20066 for a curve that does not load, 20067 for a wavelength outside it,
// 20068 for a column it lacks.
uint32_t GetQE(const char *sensor, float wavelength, uint32_t column, float &qe);

}  // namespace qpcam::settings
