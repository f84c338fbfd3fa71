/*
 * Answers questions about the output amplifiers from the camera state, the type record and the
 * speed tables, and stores the analogue settings. The queries check the amplifier against
 * NumberAmplifiers, though GetAmpDesc does so only for conventional names, and
 * AmplifierAvailability only for Tuma cameras. The setters keep their value in the camera state
 * and then call Changed(false), so a new setter should do both in that order.
 */
#include "api/amplifier_settings.h"

#include <cstring>

#include "api/hs_speed_settings.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_type_record.h"
#include "head/head_capabilities.h"
#include "head/hs_speed_tables.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {

// The register dump's two values: the mode the camera offers, then the mode asked for.
constexpr size_t kDumpSupported = 0, kDumpMode = 1;

bool EMFlag(const TSettingCamera &camera) { return camera.Type && camera.Type->EMSensor; }

}  // namespace

uint32_t GetAmpMaxSpeed(const TSettingCamera &camera, int32_t index, float &speed) {
  const TCameraState &state = camera.state();
  if (index < 0 || static_cast<uint32_t>(index) >= state.NumberAmplifiers) return RC_P1_INVALID;
  // Searches each AD channel, since the fastest speed of an amplifier may belong to any of them.
  // speed is only ever raised, so the caller must start it at 0: with speeds of 10, 30 and 20 it
  // ends at 30.
  for (int32_t c = 0; c < ChannelCount(state); ++c) {
    // Starts at 0 for every channel, so a count from the previous channel cannot carry over into
    // this one.
    int32_t n = 0;
    GetNumberHSSpeeds(camera, c, index, n);
    for (int32_t k = 0; k < n; ++k) {
      float s = 0.0f;
      if (GetHSSpeed(camera, c, index, k, s) == RC_SUCCESS && s > speed) speed = s;
    }
  }
  return RC_SUCCESS;
}

uint32_t GetAmpDesc(const TSettingCamera &camera, int32_t index, char *name, int32_t len) {
  // The cast turns a negative index into a large number, so this one comparison refuses both -1
  // and 2.
  if (static_cast<uint32_t>(index) > 1) return RC_P1_INVALID;
  if (len < 1) return RC_P3_INVALID;
  const uint32_t type = camera.TypeCode();
  const char *text = "Conventional";
  // Set when the name is the plain conventional one, whose index is then checked against the
  // camera's amplifier count after the copy. The other names are returned without that check.
  bool conventionalRow = false;
  if (type == 18) {
    text = index == 0 ? "High Sensitivity" : "High Dynamic Range";
  } else if (camera.Type && HasHighCapacityAmplifier(*camera.Type)) {
    text = index == 0 ? "High Sensitivity" : "High Capacity";
  } else if (type == 14) {
    text = index == 0 ? "Normal" : "Extended NIR";
  } else if (EMFlag(camera)) {
    text = index == 0 ? "Electron Multiplying" : "Conventional";
    conventionalRow = index == 1;
  } else {
    conventionalRow = true;
  }
  std::memset(name, 0, static_cast<size_t>(len));
  // Copies at most len - 1 characters into the zeroed buffer, so the last byte stays 0: with len
  // 5, "Conventional" becomes "Conv".
  std::strncpy(name, text, static_cast<size_t>(len) - 1);
  // The name is written also when the camera lacks the amplifier.
  if (conventionalRow && static_cast<uint32_t>(index) >= camera.state().NumberAmplifiers) return RC_P1_INVALID;
  return RC_SUCCESS;
}

uint32_t AmplifierAvailability(const TSettingCamera &camera, int32_t amp) {
  const TCameraState &state = camera.state();
  // Only Tuma cameras have limits to test; for the others even an out-of-range amp is answered
  // with success.
  if (!camera.Tuma()) return RC_SUCCESS;
  bool usable = true;
  if (amp < 0 || static_cast<uint32_t>(amp) >= state.NumberAmplifiers) usable = false;
  const int32_t current = state.HSSpeedIndex;
  const int32_t channel = EntryChannel(state, current);
  // A negative channel ends this test before the speed table is read. Amplifiers above 0 are also
  // refused when the current speed exceeds the limit in HSSpeedLimits[1].
  if (amp > 0 && (channel < 0 || state.HSSpeedTable[current] > state.HSSpeedLimits[1])) usable = false;
  uint32_t slot = 0;
  GetAmplifierTableIndex(state, static_cast<uint32_t>(amp), slot);
  if (slot == 0) {
    // k counts from the fast end of the whole list; a k beyond the channel's table is not offered.
    const int32_t k = camera.controller().IsProductID17or18() ? current : AcqDataSpeedCount(state) - 1 - current;
    const bool inTable = channel >= 0 && k < state.ADChannels[channel].SpeedCounts[0];
    if (!inTable || !IsHSSpeedAvailable(state, channel, 0, k)) usable = false;
  }
  if (camera.TypeCode() == 14 && (state.AcquisitionMode == 6 || state.AcquisitionMode == 7) && amp > 0) usable = false;
  // A channel that offers the amplifier no speed at all (SetOutputAmplifier keeps the speed then).
  int32_t n = 0;
  // Skipped once usable is false, so the speed count is asked only for an amplifier and channel
  // that passed the tests above.
  if (usable && (GetNumberHSSpeeds(camera, channel, amp, n) != RC_SUCCESS || n == 0)) usable = false;
  return usable ? RC_SUCCESS : RC_INVALID_AMPLIFIER;
}

uint32_t IsReadoutFlippedByAmplifier(const TSettingCamera &camera, int32_t amplifier, int32_t &flipped) {
  if (amplifier < 0 || static_cast<uint32_t>(amplifier) >= camera.state().NumberAmplifiers) return RC_INVALID_AMPLIFIER;
  // A camera without a type record counts as not flipped, as the && is evaluated before the
  // conditional.
  flipped = camera.Type && IsReadoutFlipped(*camera.Type, amplifier) ? 1 : 0;
  return RC_SUCCESS;
}

bool BaselineClampSupported(const TSettingCamera &camera) { return camera.Type && IsBaselineClampSupported(*camera.Type); }

void SetBaselineClamp(const TSettingCamera &camera, uint32_t state) {
  camera.state().BaselineClamp = state;
  camera.Changed(false);
}

void SetBaselineOffset(const TSettingCamera &camera, int32_t offset) {
  // Cut towards zero: -150 gives -100.
  camera.state().BaselineOffset = offset / 100 * 100;
  camera.Changed(false);
}

void SetVerticalRowBuffer(const TSettingCamera &camera, int32_t rows) {
  camera.state().VerticalRowBuffer = static_cast<uint32_t>(rows);
  camera.Changed(false);
}

int32_t RegisterDumpModeSupported(const TSettingCamera &camera) {
  return static_cast<int32_t>(camera.state().RegisterDump[kDumpSupported]);
}

uint32_t SetRegisterDump(const TSettingCamera &camera, int32_t mode) {
  // Mode 0 is accepted whatever the camera offers; any other mode must equal the offered one, so
  // while that is 0 only 0 passes.
  if (mode != 0 && mode != RegisterDumpModeSupported(camera)) return RC_P1_INVALID;
  camera.state().RegisterDump[kDumpMode] = static_cast<uint32_t>(mode);
  camera.Changed(false);
  return RC_SUCCESS;
}

}  // namespace qpcam::settings
