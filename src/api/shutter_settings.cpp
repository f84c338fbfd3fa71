/*
 * Turns the shutter settings of the exports into the codes and times of the camera state record
 * and passes a changed record to the controller. ShutterArguments first sorts the caller's values
 * into internal and external ones; SetShutters then translates both modes with ShutterModeCode,
 * compares the result with the record, and stores and sends it if something differs. The auxiliary
 * port and FPDP calls bypass the record and go straight to the controller. Range checks are left
 * to the callers.
 */
#include "api/shutter_settings.h"

#include <cmath>

#include "api/setting_camera.h"
#include "controller/micro.h"
#include "controller/micro_mailbox.h"
#include "core/camera_state.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {

constexpr uint32_t kOpAuxIn = 11;
constexpr uint32_t kOpAuxOut = 12;
constexpr uint32_t kFpdpPort = 7;
constexpr uint32_t kFpdpOn = 131;
constexpr uint32_t kFpdpOff = 130;
// The header bytes that saved images carry for the series shutter modes of FPGA heads.
constexpr uint8_t kSeriesShutterTag1 = 3;
constexpr uint8_t kSeriesShutterTag2 = 2;

// The stored time as milliseconds, in single precision as it is kept: 50 ms stored as 0.05f reads
// back as 50 (in double it would be 50.0000007, rounded up to 51).
int32_t StoredMs(float seconds) { return static_cast<int32_t>(std::ceil(seconds * 1000.0f)); }

}  // namespace

// A lookup rather than a formula, since the codes follow another order: mode 1 becomes 2, mode 3
// becomes 1. A mode outside 0 to 5 gets 0, the code of mode 0.
uint8_t ShutterModeCode(int32_t mode) {
  static constexpr uint8_t kCodes[6] = {0, 2, 3, 1, 4, 5};
  return (mode >= 0 && mode < 6) ? kCodes[mode] : 0;
}

// With an internal shutter the caller's type moves to the external side and the internal type is
// fixed at 1. For type 0, modes 2 and 4, extended, without a separate external shutter, the result
// is {1, 2, 0, 2}; with a separate one it is {1, 2, 0, 4}.
TShutterArguments ShutterArguments(bool separateExternal, bool internalShutter, int32_t type, int32_t internalMode,
                                   int32_t externalMode, bool extended) {
  if (internalShutter) {
    const int32_t ext = (separateExternal || !extended) ? externalMode : internalMode;
    return {1, internalMode, type, ext};
  }
  if (separateExternal) return {1, 1, type, externalMode};
  return {type, externalMode, type, externalMode};
}

void ShutterMinTimes(const TSettingCamera &camera, int32_t &closing, int32_t &opening) {
  const bool slow = camera.controller().IsProductID17or18();
  closing = opening = slow ? kShutterMinTimeProduct17or18Ms : 0;
}

uint32_t SetShutters(const TSettingCamera &camera, int32_t type, int32_t mode, int32_t closingMs, int32_t openingMs,
                     int32_t extType, int32_t extMode) {
  TCameraState &s = camera.state();
  Micro &m = camera.controller();
  const uint8_t code = ShutterModeCode(mode), extCode = ShutterModeCode(extMode);
  // Only a call that passed its checks names the header bytes.
  if (mode >= 3 && mode <= 5 && m.fpgaHead) {
    // Set ahead of the comparison below, so a call with unchanged settings still names them.
    s.ShutterState[2] = kSeriesShutterTag2;
    s.ShutterState[1] = kSeriesShutterTag1;
  }
  const uint8_t extTypeByte = static_cast<uint8_t>(extType);
  if (s.ShutterType == static_cast<uint8_t>(type) && s.ShutterMode == code && s.ExternalShutterType == extTypeByte &&
      s.ExternalShutterMode == extCode && StoredMs(s.ShutterClosingTime) == closingMs &&
      StoredMs(s.ShutterOpeningTime) == openingMs) {
    return RC_SUCCESS;
  }
  s.ShutterType = static_cast<uint8_t>(type);
  s.ShutterMode = code;
  s.ExternalShutterType = extTypeByte;
  s.ExternalShutterMode = extCode;
  s.ShutterClosingTime = static_cast<float>(closingMs * 0.001);
  s.ShutterOpeningTime = static_cast<float>(openingMs * 0.001);
  const uint32_t result = m.ApplyShutterSettings(s);
  camera.Changed(false);
  return result;
}

uint32_t OutAuxPort(const TSettingCamera &camera, uint32_t port, bool on) {
  return camera.controller().OutAuxPort(port, on ? 1 : 0);
}

uint32_t InAuxPort(const TSettingCamera &camera, uint32_t port, int32_t &state) {
  MicroReply reply;
  const uint32_t result = camera.controller().SendCommand(MicroCommand{kOpAuxIn, port, 0, 0}, reply);
  // On failure state keeps what the caller put there.
  if (result == RC_SUCCESS) state = static_cast<int32_t>(reply.value1);
  return result;
}

uint32_t SetFPDP(const TSettingCamera &camera, bool on) {
  MicroReply reply;
  return camera.controller().SendCommand(MicroCommand{kOpAuxOut, kFpdpPort, on ? kFpdpOn : kFpdpOff, 0}, reply);
}

}  // namespace qpcam::settings
