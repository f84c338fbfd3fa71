// Fast kinetics: the exposed band of rows, the series of bands kept on the sensor or in its storage
// area, the band exposure, the vertical shift speed of the band shifts, the storage and time-scan
// modes, and the band exposure the camera will run. The setters only store, and only when every
// value fits the head's limits. Called by the exports of the "Fast kinetics" section under ApiLock.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::settings {

// What a head allows for a band of exposedRows rows read in readMode.
struct TFastKineticsLimits {
  int64_t band = 0, hbin = 1, vbin = 1, offset = 0;
};
TFastKineticsLimits FastKineticsLimits(const TSettingCamera &camera, int64_t exposedRows, int32_t readMode);
// The longest series of bands in the storage mode (the band already checked to be at least 1 row).
int64_t LongestFastKineticsSeries(const TSettingCamera &camera, uint32_t storageMode, int64_t exposedRows,
                                  int64_t offset, int64_t vbin);

uint32_t SetFastKineticsEx(const TSettingCamera &camera, int32_t exposedRows, int32_t seriesLength, float time,
                           int32_t mode, int32_t hbin, int32_t vbin, int32_t offset);
uint32_t SetFastKineticsTimeScanMode(const TSettingCamera &camera, int32_t rows, int32_t tracks, int32_t mode);
uint32_t SetFastKineticsStorageMode(const TSettingCamera &camera, int32_t mode);
// The head's fast-kinetics vertical shift speeds (never more than the table holds).
int32_t NumberFKVShiftSpeeds(const TSettingCamera &camera);
uint32_t SetFKVShiftSpeed(const TSettingCamera &camera, int32_t index);
// Microseconds per row; 20066 for an index outside the table.
uint32_t GetFKVShiftSpeedF(const TSettingCamera &camera, int32_t index, float &speed);
// The band exposure of the current settings (acquisition mode 4, checked by the caller).
float FastKineticsExposureTime(const TSettingCamera &camera);

}  // namespace qpcam::settings
