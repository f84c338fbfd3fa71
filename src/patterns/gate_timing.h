// Gate sequence and IOC timing checks of intensified cameras: the delay generator's output times
// clamped to legal values, the gate delay kept positive, the exposure lengthened to hold the whole
// gate sequence, and the IOC pulse period and count derived. All times are picoseconds of the
// camera state's delay-generator settings. Callers hold ApiLock; the functions write the same
// camera's exposure and delay-generator fields that its setters write.
#pragma once

#include <cstdint>

namespace qpcam {

struct TCameraState;
struct TDDGSettings;

inline constexpr int64_t kMinimumOutputWidthPs = 2000;
inline constexpr int64_t kMinimumDelayPs = 20000;
inline constexpr int64_t kSequenceMarginPs = 80000;
inline constexpr int64_t kIOCPeriodStepPs = 20000;

// Frames of the series (kinetic frames in acquisition mode 3, the fast-kinetics series in 4, else 1)
// and the extremes of the delay and width step offsets over them, each starting at 0.
struct TGateStepRange {
  int64_t frames = 1;
  int64_t dmin = 0, dmax = 0, wmin = 0, wmax = 0;
};
TGateStepRange GateStepRange(const TCameraState &state);

void ClampExternalOutputTimes(TCameraState &state, int64_t minimumSequenceDelay, int64_t minimumSequenceWidth);
int64_t ConvertGateWidth(const TCameraState &state, int64_t width);
int64_t ComputeDDGSequenceSpan(const TCameraState &state);
// Raises the exposure to hold `needed` (which grows by the shutter or the vertical read); the
// slack of the exposure beyond it, or value when the exposure had to grow.
int64_t FitExposureToGate(TCameraState &state, int64_t value, int64_t &needed);
void ComputeDDGGateTimings(TCameraState &state, int64_t &slack, int64_t &earliestDelay, int64_t &span);
void ComputeIOCPulses(TCameraState &state, double maximumFrequency, uint32_t &pulseCount, double &frequency);
void CheckIOCTimingsImpl(TCameraState &state, double maximumFrequency);
// The IOC trigger in force for these settings: the trigger asked for when IOC is on with pulses
// requested in external trigger outside fast kinetics (and with keep-cleans only beside a step
// that is off), else 0. ComputeDDGGateTimings stores it as IOCMode.
uint32_t EffectiveIOCTrigger(const TCameraState &state, const TDDGSettings &settings);
// The pulse count CheckIOCTimingsImpl would fit at that frequency, working on copies: neither the
// settings, the exposure nor the trigger in force change. Callers hold ApiLock.
uint32_t EstimateIOCPulses(const TCameraState &state, double maximumFrequency, double frequency);

}  // namespace qpcam
