// The delay-generator records' own operations: step laws, output equality, the per-image command
// tables and the DDG Lite's second-to-tick conversions.
#include <cmath>
#include <limits>

#include "core/camera_state.h"

namespace qpcam {

namespace {

constexpr double kInt64Max = static_cast<double>(std::numeric_limits<int64_t>::max());

// Seconds to ticks of 25 ns: the time is clamped to [low, high] (with a 0.5 ns allowance) and
// rounded up to whole ticks of the whole nanoseconds. A NaN time counts as the low bound.
uint32_t SecondsToTicks(float seconds, double low, double high) {
  // NaN needs its own test because every ordered comparison with it is false, so it would slip
  // past both clamps.
  double t = seconds;
  if (std::isnan(t) || t < low - 5e-10) t = low;
  else if (t > high + 5e-10) t = high;
  // The half nanosecond absorbs float error before the floor: 30 ns gives 30 / 25 = 1.2, hence 2
  // ticks. The callers' upper bound of 100 s is 4,000,000,000 ticks, which still fits 32 bits.
  return static_cast<uint32_t>(std::ceil(std::floor((t + 5e-10) * 1e9) / 25.0));
}

constexpr float kTickSeconds = 2.5e-8f;

}  // namespace

bool TDDGStepSequence::IsActive() const {
  if (Kind == kOff || Kind > 3) return false;
  // A NaN coefficient counts as non-zero.
  if (Kind == 3) return P1[3] != 0.0 || P2[3] != 0.0;
  return P1[Kind] != 0.0;
}

// Step after image i, counted from 1. For Kind 3 with P1 = 10 and P2 = 5, images 1 and 2 give 15
// and 20.
double TDDGStepSequence::Increment(int64_t i) const {
  const double di = static_cast<double>(i);
  switch (Kind) {
    case 0: return P1[0];
    case 1: return P1[1] * std::exp(di * P2[1]);
    case 2: return P1[2] * std::log(di * P2[2]);
    case 3: return P1[3] + di * P2[3];
    default: return 0.0;
  }
}

int64_t TDDGStepSequence::TotalIncrement(int64_t n) const {
  TDDGStepCursor cursor(*this);
  return cursor.TotalAt(n);
}

bool TDDGStepSequence::Equals(const TDDGStepSequence &other) const {
  if (Kind != other.Kind) return false;
  // The difference is relative to b, except that a zero a is compared absolutely. A NaN on either
  // side makes the records unequal.
  const auto close = [](double a, double b) {
    const double difference = a == 0.0 ? std::fabs(a - b) : std::fabs((a - b) / b);
    return difference <= 1e-12;
  };
  for (int k = 0; k < 4; ++k) {
    if (!close(P1[k], other.P1[k]) || !close(P2[k], other.P2[k])) return false;
  }
  return true;
}

// Sums Increment(1) to Increment(n - 1), so image 1 has total 0 and steps of 15 and 20 give 35 at
// n = 3. The sum is kept between calls: rising n adds only the new steps, while a smaller n starts
// again from image 1.
int64_t TDDGStepCursor::TotalAt(int64_t n) {
  if (step_.Kind == TDDGStepSequence::kOff || n < 2) return 0;
  if (n < image_) {
    image_ = 1;
    sum_ = 0.0;
    saturated_ = false;
  }
  while (!saturated_ && image_ < n) {
    sum_ += step_.Increment(image_);
    ++image_;
    if (sum_ > kInt64Max) saturated_ = true;
  }
  if (saturated_) return std::numeric_limits<int64_t>::max();
  // Must come before the cast, since converting NaN to an integer is undefined.
  if (std::isnan(sum_)) return 0;
  if (sum_ <= -kInt64Max) return std::numeric_limits<int64_t>::min();
  // Fractions are dropped only here, not per step: two steps of 0.6 total 1.
  return static_cast<int64_t>(sum_);
}

bool TDDGExternalOutputs::operator==(const TDDGExternalOutputs &other) const {
  if (Count != other.Count) return false;
  const uint32_t n = Count < kCount ? Count : kCount;
  for (uint32_t i = 0; i < n; ++i) {
    if (Enabled[i] != other.Enabled[i] || Times[i].Width != other.Times[i].Width ||
        Times[i].Delay != other.Times[i].Delay || Polarity[i] != other.Polarity[i])
      return false;
  }
  return true;
}

void TDDGSettings::ClearGateDelayStepCommands() {
  if (GateDelayStepCommandCount == 0) return;
  GateDelayStepCommands = TDDGStepCommands();
  GateDelayStepCommandCount = 0;
}

void TDDGSettings::ClearGateWidthStepCommands() {
  if (GateWidthStepCommandCount == 0) return;
  GateWidthStepCommands = TDDGStepCommands();
  GateWidthStepCommandCount = 0;
}

// The register holds three ticks less than the delay. The 100 ns minimum is 4 ticks, so the
// smallest stored value is 1 and the subtraction cannot wrap.
void TDDGLiteState::StoreInitialDelay(uint32_t channel, float seconds) {
  if (channel >= kChannels) return;
  InitialDelay[channel] = SecondsToTicks(seconds, 1e-7, 100.0) - 3;
}

void TDDGLiteState::StorePulseWidth(uint32_t channel, float seconds) {
  if (channel >= kChannels) return;
  PulseWidth[channel] = SecondsToTicks(seconds, 2.5e-8, 100.0);
  ApplyPeriodRule();
}

void TDDGLiteState::StoreInterPulseDelay(uint32_t channel, float seconds) {
  if (channel >= kChannels) return;
  InterPulseDelay[channel] = SecondsToTicks(seconds, 1e-7, 100.0) - 2;
  ApplyPeriodRule();
}

float TDDGLiteState::InitialDelaySeconds(uint32_t channel) const {
  return channel < kChannels ? static_cast<float>(InitialDelay[channel] + 3u) * kTickSeconds : 0.0f;
}

float TDDGLiteState::PulseWidthSeconds(uint32_t channel) const {
  return channel < kChannels ? static_cast<float>(PulseWidth[channel]) * kTickSeconds : 0.0f;
}

float TDDGLiteState::InterPulseDelaySeconds(uint32_t channel) const {
  return channel < kChannels ? static_cast<float>(InterPulseDelay[channel] + 2u) * kTickSeconds : 0.0f;
}

// Keeps channel 0's width + 2 + delay at 800 ticks (20 us) or more by lengthening the delay: width
// 100 with delay 50 makes the delay 698. A zero width is left alone. The 64-bit sum cannot wrap,
// and a later, longer width does not shorten the delay again.
void TDDGLiteState::ApplyPeriodRule() {
  constexpr uint64_t kShortestPeriod = 800;
  const uint64_t width = PulseWidth[0];
  if (width != 0 && width + 2 + InterPulseDelay[0] < kShortestPeriod)
    InterPulseDelay[0] = static_cast<uint32_t>(kShortestPeriod - 2 - width);
}

}  // namespace qpcam
