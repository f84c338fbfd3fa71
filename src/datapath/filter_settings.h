// The host's live-processing choices of the current camera: the noise filter's mode and threshold
// (held by the camera's noise-filter object) and data averaging (mode, frame count and factor in
// the state record). Nothing reaches the hardware here: the next acquisition set-up applies them.
// Called by the exports of the "Live processing filters" section under ApiLock, after their guard
// and argument checks (pointers given, averaging values in range, a threshold that is a number).
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::filters {

// 20991 without a type record or noise filter, or when the head model contains "6285"; else 20002.
uint32_t NoiseFilterCamera(const TSettingCamera &camera);

// 20066 for a mode of 7 or more or one the camera cannot run live.
uint32_t SetMode(const TSettingCamera &camera, uint32_t mode);
void GetMode(const TSettingCamera &camera, uint32_t *mode);
// The kept or clamped value is stored: 20002 when kept, 20066 when clamped.
uint32_t SetThreshold(const TSettingCamera &camera, float threshold);
void GetThreshold(const TSettingCamera &camera, float *threshold);

// A change marks the settings changed and the preparation stale.
void SetDataAveragingMode(const TSettingCamera &camera, int32_t mode);
void GetDataAveragingMode(const TSettingCamera &camera, int32_t *mode);
void SetAveragingFrameCount(const TSettingCamera &camera, int32_t frames);
void GetAveragingFrameCount(const TSettingCamera &camera, int32_t *frames);
void SetAveragingFactor(const TSettingCamera &camera, int32_t factor);
void GetAveragingFactor(const TSettingCamera &camera, int32_t *factor);

}  // namespace qpcam::filters
