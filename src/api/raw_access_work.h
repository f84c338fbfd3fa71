// The work of the raw device access service exports: the card's ports and byte memory, the head's
// internal I2C bus, vendor requests, the auxiliary ports, the raw frame metadata, the cooler's
// automatic configuration and the Camera Link registers. Called by the exports of the "Service
// exports: raw device access" section after their checks, with ApiLock held.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::service {

// Registers 188 (mode) and 189 (setting) of the head's FPGA, then the block [191, count - 1 low,
// high]; the first failing write ends it. The status of the last transfer made.
uint32_t SetCameraLinkSettings(const TSettingCamera &camera, uint32_t mode, uint32_t setting, int32_t count);

}  // namespace qpcam::service
