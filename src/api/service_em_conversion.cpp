// Exports of the header's "Service exports: EM gain, count conversion, filters and cooling"
// section. Each holds ApiLock around its checks and stores, so that an acquisition preparation on
// another thread never reads half-stored calibration or converter values.
#include <cmath>

#include "api/em_conversion_service_work.h"
#include "api/readout_service_work.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/camera_state.h"
#include "core/camera_type_record.h"
#include "core/temperature_poll.h"
#include "datapath/head_processing_bus.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
}  // namespace

// Only 0 and 1 are accepted. The stored mode decides how many coefficients the next two exports
// expect, so a host sets the mode first and the coefficients after it.
extern "C" QPCAM_API uint32_t kvsys_SetEMCalculationMode(uint32_t mode) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (mode > 1) return RC_P1_INVALID;
    scope.camera().state().EMCalculationMode = mode;
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetEMCoefficients(const float *values, uint32_t count) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!values) return RC_P1_INVALID;
    const uint32_t model = scope.camera().state().EMCalculationMode;
    // For modes 0 and 1 the count must match the model exactly; one value more or one fewer gives
    // RC_P2_INVALID. For another stored mode any count up to kEMCoefficientsPerEntry passes, which
    // keeps the copy within one entry.
    if (model <= 1 ? count != service::EMCoefficientCount(model) : count > service::kEMCoefficientsPerEntry)
      return RC_P2_INVALID;
    // The entry is chosen from the camera's own state, not from an argument. It has to be proved
    // in range before the store, and a failure is reported as RC_NOT_AVAILABLE because no
    // parameter of the host is at fault.
    if (!service::EMCoefficientEntryInRange(scope.camera())) return RC_NOT_AVAILABLE;
    service::SetEMCoefficients(scope.camera(), values, count);
    return RC_SUCCESS;
  });
}

// The count works both ways: on entry it is the room in values, on success the number of values
// written. On a refusal it keeps what the host put there.
extern "C" QPCAM_API uint32_t kvsys_GetEMCoefficients(float *values, uint32_t *count) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!values) return RC_P1_INVALID;
    if (!count) return RC_P2_INVALID;
    const uint32_t model = scope.camera().state().EMCalculationMode;
    // Too little room is refused outright for modes 0 and 1, so the host never gets part of a
    // model's set. More room than needed is fine. In another mode this test is skipped, and the
    // copy is shortened to the room instead.
    if (model <= 1 && *count < service::EMCoefficientCount(model)) return RC_P2_INVALID;
    if (!service::EMCoefficientEntryInRange(scope.camera())) return RC_NOT_AVAILABLE;
    // For modes 0 and 1 the number comes from the model, and the test above has shown that it
    // fits. Otherwise it is the smaller of the host's room and the entry size: with room for 1
    // value, 1 is copied; with more room than an entry holds, the entry size is the limit.
    const uint32_t n = model <= 1 ? service::EMCoefficientCount(model)
                                  : std::min(*count, service::kEMCoefficientsPerEntry);
    // The values are copied before the count is overwritten, with n as the bound for both.
    service::GetEMCoefficients(scope.camera(), values, n);
    *count = n;
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_EnableFullEMRange(void) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The export only stores the flag; no call to the device is made here. The matching disable
    // export clears the same field.
    scope.camera().state().FullEMRange = 1;
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_DisableFullEMRange(void) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    scope.camera().state().FullEMRange = 0;
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetSoftwareEMGainControl(int32_t on) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Any non-zero value, -1 included, is stored as 1. This differs from the pots default switch,
    // where a negative value means off.
    scope.camera().state().SoftwareEMGainControl = on != 0 ? 1 : 0;
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetMaxGain(uint32_t *max) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!max) return RC_P1_INVALID;
    *max = scope.camera().state().MaxEMGain;
    return RC_SUCCESS;
  });
}

// The 16-bit parameter limits what can be stored to 0 through 65535, though kvsys_GetMaxGain hands
// the value back as 32 bits.
extern "C" QPCAM_API uint32_t kvsys_SetMaxGain(uint16_t max) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The advanced switch's own checks stand for this export's.
    if (const uint32_t status = ::SetEMAdvanced(1); status != RC_SUCCESS) return status;
    // Both the switch and this guard must succeed before the store, so a refusal by either leaves
    // MaxEMGain as it was.
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    scope.camera().state().MaxEMGain = max;
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetEMFitTemp(uint8_t *temperature) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The output is a single byte, so the host needs no more room than that.
    if (!temperature) return RC_P1_INVALID;
    *temperature = scope.camera().state().EMFitTemperature;
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetEnableAutoHighCapacityGain(uint32_t on) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The value is passed on as given and not folded to 0 or 1 at this level, unlike the software
    // gain control above.
    service::SetAutoHighCapacityGain(scope.camera(), on);
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetEnableAutoHighCapacityGain(uint32_t *on) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!on) return RC_P1_INVALID;
    *on = service::AutoHighCapacityGain(scope.camera());
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_IsBrixAvailable(uint32_t *available) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The answer is a copy of a field in the camera's state; nothing is asked of the head at this
    // point.
    if (!available) return RC_P1_INVALID;
    *available = scope.camera().state().BrixAvailable;
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetSensitivities(float sensitivity, int32_t speed, int32_t gain,
                                                     int32_t amplifier) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // This test comes before the check of the value, so a camera without a converter answers
    // RC_NOT_AVAILABLE even when the sensitivity is a NaN.
    if (!service::HasCountConverter(scope.camera())) return RC_NOT_AVAILABLE;
    // The live conversion would round a NaN or an infinity into every pixel.
    if (!std::isfinite(sensitivity)) return RC_P1_INVALID;
    // The three selectors are not checked at this level, and the export reports success whatever
    // SetSensitivity does with them.
    service::SetSensitivity(scope.camera(), sensitivity, speed, gain, amplifier);
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetSensitivities(float *sensitivity) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Here the pointer is tested before the converter, the reverse of the threshold export below.
    // With both faults present the host gets RC_P1_INVALID.
    if (!sensitivity) return RC_P1_INVALID;
    if (!service::HasCountConverter(scope.camera())) return RC_NOT_AVAILABLE;
    *sensitivity = service::CurrentSensitivity(scope.camera());
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetMaxNumFilters(uint32_t *count) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!count) return RC_P1_INVALID;
    // The noise filter can be absent on an initialised camera. The filter helpers that follow are
    // called only once this test has passed.
    if (!service::HasNoiseFilter(scope.camera())) return RC_NOT_AVAILABLE;
    *count = service::NoiseFilterModes(scope.camera());
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetValidThresholdSetting(uint32_t mode, float threshold, float *valid) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The filter test comes first, so a null output on a camera without a filter gives
    // RC_NOT_AVAILABLE and not RC_P3_INVALID.
    if (!service::HasNoiseFilter(scope.camera())) return RC_NOT_AVAILABLE;
    if (!valid) return RC_P3_INVALID;
    return service::ValidThreshold(scope.camera(), mode, threshold, *valid);
  });
}

// The answer lies in the status alone. RC_NOT_AVAILABLE stands both for a camera without the
// filter and for a mode that the filter does not offer, so a host cannot tell the two apart from
// this call.
extern "C" QPCAM_API uint32_t kvsys_IsRealTimeModeAvailable(uint32_t mode) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!service::HasNoiseFilter(scope.camera())) return RC_NOT_AVAILABLE;
    return service::IsRealTimeModeAvailable(scope.camera(), mode) ? RC_SUCCESS : RC_NOT_AVAILABLE;
  });
}

extern "C" QPCAM_API uint32_t kvsys_IsPostProcessModeAvailable(uint32_t mode) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!service::HasNoiseFilter(scope.camera())) return RC_NOT_AVAILABLE;
    // The yes or no is again turned into a status, but from the post-processing test, so the same
    // mode number can get a different answer here than in the real-time export.
    return service::IsPostProcessModeAvailable(scope.camera(), mode) ? RC_SUCCESS : RC_NOT_AVAILABLE;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetModeNameStr(uint32_t mode, char *name) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!name) return RC_P2_INVALID;
    if (!service::HasNoiseFilter(scope.camera())) return RC_NOT_AVAILABLE;
    // No size comes from the host, so the buffer must have room for kModeNameRoom bytes, the limit
    // given to CopyText. A copy that CopyText turns down is reported against the second parameter,
    // the same code as for a null name.
    return service::CopyText(service::FilterModeName(scope.camera(), mode), name, service::kModeNameRoom)
               ? RC_SUCCESS
               : RC_P2_INVALID;
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetPhotonCounting(int32_t enable, int32_t low, uint32_t high) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // No guard step is run here; the status of SetDevicePhotonCounting is the answer. The casts
    // wrap negative values, so a low of -1 goes on as 4294967295.
    return SetDevicePhotonCounting(static_cast<uint32_t>(enable), static_cast<uint32_t>(low), high);
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetTemperatureTolerance(float *tolerance) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The default is written ahead of the guard, so a host gets 2.5 even when the guard refuses
    // the call. The pointer is tested here without returning, which lets the guard's status win
    // over RC_P1_INVALID.
    if (tolerance) *tolerance = 2.5f;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!tolerance) return RC_P1_INVALID;
    *tolerance = static_cast<float>(TemperatureTolerance(scope.camera().controller()));
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_IsVacuumCooling(uint32_t *vacuum) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // As with the tolerance, a default of 1 is stored before the guard can refuse. It is replaced
    // by the real answer only after all the checks pass.
    if (vacuum) *vacuum = 1;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!vacuum) return RC_P1_INVALID;
    *vacuum = service::IsVacuumCooling(scope.camera()) ? 1 : 0;
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_IsTemperatureAvailableDuringAcquisition(uint32_t *available) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Unlike the two exports above, no default is written first, so a refused call leaves the
    // host's variable untouched.
    if (!available) return RC_P1_INVALID;
    *available = service::IsTemperatureAvailableDuringAcquisition(scope.camera()) ? 1 : 0;
    return RC_SUCCESS;
  });
}

// The type code alone decides: 17 gives 1 and any other code gives 0. A further type with this
// ability would have to be added to that comparison.
extern "C" QPCAM_API uint32_t kvsys_SupportsTemperatureDecimal(uint32_t *supports) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!supports) return RC_P1_INVALID;
    *supports = scope.camera().TypeCode() == 17 ? 1 : 0;
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetTemperatureCircuitMaxSupportedVersion(uint16_t *version) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The version is copied from slot 3, the fourth entry, of HeadU16Flags. It is a stored value,
    // so the call causes no traffic to the head.
    if (!version) return RC_P1_INVALID;
    *version = scope.camera().state().HeadU16Flags[3];
    return RC_SUCCESS;
  });
}
