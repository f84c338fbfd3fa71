/*
 * Maps the delay generator operations onto two channels, 0 for the gate and 1 for the single
 * external output, so an output index other than 0 is refused. Times arrive and leave as
 * picoseconds but are stored as float seconds. Operations that reach the settings hold lock_
 * throughout. The time setters run their steps between SetGlobal(0) and SetGlobal(1), while reads
 * and control byte changes go through AsHost.
 */
#include "intensifier/ddg_lite_control_interface.h"

#include <cmath>

#include "api/setting_camera.h"
#include "intensifier/ddg_lite_host_steps.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

constexpr uint32_t kGateChannel = 0;    // A
constexpr uint32_t kOutputChannel = 1;  // B
constexpr uint8_t kPolarityBit = 0x10;
constexpr double kSecondsPerPs = 1e-12;
constexpr double kPsPerSecond = 1e12;

using ddglite::AsHost;
using ddglite::kOnBit;
using ddglite::SetGlobal;
using ddglite::SwitchChannelOn;
using ddglite::TFirstFailure;

// The product is formed in double and rounded to float once. Float spacing limits what survives:
// near 200,000,000 ps neighbouring values are about 15 ps apart, so a time can read back slightly
// changed.
uint32_t StoreTime(uint32_t channel, uint64_t ps, void (*store)(const TSettingCamera &, uint32_t, float)) {
  return ddglite::StoreSeconds(channel, static_cast<float>(static_cast<double>(ps) * kSecondsPerPs), store);
}

// Rounding matters: 1,000,000 ps is held as a float just under 1e-6 s, and truncation would give
// 999,999.
uint64_t ToPs(float seconds) { return static_cast<uint64_t>(std::llround(static_cast<double>(seconds) * kPsPerSecond)); }

}  // namespace

uint32_t TDDGLiteControlInterface::SetGateTime(uint64_t delay, uint64_t width) {
  NivraUtility::TAutoNivraCriticalSection lock(lock_);
  TFirstFailure first;
  // No step returns early, so SetGlobal(1) at the end is called even when a store before it
  // failed.
  first(SetGlobal(0));
  first(StoreTime(kGateChannel, delay, ddglite::StoreInitialDelay));
  first(StoreTime(kGateChannel, width, ddglite::StorePulseWidth));
  first(ddglite::AtLeastOnePulse(kGateChannel));
  first(SwitchChannelOn(kGateChannel));
  first(SetGlobal(1));
  return first.code;
}

// The width is ignored; only the delay is stored, and GetExternalOutputTime likewise leaves its
// width pointer untouched.
uint32_t TDDGLiteControlInterface::SetExternalOutputTime(uint32_t index, uint64_t delay, uint64_t) {
  if (index != 0) return RC_P1_INVALID;
  NivraUtility::TAutoNivraCriticalSection lock(lock_);
  TFirstFailure first;
  first(SetGlobal(0));
  first(StoreTime(kOutputChannel, delay, ddglite::StoreInitialDelay));
  first(SwitchChannelOn(kOutputChannel));
  first(SetGlobal(1));
  return first.code;
}

uint32_t TDDGLiteControlInterface::GetGateTime(uint64_t *delay, uint64_t *width) {
  // Null pointers are refused before the lock is taken, with a code that names the argument's
  // position.
  if (!delay) return RC_P1_INVALID;
  if (!width) return RC_P2_INVALID;
  NivraUtility::TAutoNivraCriticalSection lock(lock_);
  return AsHost([&](const TSettingCamera &camera) {
    *delay = ToPs(ddglite::InitialDelay(camera, kGateChannel));
    *width = ToPs(ddglite::PulseWidth(camera, kGateChannel));
    return RC_SUCCESS;
  });
}

uint32_t TDDGLiteControlInterface::GetExternalOutputTime(uint32_t index, uint64_t *delay, uint64_t *) {
  if (index != 0) return RC_P1_INVALID;
  if (!delay) return RC_P2_INVALID;
  NivraUtility::TAutoNivraCriticalSection lock(lock_);
  return AsHost([&](const TSettingCamera &camera) {
    *delay = ToPs(ddglite::InitialDelay(camera, kOutputChannel));
    return RC_SUCCESS;
  });
}

// Reads the output channel's control byte, changes one bit and writes it back, keeping the others:
// 0x01 with bit 0x10 on becomes 0x11. It takes no lock itself, so callers must hold lock_ or two
// changes could overwrite each other.
uint32_t TDDGLiteControlInterface::ChangeOutputBit(uint8_t bit, bool on) {
  return AsHost([&](const TSettingCamera &camera) {
    const uint8_t byte = ddglite::ControlByte(camera, kOutputChannel);
    return ddglite::SetControlByte(camera, kOutputChannel,
                                   static_cast<uint8_t>(on ? (byte | bit) : (byte & ~bit)));
  });
}

uint32_t TDDGLiteControlInterface::SetExternalOutputEnabled(uint32_t index, uint8_t enabled) {
  if (index != 0) return RC_P1_INVALID;
  NivraUtility::TAutoNivraCriticalSection lock(lock_);
  // Any non-zero value switches the output on, and the getter reports it as 1.
  return ChangeOutputBit(kOnBit, enabled != 0);
}

uint32_t TDDGLiteControlInterface::GetExternalOutputEnabled(uint32_t index, uint8_t *enabled) {
  if (index != 0) return RC_P1_INVALID;
  if (!enabled) return RC_P2_INVALID;
  NivraUtility::TAutoNivraCriticalSection lock(lock_);
  return AsHost([&](const TSettingCamera &camera) {
    *enabled = (ddglite::ControlByte(camera, kOutputChannel) & kOnBit) != 0 ? 1 : 0;
    return RC_SUCCESS;
  });
}

uint32_t TDDGLiteControlInterface::SetExternalOutputPolarity(uint32_t index, uint32_t polarity) {
  if (index != 0) return RC_P1_INVALID;
  NivraUtility::TAutoNivraCriticalSection lock(lock_);
  // Only 1 sets the bit; every other value clears it, so a polarity of 2 is accepted and reads
  // back as 0.
  return ChangeOutputBit(kPolarityBit, polarity == 1);
}

uint32_t TDDGLiteControlInterface::GetExternalOutputPolarity(uint32_t index, uint32_t *polarity) {
  if (index != 0) return RC_P1_INVALID;
  if (!polarity) return RC_P2_INVALID;
  NivraUtility::TAutoNivraCriticalSection lock(lock_);
  return AsHost([&](const TSettingCamera &camera) {
    *polarity = (ddglite::ControlByte(camera, kOutputChannel) & kPolarityBit) != 0 ? 1 : 0;
    return RC_SUCCESS;
  });
}

// The unsupported operations answer without the lock and leave the caller's variables as they
// were.
uint32_t TDDGLiteControlInterface::SetExternalTriggerTermination(uint32_t) { return RC_NOT_SUPPORTED; }
uint32_t TDDGLiteControlInterface::GetExternalTriggerTermination(uint32_t *) { return RC_NOT_SUPPORTED; }

// The count of 1 matches the index checks above, which accept only output 0.
uint32_t TDDGLiteControlInterface::GetNumberExternalOutputs(uint32_t *count) {
  if (!count) return RC_P1_INVALID;
  *count = 1;
  return RC_SUCCESS;
}

uint32_t TDDGLiteControlInterface::SetExternalOutputStepEnabled(uint32_t, uint8_t) { return RC_NOT_SUPPORTED; }
uint32_t TDDGLiteControlInterface::GetExternalOutputStepEnabled(uint32_t, uint8_t *) { return RC_NOT_SUPPORTED; }
uint32_t TDDGLiteControlInterface::SetOpticalWidthEnabled(uint8_t) { return RC_NOT_SUPPORTED; }
uint32_t TDDGLiteControlInterface::GetOpticalWidthEnabled(uint8_t *) { return RC_NOT_SUPPORTED; }

}  // namespace qpcam
