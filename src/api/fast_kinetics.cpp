// Exports of the header's "Fast kinetics" section.
#include <cmath>
#include <limits>

#include "api/fast_kinetics_settings.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/camera_state.h"
#include "core/guards.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kIdle = GuardStep::kIdle;

// A speed truncated toward zero, kept inside the range of the caller's integer.
int32_t Truncated(float speed) {
  // NaN and the infinities have no integer value and become 0.
  if (!std::isfinite(speed)) return 0;
  const double t = std::trunc(static_cast<double>(speed));
  // Converting an out-of-range value to an integer is undefined in C++, so the limits are answered
  // before the cast. The comparison is made in double, which holds 2147483647 exactly where a
  // float would round it up. In range, 12.9 gives 12 and -0.5 gives 0.
  if (t >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (t <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(t);
}
}  // namespace

// The arguments are traced before the checks, so a refused call still shows what was asked. The
// guard steps run first and their status goes back unchanged; the ranges are left to the setter,
// whose error code names the bad parameter by its position.
extern "C" QPCAM_API uint32_t SetFastKineticsEx(int32_t exposedRows, int32_t seriesLength, float time, int32_t mode,
                                                int32_t hbin, int32_t vbin, int32_t offset) {
  using namespace qpcam;
  QPCAM_TRACE("Params: exposedRows[ %d ]  seriesLength[ %d ]  time[ %8.5f ]  mode[ %d ]  hbin[ %d ]  vbin[ %d ]  "
              "offset[ %d ]\n",
              exposedRows, seriesLength, static_cast<double>(time), mode, hbin, vbin, offset);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The camera passed to the setter comes from this scope, so the scope has to outlive that
    // call.
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, GuardStep::kFastKinetics}); status != RC_SUCCESS)
      return status;
    return settings::SetFastKineticsEx(scope.camera(), exposedRows, seriesLength, time, mode, hbin, vbin, offset);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The same setter with the band offset fixed at 0. That is the one offset a head other than Tuma
// accepts, so nothing is lost there by using this shorter form.
extern "C" QPCAM_API uint32_t SetFastKinetics(int32_t exposedRows, int32_t seriesLength, float time, int32_t mode,
                                              int32_t hbin, int32_t vbin) {
  using namespace qpcam;
  QPCAM_TRACE("Params: exposedRows[ %d ]  seriesLength[ %d ]  time[ %8.5f ]  mode[ %d ]  hbin[ %d ]  vbin[ %d ]\n",
              exposedRows, seriesLength, static_cast<double>(time), mode, hbin, vbin);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, GuardStep::kFastKinetics}); status != RC_SUCCESS)
      return status;
    return settings::SetFastKineticsEx(scope.camera(), exposedRows, seriesLength, time, mode, hbin, vbin, 0);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Has a guard step of its own, separate from the one for ordinary fast kinetics. Mode 0 has to
// pass it too, although the setter then ignores rows and tracks.
extern "C" QPCAM_API uint32_t SetFastKineticsTimeScanMode(int32_t rows, int32_t tracks, int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: rows[ %d ]  tracks[ %d ]  mode[ %d ]\n", rows, tracks, mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, GuardStep::kTimeScan}); status != RC_SUCCESS)
      return status;
    return settings::SetFastKineticsTimeScanMode(scope.camera(), rows, tracks, mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetFastKineticsStorageMode(int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The setter judges the new mode against the band and series already stored, so the answer
    // depends on the earlier fast kinetics calls.
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, GuardStep::kFastKineticsStorage});
        status != RC_SUCCESS)
      return status;
    return settings::SetFastKineticsStorageMode(scope.camera(), mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetNumberFKVShiftSpeeds(int32_t *number) {
  using namespace qpcam;
  QPCAM_TRACE("Params: number[ %p ]\n", static_cast<void *>(number));
  // Kept outside the lambda so that the closing trace can print a number even when the caller's
  // pointer is null.
  int32_t value = 0;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The pointer is checked before the guard so that the caller's count can be cleared first. A
    // refused call therefore leaves 0 there and not an old count.
    if (!number) return RC_P1_INVALID;
    *number = 0;
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    value = settings::NumberFKVShiftSpeeds(scope.camera());
    *number = value;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  number[ %d ]\n", ret, value);
  return ret;
}

// The guard leaves out the idle step, so the check for a running acquisition falls to the setter,
// which makes it itself for heads other than Tuma.
extern "C" QPCAM_API uint32_t SetFKVShiftSpeed(int32_t index) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %d ]\n", index);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // A Tuma head sets the speed as its ordinary vertical speed, which has its own checks.
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return settings::SetFKVShiftSpeed(scope.camera(), index);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetFKVShiftSpeedF(int32_t index, float *speed) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %d ]  speed[ %p ]\n", index, static_cast<void *>(speed));
  float value = 0.0f;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // Checked after the guard, so a null pointer on an uninitialised library reports the guard's
    // status. The index is looked at last.
    if (!speed) return RC_P2_INVALID;
    const uint32_t result = settings::GetFKVShiftSpeedF(scope.camera(), index, value);
    if (result == RC_SUCCESS) *speed = value;
    return result;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  speed[ %f ]\n", ret, static_cast<double>(value));
  return ret;
}

extern "C" QPCAM_API uint32_t GetFKVShiftSpeed(int32_t index, int32_t *speed) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %d ]  speed[ %p ]\n", index, static_cast<void *>(speed));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // Here the pointer comes first, so null gives this code even before initialisation, unlike the
    // float version.
    if (!speed) return RC_P2_INVALID;
    float value = 0.0f;
    // Calls the other export from inside this one, so RunExport is entered twice on the same
    // thread and both calls are traced. The initialised and idle checks are made in the inner
    // call.
    const uint32_t result = GetFKVShiftSpeedF(index, &value);
    // Only a speed that was read goes back; the caller's value stays on a refusal.
    if (result == RC_SUCCESS) *speed = Truncated(value);
    return result;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The exposure is worked out from the current settings at each call, so it can differ from the
// time given to SetFastKineticsEx.
extern "C" QPCAM_API uint32_t GetFKExposureTime(float *time) {
  using namespace qpcam;
  QPCAM_TRACE("Params: time[ %p ]\n", static_cast<void *>(time));
  float value = 0.0f;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!time) return RC_P1_INVALID;
    // Tested here and not in the guard, so a null pointer is reported ahead of a running
    // acquisition. It has to precede the calculation, which rebuilds the readout regions and on a
    // Tuma head prepares the timing pattern.
    if (IsAcquiring()) return RC_ACQUIRING;
    if (scope.camera().state().AcquisitionMode != 4) return RC_INVALID_MODE;
    value = settings::FastKineticsExposureTime(scope.camera());
    *time = value;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  time[ %f ]\n", ret, static_cast<double>(value));
  return ret;
}
