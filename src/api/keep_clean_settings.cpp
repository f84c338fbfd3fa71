/*
 * Checks and stores the keep-clean, dual-exposure and averaging settings, and works out two
 * figures a host asks for. The setters write straight into the camera's TCameraState, and those
 * that call Changed(false) mark the settings as changed. GetDualExposureTimes consults that mark
 * through SettingsChanged, together with the controller's acquisitionPrepared, to decide whether
 * the timing pattern must be prepared again before it calculates. MinimumNumberInSeries reads a
 * frame count from the camera's pattern set.
 */
#include "api/keep_clean_settings.h"

#include "api/readout_regions.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_type_record.h"
#include "core/guards.h"
#include "patterns/acquisition_timings.h"
#include "patterns/pattern_set.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {

// Inclusive: 10 is stored, 11 is not. FrameCount in live_filters.cpp holds the same ceiling as its
// own literal, so a change here does not reach it.
constexpr int32_t kLargestFrameCount = 10;

}  // namespace

uint32_t SetKeepCleanMode(const TSettingCamera &camera, int32_t mode) {
  TCameraState &state = camera.state();
  uint32_t result = RC_SUCCESS;
  // Type is tested before it is read, so mode 2 on a camera without a type record is refused
  // instead of following a null pointer. Modes 0 and 1 need no record.
  if (mode < 0 || mode > 2 || (mode == 2 && !(camera.Type && camera.Type->Product17or18)))
    result = RC_NOT_SUPPORTED;
  else
    state.KeepCleanMode = static_cast<uint32_t>(mode);
  camera.Changed(false);
  return result;
}

uint32_t EnableKeepCleans(const TSettingCamera &camera, int32_t mode) {
  TCameraState &state = camera.state();
  if ((state.ReadMode != 0 && state.ReadMode != 4) || state.TriggerMode != 1) return RC_NOT_AVAILABLE;
  state.KeepCleansEnabled = static_cast<uint32_t>(mode);
  return RC_SUCCESS;
}

void SetDualExposureMode(const TSettingCamera &camera, uint32_t mode) {
  TCameraState &state = camera.state();
  // Setting the mode already stored returns before Changed, so a repeated call does not mark the
  // settings changed.
  if (state.DualExposureMode == mode) return;
  state.DualExposureMode = mode;
  camera.Changed(false);
}

void SetDualExposureTimes(const TSettingCamera &camera, float first, float second) {
  TCameraState &state = camera.state();
  // Exact float comparison, and both times must match: after (0.1, 0.2), a call with (0.1, 0.3)
  // goes on and rewrites everything below.
  if (first == state.DualExposureTime1 && second == state.DualExposureTime2) return;
  state.DualExposureTime1 = first;
  state.DualExposureTime2 = second;
  // The first time also becomes the ordinary exposure time, requested and actual alike: the pair
  // (0.01, 0.5) leaves ExposureTime at 0.01.
  state.ExposureTime = state.ExposureTimeActual = first;
  camera.Changed(false);
}

// The answers come from the timing calculation, not from the stored pair. first and second are
// assigned at the very end, so a refusal leaves them as they were.
uint32_t GetDualExposureTimes(const TSettingCamera &camera, float &first, float &second) {
  TCameraState &state = camera.state();
  if (!(state.DualExposureMode == 1 && state.AcquisitionMode == 5 && state.TriggerMode == 1 && state.ReadMode == 4))
    return RC_NOT_AVAILABLE;
  BuildReadoutRegions(state);
  TTimingContext context;
  InitialiseTimingContext(context, state, camera.Index);
  // context is local, so one accumulation and the zero accumulate cycle set below shape this
  // calculation without altering the stored settings.
  context.Accumulations = 1;
  CalcReadoutTime(context, true);
  context.AccumulateCycle = 0.0f;
  context.CacheInvalid = true;
  // The pattern is prepared again when settings have changed or no acquisition is prepared;
  // otherwise the existing one serves.
  if (camera.SettingsChanged() != 0 || !camera.controller().acquisitionPrepared) PrepareTimingPattern(camera.Index);
  TAcquisitionTimings timings;
  CalculateAcquisitionTimings(context, timings);
  first = timings.Exposure;
  second = timings.SecondExposure;
  return RC_SUCCESS;
}

uint32_t SetFrameCount(const TSettingCamera &camera, int32_t frameCount) {
  TCameraState &state = camera.state();
  if (frameCount >= 0 && frameCount <= kLargestFrameCount) {
    state.AveragingFrameCount = static_cast<uint32_t>(frameCount);
    return 1;
  }
  // An out-of-range count still changes the setting: -1 or 11 replaces the earlier count with 1.
  state.AveragingFrameCount = 1;
  return 0;
}

int32_t MinimumNumberInSeries(const TSettingCamera &camera) {
  const TCameraState &state = camera.state();
  // Needs all three at once: combinedFinish on the controller, an active crop and acquisition mode
  // 6 or 7. Any other combination has a minimum of 1.
  const bool frameTransferCrop = camera.controller().combinedFinish && state.CropModeActive != 0 &&
                                 (state.AcquisitionMode == 6 || state.AcquisitionMode == 7);
  if (!frameTransferCrop) return 1;
  // As current as the last symbol-table run.
  const TPatternSet *set = PatternSets(camera.Index);
  // Without a pattern set the answer falls back to 1, the same as outside this crop case.
  return set ? set->vars.CropFrameCount : 1;
}

}  // namespace qpcam::settings
