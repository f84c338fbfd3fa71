/*
 * Reads and writes the calibration, count conversion and noise filter data of the camera it is
 * given, keeping no state of its own. The read-out speed in use, HSSpeedIndex, picks both the
 * block of EM coefficients and the sensitivity to look up. Callers must have a true
 * EMCoefficientEntryInRange before copying coefficients, and a true HasCountConverter or
 * HasNoiseFilter before the functions that go through those pointers, which are dereferenced
 * untested. Setting the high capacity switch or a sensitivity also notifies the camera; writing
 * coefficients does not.
 */
#include "api/em_conversion_service_work.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_type_record.h"
#include "datapath/count_convert.h"
#include "datapath/noise_filter.h"
#include "head/head_capabilities.h"
#include "qpcam/qpcam.h"

namespace qpcam::service {

namespace {

// The table is flat, five floats to a speed, so speed 3 starts at float 15. The index must already
// be known to be in range.
float *Entry(const TSettingCamera &camera) {
  return camera.state().EMCalibrationCoefficients + kEMCoefficientsPerEntry * camera.state().HSSpeedIndex;
}

}  // namespace

uint32_t EMCoefficientCount(uint32_t model) { return model == 0 ? 4u : kEMCoefficientsPerEntry; }

bool EMCoefficientEntryInRange(const TSettingCamera &camera) {
  // Ties the two constants to the real array, 16 * 5 = 80 floats, so that the index test below
  // truly bounds the copies: entry 15 covers floats 75 to 79.
  static_assert(sizeof(TCameraState::EMCalibrationCoefficients) ==
                kEMCoefficientEntries * kEMCoefficientsPerEntry * sizeof(float));
  const int32_t entry = camera.state().HSSpeedIndex;
  return entry >= 0 && entry < kEMCoefficientEntries;
}

// A count of 4 leaves the entry's fifth coefficient as it was; a count above 5 is cut to 5 so the
// next speed's entry stays intact.
void SetEMCoefficients(const TSettingCamera &camera, const float *values, uint32_t count) {
  std::memcpy(Entry(camera), values, std::min(count, kEMCoefficientsPerEntry) * sizeof(float));
}

void GetEMCoefficients(const TSettingCamera &camera, float *values, uint32_t count) {
  std::memcpy(values, Entry(camera), std::min(count, kEMCoefficientsPerEntry) * sizeof(float));
}

void SetAutoHighCapacityGain(const TSettingCamera &camera, uint32_t on) {
  camera.controller().autoHighCapacityGain = on;
  camera.Changed(false);
}

uint32_t AutoHighCapacityGain(const TSettingCamera &camera) { return camera.controller().autoHighCapacityGain; }

bool HasCountConverter(const TSettingCamera &camera) { return camera.state().CountConverter != nullptr; }

// The converter answers 0 when it has taken the value. Only then is the preparation dropped, so a
// refused index does not cost a new one.
void SetSensitivity(const TSettingCamera &camera, float sensitivity, int32_t speed, int32_t gain, int32_t amplifier) {
  // Negative indices reach the converter as ones it lacks.
  if (camera.state().CountConverter->SetSensitivity(sensitivity, static_cast<uint32_t>(speed),
                                                    static_cast<uint32_t>(gain),
                                                    static_cast<uint32_t>(amplifier)) == 0)
    camera.Unprepare();
}

float CurrentSensitivity(const TSettingCamera &camera) {
  const TCameraState &state = camera.state();
  const int32_t e = state.HSSpeedIndex;
  const int32_t channel = e >= 0 && e < static_cast<int32_t>(std::size(state.HSSpeedChannel)) ? state.HSSpeedChannel[e] : 0;
  // A negative gain index becomes 0, since the cast below would turn -1 into 4294967295. The
  // channel above likewise falls back to 0 for a speed outside its table.
  const int32_t gain = std::max(0, camera.controller().GetSpeedTableGainIndex(state, channel));
  return state.CountConverter->GetSensitivity(e >= 0 ? static_cast<uint32_t>(e) : 0, static_cast<uint32_t>(gain),
                                              state.OutputAmplifier);
}

bool HasNoiseFilter(const TSettingCamera &camera) { return camera.state().NoiseFilter != nullptr; }

uint32_t NoiseFilterModes(const TSettingCamera &camera) { return camera.state().NoiseFilter->NumberOfModes(); }

uint32_t ValidThreshold(const TSettingCamera &camera, uint32_t mode, float threshold, float &valid) {
  return camera.state().NoiseFilter->ClampThreshold(mode, threshold, &valid) == 1 ? RC_SUCCESS : RC_P2_INVALID;
}

// Real-time use goes by IsModeSupported and post-processing by IsModeValid, two separate questions
// to the filter.
bool IsRealTimeModeAvailable(const TSettingCamera &camera, uint32_t mode) {
  return camera.state().NoiseFilter->IsModeSupported(mode);
}

bool IsPostProcessModeAvailable(const TSettingCamera &camera, uint32_t mode) {
  return camera.state().NoiseFilter->IsModeValid(mode);
}

const char *FilterModeName(const TSettingCamera &camera, uint32_t mode) {
  return camera.state().NoiseFilter->GetModeName(mode);
}

bool IsVacuumCooling(const TSettingCamera &camera) { return camera.controller().IsNotMonoHead(); }

// A camera without a type record answers false; the pointer is tested before it is dereferenced.
bool IsTemperatureAvailableDuringAcquisition(const TSettingCamera &camera) {
  return camera.Type && qpcam::IsTemperatureAvailableDuringAcquisition(*camera.Type);
}

}  // namespace qpcam::service
