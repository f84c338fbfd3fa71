// Exports of the header's "DDG Lite" section. Channels are selected as 0x40000000 + n (n = 0 A,
// 1 B, 2 C); the getters make the setters' acquisition check too.
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "intensifier/ddg_lite_settings.h"

// Takes no channel, so the camera check is the only one made here. The status of
// SetGlobalControlByte is passed on as the result.
extern "C" QPCAM_API uint32_t SetDDGLiteGlobalControlByte(uint8_t byte) {
  using namespace qpcam;
  QPCAM_TRACE("Params: byte[ %02X ]\n", byte);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The scope lives inside the lambda, so it has ended before the result is traced.
    TSettingScope scope;
    if (const uint32_t status = ddglite::CheckCamera(scope.camera()); status != RC_SUCCESS) return status;
    return ddglite::SetGlobalControlByte(scope.camera(), byte);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDDGLiteControlByte(uint32_t channel, uint8_t controlbyte) {
  using namespace qpcam;
  // The selector is printed as a signed decimal number, so channel A appears in the trace as
  // 1073741824 and channel B as 1073741825.
  QPCAM_TRACE("Params: channel[ %d ]  _controlbyte[ %02X ]\n", static_cast<int32_t>(channel), controlbyte);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = ddglite::CheckCamera(scope.camera()); status != RC_SUCCESS) return status;
    uint32_t n = 0;
    // On success n holds the channel's index, for example 2 for the selector 0x40000002; the
    // settings functions take that index, not the selector.
    if (!ddglite::ChannelOfSelector(channel, n)) return RC_P1_INVALID;
    // Unlike the time setters, this one hands on the status of the call that sets the value.
    return ddglite::SetControlByte(scope.camera(), n, controlbyte);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetDDGLiteGlobalControlByte(uint8_t *byte) {
  using namespace qpcam;
  QPCAM_TRACE("Params: p_byte[%p ]\n", static_cast<void *>(byte));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = ddglite::CheckCamera(scope.camera()); status != RC_SUCCESS) return status;
    // The pointer is checked after the camera, so a camera that fails its check is reported first,
    // even with a null pointer.
    if (!byte) return RC_P1_INVALID;
    *byte = ddglite::GlobalControlByte(scope.camera());
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Goes through the same steps as GetChannelValue further down, written out here: camera, selector,
// pointer, then the read.
extern "C" QPCAM_API uint32_t GetDDGLiteControlByte(uint32_t channel, uint8_t *byte) {
  using namespace qpcam;
  QPCAM_TRACE("Params: channel[ %d ]  p_byte[%p ]\n", static_cast<int32_t>(channel), static_cast<void *>(byte));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = ddglite::CheckCamera(scope.camera()); status != RC_SUCCESS) return status;
    uint32_t n = 0;
    if (!ddglite::ChannelOfSelector(channel, n)) return RC_P1_INVALID;
    // The pointer is the second parameter here, so null gives RC_P2_INVALID, where the global
    // getter gives RC_P1_INVALID.
    if (!byte) return RC_P2_INVALID;
    *byte = ddglite::ControlByte(scope.camera(), n);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

namespace {

// The three time setters: selector, then seconds in 0..100 (finite), then the store.
template <class Store>
uint32_t SetTime(uint32_t channel, float seconds, Store store) {
  using namespace qpcam;
  // Created here and not in the exports, so the checks and the store share one scope that ends
  // when the template returns.
  TSettingScope scope;
  if (const uint32_t status = ddglite::CheckCamera(scope.camera()); status != RC_SUCCESS) return status;
  uint32_t n = 0;
  if (!ddglite::ChannelOfSelector(channel, n)) return RC_P1_INVALID;
  // Both the selector and the time are judged before store runs, so a refused call leaves the
  // stored time as it was. A wrong selector is reported ahead of a wrong time.
  if (!ddglite::InTimeRange(seconds)) return RC_P2_INVALID;
  // Nothing is taken back from store, so once the checks have passed the call reports success.
  store(scope.camera(), n, seconds);
  return RC_SUCCESS;
}

// The per-channel getters: selector, then the pointer.
template <class T, class Read>
uint32_t GetChannelValue(uint32_t channel, T *out, Read read) {
  using namespace qpcam;
  // T comes from the caller's pointer: float for the three times and uint32_t for the pulse count.
  // The same body therefore serves all four getters.
  TSettingScope scope;
  if (const uint32_t status = ddglite::CheckCamera(scope.camera()); status != RC_SUCCESS) return status;
  uint32_t n = 0;
  if (!ddglite::ChannelOfSelector(channel, n)) return RC_P1_INVALID;
  // After any refusal *out is left untouched, so callers must look at the status before using the
  // value.
  if (!out) return RC_P2_INVALID;
  *out = read(scope.camera(), n);
  return RC_SUCCESS;
}

}  // namespace

// Hands StoreInitialDelay to SetTime, which makes every check. A delay of 150 seconds comes back
// as RC_P2_INVALID, and so does NaN.
extern "C" QPCAM_API uint32_t SetDDGLiteInitialDelay(uint32_t channel, float delay) {
  using namespace qpcam;
  QPCAM_TRACE("Params: channel[ %d ]  f_delay[ %f ]\n", static_cast<int32_t>(channel), static_cast<double>(delay));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t { return SetTime(channel, delay, ddglite::StoreInitialDelay); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Just the pointer and the status are traced, not the value read, so the trace lines never
// dereference delay.
extern "C" QPCAM_API uint32_t GetDDGLiteInitialDelay(uint32_t channel, float *delay) {
  using namespace qpcam;
  QPCAM_TRACE("Params: channel[ %d ]  pf_delay[%p ]\n", static_cast<int32_t>(channel), static_cast<void *>(delay));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t { return GetChannelValue(channel, delay, ddglite::InitialDelay); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Differs from the initial-delay setter only in the store it passes, so the limit of 100 seconds
// holds for the width too.
extern "C" QPCAM_API uint32_t SetDDGLitePulseWidth(uint32_t channel, float width) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _channel[ %d ]  _f_width[ %f ]\n", static_cast<int32_t>(channel), static_cast<double>(width));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t { return SetTime(channel, width, ddglite::StorePulseWidth); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Reads through GetChannelValue, so a bad selector is reported before a null width.
extern "C" QPCAM_API uint32_t GetDDGLitePulseWidth(uint32_t channel, float *width) {
  using namespace qpcam;
  QPCAM_TRACE("Params: channel[ %d ]  pf_width[%p ]\n", static_cast<int32_t>(channel), static_cast<void *>(width));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t { return GetChannelValue(channel, width, ddglite::PulseWidth); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The delay is checked on its own against the common time range; it is not compared with the pulse
// width or the initial delay here.
extern "C" QPCAM_API uint32_t SetDDGLiteInterPulseDelay(uint32_t channel, float delay) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _channel[ %d ]  _f_delay[ %f ]\n", static_cast<int32_t>(channel), static_cast<double>(delay));
  const uint32_t ret =
      RunExport(__func__, [&]() -> uint32_t { return SetTime(channel, delay, ddglite::StoreInterPulseDelay); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// GetChannelValue makes the camera check first, so the stored delay cannot be read from a camera
// that check refuses.
extern "C" QPCAM_API uint32_t GetDDGLiteInterPulseDelay(uint32_t channel, float *delay) {
  using namespace qpcam;
  QPCAM_TRACE("Params: channel[ %d ]  pf_delay[%p ]\n", static_cast<int32_t>(channel), static_cast<void *>(delay));
  const uint32_t ret =
      RunExport(__func__, [&]() -> uint32_t { return GetChannelValue(channel, delay, ddglite::InterPulseDelay); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Does not go through SetTime, because a pulse count has no time range to meet. The count is
// passed on as given, 0 included.
extern "C" QPCAM_API uint32_t SetDDGLitePulsesPerExposure(uint32_t channel, uint32_t pulses) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _channel[ %d ]  _ui32_pulses[ %u ]\n", static_cast<int32_t>(channel), pulses);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = ddglite::CheckCamera(scope.camera()); status != RC_SUCCESS) return status;
    uint32_t n = 0;
    if (!ddglite::ChannelOfSelector(channel, n)) return RC_P1_INVALID;
    ddglite::SetPulsesPerExposure(scope.camera(), n, pulses);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The pointer's type makes GetChannelValue work with uint32_t here, so the count does not pass
// through a float.
extern "C" QPCAM_API uint32_t GetDDGLitePulsesPerExposure(uint32_t channel, uint32_t *pulses) {
  using namespace qpcam;
  QPCAM_TRACE("Params: channel[ %d ]  pui32_pulses[%p ]\n", static_cast<int32_t>(channel), static_cast<void *>(pulses));
  const uint32_t ret =
      RunExport(__func__, [&]() -> uint32_t { return GetChannelValue(channel, pulses, ddglite::PulsesPerExposure); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
