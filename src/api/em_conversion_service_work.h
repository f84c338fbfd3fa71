// What the acquisition application calibrates and asks beyond the public interface: the EM gain's
// calibration coefficients by read-out speed and its switches, the count converter's sensitivities,
// the noise filter's modes, the device's photon counting and a few cooling answers. Called by the
// exports of the "Service exports: EM gain, count conversion, filters and cooling" section under
// ApiLock after their guard and argument checks.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::service {

// The values of one read-out speed's calibration entry, and the entries there are.
constexpr uint32_t kEMCoefficientsPerEntry = 5;
constexpr int32_t kEMCoefficientEntries = 16;
// The room the header gives a filter mode's name ("Interquartile Range" and its terminator).
constexpr size_t kModeNameRoom = 20;

// The number of coefficients the calibration model takes: 4 (model 0), 5 (model 1).
uint32_t EMCoefficientCount(uint32_t model);
// The entry of the speed in use has room in the table (the merged speed list reaches beyond it).
bool EMCoefficientEntryInRange(const TSettingCamera &camera);
// count values into (out of) the entry of the speed in use; count at most kEMCoefficientsPerEntry.
void SetEMCoefficients(const TSettingCamera &camera, const float *values, uint32_t count);
void GetEMCoefficients(const TSettingCamera &camera, float *values, uint32_t count);
void SetAutoHighCapacityGain(const TSettingCamera &camera, uint32_t on);
uint32_t AutoHighCapacityGain(const TSettingCamera &camera);

bool HasCountConverter(const TSettingCamera &camera);
// A finite sensitivity into the converter's entry (indices it lacks and negative values change
// nothing); a stored one leaves the prepared acquisition stale.
void SetSensitivity(const TSettingCamera &camera, float sensitivity, int32_t speed, int32_t gain, int32_t amplifier);
// The sensitivity of the read-out set-up in use.
float CurrentSensitivity(const TSettingCamera &camera);

bool HasNoiseFilter(const TSettingCamera &camera);
uint32_t NoiseFilterModes(const TSettingCamera &camera);
// 20002 when the threshold suits the mode, else 20067; valid holds the nearest that does.
uint32_t ValidThreshold(const TSettingCamera &camera, uint32_t mode, float threshold, float &valid);
bool IsRealTimeModeAvailable(const TSettingCamera &camera, uint32_t mode);
bool IsPostProcessModeAvailable(const TSettingCamera &camera, uint32_t mode);
// "" for a mode the filter lacks.
const char *FilterModeName(const TSettingCamera &camera, uint32_t mode);

// The sensor sits in a vacuum: every head but a MONO one.
bool IsVacuumCooling(const TSettingCamera &camera);
bool IsTemperatureAvailableDuringAcquisition(const TSettingCamera &camera);

}  // namespace qpcam::service
