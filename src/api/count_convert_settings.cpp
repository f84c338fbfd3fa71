#include "api/count_convert_settings.h"

#include <cmath>

#include "api/hs_speed_settings.h"
#include "api/readout_chain_seams.h"
#include "core/camera_state.h"
#include "core/guards.h"
#include "head/head_object_hooks.h"
#include "head/hs_speed_tables.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {

// The range test is made in single precision, so this is in effect "below the minimum".
constexpr float kRangeTolerance = 2.220446e-16f;
constexpr uint32_t kHighestMode = 2;

TCountConvert *Converter(const TSettingCamera &camera) { return camera.state().CountConverter.get(); }

// The links a stored mode or wavelength needs.
bool SettingLinks() {
  const ReadoutChainSeams &links = ReadoutChainLinks();
  return links.countConvertMode && links.setCountConvertMode && links.countConvertWavelength &&
         links.setCountConvertWavelength && links.countConvertWavelengthRange;
}

}  // namespace

bool HasCountConversion(const TSettingCamera &camera) {
  const TCountConvert *converter = Converter(camera);
  auto available = HeadObjectHooks().CountConvertAvailable;
  return converter && available && SettingLinks() && available(*converter);
}

uint32_t CountConvertMode(const TSettingCamera &camera) {
  const TCountConvert *converter = Converter(camera);
  auto mode = ReadoutChainLinks().countConvertMode;
  return converter && mode ? mode(*converter) : 0;
}

uint32_t CountConvertModeAvailability(const TSettingCamera &camera, int32_t mode) {
  if (static_cast<uint32_t>(mode) > kHighestMode) return RC_P1_INVALID;
  if (!CheckCountConvertMode(camera.state(), IsProductId18(), static_cast<uint32_t>(mode)))
    return RC_INVALID_COUNTCONVERT_MODE;
  return RC_SUCCESS;
}

uint32_t SetCountConvertMode(const TSettingCamera &camera, int32_t mode) {
  const uint32_t value = static_cast<uint32_t>(mode);
  if (!CheckCountConvertMode(camera.state(), IsProductId18(), value)) return RC_NOT_AVAILABLE;
  if (value == CountConvertMode(camera)) return RC_SUCCESS;
  camera.Changed(true);
  if (value > kHighestMode) return RC_P1_INVALID;
  ReadoutChainLinks().setCountConvertMode(*Converter(camera), value);
  return RC_SUCCESS;
}

uint32_t SetCountConvertWavelength(const TSettingCamera &camera, float wavelength) {
  if (!std::isfinite(wavelength)) return RC_P1_INVALID;
  const ReadoutChainSeams &links = ReadoutChainLinks();
  TCountConvert &converter = *Converter(camera);
  if (wavelength == links.countConvertWavelength(converter)) return RC_SUCCESS;
  camera.Changed(true);
  float minimum = 0.0f, maximum = 0.0f;
  links.countConvertWavelengthRange(converter, minimum, maximum);
  if (wavelength < 0.0f || minimum - wavelength > kRangeTolerance || wavelength - maximum > kRangeTolerance)
    return RC_P1_INVALID;
  links.setCountConvertWavelength(converter, wavelength);
  return RC_SUCCESS;
}

void GetCountConvertWavelengthRange(const TSettingCamera &camera, float *minimum, float *maximum) {
  float low = 0.0f, high = 0.0f;
  ReadoutChainLinks().countConvertWavelengthRange(*Converter(camera), low, high);
  if (minimum) *minimum = low;
  if (maximum) *maximum = high;
}

uint32_t GetSensitivity(const TSettingCamera &camera, int32_t channel, int32_t horzShift, int32_t amplifier,
                        int32_t preampIndex, float &out) {
  if (!camera.Tuma()) return RC_SUCCESS;
  auto sensitivity = ReadoutChainLinks().countConvertSensitivity;
  const TCountConvert *converter = Converter(camera);
  if (!converter || !sensitivity) return RC_NOT_SUPPORTED;
  const int32_t entry = AcqDataEntryOf(camera, channel, amplifier, horzShift);
  out = sensitivity(*converter, entry, preampIndex, amplifier);
  return RC_SUCCESS;
}

uint32_t GetQE(const char *sensor, float wavelength, uint32_t column, float &qe) {
  auto sensorQE = ReadoutChainLinks().sensorQE;
  switch (sensorQE ? sensorQE(sensor, wavelength, column, qe) : -1) {
    case 0: return RC_SUCCESS;
    case 1: return RC_P2_INVALID;
    case 2: return RC_P3_INVALID;
    default: return RC_P1_INVALID;
  }
}

}  // namespace qpcam::settings
