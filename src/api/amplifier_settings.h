// The camera's output amplifiers (their names, fastest speeds, whether one can be used with the
// speed in use and whether it mirrors the image) and the analogue settings the controller's set-up
// reads: the baseline clamp and offset, the vertical row buffer and the register dump. Called by
// the exports of the "Output amplifiers and analogue settings" section under ApiLock after their
// guard; the acquisition preparation asks AmplifierAvailability for the amplifier in use.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::settings {

// 0 is written first; 20066 for an amplifier outside the camera's.
uint32_t GetAmpMaxSpeed(const TSettingCamera &camera, int32_t index, float &speed);
// The index and length checks, then the name (len bytes zeroed, at most len - 1 characters).
// 20066 also, with the name written, for a conventional name of an amplifier the camera lacks.
uint32_t GetAmpDesc(const TSettingCamera &camera, int32_t index, char *name, int32_t len);
// 20002 when the amplifier can be used with the speed and acquisition mode in use, else 20100.
uint32_t AmplifierAvailability(const TSettingCamera &camera, int32_t amp);
// flipped holds 0 on entry; 20100 for an amplifier outside the camera's.
uint32_t IsReadoutFlippedByAmplifier(const TSettingCamera &camera, int32_t amplifier, int32_t &flipped);
bool BaselineClampSupported(const TSettingCamera &camera);
// state: 0 or 1; offset: -1000 .. 1000 (checked by the caller).
void SetBaselineClamp(const TSettingCamera &camera, uint32_t state);
void SetBaselineOffset(const TSettingCamera &camera, int32_t offset);
void SetVerticalRowBuffer(const TSettingCamera &camera, int32_t rows);
// The mode the camera offers; nothing sets it, so it stays 0 (none).
int32_t RegisterDumpModeSupported(const TSettingCamera &camera);
// 20066 unless mode is 0 or the offered mode.
uint32_t SetRegisterDump(const TSettingCamera &camera, int32_t mode);

}  // namespace qpcam::settings
