/*
 * Reads and changes the count converter owned by a camera's state record, and looks up a sensor's
 * QE through a separate temporary one. HasCountConversion has to succeed first, because the
 * setters and the range getter use the converter without a null test. A setter returns early when
 * the value is already current; otherwise it calls Changed(true) before it stores the new one.
 */
#include "api/count_convert_settings.h"

#include <cmath>

#include "api/hs_speed_settings.h"
#include "core/camera_state.h"
#include "core/guards.h"
#include "datapath/count_convert.h"
#include "head/hs_speed_tables.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {

// The range test is made in single precision, so this is in effect "below the minimum".
constexpr float kRangeTolerance = 2.220446e-16f;
constexpr uint32_t kHighestMode = 2;

// Gives a borrowed pointer that the state record keeps owning, or null when the record has no
// converter.
TCountConvert *Converter(const TSettingCamera &camera) { return camera.state().CountConverter.get(); }

// Negative indexes lie outside every table.
uint32_t Index(int32_t i) { return i < 0 ? UINT32_MAX : static_cast<uint32_t>(i); }

}  // namespace

bool HasCountConversion(const TSettingCamera &camera) {
  const TCountConvert *converter = Converter(camera);
  return converter && converter->available != 0;
}

// Without a converter the mode reads as 0.
uint32_t CountConvertMode(const TSettingCamera &camera) {
  const TCountConvert *converter = Converter(camera);
  return converter ? converter->mode : 0;
}

uint32_t CountConvertModeAvailability(const TSettingCamera &camera, int32_t mode) {
  // A negative mode becomes a large unsigned number and fails here too. Modes 0 to 2 go on to the
  // camera's own check, which has a different code, so a host can tell an unknown mode from one
  // this camera lacks.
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
  Converter(camera)->mode = value;
  return RC_SUCCESS;
}

uint32_t SetCountConvertWavelength(const TSettingCamera &camera, float wavelength) {
  // A value that is not a number must stop here: its comparisons below would all be false, so it
  // would pass the range test and be stored.
  if (!std::isfinite(wavelength)) return RC_P1_INVALID;
  TCountConvert &converter = *Converter(camera);
  if (wavelength == converter.wavelength) return RC_SUCCESS;
  camera.Changed(true);
  const float minimum = converter.minimumWavelength, maximum = converter.maximumWavelength;
  // Both limits are allowed. With a minimum of 400, 400 itself gives a difference of 0 and passes,
  // while the next lower float differs by about 0.00003 and is refused.
  if (wavelength < 0.0f || minimum - wavelength > kRangeTolerance || wavelength - maximum > kRangeTolerance)
    return RC_P1_INVALID;
  converter.wavelength = wavelength;
  return RC_SUCCESS;
}

void GetCountConvertWavelengthRange(const TSettingCamera &camera, float *minimum, float *maximum) {
  const TCountConvert &converter = *Converter(camera);
  if (minimum) *minimum = converter.minimumWavelength;
  if (maximum) *maximum = converter.maximumWavelength;
}

uint32_t GetSensitivity(const TSettingCamera &camera, int32_t channel, int32_t horzShift, int32_t amplifier,
                        int32_t preampIndex, float &out) {
  // Success without touching the output, which the export has set to 0.
  if (!camera.Tuma()) return RC_SUCCESS;
  const TCountConvert *converter = Converter(camera);
  if (!converter) return RC_NOT_SUPPORTED;
  // AcqDataEntryOf takes the amplifier before the shift, the reverse of this function's own order.
  // A negative entry turns into UINT32_MAX through Index.
  const int32_t entry = AcqDataEntryOf(camera, channel, amplifier, horzShift);
  out = converter->GetSensitivity(Index(entry), Index(preampIndex), Index(amplifier));
  return RC_SUCCESS;
}

uint32_t GetQE(const char *sensor, float wavelength, uint32_t column, float &qe) {
  // A temporary generic converter loads the sensor's curve.
  TGenericCountConvert converter;
  // A curve that fails to load gives -1 and skips the lookup, which ends in the default case and
  // blames the sensor name. Answers 1 and 2 of the lookup blame the wavelength and the column.
  const int answer = converter.LoadQECurve(sensor) != 0 ? -1 : converter.GetQE(wavelength, column, &qe);
  switch (answer) {
    case 0: return RC_SUCCESS;
    case 1: return RC_P2_INVALID;
    case 2: return RC_P3_INVALID;
    default: return RC_P1_INVALID;
  }
}

}  // namespace qpcam::settings
