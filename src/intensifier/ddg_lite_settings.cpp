/*
 * Changes and reads the DDG Lite settings of the camera it is handed, one setting per call. A
 * control byte goes to the controller at once and enters the camera state only when the controller
 * accepts it. Times and pulse counts are just stored, and the settings are marked as changed. The
 * accessors index by channel without a range check, so callers run CheckCamera first and pass a
 * channel below TDDGLiteState::kChannels.
 */
#include "intensifier/ddg_lite_settings.h"

#include <cmath>

#include "api/setting_camera.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/guards.h"
#include "qpcam/qpcam.h"

namespace qpcam::ddglite {

uint32_t CheckCamera(const TSettingCamera &camera) {
  if (const uint32_t status = Guard(camera, {GuardStep::kInitialised, GuardStep::kWorking}); status != RC_SUCCESS)
    return status;
  return CanChangeSettings() ? RC_SUCCESS : RC_ACQUIRING;
}

// The base is tested before the subtraction, which is unsigned and would wrap for a smaller
// selector. 0x40000001 gives channel 1. On false, channel keeps its old value.
bool ChannelOfSelector(uint32_t selector, uint32_t &channel) {
  constexpr uint32_t kChannelBase = 0x40000000;
  if (selector < kChannelBase || selector - kChannelBase >= TDDGLiteState::kChannels) return false;
  channel = selector - kChannelBase;
  return true;
}

uint32_t SetGlobalControlByte(const TSettingCamera &camera, uint8_t byte) {
  const uint32_t status = camera.controller().SetDDGLiteGlobalControlByte(byte);
  if (status == RC_SUCCESS) camera.state().DDGLite.GlobalControl = byte;
  return status;
}

uint32_t SetControlByte(const TSettingCamera &camera, uint32_t channel, uint8_t byte) {
  const uint32_t status = camera.controller().SetDDGLiteControlByte(static_cast<int32_t>(channel), byte);
  // A refused byte is not stored, so ControlByte goes on answering the last accepted one. Callers
  // that change a single bit build the next byte from that answer.
  if (status == RC_SUCCESS) {
    camera.state().DDGLite.ChannelControl[channel] = byte;
    // The gate mode follows channel A alone, and it is synchronised after the new byte is in the
    // state that the call receives.
    if (channel == 0) camera.controller().SyncDDGLiteGateMode(camera.state(), false);
  }
  return status;
}

uint8_t ControlByte(const TSettingCamera &camera, uint32_t channel) { return camera.state().DDGLite.ChannelControl[channel]; }

uint8_t GlobalControlByte(const TSettingCamera &camera) { return camera.state().DDGLite.GlobalControl; }

void StoreInitialDelay(const TSettingCamera &camera, uint32_t channel, float seconds) {
  camera.state().DDGLite.StoreInitialDelay(channel, seconds);
  camera.Changed(false);
}

void StorePulseWidth(const TSettingCamera &camera, uint32_t channel, float seconds) {
  camera.state().DDGLite.StorePulseWidth(channel, seconds);
  camera.Changed(false);
}

void StoreInterPulseDelay(const TSettingCamera &camera, uint32_t channel, float seconds) {
  camera.state().DDGLite.StoreInterPulseDelay(channel, seconds);
  camera.Changed(false);
}

float InitialDelay(const TSettingCamera &camera, uint32_t channel) {
  return camera.state().DDGLite.InitialDelaySeconds(channel);
}

float PulseWidth(const TSettingCamera &camera, uint32_t channel) { return camera.state().DDGLite.PulseWidthSeconds(channel); }

float InterPulseDelay(const TSettingCamera &camera, uint32_t channel) {
  return camera.state().DDGLite.InterPulseDelaySeconds(channel);
}

uint32_t PulsesPerExposure(const TSettingCamera &camera, uint32_t channel) {
  return camera.state().DDGLite.PulsesPerExposure[channel];
}

void SetPulsesPerExposure(const TSettingCamera &camera, uint32_t channel, uint32_t pulses) {
  camera.state().DDGLite.PulsesPerExposure[channel] = pulses;
  camera.Changed(false);
}

// Both ends belong to the range, so 0 and exactly 100 seconds pass.
bool InTimeRange(float seconds) { return std::isfinite(seconds) && seconds >= 0.0f && seconds <= 100.0f; }

}  // namespace qpcam::ddglite
