// The work of the voltage, DAC, vernier, multiplexer and front-end service exports. Called by the
// exports of the "Service exports: voltages, DACs, verniers and front end" section after their
// checks, with ApiLock held.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::service {

// The head's voltage adjuster (20992 without one): values held in the object, written to the head
// by the next set-up; the key names under which the head ini keeps them.
uint32_t GetVoltage(const TSettingCamera &camera, uint32_t channel, uint8_t &value);
uint32_t SetVoltage(const TSettingCamera &camera, uint32_t channel, uint8_t value);
uint32_t GetVoltageAdjustStatus(const TSettingCamera &camera, uint8_t &enabled);
uint32_t SetVoltageAdjustStatus(const TSettingCamera &camera, uint8_t enable);
uint32_t GetVoltageKeyName(const TSettingCamera &camera, uint32_t channel, char *buffer, uint32_t length);
uint32_t GetVoltageStatusKeyName(const TSettingCamera &camera, char *buffer, uint32_t length);
// Vertical-clock amplitude values per speed and whether the table holds one block per reset
// setting (both 0 on a head without verniers); the stride of the head's tables. 20002.
uint32_t GetNumberVerniers(const TSettingCamera &camera, char headLetter, int32_t headVersion, uint32_t &number,
                           uint32_t &perSettingBlocks);
uint32_t GetTotalNumberVerniers(const TSettingCamera &camera, uint32_t &number);
// 20066 when the setting holds already.
uint32_t DisableVertClockVoltAmpWrites(const TSettingCamera &camera, bool disable);
// The ADC multiplexer of ProductIDs 17 and 18 (20992 elsewhere).
uint32_t WriteADCMuxSelect(const TSettingCamera &camera);
uint32_t GetADCMuxStatus(const TSettingCamera &camera, uint32_t &status);
uint32_t SetADCMuxStatus(const TSettingCamera &camera, uint32_t status);
// The clamp level when the baseline clamp is on, else the head's level plus the offset.
uint32_t GetBaselineLevel(const TSettingCamera &camera, uint32_t &level);
// The temperature-offset DAC (ProductIDs 5, 12, 13 and 15, else 20992): value with bit 13 set.
uint32_t SetTemperatureOffsetDAC(const TSettingCamera &camera, uint32_t value);
// A pots ini loaded into the camera's pots object and every pot's default written: 20992 on a head
// without pots, 20006 when the file does not load.
uint32_t SetCameraVoltages(const TSettingCamera &camera, const char *path);

}  // namespace qpcam::service
