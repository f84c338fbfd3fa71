// Exports of the header's "Count conversion and sensor response" section.
#include <cmath>

#include "api/count_convert_settings.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/guards.h"

namespace {
using qpcam::GuardStep;
// The exports that only read ask for kInitialised alone; the two that set something add kIdle.
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kIdle = GuardStep::kIdle;
}  // namespace

// The order is the same in the exports for the camera's converter: guard the scope, ask whether
// the camera has count conversion, then do the work. GetSensitivity leaves the middle step to its
// work function.
extern "C" QPCAM_API uint32_t IsCountConvertModeAvailable(int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The scope lives inside the lambda, so it lasts for the guard and the work and has ended
    // before the result is traced.
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!settings::HasCountConversion(scope.camera())) return RC_NOT_SUPPORTED;
    return settings::CountConvertModeAvailability(scope.camera(), mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetCountConvertMode(int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // This must come before the work, which writes through the camera's converter without testing
    // it for null.
    if (!settings::HasCountConversion(scope.camera())) return RC_NOT_SUPPORTED;
    return settings::SetCountConvertMode(scope.camera(), mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetCountConvertWavelength(float wavelength) {
  using namespace qpcam;
  QPCAM_TRACE("Params: wavelength[ %8.5f ]\n", static_cast<double>(wavelength));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The guard comes before the wavelength is judged, so a camera that is not ready is reported
    // first, even for a bad value.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    if (!settings::HasCountConversion(scope.camera())) return RC_NOT_SUPPORTED;
    return settings::SetCountConvertWavelength(scope.camera(), wavelength);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Either pointer may be null and is then skipped, so a host can ask for one end of the range. No
// parameter code is returned for them.
extern "C" QPCAM_API uint32_t GetCountConvertWavelengthRange(float *minWavelength, float *maxWavelength) {
  using namespace qpcam;
  QPCAM_TRACE("Params: minWavelength[ %p ]  maxWavelength[ %p ]\n", static_cast<void *>(minWavelength),
              static_cast<void *>(maxWavelength));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!settings::HasCountConversion(scope.camera())) return RC_NOT_SUPPORTED;
    settings::GetCountConvertWavelengthRange(scope.camera(), minWavelength, maxWavelength);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The four indexes are not tested here. The work function maps negative ones to a value outside
// the tables.
extern "C" QPCAM_API uint32_t GetSensitivity(int32_t channel, int32_t horzShift, int32_t amplifier,
                                             int32_t preampIndex, float *sensitivity) {
  using namespace qpcam;
  QPCAM_TRACE("Params: channel[ %d ]  horzShift[ %d ]  amplifier[ %d ]  preampIndex[ %d ]\n", channel, horzShift,
              amplifier, preampIndex);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The output is tested before it is cleared. The clearing matters because the work can succeed
    // without writing a value, and the host then gets 0 instead of what its variable held.
    if (!sensitivity) return RC_P5_INVALID;
    *sensitivity = 0.0f;
    return settings::GetSensitivity(scope.camera(), channel, horzShift, amplifier, preampIndex, *sensitivity);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetQE(const char *sensor, float wavelength, uint32_t mode, float *QE) {
  using namespace qpcam;
  // The text stands in for a null sensor, since formatting a null string with %s is undefined.
  QPCAM_TRACE("Params: sensor[ %s ]  wavelength[ %8.5f ]  mode[ %u ]\n", sensor ? sensor : "(null)",
              static_cast<double>(wavelength), mode);
  // No camera is needed: the QE comes from a converter of the call's own.
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The mode is the third parameter and has no test here: the converter judges it during the
    // lookup, and the work function then answers RC_P3_INVALID. A null output is therefore
    // reported ahead of a bad mode.
    if (!sensor) return RC_P1_INVALID;
    // No curve has a point at a wavelength that is not a number.
    if (!std::isfinite(wavelength)) return RC_P2_INVALID;
    if (!QE) return RC_P4_INVALID;
    return settings::GetQE(sensor, wavelength, mode, *QE);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
