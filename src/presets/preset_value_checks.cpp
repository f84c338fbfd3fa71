/*
 * Checks a preset's requested numbers and texts against what the connected camera reports, and
 * adjusts those it can't take. CheckNumberValue and CheckStringValue choose a check by exact
 * parameter name; the checks query the camera through the exported getters and work on the
 * caller's value in place. RC_SUCCESS accepts the request, RC_PRESET_PARAMETER_NOT_FOUND reports
 * no match, usually with a substitute already written back, and other codes are mostly passed on
 * from the camera calls. No state is kept here between calls.
 */
#include "presets/preset_value_checks.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "platform/ascii_case.h"

namespace qpcam::presets {

namespace {

constexpr uint32_t kAcquisitionFrameTransfer = 0x10;
constexpr uint32_t kSetFunctionMCPGain = 0x8;

}  // namespace

uint32_t FetchCapabilities(Capabilities *caps) {
  *caps = Capabilities{};
  // Set after the clearing, which would otherwise wipe it, and before the call, so that
  // GetCapabilities receives the structure's size.
  caps->Size = sizeof(Capabilities);
  return GetCapabilities(caps);
}

int32_t TruncateToInt32(float value) {
  if (std::isnan(value)) return 0;
  // The float constant rounds up to 2147483648, so this catches each value whose cast would be
  // undefined; the largest float below it, 2147483520, still converts.
  if (value >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Both distances are set together, so candidates on either side compete on one smallest distance.
// The comparisons are strict, so a tie keeps the earlier one: for target 2, candidates 1 then 3
// leave 1. A NaN candidate fails all three tests and is ignored.
bool TNearest::Offer(float c, int32_t i) {
  const float d = target - c;
  if (d > 0.0f && d < below) {
    best = c;
    below = above = d;
    taken = i;
  }
  if (d < 0.0f && -d < above) {
    best = c;
    below = above = -d;
    taken = i;
  }
  if (d == 0.0f) {
    found = true;
    taken = i;
  }
  return found;
}

namespace {

// Runs the nearest-value rule over n candidates read by `get`; a failing read ends the search with
// its code (the value kept).
uint32_t NearestOver(float *value, int32_t *index, uint32_t (*count)(int32_t *), uint32_t (*get)(int32_t, float *)) {
  int32_t n = 0;
  if (const uint32_t status = count(&n); status != RC_SUCCESS) return status;
  TNearest nearest(*value);
  for (int32_t i = 0; i < n; ++i) {
    float c = 0.0f;
    if (const uint32_t status = get(i, &c); status != RC_SUCCESS) {
      if (index) *index = nearest.taken;
      return status;
    }
    if (nearest.Offer(c, i)) break;
  }
  if (index) *index = nearest.taken;
  // An exact hit leaves the caller's value as it was; only a miss overwrites it with the nearest
  // candidate.
  if (nearest.found) return RC_SUCCESS;
  *value = nearest.best;
  return RC_PRESET_PARAMETER_NOT_FOUND;
}

}  // namespace

uint32_t NearestShiftSpeed(float *value, int32_t *index) { return NearestOver(value, index, GetNumberVSSpeeds, GetVSSpeed); }

uint32_t NearestPreAmpGain(float *value, int32_t *index) {
  return NearestOver(value, index, GetNumberPreAmpGains, GetPreAmpGain);
}

uint32_t NearestReadoutRate(float *value) {
  int32_t amplifiers = 0, channels = 0;
  uint32_t last = GetNumberAmp(&amplifiers);
  if (last != RC_SUCCESS) return last;
  last = GetNumberADChannels(&channels);
  if (last != RC_SUCCESS) return last;
  TNearest nearest(*value);
  for (int32_t a = 0; a < amplifiers && !nearest.found; ++a) {
    for (int32_t ch = 0; ch < channels; ++ch) {
      int32_t speeds = 0;
      last = GetNumberHSSpeeds(ch, a, &speeds);
      // A channel and amplifier pair that can't be read is passed over; the next call overwrites
      // its status, so only a failure in the last call made reaches the caller.
      if (last != RC_SUCCESS) continue;
      for (int32_t i = 0; i < speeds; ++i) {
        float c = 0.0f;
        last = GetHSSpeed(ch, a, i, &c);
        if (last != RC_SUCCESS) break;
        if (nearest.Offer(c, i)) break;
      }
    }
  }
  if (last != RC_SUCCESS) return last;
  if (nearest.found) return RC_SUCCESS;
  *value = nearest.best;
  return RC_PRESET_PARAMETER_NOT_FOUND;
}

uint32_t CheckEMGain(int32_t *gain) {
  Capabilities caps;
  if (const uint32_t status = FetchCapabilities(&caps); status != RC_SUCCESS) return status;
  // The MCP gain range comes from the intensifier's range export, which is not part of this build.
  if (caps.SetFunctions & kSetFunctionMCPGain) return RC_NOT_SUPPORTED;
  int32_t low = 0, high = 0;
  if (const uint32_t status = GetEMGainRange(&low, &high); status != RC_SUCCESS) return status;
  // Zero is accepted even when the reported range starts above it.
  if (*gain == 0) return RC_SUCCESS;
  if (*gain < low) {
    *gain = low;
    return RC_PRESET_PARAMETER_NOT_FOUND;
  }
  if (*gain <= high) return RC_SUCCESS;
  // Above the normal range: the advanced range limits it, and the EM-advanced state found is put
  // back whatever the outcome, so that a query changes nothing.
  int32_t advanced = 0;
  if (const uint32_t status = GetEMAdvanced(&advanced); status != RC_SUCCESS) return status;
  if (const uint32_t status = SetEMAdvanced(1); status != RC_SUCCESS) {
    SetEMAdvanced(advanced);
    return status;
  }
  const uint32_t ranged = GetEMGainRange(&low, &high);
  // Restored before either result is examined, so no return below can skip it. A range error takes
  // precedence over a restore error, which in turn replaces the not-found code.
  const uint32_t restored = SetEMAdvanced(advanced);
  if (ranged != RC_SUCCESS) return ranged;
  if (*gain > high) {
    *gain = high;
    return restored == RC_SUCCESS ? RC_PRESET_PARAMETER_NOT_FOUND : restored;
  }
  return restored;
}

uint32_t CheckNumberValue(const char *parameter, float *value) {
  if (!parameter) return RC_P1_INVALID;
  const std::string_view name(parameter);
  if (name == "preamplifier_gain") {
    int32_t index = -1;
    return NearestPreAmpGain(value, &index);
  }
  if (name == "shift_speed") {
    int32_t index = -1;
    return NearestShiftSpeed(value, &index);
  }
  if (name == "electron_multiplying_gain") {
    // The fraction is dropped and the whole number written back whatever the status, so 12.7
    // becomes 12.
    int32_t gain = TruncateToInt32(*value);
    const uint32_t status = CheckEMGain(&gain);
    *value = static_cast<float>(gain);
    return status;
  }
  if (name == "readout_rate") return NearestReadoutRate(value);
  if (name == "vertical_clock_amplitude") {
    int32_t level = TruncateToInt32(*value);
    uint32_t status = RC_SUCCESS;
    // Out of range falls back to 0, not to the nearer limit: 5 becomes 0, while 4.9 truncates to 4
    // and passes.
    if (level < -2 || level > 4) {
      level = 0;
      status = RC_PRESET_PARAMETER_NOT_FOUND;
    }
    *value = static_cast<float>(level);
    return status;
  }
  return RC_P1_INVALID;
}

uint32_t FindAmplifierDescription(std::string *text) {
  if (!text) return RC_P1_INVALID;
  int32_t amplifiers = 0;
  if (const uint32_t status = GetNumberAmp(&amplifiers); status != RC_SUCCESS) return status;
  std::string last;
  bool read = false;
  for (int32_t i = 0; i < amplifiers; ++i) {
    char description[kMaxText + 1] = {};
    // The length passed is one less than the buffer, so the zeroed last byte stays as terminator.
    const uint32_t status = GetAmpDesc(i, description, static_cast<int32_t>(kMaxText));
    if (status != RC_SUCCESS) continue;
    last = description;
    read = true;
    // A match keeps the caller's own spelling, as case is ignored; without one, the last
    // description that could be read replaces the text.
    if (platform::EqualsNoCase(last, *text)) return status;
  }
  if (read) *text = last;
  return RC_PRESET_PARAMETER_NOT_FOUND;
}

uint32_t CheckStringValue(const char *parameter, std::string *text) {
  if (!parameter) return RC_P1_INVALID;
  const std::string_view name(parameter);
  if (name == "output_amplifier") return FindAmplifierDescription(text);
  if (name == "frame_transfer") {
    if (!text) return RC_P1_INVALID;
    Capabilities caps;
    if (const uint32_t status = FetchCapabilities(&caps); status != RC_SUCCESS) return status;
    if (!(caps.AcquisitionModes & kAcquisitionFrameTransfer)) {
      *text = "OFF";
      return RC_PRESET_PARAMETER_NOT_FOUND;
    }
    return RC_SUCCESS;
  }
  // Free text: accepted without looking at it, even when the pointer is null.
  if (name == "mode_description") return RC_SUCCESS;
  return RC_P1_INVALID;
}

}  // namespace qpcam::presets
