// Exports of the header's "Output amplifiers and analogue settings" section.
#include "api/amplifier_settings.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/camera_state.h"
#include "core/guards.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kWorking = GuardStep::kWorking;
constexpr auto kIdle = GuardStep::kIdle;
}  // namespace

extern "C" QPCAM_API uint32_t GetNumberAmp(int32_t *amp) {
  using namespace qpcam;
  QPCAM_TRACE("Params: amp[ %p ]\n", static_cast<void *>(amp));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The pointer is tested ahead of the guard so that the count can be cleared first. A null
    // pointer therefore reports RC_P1_INVALID even when the guard would fail, and a host that
    // ignores a guard failure reads 0 amplifiers instead of its own old value.
    if (!amp) return RC_P1_INVALID;
    *amp = 0;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    *amp = static_cast<int32_t>(scope.camera().state().NumberAmplifiers);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Here the guard comes before the pointer test, the reverse of GetNumberAmp: a failed guard leaves
// the host's speed untouched. Past the guard the speed is set to 0 before the lookup, and the
// index goes on as given for the settings function to judge.
extern "C" QPCAM_API uint32_t GetAmpMaxSpeed(int32_t index, float *speed) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %d ]  speed[ %p ]\n", index, static_cast<void *>(speed));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!speed) return RC_P2_INVALID;
    *speed = 0.0f;
    return settings::GetAmpMaxSpeed(scope.camera(), index, *speed);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// A null name is the one argument error caught here. The index and the buffer length are handed on
// unchanged, and the settings function's code becomes the result.
extern "C" QPCAM_API uint32_t GetAmpDesc(int32_t index, char *name, int32_t len) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %d ]  name[ %p ]  len[ %d ]\n", index, static_cast<void *>(name), len);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!name) return RC_P2_INVALID;
    return settings::GetAmpDesc(scope.camera(), index, name, len);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The answer is the return code itself; there is no output argument, so the host has to compare
// the code rather than test a flag.
extern "C" QPCAM_API uint32_t IsAmplifierAvailable(int32_t amp) {
  using namespace qpcam;
  QPCAM_TRACE("Params: amp[ %d ]\n", amp);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return settings::AmplifierAvailability(scope.camera(), amp);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The flag is cleared before the guard, as in GetNumberAmp, so it reads 0 after a guard failure.
// The pointer must be tested before that write.
extern "C" QPCAM_API uint32_t IsReadoutFlippedByAmplifier(int32_t amplifier, int32_t *flipped) {
  using namespace qpcam;
  QPCAM_TRACE("Params: amplifier[ %d ]  flipped[ %p ]\n", amplifier, static_cast<void *>(flipped));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (!flipped) return RC_P2_INVALID;
    *flipped = 0;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return settings::IsReadoutFlippedByAmplifier(scope.camera(), amplifier, *flipped);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetBaselineClamp(int32_t *state) {
  using namespace qpcam;
  QPCAM_TRACE("Params: state[ %p ]\n", static_cast<void *>(state));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The getter adds the kWorking step, which the setter's guard does not ask for.
    if (const uint32_t status = scope.Guard({kInitialised, kWorking}); status != RC_SUCCESS) return status;
    // Support is tested before the pointer, so a camera without the clamp answers RC_NOT_SUPPORTED
    // even to a null pointer.
    if (!settings::BaselineClampSupported(scope.camera())) return RC_NOT_SUPPORTED;
    if (!state) return RC_P1_INVALID;
    *state = static_cast<int32_t>(scope.camera().state().BaselineClamp);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The refusals come in a fixed order: guard, support, running acquisition, then value. A value of
// 5 sent during an acquisition thus reports RC_ACQUIRING, and RC_P1_INVALID once the acquisition
// has ended.
extern "C" QPCAM_API uint32_t SetBaselineClamp(int32_t state) {
  using namespace qpcam;
  QPCAM_TRACE("Params: state[ %d ]\n", state);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!settings::BaselineClampSupported(scope.camera())) return RC_NOT_SUPPORTED;
    if (IsAcquiring()) return RC_ACQUIRING;
    // The cast folds the lower bound into the same comparison: -1 becomes 4294967295 and is
    // refused along with 2 and above.
    if (static_cast<uint32_t>(state) > 1) return RC_P1_INVALID;
    settings::SetBaselineClamp(scope.camera(), static_cast<uint32_t>(state));
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetBaselineOffset(int32_t offset) {
  using namespace qpcam;
  QPCAM_TRACE("Params: offset[ %d ]\n", offset);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The offset is taken on type code 2 alone. This test precedes the acquisition check, so other
    // types get RC_NOT_AVAILABLE at any time.
    if (scope.camera().TypeCode() != 2) return RC_NOT_AVAILABLE;
    if (IsAcquiring()) return RC_ACQUIRING;
    // Both ends belong to the range: -1000 and 1000 pass, 1001 does not. The value is stored with
    // its sign, so unlike the clamp it cannot use the unsigned comparison.
    if (offset < -1000 || offset > 1000) return RC_P1_INVALID;
    settings::SetBaselineOffset(scope.camera(), offset);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The row count is passed on as given and the export reports success once the guard has passed, so
// the code tells the host nothing about the value.
extern "C" QPCAM_API uint32_t SetVerticalRowBuffer(int32_t rows) {
  using namespace qpcam;
  QPCAM_TRACE("Params: rows[ %d ]\n", rows);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    settings::SetVerticalRowBuffer(scope.camera(), rows);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The value returned says whether the camera supports the register dump mode. It is not the mode
// last given to SetRegisterDump.
extern "C" QPCAM_API uint32_t GetRegisterDump(int32_t *mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %p ]\n", static_cast<void *>(mode));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!mode) return RC_P1_INVALID;
    *mode = settings::RegisterDumpModeSupported(scope.camera());
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Neither the mode nor a running acquisition is tested here; the settings function's code is
// returned unchanged.
extern "C" QPCAM_API uint32_t SetRegisterDump(int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return settings::SetRegisterDump(scope.camera(), mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
