// Exports of the header's "Keep cleans, dual exposure and series limits" section.
#include <cmath>

#include "api/exposure_settings.h"
#include "api/keep_clean_settings.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kIdle = GuardStep::kIdle;

// A dual-exposure time: finite, 0 to the longest exposure.
bool ValidExposure(float time) { return std::isfinite(time) && time >= 0.0f && time <= qpcam::settings::kMaximumExposure; }
}  // namespace

// The mode's range is left to settings::SetKeepCleanMode, so a bad mode gets RC_NOT_SUPPORTED and
// not RC_P1_INVALID. The guard list has no kIdle.
extern "C" QPCAM_API uint32_t SetKeepCleanMode(int32_t mode) {
  using namespace qpcam;
  // Traced before any check, so a refused call still shows what it was given.
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  // __func__ is taken outside the lambda, where it names the export. The early returns leave only
  // the lambda, so the result below is traced whichever check refused.
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The scope lives until the lambda returns: the guard and the settings call both run inside
    // it, and it has ended before the result is traced.
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, GuardStep::kWorking}); status != RC_SUCCESS) return status;
    return settings::SetKeepCleanMode(scope.camera(), mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The fast external trigger is keep-clean mode 1; the mode is set as SetKeepCleanMode sets it.
extern "C" QPCAM_API uint32_t SetFastExtTrigger(int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  // No scope or guard here, because the called export has its own. The mode is passed on unmapped,
  // so 0 and 2 mean what they mean there, and one call traces under both names.
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t { return SetKeepCleanMode(mode); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t EnableKeepCleans(int32_t iMode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: iMode[ %d ]\n", iMode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // kKeepCleansSwitch takes the place of kWorking here. The test of read mode and trigger
    // follows in settings::EnableKeepCleans, once the guard has passed.
    if (const uint32_t status = scope.Guard({kInitialised, GuardStep::kKeepCleansSwitch}); status != RC_SUCCESS)
      return status;
    return settings::EnableKeepCleans(scope.camera(), iMode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDualExposureMode(int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // Switching the mode asks for kIdle; SetDualExposureTimes does not, so the two exports can
    // answer differently at the same moment.
    if (const uint32_t status = scope.Guard({kInitialised, GuardStep::kDualExposure, kIdle}); status != RC_SUCCESS)
      return status;
    // Must come before the cast, which would turn -1 into 4294967295; the settings function stores
    // what it gets without a check.
    if (mode != 0 && mode != 1) return RC_P1_INVALID;
    settings::SetDualExposureMode(scope.camera(), static_cast<uint32_t>(mode));
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDualExposureTimes(float expTime1, float expTime2) {
  using namespace qpcam;
  QPCAM_TRACE("Params: expTime1[ %8.5f ]  expTime2[ %8.5f ]\n", static_cast<double>(expTime1),
              static_cast<double>(expTime2));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, GuardStep::kDualExposure}); status != RC_SUCCESS)
      return status;
    // Both times are judged before either is stored, so a bad second time leaves the old pair in
    // place. If both are bad, the first is the one reported. A time of 0 passes.
    if (!ValidExposure(expTime1)) return RC_P1_INVALID;
    if (!ValidExposure(expTime2)) return RC_P2_INVALID;
    settings::SetDualExposureTimes(scope.camera(), expTime1, expTime2);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetDualExposureTimes(float *expTime1, float *expTime2) {
  using namespace qpcam;
  QPCAM_TRACE("Params: expTime1[ %p ]  expTime2[ %p ]\n", static_cast<void *>(expTime1), static_cast<void *>(expTime2));
  // These locals are what the result line prints, so it never reads through the caller's pointers.
  // A refused call traces zeros.
  float first = 0.0f, second = 0.0f;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, GuardStep::kDualExposure}); status != RC_SUCCESS)
      return status;
    // Pointers are tested after the guard: a null pointer on a camera that fails the guard gets
    // the guard's status.
    if (!expTime1) return RC_P1_INVALID;
    if (!expTime2) return RC_P2_INVALID;
    const uint32_t result = settings::GetDualExposureTimes(scope.camera(), first, second);
    // The caller's floats are written together and only on success; with RC_NOT_AVAILABLE they
    // keep what they held.
    if (result == RC_SUCCESS) {
      *expTime1 = first;
      *expTime2 = second;
    }
    return result;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  expTime1[ %f ]  expTime2[ %f ]\n", ret, static_cast<double>(first),
              static_cast<double>(second));
  return ret;
}

// A service export: once the camera checks pass it answers 1 or 0, not a status code.
extern "C" QPCAM_API uint32_t kvsys_SetFrameCount(int32_t frameCount) {
  using namespace qpcam;
  QPCAM_TRACE("Params: frameCount[ %d ]\n", frameCount);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // A refusal here is still a status code, so the host has to tell three kinds of answer apart:
    // a code, 1 for a stored count, and 0 for a count such as 11 that was replaced by 1.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    return settings::SetFrameCount(scope.camera(), frameCount);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Needs no camera: every camera's longest exposure is the same.
extern "C" QPCAM_API uint32_t GetMaximumExposure(float *MaxExp) {
  using namespace qpcam;
  QPCAM_TRACE("Params: MaxExp[ %p ]\n", static_cast<void *>(MaxExp));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The null pointer is the one thing this call refuses; no scope is opened.
    if (!MaxExp) return RC_P1_INVALID;
    *MaxExp = settings::kMaximumExposure;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetMinimumNumberInSeries(int32_t *number) {
  using namespace qpcam;
  QPCAM_TRACE("Params: number[ %p ]\n", static_cast<void *>(number));
  int32_t value = 0;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // kInitialised alone is asked, so the guard list itself does not demand an idle camera.
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!number) return RC_P1_INVALID;
    // Kept in a local as well as given to the caller, so the trace can print it without touching
    // the pointer; a refused call traces 0.
    value = settings::MinimumNumberInSeries(scope.camera());
    *number = value;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  number[ %d ]\n", ret, value);
  return ret;
}
