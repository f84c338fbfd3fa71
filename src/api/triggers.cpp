// Exports of the header's "Trigger settings" section.
#include "api/setting_camera.h"
#include "api/trigger_settings.h"
#include "core/call_frame.h"
#include "core/guards.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kIdle = GuardStep::kIdle;
constexpr auto kWorking = GuardStep::kWorking;
}  // namespace

// The mode is not checked here; the domain call refuses an unknown one after the guard has passed.
extern "C" QPCAM_API uint32_t SetTriggerMode(int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    return settings::SetTriggerMode(scope.camera(), mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The guard leaves out kIdle, which the setter asks for, because this call only reads the settings
// and changes none.
extern "C" QPCAM_API uint32_t IsTriggerModeAvailable(int32_t triggerMode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: triggerMode[ %d ]\n", triggerMode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return settings::IsTriggerModeAvailable(scope.camera(), triggerMode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetTriggerInvert(int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking, kIdle, GuardStep::kTriggerInvert});
        status != RC_SUCCESS)
      return status;
    // The domain call relies on this check. It compares mode with 0 for the register and with 1
    // for the flag, so a 2 would write the register as inverted yet store the flag as not
    // inverted.
    if (mode != 0 && mode != 1) return RC_P1_INVALID;
    return settings::SetTriggerInvert(scope.camera(), mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Besides answering the host, this export serves as the gate for SetTriggerLevel, so a check added
// or removed here changes the setter too.
extern "C" QPCAM_API uint32_t GetTriggerLevelRange(float *minimum, float *maximum) {
  using namespace qpcam;
  QPCAM_TRACE("Params: minimum[ %p ]  maximum[ %p ]\n", static_cast<void *>(minimum), static_cast<void *>(maximum));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking, GuardStep::kTriggerLevel}); status != RC_SUCCESS)
      return status;
    // This test stands in for the kIdle step and gives RC_ACQUIRING itself.
    if (!CanChangeSettings()) return RC_ACQUIRING;
    // Both pointers are checked before either is written, so a refused call leaves the caller's
    // values alone.
    if (!minimum) return RC_P1_INVALID;
    if (!maximum) return RC_P2_INVALID;
    *minimum = settings::kTriggerLevelMinimum;
    *maximum = settings::kTriggerLevelMaximum;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetTriggerLevel(float level) {
  using namespace qpcam;
  QPCAM_TRACE("Params: level[ %8.5f ]\n", static_cast<double>(level));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The range query's checks, which its own export makes.
    float minimum = 0.0f, maximum = 0.0f;
    // This enters RunExport and opens a TSettingScope a second time while the outer ones are still
    // active, so both must go on allowing nested use on one thread. The two locals only satisfy
    // the pointer checks; the setter compares the level with the same constants itself.
    if (const uint32_t status = GetTriggerLevelRange(&minimum, &maximum); status != RC_SUCCESS) return status;
    return settings::SetTriggerLevel(scope.camera(), level);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetAdvancedTriggerModeState(int32_t state) {
  using namespace qpcam;
  QPCAM_TRACE("Params: state[ %d ]\n", state);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, GuardStep::kExposureSequencer}); status != RC_SUCCESS)
      return status;
    // The domain function returns nothing and stores what it gets, so the value has to be refused
    // here, before the cast turns a -1 into a large unsigned number.
    if (state != 0 && state != 1) return RC_P1_INVALID;
    settings::SetAdvancedTriggerModeState(scope.camera(), static_cast<uint32_t>(state));
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SendSoftwareTrigger(void) {
  using namespace qpcam;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // There is no kIdle step, since a software trigger makes sense only during an acquisition; the
    // domain call demands a running one.
    if (const uint32_t status = scope.Guard({kInitialised, GuardStep::kExposureSequencer}); status != RC_SUCCESS)
      return status;
    return settings::SendSoftwareTrigger(scope.camera());
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
