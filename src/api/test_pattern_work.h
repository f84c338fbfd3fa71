// The work of the test pattern service exports: the pattern and photon-counting test values the
// next acquisition set-up writes to the head, and the names of the patterns the camera offers.
// Called by the exports of the "Service exports: test patterns" section after their checks, with
// ApiLock held; nothing here touches the hardware.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::service {

// The patterns the camera offers: by photon counting, then by the camera type code.
uint32_t TestPatternCount(const TSettingCamera &camera);
// The name of pattern index (below TestPatternCount) into buffer: length bytes cleared, then at
// most length - 1 characters. 20002.
uint32_t TestPatternName(const TSettingCamera &camera, uint32_t index, char *buffer, uint32_t length);

}  // namespace qpcam::service
