// The crop modes: a corner of the sensor read alone, which replaces the sensor in every size check
// while it is in force. Each setter works the new rectangle out on a copy and stores it, switches
// the crop on or off and lets the controller recompute the effective sensor size only when every
// check passed; a refused call changes nothing. Called by the exports of the "Crop modes" section
// under ApiLock, after their guard.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::settings {

// active: 0 or 1, checked by the caller.
uint32_t SetCropMode(const TSettingCamera &camera, uint32_t active, int32_t cropHeight);
// The isolated crop's frame-transfer variant serves frame-transfer heads of camera types 2 and 17
// whose master file is not the TDI one; the others take the non-frame-transfer variant.
bool UsesFrameTransferCrop(const TSettingCamera &camera);
uint32_t SetIsolatedCropMode(const TSettingCamera &camera, bool frameTransfer, int32_t active, int32_t cropHeight,
                             int32_t cropWidth, int32_t vbin, int32_t hbin);
// active: 0 or 1, checked by the caller.
uint32_t SetIsolatedCropModeEx(const TSettingCamera &camera, uint32_t active, int32_t cropHeight, int32_t cropWidth,
                               int32_t vbin, int32_t hbin, int32_t cropLeft, int32_t cropBottom);
// type: 0 or 1, checked by the caller.
void SetIsolatedCropModeType(const TSettingCamera &camera, uint32_t type);

}  // namespace qpcam::settings
