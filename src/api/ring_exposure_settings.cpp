/*
 * Checks a list of exposure times, hands it to the controller and keeps in the camera state both
 * the requested times and those the controller reported back. SetRingExposureTimes writes that
 * state; the getters read it without asking the controller, so they show the last ring that was
 * sent. Nothing here takes a lock: the caller must hold one across the call.
 */
#include "api/ring_exposure_settings.h"

#include <algorithm>
#include <cmath>

#include "api/exposure_settings.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "patterns/acquisition_parameter_set.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {

constexpr int32_t kUsbRingCapacity = 15;
constexpr int32_t kPciRingCapacity = 16;

}  // namespace

bool HasExposureSequencer(const TSettingCamera &camera) { return camera.state().MaxRingExposureTimes != 0; }

int32_t MaximumRingExposureTimes(const TSettingCamera &camera) {
  switch (camera.TypeCode()) {
    case 2: return 16;
    case 7: return 8;
    default: return 15;
  }
}

uint32_t SetRingExposureTimes(const TSettingCamera &camera, int32_t numTimes, const float *times) {
  TCameraState &state = camera.state();
  Micro &controller = camera.controller();
  const int32_t capacity = controller.isUSB ? kUsbRingCapacity : kPciRingCapacity;
  if (numTimes < 1 || numTimes > capacity) return RC_P1_INVALID;
  if (!times) return RC_P2_INVALID;
  bool valid = true;
  // The finite test is needed for NaN, which is neither below 0 nor above the maximum and would
  // pass the other two.
  for (int32_t i = 0; i < numTimes; ++i)
    if (!std::isfinite(times[i]) || times[i] < 0.0f || times[i] > kMaximumExposure) valid = false;
  if (!valid) return RC_P2_INVALID;

  const uint32_t count = static_cast<uint32_t>(numTimes);
  bool same = count == state.NumberRingExposureTimes;
  // Stops at the first difference. The times are compared exactly, so the smallest change
  // downloads the ring again.
  for (uint32_t i = 0; same && i < count; ++i) same = times[i] == state.RingExposureTimes[i];
  if (same && !RingNotApplied(state)) return RC_SUCCESS;

  const uint32_t trigger = state.TriggerMode, acquisition = state.AcquisitionMode;
  uint32_t mode = 0;
  // Without RingVideo the mode is 0 for every trigger; with it, triggers 1 and 10 give 1, and 7
  // and 11 give 2.
  if (ParameterSetOf(state).RingVideo) mode = (trigger == 1 || trigger == 10) ? 1 : (trigger == 7 || trigger == 11) ? 2 : 0;
  const uint8_t delayFollows = (trigger == 11 || acquisition == 6 || acquisition == 7) ? 1 : 0;
  float adjusted[kRingExposureSlots] = {};
  float minimum = 0.0f, maximum = 0.0f;
  ExposureTableOutcome outcome = ExposureTableOutcome::kNotSent;
  const uint32_t result = controller.WriteExposureTimes(mode, count, times, adjusted, &minimum, &maximum,
                                                        state.CrystalSpeed, 0, delayFollows, 1,
                                                        state.RingExposureFlag2, outcome);
  if (outcome == ExposureTableOutcome::kNotSent) return result;
  // Both are required: a ring reported as armed together with an error status counts as not
  // applied.
  const bool armed = outcome == ExposureTableOutcome::kArmed && result == RC_SUCCESS;
  for (uint32_t i = 0; i < count; ++i) {
    state.RingExposureTimes[i] = times[i];
    state.RingExposureTimesAdjusted[i] = armed ? adjusted[i] : 0.0f;
  }
  state.RingExposureRange[0] = minimum;
  state.RingExposureRange[1] = maximum;
  state.NumberRingExposureTimes = count;
  // The single exposure time follows the first ring entry, in its requested and not its adjusted
  // form.
  state.ExposureTime = state.ExposureTimeActual = times[0];
  return result;
}

int32_t GetNumberRingExposureTimes(const TSettingCamera &camera) {
  return static_cast<int32_t>(camera.state().NumberRingExposureTimes);
}

uint32_t GetAdjustedRingExposureTimes(const TSettingCamera &camera, int32_t numTimes, float *times) {
  const TCameraState &state = camera.state();
  // Capped at the slots of the array, so the loop below cannot run past it. With no ring set,
  // inUse is 0 and every count is refused.
  const uint32_t inUse = std::min(state.NumberRingExposureTimes, kRingExposureSlots);
  if (numTimes < 1 || static_cast<uint32_t>(numTimes) > inUse) return RC_P1_INVALID;
  if (!times) return RC_P2_INVALID;
  for (int32_t i = 0; i < numTimes; ++i) times[i] = state.RingExposureTimesAdjusted[i];
  return RC_SUCCESS;
}

void GetRingExposureRange(const TSettingCamera &camera, float &minimum, float &maximum) {
  minimum = camera.state().RingExposureRange[0];
  maximum = camera.state().RingExposureRange[1];
}

}  // namespace qpcam::settings
