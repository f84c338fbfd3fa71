/*
 * Holds the gate's delay and width and output 0's delay as doubles in three slots of the shared
 * camera state, and hands them back as unsigned integers. Each setter of a time writes its slots
 * under the lock and then raises the settings-changed flag. The optical width switch lives in the
 * same state record, and requests for other output or trigger features are refused without
 * touching it.
 */
#include "intensifier/iccd_classic_ddg_control_interface.h"

#include "core/camera_state.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

// The stored times are the unsigned arguments as doubles; reading cuts the fraction and keeps the
// values of 2^63 and above (a plain cast to uint64 of those is undefined).
uint64_t ToUnsigned(double v) {
  // Written as a negated test so that NaN, for which each comparison is false, gives 0 along with
  // zero and negatives.
  if (!(v > 0.0)) return 0;
  // The literal rounds to 2^64 as a double, so what reaches the cast is below 2^64 and fits.
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

}  // namespace

void TICCDClassicDDGControlInterface::Changed() {
  // The flag is optional: with a null pointer the times are still stored.
  if (settingsChanged_) *settingsChanged_ = 1;
}

uint32_t TICCDClassicDDGControlInterface::SetGateTime(uint64_t delay, uint64_t width) {
  // One lock spans both slots, so GetGateTime cannot pair a new delay with an old width.
  NivraUtility::TAutoNivraCriticalSection lock(lock_);
  // Doubles are exact up to 2^53; 2^53 + 1 is stored, and read back, as 2^53.
  state_.DDGTimes[1] = static_cast<double>(delay);
  state_.DDGTimes[2] = static_cast<double>(width);
  Changed();
  return RC_SUCCESS;
}

// The width argument is ignored, as only a delay is kept for output 0.
uint32_t TICCDClassicDDGControlInterface::SetExternalOutputTime(uint32_t index, uint64_t delay, uint64_t) {
  if (index != 0) return RC_P1_INVALID;
  NivraUtility::TAutoNivraCriticalSection lock(lock_);
  state_.DDGTimes[0] = static_cast<double>(delay);
  Changed();
  return RC_SUCCESS;
}

uint32_t TICCDClassicDDGControlInterface::GetGateTime(uint64_t *delay, uint64_t *width) {
  if (!delay) return RC_P1_INVALID;
  if (!width) return RC_P2_INVALID;
  NivraUtility::TAutoNivraCriticalSection lock(lock_);
  *delay = ToUnsigned(state_.DDGTimes[1]);
  *width = ToUnsigned(state_.DDGTimes[2]);
  return RC_SUCCESS;
}

// The width pointer is never written, so it may be null and the caller's variable keeps its value.
uint32_t TICCDClassicDDGControlInterface::GetExternalOutputTime(uint32_t index, uint64_t *delay, uint64_t *) {
  if (index != 0) return RC_P1_INVALID;
  if (!delay) return RC_P2_INVALID;
  NivraUtility::TAutoNivraCriticalSection lock(lock_);
  *delay = ToUnsigned(state_.DDGTimes[0]);
  return RC_SUCCESS;
}

uint32_t TICCDClassicDDGControlInterface::SetExternalOutputEnabled(uint32_t, uint8_t) { return RC_NOT_SUPPORTED; }
uint32_t TICCDClassicDDGControlInterface::GetExternalOutputEnabled(uint32_t, uint8_t *) { return RC_NOT_SUPPORTED; }
uint32_t TICCDClassicDDGControlInterface::SetExternalOutputPolarity(uint32_t, uint32_t) { return RC_NOT_SUPPORTED; }
uint32_t TICCDClassicDDGControlInterface::GetExternalOutputPolarity(uint32_t, uint32_t *) { return RC_NOT_SUPPORTED; }
uint32_t TICCDClassicDDGControlInterface::SetExternalTriggerTermination(uint32_t) { return RC_NOT_SUPPORTED; }
uint32_t TICCDClassicDDGControlInterface::GetExternalTriggerTermination(uint32_t *) { return RC_NOT_SUPPORTED; }

// The count of 1 matches the output time calls, which accept index 0 alone.
uint32_t TICCDClassicDDGControlInterface::GetNumberExternalOutputs(uint32_t *count) {
  if (!count) return RC_P1_INVALID;
  *count = 1;
  return RC_SUCCESS;
}

uint32_t TICCDClassicDDGControlInterface::SetExternalOutputStepEnabled(uint32_t, uint8_t) { return RC_NOT_SUPPORTED; }
uint32_t TICCDClassicDDGControlInterface::GetExternalOutputStepEnabled(uint32_t, uint8_t *) { return RC_NOT_SUPPORTED; }

uint32_t TICCDClassicDDGControlInterface::SetOpticalWidthEnabled(uint8_t enabled) {
  NivraUtility::TAutoNivraCriticalSection lock(lock_);
  state_.DDGSettings.OpticalWidthEnabled = enabled;
  return RC_SUCCESS;
}

uint32_t TICCDClassicDDGControlInterface::GetOpticalWidthEnabled(uint8_t *enabled) {
  if (!enabled) return RC_P1_INVALID;
  NivraUtility::TAutoNivraCriticalSection lock(lock_);
  *enabled = state_.DDGSettings.OpticalWidthEnabled;
  return RC_SUCCESS;
}

}  // namespace qpcam
