// Exports of the header's "MCP gain, insertion delay and Morvalucent" section.
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/guards.h"
#include "intensifier/mcp_gain_settings.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kWorking = GuardStep::kWorking;
}  // namespace

// The checks run from the camera to the argument: guard, gain control, whether settings may
// change, then the range. A camera without gain control therefore answers RC_NOT_SUPPORTED even
// for a gain that is out of range.
extern "C" QPCAM_API uint32_t SetGain(int32_t gain) {
  using namespace qpcam;
  QPCAM_TRACE("Params: gain[ %d ]\n", gain);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking}); status != RC_SUCCESS) return status;
    if (!mcp::HasGainControl(scope.camera())) return RC_NOT_SUPPORTED;
    // This setter asks CanChangeSettings, where the insertion-delay and Morvalucent setters ask
    // IsAcquiring; the code returned is the same.
    if (!CanChangeSettings()) return RC_ACQUIRING;
    int32_t minimum = 0, maximum = 0;
    // The range comes from the export, which opens a second TSettingScope while this one is alive,
    // so the scope must allow nesting on one thread. The comparisons are reached only if that call
    // succeeds; its failure is reported as RC_P1_INVALID too. Both ends of the range are accepted.
    if (::GetMCPGainRange(&minimum, &maximum) != RC_SUCCESS || gain < minimum || gain > maximum) return RC_P1_INVALID;
    return mcp::SetGain(scope.camera(), gain);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The same export under a second name; traced as SetGain.
extern "C" QPCAM_API uint32_t SetMCPGain(int32_t gain) { return SetGain(gain); }

// Unlike SetMCPGain, this name leaves its own trace lines around those of SetGain. It has no
// checks of its own; the status is SetGain's.
extern "C" QPCAM_API uint32_t SetDDGGain(int32_t gain) {
  using namespace qpcam;
  QPCAM_TRACE("Params: gain[ %d ]\n", gain);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t { return ::SetGain(gain); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetMCPGain(int32_t *gain) {
  using namespace qpcam;
  QPCAM_TRACE("Params: p_gain[ %p ]\n", static_cast<void *>(gain));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking}); status != RC_SUCCESS) return status;
    // Support is tested before the pointer, so probing with a null pointer tells the cases apart:
    // RC_NOT_SUPPORTED without gain control, RC_P1_INVALID with it.
    if (!mcp::HasGainControl(scope.camera())) return RC_NOT_SUPPORTED;
    if (!gain) return RC_P1_INVALID;
    *gain = mcp::Gain(scope.camera());
    return RC_SUCCESS;
  });
  // The gain is not traced here, so there is no need to read the pointer after a refusal.
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Called by hosts and by SetGain, which compares a requested gain with these two limits.
extern "C" QPCAM_API uint32_t GetMCPGainRange(int32_t *minGain, int32_t *maxGain) {
  using namespace qpcam;
  QPCAM_TRACE("Params: p_minGain[ %p ]  p_maxGain[ %p ]\n", static_cast<void *>(minGain), static_cast<void *>(maxGain));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking}); status != RC_SUCCESS) return status;
    if (!mcp::HasGainControl(scope.camera())) return RC_NOT_SUPPORTED;
    // Both pointers must be tested before GainRange, which receives the integers by reference. If
    // either is null, neither limit is written.
    if (!minGain) return RC_P1_INVALID;
    if (!maxGain) return RC_P2_INVALID;
    mcp::GainRange(scope.camera(), *minGain, *maxGain);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetMCPGainTable(int32_t num, int32_t *gains, float *photons) {
  using namespace qpcam;
  QPCAM_TRACE("Params: num[ %d ]  p_gainArr[ %p ]  p_PhotonArr[ %p ]\n", num, static_cast<void *>(gains),
              static_cast<void *>(photons));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking}); status != RC_SUCCESS) return status;
    // The table has its own support test, separate from HasGainControl, so having gain control
    // does not by itself open this export.
    if (!mcp::HasGainTable(scope.camera())) return RC_NOT_SUPPORTED;
    // The size must match exactly; a larger array is refused as well as a smaller one. GainTable
    // receives no length, so this is what ties both arrays to kGainTableSize entries, and the
    // caller must provide that many in each.
    if (num != static_cast<int32_t>(mcp::kGainTableSize)) return RC_P1_INVALID;
    if (!gains) return RC_P2_INVALID;
    if (!photons) return RC_P3_INVALID;
    mcp::GainTable(scope.camera(), gains, photons);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDDGInsertionDelay(int32_t state) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _i_state[ %d ]\n", state);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking}); status != RC_SUCCESS) return status;
    // Support comes first, then acquisition, then the value: during an acquisition even a state of
    // 2 is answered with RC_ACQUIRING.
    if (!mcp::HasInsertionDelay(scope.camera())) return RC_NOT_SUPPORTED;
    if (IsAcquiring()) return RC_ACQUIRING;
    // Exactly 0 or 1; other nonzero values are not taken as on.
    if (state != 0 && state != 1) return RC_P1_INVALID;
    return mcp::SetInsertionDelay(scope.camera(), state);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetDDGInsertionDelay(int32_t *state) {
  using namespace qpcam;
  QPCAM_TRACE("Params: p_state[ %p ]\n", static_cast<void *>(state));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking}); status != RC_SUCCESS) return status;
    if (!mcp::HasInsertionDelay(scope.camera())) return RC_NOT_SUPPORTED;
    // Reading back has no IsAcquiring test, so a running acquisition is not refused here as it is
    // in the setter.
    if (!state) return RC_P1_INVALID;
    *state = mcp::InsertionDelay(scope.camera());
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Runs the same sequence of checks as SetDDGInsertionDelay, but with its own support test, so a
// camera may accept one and refuse the other.
extern "C" QPCAM_API uint32_t SetDDGMorvalucent(int32_t state) {
  using namespace qpcam;
  QPCAM_TRACE("Params: state[ %d ]\n", state);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking}); status != RC_SUCCESS) return status;
    if (!mcp::HasMorvalucent(scope.camera())) return RC_NOT_SUPPORTED;
    if (IsAcquiring()) return RC_ACQUIRING;
    if (state != 0 && state != 1) return RC_P1_INVALID;
    // The status of the change itself is passed on, so RC_SUCCESS depends on more than the checks
    // above.
    return mcp::SetMorvalucent(scope.camera(), state);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetDDGMorvalucent(int32_t *state) {
  using namespace qpcam;
  QPCAM_TRACE("Params: p_state[ %p ]\n", static_cast<void *>(state));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking}); status != RC_SUCCESS) return status;
    if (!mcp::HasMorvalucent(scope.camera())) return RC_NOT_SUPPORTED;
    // The state is written only past this test; on any refusal the caller's integer keeps its
    // value.
    if (!state) return RC_P1_INVALID;
    *state = mcp::Morvalucent(scope.camera());
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
