// Exports of the header's "Ring exposures" section.
#include "api/ring_exposure_settings.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"

namespace {
using qpcam::GuardStep;
// Short names for the guard steps. Exports that list both let the guard report a missing
// sequencer; the others test for it themselves, after their pointers.
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kSequencer = GuardStep::kExposureSequencer;
}  // namespace

extern "C" QPCAM_API uint32_t GetMaximumNumberRingExposureTimes(int32_t *number) {
  using namespace qpcam;
  QPCAM_TRACE("Params: number[ %p ]\n", static_cast<void *>(number));
  // Kept outside the lambda so that the closing trace can print it without reading through the
  // host's pointer. It stays 0 when the call fails early.
  int32_t value = 0;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The guard comes before the null test, so on a camera that fails it even a null pointer gets
    // the guard's status.
    if (const uint32_t status = scope.Guard({kInitialised, kSequencer}); status != RC_SUCCESS) return status;
    if (!number) return RC_P1_INVALID;
    value = settings::MaximumRingExposureTimes(scope.camera());
    *number = value;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  number[ %d ]\n", ret, value);
  return ret;
}

extern "C" QPCAM_API uint32_t SetRingExposureTimes(int32_t numTimes, float *times) {
  using namespace qpcam;
  QPCAM_TRACE("Params: numTimes[ %d ]  times[ %p ]\n", numTimes, static_cast<void *>(times));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kSequencer}); status != RC_SUCCESS) return status;
    // The count and the pointer are checked by the settings function, after the guard.
    return settings::SetRingExposureTimes(scope.camera(), numTimes, times);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetNumberRingExposureTimes(int32_t *numTimes) {
  using namespace qpcam;
  QPCAM_TRACE("Params: numTimes[ %p ]\n", static_cast<void *>(numTimes));
  int32_t value = 0;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The sequencer is left out of this guard on purpose of order: a null pointer on a camera
    // without one gives RC_P1_INVALID here, and RC_NOT_AVAILABLE follows only for a usable
    // pointer.
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!numTimes) return RC_P1_INVALID;
    if (!settings::HasExposureSequencer(scope.camera())) return RC_NOT_AVAILABLE;
    value = settings::GetNumberRingExposureTimes(scope.camera());
    *numTimes = value;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  numTimes[ %d ]\n", ret, value);
  return ret;
}

extern "C" QPCAM_API uint32_t GetAdjustedRingExposureTimes(int32_t numTimes, float *times) {
  using namespace qpcam;
  QPCAM_TRACE("Params: numTimes[ %d ]  times[ %p ]\n", numTimes, static_cast<void *>(times));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kSequencer}); status != RC_SUCCESS) return status;
    // times is filled only after the count has passed the check against the ring in use, so a
    // refused call leaves the array alone.
    return settings::GetAdjustedRingExposureTimes(scope.camera(), numTimes, times);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetRingExposureRange(float *minimum, float *maximum) {
  using namespace qpcam;
  QPCAM_TRACE("Params: minimum[ %p ]  maximum[ %p ]\n", static_cast<void *>(minimum), static_cast<void *>(maximum));
  // Local copies for the trace, which prints 0 for both after a failure.
  float low = 0.0f, high = 0.0f;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!minimum) return RC_P1_INVALID;
    // Both pointers are tested before either is written, so a refused call never fills just one of
    // them.
    if (!maximum) return RC_P2_INVALID;
    if (!settings::HasExposureSequencer(scope.camera())) return RC_NOT_AVAILABLE;
    settings::GetRingExposureRange(scope.camera(), low, high);
    *minimum = low;
    *maximum = high;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  minimum[ %f ]  maximum[ %f ]\n", ret, static_cast<double>(low),
              static_cast<double>(high));
  return ret;
}
