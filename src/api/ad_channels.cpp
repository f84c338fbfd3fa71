// Exports of the header's "A/D channels, horizontal shift speeds and bits per pixel" section.
#include "api/hs_speed_settings.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/camera_state.h"
#include "core/guards.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kIdle = GuardStep::kIdle;
}  // namespace

extern "C" QPCAM_API uint32_t GetNumberADChannels(int32_t *channels) {
  using namespace qpcam;
  QPCAM_TRACE("Params: channels[ %p ]\n", static_cast<void *>(channels));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The pointer is tested and the output zeroed before the guard, so a host that ignores the
    // status of an uninitialised camera still reads 0 channels and not a stale number. The scope
    // has to exist first, since the guard is its member.
    if (!channels) return RC_P1_INVALID;
    *channels = 0;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    *channels = settings::ChannelCount(scope.camera().state());
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetADChannel(int32_t channel) {
  using namespace qpcam;
  QPCAM_TRACE("Params: channel[ %d ]\n", channel);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The guard above asks only for initialisation, so neither the channel's range nor a running
    // acquisition is judged here; the status of the settings call decides.
    return settings::SetADChannel(scope.camera(), channel);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetBitDepth(int32_t channel, int32_t *depth) {
  using namespace qpcam;
  QPCAM_TRACE("Params: channel[ %d ]  depth[ %p ]\n", channel, static_cast<void *>(depth));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Here the guard comes before the pointer test, the reverse of GetNumberADChannels: an
    // uninitialised camera with a null depth answers RC_NOT_INITIALIZED-style guard status, not
    // RC_P2_INVALID, and depth stays untouched.
    if (!depth) return RC_P2_INVALID;
    *depth = 16;
    // The output already holds 16 at this point, so that is what the host reads if the lookup
    // fails without writing a depth.
    return settings::GetBitDepth(scope.camera(), channel, *depth);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetNumberHSSpeeds(int32_t channel, int32_t amplifier, int32_t *speeds) {
  using namespace qpcam;
  QPCAM_TRACE("Params: channel[ %d ]  amplifier[ %d ]  speeds[ %p ]\n", channel, amplifier, static_cast<void *>(speeds));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // Same order as in GetNumberADChannels: the output is 0 before the guard can fail, so a loop
    // over the speeds runs zero times after an error there.
    if (!speeds) return RC_P3_INVALID;
    *speeds = 0;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return settings::GetNumberHSSpeeds(scope.camera(), channel, amplifier, *speeds);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetHSSpeed(int32_t channel, int32_t amplifier, int32_t index, float *speed) {
  using namespace qpcam;
  QPCAM_TRACE("Params: channel[ %d ]  amplifier[ %d ]  index[ %d ]  speed[ %p ]\n", channel, amplifier, index,
              static_cast<void *>(speed));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // No value is preset for the speed, unlike the count above, so after a failed guard the host's
    // variable keeps what it held.
    if (!speed) return RC_P4_INVALID;
    return settings::GetHSSpeed(scope.camera(), channel, amplifier, index, *speed);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Turns a speed index counted within one channel and amplifier into the index used by the
// acquisition data; kvsys_MapToChannelSpeedIndex goes the other way with the same channel and
// amplifier.
extern "C" QPCAM_API uint32_t kvsys_MapToAcqDataSpeedIndex(int32_t channel, int32_t amplifier, int32_t channelSpeedIndex,
                                                           int32_t *acqDataSpeedIndex) {
  using namespace qpcam;
  QPCAM_TRACE("Params: channel[ %d ]  amplifier[ %d ]  channelSpeedIndex[ %d ]\n", channel, amplifier,
              channelSpeedIndex);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The output is the fourth parameter, hence RC_P4_INVALID. It is set to 0 only after the
    // guard, and since 0 can also be a real index, the status has to be checked before the result
    // is used.
    if (!acqDataSpeedIndex) return RC_P4_INVALID;
    *acqDataSpeedIndex = 0;
    return settings::MapToAcqDataSpeedIndex(scope.camera(), channel, amplifier, channelSpeedIndex, *acqDataSpeedIndex);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_MapToChannelSpeedIndex(int32_t channel, int32_t amplifier, int32_t acqDataSpeedIndex,
                                                           int32_t *channelSpeedIndex) {
  using namespace qpcam;
  QPCAM_TRACE("Params: channel[ %d ]  amplifier[ %d ]  acqDataSpeedIndex[ %d ]\n", channel, amplifier,
              acqDataSpeedIndex);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!channelSpeedIndex) return RC_P4_INVALID;
    *channelSpeedIndex = 0;
    // Takes the acquisition data's index and fills in the channel's own; swapping the last two
    // arguments with those of the sibling export would reverse the mapping.
    return settings::MapToChannelSpeedIndex(scope.camera(), channel, amplifier, acqDataSpeedIndex, *channelSpeedIndex);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetHSSpeed(int32_t type, int32_t index) {
  using namespace qpcam;
  QPCAM_TRACE("Params: type[ %d ]  index[ %d ]\n", type, index);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // Needs an idle camera as well, so the shift speed cannot be changed through this export while
    // an acquisition runs; type and index are judged only after that.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    return settings::SetHSSpeed(scope.camera(), type, index);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetBitsPerPixel(int32_t value) {
  using namespace qpcam;
  QPCAM_TRACE("Params: value[ %d ]\n", value);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The value is handed on as it came, so its permitted range is decided by the settings call.
    return settings::SetBitsPerPixel(scope.camera(), value);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetBitsPerPixel(int32_t readout_index, int32_t index, int32_t *value) {
  using namespace qpcam;
  QPCAM_TRACE("Params: readout_index[ %d ]  index[ %d ]  value[ %p ]\n", readout_index, index,
              static_cast<void *>(value));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Support is asked before the acquisition test, so a camera that lacks the feature returns
    // that code even while it acquires. That is why the guard above lists only initialisation.
    if (const uint32_t code = settings::BitsPerPixelSupport(scope.camera(), false); code != 0) return code;
    if (IsAcquiring()) return RC_ACQUIRING;
    // The output goes on as a pointer, where the other getters here pass a reference.
    return settings::GetBitsPerPixel(scope.camera(), readout_index, index, value);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
