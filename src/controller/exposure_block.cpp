/*
 * Turns a ring of exposure times into the integer counts and unit multipliers that the FPGA takes.
 * Build comes first: it picks the field widths, chooses a unit wide enough for the longest time,
 * rounds the times to that unit in the caller's array, and derives the delays from the rounded
 * times. The encoders and the two limit functions then read what Build stored. The caller's array
 * must outlive the record's use, because the exposure encoder reads it again.
 */
#include "controller/exposure_block.h"

#include <algorithm>
#include <cmath>

namespace qpcam {

namespace {

constexpr float kLongestTime = 32768.0f;

// The largest value of an unsigned field: two bytes give 65535. Widths from four bytes up share
// the 32-bit limit, which also keeps the shift below 64 bits.
double FullScale(uint32_t bytes) { return bytes >= 4 ? 4294967295.0 : static_cast<double>((1ull << (8 * bytes)) - 1); }

// The unit of a multiplier: (multiplier * clock period) * 1e-9, as the FPGA reckons it.
float UnitOf(uint32_t multiplier, float clockPeriodNs) {
  return static_cast<float>(static_cast<double>(static_cast<float>(multiplier) * clockPeriodNs) * 1e-9);
}

// Low byte first, as in 106250 over four bytes: 0A 9F 01 00 in hexadecimal.
void PutLittleEndian(std::vector<uint8_t> &out, size_t at, uint32_t value, uint32_t bytes) {
  for (uint32_t b = 0; b < bytes; ++b) out[at + b] = static_cast<uint8_t>(value >> (8 * b));
}

}  // namespace

// Halves go up, so 2.5 gives 3. The negated comparison sends NaN to 0 along with negative values,
// and large values saturate, since converting an out-of-range double to an integer is undefined.
uint32_t RoundToUnits(float x) {
  const double r = std::trunc(static_cast<double>(x) + 0.5);
  if (!(r > 0.0)) return 0;
  return r >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}

void ExposureBlock::QuantiseCycle(float t, uint32_t &multiplier, float &unit) const {
  if (fixedUnitEncoding) {
    // A time exactly on a limit takes the coarser unit: 65.536 s already gives 106250000.
    multiplier = t < 0.065536f ? 1062u : t < 65.536f ? 106250u : 106250000u;
  } else {
    const double ceiling = FullScale(unitWidth);
    const double counts = FullScale(entryWidth);
    double m = 1;
    // The longest time a multiplier can express with a full count. At 25 ns and four-byte counts,
    // multiplier 1 reaches about 107 s, so 200 s needs multiplier 2. Doubling stops before the
    // unit field overflows, at 32768 for two bytes.
    auto reach = [&](double mult) { return std::min<double>(kLongestTime, mult * clockPeriod * counts); };
    while (t > reach(m) && m * 2 <= ceiling) m *= 2;
    multiplier = static_cast<uint32_t>(m);
  }
  unit = static_cast<float>(multiplier) * clockPeriod;
}

void ExposureBlock::QuantiseTimes() {
  const float ue = UnitOf(exposureMultiplier, clockPeriodNs);
  const float lowest = std::max(minimumTime, exposureUnit);
  const float highest = std::min<float>(kLongestTime, static_cast<float>(FullScale(entryWidth) * exposureUnit));
  for (int32_t i = 0; i < count; ++i) {
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow.
    float t = std::clamp(quantisedTimes[i], lowest, std::max(lowest, highest));
    // Stores the time the FPGA will really use: with a 25 ns unit, 10.01 us is 400.4 units and
    // becomes 10 us.
    quantisedTimes[i] = ue * static_cast<float>(RoundToUnits(t / ue));
  }
}

void ExposureBlock::Build(uint32_t m, const float *times, int32_t n, float *quantised, float periodNs, float A,
                          float baseDelay, bool delayFollowsAccumulate, bool variableUnit, float tmin) {
  mode = m;
  // A zero or negative n gives an empty ring, and entries past the sixteenth are ignored.
  count = std::clamp<int32_t>(n, 0, static_cast<int32_t>(kMaxRingEntries));
  sourceTimes.assign(times, times + count);
  quantisedTimes = quantised;
  clockPeriodNs = periodNs;
  accumulateCycle = A;
  minimumTime = tmin;
  // E1: the encoding.
  if (variableUnit) {
    unitWidth = 2;
    entryWidth = 4;
    fixedUnitEncoding = 0;
  } else {
    unitWidth = 4;
    entryWidth = 2;
    fixedUnitEncoding = 1;
  }
  clockPeriod = periodNs * 1e-9f;
  // E2.
  float longest = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    quantisedTimes[i] = sourceTimes[static_cast<size_t>(i)];
    longest = std::max(longest, quantisedTimes[i]);
  }
  // E3.
  QuantiseCycle(longest, exposureMultiplier, exposureUnit);
  // The delay has its own unit, sized for the longest exposure plus the accumulate cycle.
  QuantiseCycle(longest + A, delayMultiplier, delayUnit);
  // E4.
  QuantiseTimes();
  // E5: each delay the base, or what is left of the accumulate cycle after the next entry.
  const float ud = UnitOf(delayMultiplier, clockPeriodNs);
  delayTimes.assign(static_cast<size_t>(count), baseDelay);
  for (int32_t i = 0; i < count; ++i) {
    float d = baseDelay;
    if (delayFollowsAccumulate && mode != 2) {
      // The index wraps, so the last delay looks at the first exposure. With A = 0.5 s and times
      // 0.1 and 0.2 s the delays are 0.3 and 0.4 s. This must follow the rounding above to use the
      // final times.
      d = A - quantisedTimes[(i + 1) % count];
      if (d < 0.0f) d = 0.0f;
    }
    delayTimes[static_cast<size_t>(i)] = ud > 0.0f ? ud * static_cast<float>(RoundToUnits(d / ud)) : 0.0f;
  }
}

std::vector<uint8_t> ExposureBlock::EncodeUnitBlock(uint8_t tag, uint32_t multiplier, bool zero) const {
  std::vector<uint8_t> out(unitWidth + 2, 0);
  out[0] = tag;
  // With zero set, the payload stays all zero behind the tag.
  if (!zero) PutLittleEndian(out, 1, multiplier, unitWidth);
  return out;
}

std::vector<uint8_t> ExposureBlock::EncodeExposureBlock() const {
  std::vector<uint8_t> out(static_cast<size_t>(count) * entryWidth + 2, 0);
  out[0] = kTagExposureCounts;
  // Mode 2 sends the full-length block with each count zero.
  if (mode == 2) return out;
  const float ue = exposureUnit;
  for (int32_t i = 0; i < count; ++i)
    PutLittleEndian(out, 1 + static_cast<size_t>(i) * entryWidth, ue > 0.0f ? RoundToUnits(quantisedTimes[i] / ue) : 0,
                    entryWidth);
  return out;
}

std::vector<uint8_t> ExposureBlock::EncodeDelayBlock() const {
  std::vector<uint8_t> out(static_cast<size_t>(count) * entryWidth + 2, 0);
  out[0] = kTagDelayCounts;
  const float ud = UnitOf(delayMultiplier, clockPeriodNs);
  for (int32_t i = 0; i < count; ++i) {
    // Every delay count takes one extra clock period.
    const uint32_t c = ud > 0.0f ? RoundToUnits((delayTimes[static_cast<size_t>(i)] + clockPeriod) / ud) : 0;
    // With a 25 ns unit a 10 us delay is sent as 401 counts, not 400. With a unit of four clock
    // periods the extra period is a quarter count and rounds away.
    PutLittleEndian(out, 1 + static_cast<size_t>(i) * entryWidth, c, entryWidth);
  }
  return out;
}

float ExposureBlock::MaximumTime() const {
  return std::min<float>(kLongestTime, static_cast<float>(FullScale(entryWidth) * exposureUnit));
}
float ExposureBlock::MinimumTime() const { return std::max(minimumTime, exposureUnit); }

}  // namespace qpcam
