// Exports of the header's "Pre-amp gain, high capacity and output amplifier" section.
#include "api/pre_amp_gain_settings.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/camera_state.h"
#include "core/guards.h"

namespace {
using qpcam::GuardStep;
// Needed by every export here: the work behind them reads the camera's state, so the guard must
// pass before any of it is touched.
constexpr auto kInitialised = GuardStep::kInitialised;
// Asked for by the setters and by the two queries IsPreAmpGainAvailable and GetPreAmpGain. The
// gain count, the gain text and the current gain leave it out and can be read during an
// acquisition.
constexpr auto kIdle = GuardStep::kIdle;
}  // namespace

extern "C" QPCAM_API uint32_t SetHighCapacity(int32_t state) {
  using namespace qpcam;
  QPCAM_TRACE("Params: state[ %d ]\n", state);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The scope lives inside the lambda, so it has ended by the time the result is traced.
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // The cast folds both bounds into one test: -1 becomes 4294967295 and is refused like 2,
    // leaving only 0 and 1.
    if (static_cast<uint32_t>(state) > 1) return RC_P1_INVALID;
    settings::SetHighCapacity(scope.camera(), static_cast<uint32_t>(state));
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetOutputAmplifier(int32_t type) {
  using namespace qpcam;
  QPCAM_TRACE("Params: type[ %d ]\n", type);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // The count comes from the camera's state, so this test must follow the guard. With two
    // amplifiers, types 0 and 1 pass and 2 is refused; a negative type stops at the first half.
    if (type < 0 || static_cast<uint32_t>(type) >= scope.camera().state().NumberAmplifiers) return RC_P1_INVALID;
    // It returns nothing, so success here means only that the type was in range. The speed in use
    // may have changed as well, so a caller that relies on it should read it again.
    settings::SelectOutputAmplifier(scope.camera(), type);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetNumberPreAmpGains(int32_t *noGains) {
  using namespace qpcam;
  QPCAM_TRACE("Params: noGains[ %p ]\n", static_cast<void *>(noGains));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Tested after the guard: with a null pointer and an uninitialised camera the caller gets the
    // guard's code, not this one.
    if (!noGains) return RC_P1_INVALID;
    *noGains = settings::NumberPreAmpGains(scope.camera());
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t IsPreAmpGainAvailable(int32_t channel, int32_t amplifier, int32_t index, int32_t pa,
                                                    int32_t *status) {
  using namespace qpcam;
  QPCAM_TRACE("Params: channel[ %d ]  amplifier[ %d ]  index[ %d ]  pa[ %d ]\n", channel, amplifier, index, pa);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // Unlike the other exports, this one tests the pointer before the guard, because the answer is
    // cleared before the guard can refuse. A caller that ignores the return code then still reads
    // 0, not available.
    if (!status) return RC_P5_INVALID;
    *status = 0;
    if (const uint32_t code = scope.Guard({kInitialised, kIdle}); code != RC_SUCCESS) return code;
    return settings::IsPreAmpGainAvailable(scope.camera(), channel, amplifier, index, pa, *status);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetPreAmpGain(int32_t index, float *gain) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %d ]  gain[ %p ]\n", index, static_cast<void *>(gain));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // Comes before the index is looked at, so a null pointer together with a bad index answers
    // with the code for parameter 2.
    if (!gain) return RC_P2_INVALID;
    return settings::GetPreAmpGain(scope.camera(), index, *gain);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetPreAmpGainText(int32_t index, char *text, int32_t bufferLen) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %d ]  text[ %p ]  bufferLen[ %d ]\n", index, static_cast<void *>(text), bufferLen);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The text pointer and its length go on untested; the settings function checks them after the
    // index, and that order decides which code a caller sees.
    return settings::GetPreAmpGainText(scope.camera(), index, text, bufferLen);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetCurrentPreAmpGain(int32_t *index, char *name, int32_t len) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %p ]  name[ %p ]  len[ %d ]\n", static_cast<void *>(index), static_cast<void *>(name), len);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Only index is required. The name may be null, in which case the caller gets just the index.
    if (!index) return RC_P1_INVALID;
    return settings::GetCurrentPreAmpGain(scope.camera(), *index, name, len);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetPreAmpGain(int32_t index) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %d ]\n", index);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // The index is not tested here; the code of the settings function is the result.
    return settings::SetPreAmpGain(scope.camera(), index);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
