// The checks of a mode's values against the current camera, replacing a value by the nearest one
// the camera supports. They call only the exported getters and setters of the public header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qpcam/qpcam.h"

namespace qpcam::presets {

// The longest name, description, file name or element text.
constexpr size_t kMaxText = 255;

// GetCapabilities on a record of the full 52 bytes.
uint32_t FetchCapabilities(Capabilities *caps);
// Cut toward zero, NaN as 0 and out-of-range values at int32's ends.
int32_t TruncateToInt32(float value);

// The checks against the current camera; they call only the exported getters and setters.
uint32_t CheckNumberValue(const char *parameter, float *value);
uint32_t CheckStringValue(const char *parameter, std::string *text);
uint32_t FindAmplifierDescription(std::string *text);
uint32_t NearestReadoutRate(float *value);
uint32_t NearestShiftSpeed(float *value, int32_t *index);
uint32_t NearestPreAmpGain(float *value, int32_t *index);
uint32_t CheckEMGain(int32_t *gain);

// The nearest-value rule, in 32-bit floats, over candidates offered in their list's order: only a
// strictly smaller distance replaces the best. `taken` is the position of the candidate found equal
// or taken last (-1: none).
struct TNearest {
  float target;
  float below, above, best = 0.0f;
  bool found = false;
  int32_t taken = -1;
  explicit TNearest(float t) : target(t), below(t), above(t + 1000.0f) {}
  // Offers candidate c at position i; true when it equals the target.
  bool Offer(float c, int32_t i);
};

}  // namespace qpcam::presets
