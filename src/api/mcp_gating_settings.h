// The intensifier's MCP gating and the delay generator that times its gate. Both only store: the
// gate-mode writers, the acquisition set-up and the gate-step path read the values. Called by the
// exports of the "MCP gating and delay-generator choice" section under ApiLock after their guard.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::settings {

// gating: 0 or 255 (checked by the caller). The controller keeps it; 20001 while the controller's
// store is not part of this build.
uint32_t SetMCPGating(const TSettingCamera &camera, int32_t gating);
// The board and address for the controller's camera index, then the device's copy: its answer.
uint32_t SetDelayGenerator(const TSettingCamera &camera, int32_t board, int16_t address, int32_t type);

}  // namespace qpcam::settings
