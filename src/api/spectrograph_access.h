// What the spectrograph exports share: the camera's spectrograph, their guard and their answer for
// a body that threw.
#pragma once

#include <cstdint>

#include "accessories/spectrograph.h"
#include "api/setting_camera.h"
#include "controller/micro.h"
#include "qpcam/qpcam.h"

namespace qpcam {

// The spectrograph of the camera's controller; null without a controller.
inline TSpectrograph *SpectrographOf(const TSettingCamera &camera) {
  return camera.Controller ? camera.Controller->spectrograph.get() : nullptr;
}

// Not initialised, acquiring or failed: spect::kFailed.
inline uint32_t SpectrographGuard(const TSettingCamera &camera) {
  return Guard(camera, {GuardStep::kInitialised, GuardStep::kIdle, GuardStep::kWorking}) == RC_SUCCESS ? spect::kOk
                                                                                                        : spect::kFailed;
}

// The same three tests with their status codes.
inline uint32_t SpectrographStatusGuard(const TSettingCamera &camera) {
  return Guard(camera, {GuardStep::kInitialised, GuardStep::kIdle, GuardStep::kWorking});
}

// A small-code export whose body threw answers 1.
inline uint32_t SmallCode(uint32_t code) { return code == RC_ERROR ? spect::kFailed : code; }

// The body on the camera's spectrograph; 1 without one.
template <class Body>
uint32_t OnSpectrograph(const TSettingCamera &camera, Body &&body) {
  TSpectrograph *spectrograph = SpectrographOf(camera);
  return spectrograph ? body(*spectrograph) : spect::kFailed;
}

}  // namespace qpcam
