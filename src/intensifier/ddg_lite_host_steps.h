// The steps that program a DDG Lite as a host would through its settings: each step makes the
// settings' own checks under ApiLock (recursive), and a sequence runs every step and answers the
// first failure. Shared by the DDG Lite delay-generator interface and the classic three-time
// setter, which both drive channels A and B.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"
#include "intensifier/ddg_lite_settings.h"
#include "qpcam/qpcam.h"

namespace qpcam::ddglite {

constexpr uint8_t kOnBit = 0x01;

// One DDG Lite setting as a host changes it: its own checks and ApiLock.
template <class Work>
uint32_t AsHost(Work work) {
  TSettingScope scope;
  if (const uint32_t status = CheckCamera(scope.camera()); status != RC_SUCCESS) return status;
  return work(scope.camera());
}

// The first failure of a sequence of steps that all run.
struct TFirstFailure {
  uint32_t code = RC_SUCCESS;
  void operator()(uint32_t status) {
    if (code == RC_SUCCESS && status != RC_SUCCESS) code = status;
  }
};

// A channel's initial delay or pulse width in seconds; the DDG Lite takes it at the camera's next
// configuration, so the settings count as changed.
inline uint32_t StoreSeconds(uint32_t channel, float seconds, void (*store)(const TSettingCamera &, uint32_t, float)) {
  return AsHost([&](const TSettingCamera &camera) {
    if (!InTimeRange(seconds)) return RC_P2_INVALID;
    store(camera, channel, seconds);
    camera.Changed(false);
    return RC_SUCCESS;
  });
}

inline uint32_t SetGlobal(uint8_t byte) {
  return AsHost([&](const TSettingCamera &camera) { return SetGlobalControlByte(camera, byte); });
}

// The channel's control byte with bit 0 (output on) set, written at once.
inline uint32_t SwitchChannelOn(uint32_t channel) {
  return AsHost([&](const TSettingCamera &camera) {
    return SetControlByte(camera, channel, static_cast<uint8_t>(ControlByte(camera, channel) | kOnBit));
  });
}

// A channel that fires no pulse per exposure fires one.
inline uint32_t AtLeastOnePulse(uint32_t channel) {
  return AsHost([&](const TSettingCamera &camera) {
    if (PulsesPerExposure(camera, channel) == 0) SetPulsesPerExposure(camera, channel, 1);
    return RC_SUCCESS;
  });
}

}  // namespace qpcam::ddglite
