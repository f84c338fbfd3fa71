// The geometry limits the setters consult (minimum image length, largest binning), the image
// orientation of the copy-out and the savers, the virtual-chip switch and the customer geometry.
// Called by the exports of the "Geometry limits and image orientation" section under ApiLock, on a
// camera the guard found initialised.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::settings {

// Camera type 22 reading its sensor through the ports at its centre (sensor port mode 1).
bool SensorPortMode1(const TSettingCamera &camera);
// The fewest columns (after binning) an image or track may have; at least 1.
int32_t MinimumImageLength(const TSettingCamera &camera);
// The largest binning: direction 0 horizontal, 1 vertical (the read mode does not matter).
int32_t MaximumBinning(const TSettingCamera &camera, int32_t direction);

// Flips 0 or 1 and rotations 0 to 2, checked by the caller.
void SetImageFlip(const TSettingCamera &camera, uint32_t horizontal, uint32_t vertical);
void SetImageRotate(const TSettingCamera &camera, uint32_t rotation);
void GetImageFlip(const TSettingCamera &camera, int32_t &horizontal, int32_t &vertical);
int32_t GetImageRotate(const TSettingCamera &camera);
void SetVirtualChip(const TSettingCamera &camera, int32_t state);
// 20066 / 20067 for a width / height outside the sensor, else stored.
uint32_t SetDunmarsh(const TSettingCamera &camera, int32_t width, int32_t height);

}  // namespace qpcam::settings
