// Exports of the header's "Shift speeds of the older interface" section.
#include "api/setting_camera.h"
#include "api/shift_speed_settings.h"
#include "core/call_frame.h"
#include "core/camera_state.h"
#include "core/config_file.h"
#include "core/guards.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kIdle = GuardStep::kIdle;
constexpr auto kVerticalShift = GuardStep::kVerticalShift;

// Needs a camera that passed kInitialised, as state() dereferences its pointer. The sign is tested
// before the cast to unsigned; with 4 speeds, 0 to 3 pass.
bool HSIndexInRange(const qpcam::TSettingCamera &camera, int32_t index) {
  return index >= 0 && static_cast<uint32_t>(index) < camera.state().NumberHSSpeeds;
}
// With one vertical speed, only index 0 passes.
bool VSIndexInRange(int32_t index) { return index >= 0 && index < qpcam::settings::kOlderVerticalSpeeds; }
}  // namespace

extern "C" QPCAM_API uint32_t GetNumberHorizontalSpeeds(uint32_t *number) {
  using namespace qpcam;
  QPCAM_TRACE("Params: number[ %p ]\n", static_cast<void *>(number));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // kIdle is in the list here, so during an acquisition the answer is RC_ACQUIRING even for a
    // null pointer.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    if (!number) return RC_P1_INVALID;
    *number = scope.camera().state().NumberHSSpeeds;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetHorizontalSpeed(int32_t index) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %d ]\n", index);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // RC_P1_INVALID has two sources in this export: an index outside the reported count, caught
    // here, and a table entry of 0 or below, which SetOlderHSSpeed refuses.
    if (!HSIndexInRange(scope.camera(), index)) return RC_P1_INVALID;
    return settings::SetOlderHSSpeed(scope.camera(), index);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetHorizontalSpeed(int32_t index, int32_t *speed) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %d ]  speed[ %p ]\n", index, static_cast<void *>(speed));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The pointer is tested ahead of the acquisition, which is why kIdle is missing from the guard
    // list: a null pointer answers RC_P2_INVALID even while acquiring.
    if (!speed) return RC_P2_INVALID;
    if (IsAcquiring()) return RC_ACQUIRING;
    if (!HSIndexInRange(scope.camera(), index)) return RC_P1_INVALID;
    // The caller's variable is written only on success; an entry of 0 or below leaves it
    // untouched.
    return settings::GetOlderHSSpeed(scope.camera(), index, *speed);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetNumberVerticalSpeeds(uint32_t *number) {
  using namespace qpcam;
  QPCAM_TRACE("Params: number[ %p ]\n", static_cast<void *>(number));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // A type 18 camera stops here with RC_NOT_SUPPORTED, before its pointer is looked at or
    // cleared.
    if (const uint32_t status = scope.Guard({kInitialised, kVerticalShift}); status != RC_SUCCESS) return status;
    if (!number) return RC_P1_INVALID;
    *number = 0;
    // Asked only after the result has been cleared, so a caller during an acquisition gets 0
    // together with RC_ACQUIRING. Moving this test into the guard list would leave the old value
    // in place.
    if (IsAcquiring()) return RC_ACQUIRING;
    *number = settings::kOlderVerticalSpeeds;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetVerticalSpeed(int32_t index, int32_t *speed) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %d ]  speed[ %p ]\n", index, static_cast<void *>(speed));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kVerticalShift}); status != RC_SUCCESS) return status;
    if (!speed) return RC_P2_INVALID;
    // Comes before the index test, so an index of 5 answers RC_ACQUIRING during an acquisition and
    // RC_P1_INVALID otherwise.
    if (IsAcquiring()) return RC_ACQUIRING;
    if (!VSIndexInRange(index)) return RC_P1_INVALID;
    *speed = settings::GetOlderVSSpeed(scope.camera());
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetVerticalSpeed(int32_t index) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %d ]\n", index);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // Type 18 is refused ahead of the acquisition test, so it gets RC_NOT_SUPPORTED whether or not
    // it is acquiring.
    if (const uint32_t status = scope.Guard({kInitialised, kVerticalShift, kIdle}); status != RC_SUCCESS)
      return status;
    // The index has to be judged here, because SetOlderVSSpeed takes none and works from the first
    // table entry.
    if (!VSIndexInRange(index)) return RC_P1_INVALID;
    settings::SetOlderVSSpeed(scope.camera());
    // Also the answer when the speed was already set; SetOlderVSSpeed then returns without raising
    // the settings-changed flag.
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetEMClockCompensation(int32_t flag) {
  using namespace qpcam;
  QPCAM_TRACE("Params: flag[ %d ]\n", flag);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The same switch that ServiceDebugEnabled reads. It is asked before the guard, so while it is
    // off the camera's status does not affect the answer.
    if (ReadDebugSwitch() == 0) return RC_NOT_PERMITTED_OR_FAILED;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The settings qualifier selects the helper, not this export of the same name. A flag of 0
    // also writes to the head, and does so while the scope holds ApiLock; any other value is only
    // stored as 1.
    settings::SetEMClockCompensation(scope.camera(), flag != 0);
    return RC_SUCCESS;
  });
  // Logs refusals as well, since the returns above end only the lambda.
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
