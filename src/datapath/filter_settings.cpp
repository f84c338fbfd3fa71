/*
 * Keeps the live-processing choices in two places: the noise filter object, which judges its own
 * mode and threshold, and the state record, which takes the averaging values as given.
 * NoiseFilterCamera must have succeeded before the mode and threshold functions are called, as
 * they dereference the filter object untested. A threshold is judged against the mode stored at
 * that moment, so the mode is set first.
 */
#include "datapath/filter_settings.h"

#include <cstring>

#include "core/camera_state.h"
#include "datapath/noise_filter.h"
#include "qpcam/qpcam.h"

namespace qpcam::filters {

namespace {

constexpr uint32_t kModeLimit = 7;

TNoiseFilter &Filter(const TSettingCamera &camera) { return *camera.state().NoiseFilter; }

}  // namespace

uint32_t NoiseFilterCamera(const TSettingCamera &camera) {
  if (!camera.Type || !camera.state().NoiseFilter) return RC_NOT_SUPPORTED;
  const char *model = camera.state().HeadModel.get();
  // A camera without a model name passes, as strstr must not be given null.
  if (model && std::strstr(model, "6285")) return RC_NOT_SUPPORTED;
  return RC_SUCCESS;
}

uint32_t SetMode(const TSettingCamera &camera, uint32_t mode) {
  TNoiseFilter &filter = Filter(camera);
  // A refused mode leaves the stored one in force.
  if (mode >= kModeLimit || !filter.IsModeSupported(mode)) return RC_P1_INVALID;
  filter.mode = mode;
  return RC_SUCCESS;
}

void GetMode(const TSettingCamera &camera, uint32_t *mode) {
  *mode = Filter(camera).mode;
}

uint32_t SetThreshold(const TSettingCamera &camera, float threshold) {
  TNoiseFilter &filter = Filter(camera);
  // The clamp writes straight into the stored threshold, so RC_P1_INVALID does not mean that the
  // old value was kept.
  return filter.ClampThreshold(filter.mode, threshold, &filter.threshold) == 1 ? RC_SUCCESS : RC_P1_INVALID;
}

void GetThreshold(const TSettingCamera &camera, float *threshold) {
  *threshold = Filter(camera).threshold;
}

void SetDataAveragingMode(const TSettingCamera &camera, int32_t mode) {
  TCameraState &state = camera.state();
  // Setting the mode already in force skips Changed.
  if (state.DataAveragingMode != static_cast<uint32_t>(mode)) {
    camera.Changed(true);
    state.DataAveragingMode = static_cast<uint32_t>(mode);
  }
}

void GetDataAveragingMode(const TSettingCamera &camera, int32_t *mode) {
  *mode = static_cast<int32_t>(camera.state().DataAveragingMode);
}

void SetAveragingFrameCount(const TSettingCamera &camera, int32_t frames) {
  camera.state().AveragingFrameCount = static_cast<uint32_t>(frames);
}

void GetAveragingFrameCount(const TSettingCamera &camera, int32_t *frames) {
  *frames = static_cast<int32_t>(camera.state().AveragingFrameCount);
}

void SetAveragingFactor(const TSettingCamera &camera, int32_t factor) {
  camera.state().AveragingFactor = static_cast<uint32_t>(factor);
}

void GetAveragingFactor(const TSettingCamera &camera, int32_t *factor) {
  *factor = static_cast<int32_t>(camera.state().AveragingFactor);
}

}  // namespace qpcam::filters
