#include "patterns/gate_timing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/camera_state.h"
#include "head/dravo_calibration.h"
#include "head/hs_speed_tables.h"

namespace qpcam {

namespace {

constexpr double kPsPerSecond = 1e12;

int64_t Signed(uint64_t v) {
  return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                         : static_cast<int64_t>(v);
}

bool Relative(const TDDGSettings &d, uint32_t i) { return d.OutputStepEnabled[i] != 0; }

// Several IOC pulses hold every delay to 20000 ps at least; taken from the record the checks work
// on, which for an estimate is a copy.
bool MinimumTiming(const TDDGSettings &d) { return d.IOCEnabled != 0 && d.IOCPulses > 1; }

TGateStepRange StepRange(const TCameraState &state, const TDDGSettings &d) {
  TGateStepRange r;
  if (state.AcquisitionMode == 3)
    r.frames = state.NumberKinetics;
  else if (state.AcquisitionMode == 4)
    r.frames = state.FKSeriesLength;
  // One pass of each sum over the series: a sum started afresh per image would take a series of
  // 100,000 images 5e9 increments.
  TDDGStepCursor delaySteps(d.GateDelayStep), widthSteps(d.GateWidthStep);
  for (int64_t i = 1; i <= r.frames; ++i) {
    const int64_t sd = delaySteps.TotalAt(i), sw = widthSteps.TotalAt(i);
    r.dmin = std::min(r.dmin, sd);
    r.dmax = std::max(r.dmax, sd);
    r.wmin = std::min(r.wmin, sw);
    r.wmax = std::max(r.wmax, sw);
  }
  return r;
}

// The checks work on a settings record and an exposure of their own: the state's own ones when
// the results are stored, copies when only the pulse count is asked for.
void ClampOutputs(TDDGSettings &d, int64_t dmin, int64_t wmin) {
  const bool minimumTiming = MinimumTiming(d);
  const uint32_t count = std::min(d.ExternalOutputs.Count, TDDGExternalOutputs::kCount);
  for (uint32_t i = 0; i < count; ++i) {
    TDDGOutputTime &t = d.ExternalOutputs.Times[i];
    const bool relative = Relative(d, i);
    if (t.Delay < 0) t.Delay = 0;
    if (relative && t.Delay + dmin < 0) t.Delay = -dmin;
    if (minimumTiming && t.Delay < kMinimumDelayPs) t.Delay = kMinimumDelayPs;
    if (t.Width < kMinimumOutputWidthPs) t.Width = kMinimumOutputWidthPs;
    if (relative && t.Width + wmin < kMinimumOutputWidthPs) t.Width = kMinimumOutputWidthPs - wmin;
  }
}

int64_t SequenceSpan(const TCameraState &state, const TDDGSettings &d) {
  const TGateStepRange range = StepRange(state, d);
  const int64_t delay = Signed(d.GateDelay), width = Signed(d.GateWidth);
  int64_t span = width;
  const uint32_t count = std::min(d.ExternalOutputs.Count, TDDGExternalOutputs::kCount);
  TDDGStepCursor delaySteps(d.GateDelayStep), widthSteps(d.GateWidthStep);
  for (int64_t i = 1; i <= range.frames; ++i) {
    const int64_t sd = delaySteps.TotalAt(i), sw = widthSteps.TotalAt(i);
    int64_t start = sd + delay;
    const int64_t w = ConvertGateWidth(state, width + sw);
    int64_t end = w + sd + delay;
    for (uint32_t o = 0; o < count; ++o) {
      if (!d.ExternalOutputs.Enabled[o]) continue;
      int64_t ow = d.ExternalOutputs.Times[o].Width, od = d.ExternalOutputs.Times[o].Delay;
      if (Relative(d, o)) {
        od += sd;
        ow += sw;
      }
      end = std::max(end, od + ow);
      start = std::min(start, od);
    }
    span = std::max(span, end - start);
  }
  return span + kSequenceMarginPs;
}

// The exposure in seconds and whether the checks had to raise it.
struct TGateExposure {
  float seconds = 0.0f;
  bool raised = false;
};

int64_t FitExposure(const TCameraState &state, TGateExposure &exposure, int64_t value, int64_t &needed) {
  const bool fastKinetics = state.AcquisitionMode == 4;
  const double E = static_cast<double>(exposure.seconds) * kPsPerSecond;
  if (!fastKinetics) {
    if (state.ReadMode != 0 && state.DravoHead != 0)
      needed += static_cast<int64_t>(static_cast<double>(state.ShutterClosingTime) * kPsPerSecond);
    if (state.ReadMode == 0 && state.TriggerMode != 1)
      needed += static_cast<int64_t>(static_cast<double>(state.DetectorHeight) * state.VSSpeed * kPsPerSecond);
  }
  if (E >= static_cast<double>(needed)) return static_cast<int64_t>(E) - needed;
  exposure.seconds = static_cast<float>(static_cast<double>(needed) * 1e-12);
  exposure.raised = true;
  return value;
}

void StoreExposure(TCameraState &state, const TGateExposure &exposure) {
  if (!exposure.raised) return;
  if (state.AcquisitionMode == 4) {
    state.FKTime = exposure.seconds;
    state.FKExposureTime = exposure.seconds;
  } else {
    state.ExposureTime = exposure.seconds;
    state.ExposureTimeActual = exposure.seconds;
  }
}

// The gate sequence's checks on d (the caller holds its lock when d is the state's own); the IOC
// trigger in force goes to d.IOCMode.
void GateTimings(const TCameraState &state, TDDGSettings &d, TGateExposure &exposure, int64_t &slack,
                 int64_t &earliest, int64_t &span) {
  const TGateStepRange r = StepRange(state, d);
  ClampOutputs(d, r.dmin, r.wmin);
  const int64_t entryDelay = Signed(d.GateDelay);
  int64_t delay = entryDelay;
  if (delay + r.dmin < 0) delay = -r.dmin;
  if (MinimumTiming(d) && entryDelay < kMinimumDelayPs) delay = kMinimumDelayPs;
  d.GateDelay = static_cast<uint64_t>(std::max<int64_t>(0, delay));
  span = SequenceSpan(state, d);
  int64_t W = ConvertGateWidth(state, Signed(d.GateWidth) + r.wmax);
  earliest = delay + r.dmin;
  int64_t end = delay + W + r.dmax;
  const uint32_t count = std::min(d.ExternalOutputs.Count, TDDGExternalOutputs::kCount);
  for (uint32_t o = 0; o < count; ++o) {
    if (!d.ExternalOutputs.Enabled[o]) continue;
    const int64_t ow = d.ExternalOutputs.Times[o].Width, od = d.ExternalOutputs.Times[o].Delay;
    if (Relative(d, o)) {
      earliest = std::min(earliest, od + r.dmin);
      W = std::max(W, ow + r.wmax);
      end = std::max(end, od + r.dmax + ow + r.wmax);
    } else {
      earliest = std::min(earliest, od);
      end = std::max(end, od + ow);
    }
  }
  slack = FitExposure(state, exposure, W, end);
  d.IOCMode = EffectiveIOCTrigger(state, d);
}

void IOCPulses(const TCameraState &state, TDDGSettings &d, TGateExposure &exposure, double fmax, uint32_t &count,
               double &f) {
  int64_t slack = 0, earliest = 0, span = 0;
  GateTimings(state, d, exposure, slack, earliest, span);
  const double seconds = exposure.seconds;
  // An exposure of 0 sets no lower bound on the frequency.
  const double fe = seconds > 0.0 ? 1.0 / seconds : 0.0;
  if (f < fe) f = fe;
  const double ceiling = std::min(fmax, std::max(fe, kPsPerSecond / static_cast<double>(span)));
  if (f > ceiling) f = ceiling;
  const double periodFromF = f > 0.0 ? kPsPerSecond / f : static_cast<double>(span);
  int64_t P = static_cast<int64_t>(std::max(periodFromF, static_cast<double>(span)));
  if (static_cast<double>(P) < periodFromF) ++P;  // the period is rounded up, never down
  P = (P + kIOCPeriodStepPs - 1) / kIOCPeriodStepPs * kIOCPeriodStepPs;
  const int64_t pulses = (slack < 0 ? 0 : slack / P) + 1;
  count = static_cast<uint32_t>(std::min<int64_t>(pulses, std::numeric_limits<uint32_t>::max()));
  f = kPsPerSecond / static_cast<double>(P);
}

TGateExposure ExposureNow(const TCameraState &state) {
  return {state.AcquisitionMode == 4 ? state.FKTime : state.ExposureTime, false};
}

// The pulses the IOC check fits from the request. "As many as fit" is fitted again with the 20000 ps
// delays that more than one pulse needs, or the preparation's gate check finds the last pulse past
// the exposure.
void FitPulses(const TCameraState &state, TDDGSettings &d, TGateExposure &exposure, double fmax, uint32_t &count,
               double &f) {
  const double requested = f;
  d.IOCPulses = d.IOCRequestedPulses;
  IOCPulses(state, d, exposure, fmax, count, f);
  if (d.IOCEnabled && d.IOCRequestedPulses == 0 && count > 1) {
    d.IOCPulses = count;
    f = requested;
    IOCPulses(state, d, exposure, fmax, count, f);
  }
}

}  // namespace

TGateStepRange GateStepRange(const TCameraState &state) { return StepRange(state, state.DDGSettings); }

uint32_t EffectiveIOCTrigger(const TCameraState &state, const TDDGSettings &d) {
  const bool stepOff = d.GateDelayStep.Kind == TDDGStepSequence::kOff || d.GateWidthStep.Kind == TDDGStepSequence::kOff;
  return (d.IOCEnabled && d.IOCRequestedPulses != 0 && state.TriggerMode == 1 && state.AcquisitionMode != 4 &&
          (state.KeepCleanMode == 0 || stepOff))
             ? d.IOCTrigger
             : 0;
}

void ClampExternalOutputTimes(TCameraState &state, int64_t dmin, int64_t wmin) {
  ClampOutputs(state.DDGSettings, dmin, wmin);
}

int64_t ConvertGateWidth(const TCameraState &state, int64_t width) {
  // With the optical-width flag, camera type 15 takes the TTL width its head's gate table gives.
  if (!state.DDGSettings.OpticalWidthEnabled || width < 0) return width;
  return Signed(OpticalToTTLGateWidthByHead(state, static_cast<uint64_t>(width)));
}

int64_t ComputeDDGSequenceSpan(const TCameraState &state) { return SequenceSpan(state, state.DDGSettings); }

int64_t FitExposureToGate(TCameraState &state, int64_t value, int64_t &needed) {
  TGateExposure exposure = ExposureNow(state);
  const int64_t slack = FitExposure(state, exposure, value, needed);
  StoreExposure(state, exposure);
  return slack;
}

void ComputeDDGGateTimings(TCameraState &state, int64_t &slack, int64_t &earliest, int64_t &span) {
  TDDGSettings &d = state.DDGSettings;
  // The settings lock is taken last: nothing below takes another lock.
  NivraUtility::TAutoNivraCriticalSection settingsLock(d.Lock.Section);
  TGateExposure exposure = ExposureNow(state);
  GateTimings(state, d, exposure, slack, earliest, span);
  StoreExposure(state, exposure);
}

void ComputeIOCPulses(TCameraState &state, double fmax, uint32_t &count, double &f) {
  TDDGSettings &d = state.DDGSettings;
  NivraUtility::TAutoNivraCriticalSection settingsLock(d.Lock.Section);
  TGateExposure exposure = ExposureNow(state);
  IOCPulses(state, d, exposure, fmax, count, f);
  StoreExposure(state, exposure);
}

uint32_t EstimateIOCPulses(const TCameraState &state, double fmax, double frequency) {
  TDDGSettings work;
  {
    NivraUtility::TAutoNivraCriticalSection settingsLock(state.DDGSettings.Lock.Section);
    work = state.DDGSettings;
  }
  TGateExposure exposure = ExposureNow(state);
  uint32_t count = 0;
  FitPulses(state, work, exposure, fmax, count, frequency);
  return count;
}

void CheckIOCTimingsImpl(TCameraState &state, double fmax) {
  TDDGSettings &d = state.DDGSettings;
  NivraUtility::TAutoNivraCriticalSection settingsLock(d.Lock.Section);
  double f = d.IOCPeriodRequested > 0 ? kPsPerSecond / static_cast<double>(d.IOCPeriodRequested) : 0.0;
  uint32_t c = 0;
  TGateExposure exposure = ExposureNow(state);
  FitPulses(state, d, exposure, fmax, c, f);
  StoreExposure(state, exposure);
  if (d.IOCEnabled) {
    d.IOCPulses = (d.IOCRequestedPulses == 0 || d.IOCRequestedPulses > c) ? c : d.IOCRequestedPulses;
    d.IOCPeriod = f > 0.0 ? static_cast<uint64_t>(std::ceil(kPsPerSecond / f)) : d.IOCPeriod;
  }
}

}  // namespace qpcam
