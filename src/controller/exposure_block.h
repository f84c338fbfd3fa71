// The working record of one exposure-table download: the ring's exposure times quantised to the
// FPGA's units, the delays that go with them, and the tagged byte blocks they are sent as (tag,
// then the payload low byte first, in a buffer one byte longer than what is sent).
#pragma once

#include <cstdint>
#include <vector>

namespace qpcam {

inline constexpr uint8_t kTagCycleTime = 243;
inline constexpr uint8_t kTagDelayUnit = 244;
inline constexpr uint8_t kTagDelayCounts = 245;
inline constexpr uint8_t kTagExposureUnit = 246;
inline constexpr uint8_t kTagExposureCounts = 247;
inline constexpr uint32_t kMaxRingEntries = 16;

struct ExposureBlock {
  uint32_t mode = 0;
  int32_t count = 0;
  std::vector<float> sourceTimes;
  float *quantisedTimes = nullptr;  // the caller's, count entries
  float clockPeriodNs = 25.0f;
  uint32_t exposureMultiplier = 0;
  uint32_t delayMultiplier = 0;
  float accumulateCycle = 0.0f;
  std::vector<float> delayTimes;
  float clockPeriod = 0.0f;  // seconds
  float exposureUnit = 0.0f;
  float delayUnit = 0.0f;
  uint32_t unitWidth = 4;   // W
  uint32_t entryWidth = 2;  // E
  uint8_t fixedUnitEncoding = 0;
  float minimumTime = 1e-5f;

  // E1 to E5: the encoding, the units, the quantised times (written to quantised) and the delays.
  // baseDelay: B; delayFollowsAccumulate as the caller passes it.
  void Build(uint32_t mode, const float *times, int32_t count, float *quantised, float clockPeriodNs,
             float accumulateCycle, float baseDelay, bool delayFollowsAccumulate, bool variableUnit,
             float minimumTime);
  // The multiplier of the unit for the longest time t, and the unit (seconds).
  void QuantiseCycle(float t, uint32_t &multiplier, float &unit) const;
  void QuantiseTimes();

  // The blocks, each unitWidth + 2 or count * entryWidth + 2 bytes (the last byte 0, never sent).
  std::vector<uint8_t> EncodeUnitBlock(uint8_t tag, uint32_t multiplier, bool zero) const;
  std::vector<uint8_t> EncodeExposureBlock() const;
  std::vector<uint8_t> EncodeDelayBlock() const;

  // The longest time the encoding expresses with the exposure unit, and the shortest.
  float MaximumTime() const;
  float MinimumTime() const;
};

// trunc(x + 0.5) as an unsigned 32-bit value.
uint32_t RoundToUnits(float x);

}  // namespace qpcam
