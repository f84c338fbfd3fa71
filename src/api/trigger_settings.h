// What starts an exposure (the camera's timer, an external trigger and its forms, a software
// command), which trigger modes the camera and its settings can run, and the trigger input's
// polarity and threshold. The trigger mode reaches the controller with the shutter settings at
// once. Called by the exports of the "Trigger settings" section under ApiLock, after their guard;
// SetFrameTransferMode re-applies the trigger mode through SetTriggerMode.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::settings {

// 0 when SetTriggerMode takes the mode (after the frame-transfer exchange of 7 and 11), 20066 for a
// mode no camera takes, 20095 for one this camera lacks.
uint32_t TriggerModeSupport(const TSettingCamera &camera, int32_t mode);
// Refusals change nothing and push nothing; mode 10 is kept only when the stored ring was sent.
uint32_t SetTriggerMode(const TSettingCamera &camera, int32_t mode);
// 20002 or 20078.
uint32_t IsTriggerModeAvailable(const TSettingCamera &camera, int32_t mode);
// mode: 0 or 1, checked by the caller. On ProductID 14 the FPGA's input polarity is written; the
// flag follows only a write that succeeded.
uint32_t SetTriggerInvert(const TSettingCamera &camera, int32_t mode);
constexpr float kTriggerLevelMinimum = 0.25f, kTriggerLevelMaximum = 3.3f;
// 20066 for a level outside the range (or not a number), else stored.
uint32_t SetTriggerLevel(const TSettingCamera &camera, float level);
// state: 0 or 1, checked by the caller.
void SetAdvancedTriggerModeState(const TSettingCamera &camera, uint32_t state);
// 20078 without a hardware exposure sequence, 20073 when no acquisition runs, 20001 when the FPGA
// status cannot be read, 20013 when the FPGA is not ready for a trigger, else the trigger's status.
uint32_t SendSoftwareTrigger(const TSettingCamera &camera);

}  // namespace qpcam::settings
