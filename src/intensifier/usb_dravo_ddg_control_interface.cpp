/*
 * Keeps the delay generator's settings for callers, storing and returning them without any
 * transfer to the head. Setters bring times to the 10 ps grid and into range instead of refusing
 * them, while a bad output index or null pointer is refused with a code naming the parameter. The
 * command generator is built on the same settings record, so what a setter stores is what the
 * generator has to work from. Reads and writes of a pair of values happen under one lock, so a
 * delay and its width belong together.
 */
#include "intensifier/usb_dravo_ddg_control_interface.h"

#include <algorithm>

#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

// A multiple of the 10 ps step, so capping after rounding stays on the grid.
constexpr uint64_t kLongestTimePs = 10'000'000'000'000ull;  // 10 s
constexpr uint64_t kShortestOutputWidthPs = 2000;
constexpr uint64_t kResolutionPs = 10;

// Cuts down to the grid: 1237 ps becomes 1230.
uint64_t ToResolution(uint64_t ps) { return ps - ps % kResolutionPs; }

}  // namespace

// Both members refer to the record inside state, so state must outlive this object.
TUSBDravoDDGControlInterface::TUSBDravoDDGControlInterface(TCameraState &state)
    : settings_(state.DDGSettings), generator_(state, state.DDGSettings) {}

// There is no lower limit here: a width of 7 ps is stored as 0.
uint32_t TUSBDravoDDGControlInterface::SetGateTime(uint64_t delay, uint64_t width) {
  NivraUtility::TAutoNivraCriticalSection guard(lock());
  settings_.GateDelay = std::min(ToResolution(delay), kLongestTimePs);
  settings_.GateWidth = std::min(ToResolution(width), kLongestTimePs);
  return RC_SUCCESS;
}

// Unlike the gate, an output has a shortest width: 1999 ps is cut to 1990 and then raised to 2000.
// The delay may be 0.
uint32_t TUSBDravoDDGControlInterface::SetExternalOutputTime(uint32_t index, uint64_t delay, uint64_t width) {
  if (!ValidOutput(index)) return RC_P1_INVALID;
  NivraUtility::TAutoNivraCriticalSection guard(lock());
  TDDGOutputTime &t = settings_.ExternalOutputs.Times[index];
  // The record holds signed times; the cap of 10^13 is far inside the range of int64_t, so the
  // cast keeps the value.
  t.Width = static_cast<int64_t>(std::clamp(ToResolution(width), kShortestOutputWidthPs, kLongestTimePs));
  t.Delay = static_cast<int64_t>(std::min(ToResolution(delay), kLongestTimePs));
  return RC_SUCCESS;
}

uint32_t TUSBDravoDDGControlInterface::GetGateTime(uint64_t *delay, uint64_t *width) {
  // Both pointers are tested before either is written, so a refused call changes nothing.
  if (!delay) return RC_P1_INVALID;
  if (!width) return RC_P2_INVALID;
  NivraUtility::TAutoNivraCriticalSection guard(lock());
  *delay = settings_.GateDelay;
  *width = settings_.GateWidth;
  return RC_SUCCESS;
}

uint32_t TUSBDravoDDGControlInterface::GetExternalOutputTime(uint32_t index, uint64_t *delay, uint64_t *width) {
  if (!ValidOutput(index)) return RC_P1_INVALID;
  if (!delay) return RC_P2_INVALID;
  if (!width) return RC_P3_INVALID;
  NivraUtility::TAutoNivraCriticalSection guard(lock());
  // The signed times of the record may be negative, and a plain cast would make them huge; they
  // are reported as 0 instead.
  const TDDGOutputTime &t = settings_.ExternalOutputs.Times[index];
  *delay = t.Delay < 0 ? 0 : static_cast<uint64_t>(t.Delay);
  *width = t.Width < 0 ? 0 : static_cast<uint64_t>(t.Width);
  return RC_SUCCESS;
}

uint32_t TUSBDravoDDGControlInterface::SetExternalOutputEnabled(uint32_t index, uint8_t enabled) {
  if (!ValidOutput(index)) return RC_P1_INVALID;
  NivraUtility::TAutoNivraCriticalSection guard(lock());
  // The byte is stored as given, so a getter returns the same nonzero value and not a normalised
  // 1.
  settings_.ExternalOutputs.Enabled[index] = enabled;
  return RC_SUCCESS;
}

uint32_t TUSBDravoDDGControlInterface::GetExternalOutputEnabled(uint32_t index, uint8_t *enabled) {
  if (!ValidOutput(index)) return RC_P1_INVALID;
  if (!enabled) return RC_P2_INVALID;
  NivraUtility::TAutoNivraCriticalSection guard(lock());
  *enabled = settings_.ExternalOutputs.Enabled[index];
  return RC_SUCCESS;
}

uint32_t TUSBDravoDDGControlInterface::SetExternalOutputPolarity(uint32_t index, uint32_t polarity) {
  if (!ValidOutput(index)) return RC_P1_INVALID;
  NivraUtility::TAutoNivraCriticalSection guard(lock());
  // Only the index is checked; the polarity value goes into the record unexamined.
  settings_.ExternalOutputs.Polarity[index] = polarity;
  return RC_SUCCESS;
}

uint32_t TUSBDravoDDGControlInterface::GetExternalOutputPolarity(uint32_t index, uint32_t *polarity) {
  if (!ValidOutput(index)) return RC_P1_INVALID;
  if (!polarity) return RC_P2_INVALID;
  NivraUtility::TAutoNivraCriticalSection guard(lock());
  *polarity = settings_.ExternalOutputs.Polarity[index];
  return RC_SUCCESS;
}

uint32_t TUSBDravoDDGControlInterface::SetExternalTriggerTermination(uint32_t termination) {
  NivraUtility::TAutoNivraCriticalSection guard(lock());
  settings_.ExternalTriggerTermination = termination;
  return RC_SUCCESS;
}

uint32_t TUSBDravoDDGControlInterface::GetExternalTriggerTermination(uint32_t *termination) {
  if (!termination) return RC_P1_INVALID;
  NivraUtility::TAutoNivraCriticalSection guard(lock());
  *termination = settings_.ExternalTriggerTermination;
  return RC_SUCCESS;
}

uint32_t TUSBDravoDDGControlInterface::GetNumberExternalOutputs(uint32_t *count) {
  if (!count) return RC_P1_INVALID;
  *count = settings_.ExternalOutputs.Count;
  return RC_SUCCESS;
}

uint32_t TUSBDravoDDGControlInterface::SetExternalOutputStepEnabled(uint32_t index, uint8_t enabled) {
  if (!ValidOutput(index)) return RC_P1_INVALID;
  NivraUtility::TAutoNivraCriticalSection guard(lock());
  // The step flags sit in an array outside ExternalOutputs but are indexed by the same output
  // number, hence the same check.
  settings_.OutputStepEnabled[index] = enabled;
  return RC_SUCCESS;
}

uint32_t TUSBDravoDDGControlInterface::GetExternalOutputStepEnabled(uint32_t index, uint8_t *enabled) {
  if (!ValidOutput(index)) return RC_P1_INVALID;
  if (!enabled) return RC_P2_INVALID;
  NivraUtility::TAutoNivraCriticalSection guard(lock());
  *enabled = settings_.OutputStepEnabled[index];
  return RC_SUCCESS;
}

uint32_t TUSBDravoDDGControlInterface::SetOpticalWidthEnabled(uint8_t enabled) {
  NivraUtility::TAutoNivraCriticalSection guard(lock());
  // One flag for the whole generator, so there is no index to check.
  settings_.OpticalWidthEnabled = enabled;
  return RC_SUCCESS;
}

uint32_t TUSBDravoDDGControlInterface::GetOpticalWidthEnabled(uint8_t *enabled) {
  if (!enabled) return RC_P1_INVALID;
  NivraUtility::TAutoNivraCriticalSection guard(lock());
  *enabled = settings_.OpticalWidthEnabled;
  return RC_SUCCESS;
}

}  // namespace qpcam
