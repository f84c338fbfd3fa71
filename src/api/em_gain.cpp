// Exports of the header's "EM gain" section.
#include "api/em_gain_settings.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/guards.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kWorking = GuardStep::kWorking;
}  // namespace

extern "C" QPCAM_API uint32_t SetEMCCDGain(int32_t gain) {
  using namespace qpcam;
  QPCAM_TRACE("Params: gain[ %d ]\n", gain);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking}); status != RC_SUCCESS) return status;
    // Asked before the head's EM ability, so during an acquisition a head without EM gain answers
    // RC_ACQUIRING. SetEMGainMode has the two tests the other way round.
    if (!CanChangeSettings()) return RC_ACQUIRING;
    if (!settings::HasEMGain(scope.camera())) return RC_NOT_AVAILABLE;
    // The range is applied inside this call, and RC_P1_INVALID does not always mean that nothing
    // changed. With a range of 10 to 300, 500 is stored as 300 and still returns that code, 5 is
    // raised to 10, 0 switches the gain off, and -1 stores nothing.
    return settings::SetEMCCDGain(scope.camera(), gain);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Answers the stored gain, which is the value after SetEMCCDGain or a mode change has fitted it to
// the range, so it may differ from what the host asked for. It is not refused during an
// acquisition or on a head without EM gain.
extern "C" QPCAM_API uint32_t GetEMCCDGain(int32_t *gain) {
  using namespace qpcam;
  QPCAM_TRACE("Params: gain[ %p ]\n", static_cast<void *>(gain));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking}); status != RC_SUCCESS) return status;
    if (!gain) return RC_P1_INVALID;
    *gain = static_cast<int32_t>(scope.camera().state().EMCCDGain);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetEMGainRange(int32_t *low, int32_t *high) {
  using namespace qpcam;
  QPCAM_TRACE("Params: low[ %p ]  high[ %p ]\n", static_cast<void *>(low), static_cast<void *>(high));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking}); status != RC_SUCCESS) return status;
    if (!settings::HasEMGain(scope.camera())) return RC_NOT_SUPPORTED;
    // Both pointers are tested before the call that fills them, so the host gets both ends or
    // neither.
    if (!low) return RC_P1_INVALID;
    if (!high) return RC_P2_INVALID;
    // The range depends on the gain mode and on count conversion, so an earlier answer may no
    // longer hold once either has changed.
    settings::EMGainRange(scope.camera(), *low, *high);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetEMGainMode(int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking}); status != RC_SUCCESS) return status;
    if (!settings::HasEMGain(scope.camera())) return RC_NOT_SUPPORTED;
    if (!CanChangeSettings()) return RC_ACQUIRING;
    // Separates a number that is no mode from a mode this head lacks. Without it, 4 would reach
    // the default case of EMGainModeAvailable and come back as RC_NOT_SUPPORTED.
    if (mode < 0 || mode > 3) return RC_P1_INVALID;
    if (!settings::EMGainModeAvailable(scope.camera(), mode)) return RC_NOT_SUPPORTED;
    // A gain other than 0 is re-expressed in the new mode and clamped to its range, so this call
    // can change what GetEMCCDGain answers.
    return settings::SetEMGainMode(scope.camera(), mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetEMGainMode(int32_t *mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %p ]\n", static_cast<void *>(mode));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // kWorking is left out here; the camera status is tested by hand two steps on, after the
    // acquisition test, so RC_ACQUIRING takes precedence over RC_CAMERA_ERROR_STATE.
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!CanChangeSettings()) return RC_ACQUIRING;
    if (CurrentCameraStatus() == kCameraInitializingOrFailed) return RC_CAMERA_ERROR_STATE;
    if (!mode) return RC_P1_INVALID;
    *mode = static_cast<int32_t>(scope.camera().state().EMGainMode);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetEMAdvanced(int32_t state) {
  using namespace qpcam;
  QPCAM_TRACE("Params: state[ %d ]\n", state);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!settings::EMAdvancedSupported(scope.camera())) return RC_NOT_AVAILABLE;
    if (IsAcquiring()) return RC_ACQUIRING;
    // As unsigned, -1 is 4294967295, so one comparison leaves 0 and 1, the values SetEMAdvanced
    // relies on its caller to ensure.
    if (static_cast<uint32_t>(state) > 1) return RC_P1_INVALID;
    settings::SetEMAdvanced(scope.camera(), static_cast<uint32_t>(state));
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetEMAdvanced(int32_t *state) {
  using namespace qpcam;
  QPCAM_TRACE("Params: state[ %p ]\n", static_cast<void *>(state));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // Whether the head supports the switch is not asked, so one without it still gets the stored
    // value, where SetEMAdvanced answers RC_NOT_AVAILABLE.
    if (const uint32_t status = scope.Guard({kInitialised, kWorking}); status != RC_SUCCESS) return status;
    if (!state) return RC_P1_INVALID;
    *state = static_cast<int32_t>(scope.camera().state().EMAdvanced);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
