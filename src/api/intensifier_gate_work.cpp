/*
 * Decides whether a camera may use the gate, integrate-on-chip and gate-step calls, and moves
 * values between those calls and its delay-generator settings. Guard is meant to run first,
 * because the functions after it repeat hardly any of its checks. The generic setters go through
 * StoreSetting and the getters through ReadSetting, which share the settings' own lock; where
 * ApiLock is needed as well, it is taken before that one. Requested values and values in force are
 * separate fields, so a getter need not return what was just set.
 */
#include "api/intensifier_gate_work.h"

#include <cmath>
#include <limits>

#include "controller/micro.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/guards.h"
#include "head/head_capabilities.h"
#include "intensifier/ddg_control_interface.h"
#include "patterns/gate_timing.h"
#include "qpcam/qpcam.h"

namespace qpcam::intensifier {

namespace {

using Lock = NivraUtility::TAutoNivraCriticalSection;

// Converts both ways between a frequency in Hz and a period in picoseconds: 1e12 / 50000 Hz =
// 20000000 ps, and back.
constexpr double kPsPerSecond = 1e12;
constexpr uint32_t kDDGLiteChannelA = 0;
// Seconds per row of a full vertical binning read-out, for the pulse estimate of heads without a
// delay generator of their own.
constexpr float kRowShiftSeconds = 1.6e-5f;

uint32_t Need(bool present, uint32_t code) { return present ? RC_SUCCESS : code; }

// The type record may be null, so each case that reads it tests the pointer first and refuses the
// camera. A step without a case here ends in default and passes, so a new GateCheck needs its own
// case, here or in Guard.
uint32_t Feature(const TSettingCamera &c, GateCheck step) {
  const TCameraTypeRecord *r = c.Type;
  switch (step) {
    case GateCheck::kCanChange: return Need(CanChangeSettings(), RC_ACQUIRING);
    case GateCheck::kGateModeCamera:
      return Need(r && (r->DravoHead || r->Operation5 || r->Product15 || r->Product9), RC_NOT_SUPPORTED);
    case GateCheck::kAlarmFlags: return Need(r && (r->Product15 || r->Product9), RC_NOT_SUPPORTED);
    case GateCheck::kCameraType15: return Need(c.TypeCode() == 15, RC_NOT_SUPPORTED);
    case GateCheck::kIOC: return Need(r && IsDDGIOCSupported(*r), RC_NOT_SUPPORTED);
    case GateCheck::kGateStep: return Need(r && IsDDGStepSupported(*r), RC_NOT_SUPPORTED);
    case GateCheck::kWidthStep: return Need(r && r->Product15, RC_NOT_SUPPORTED);
    case GateCheck::kDDGInterface: return Need(DDGInterfaceAt(c.Index) != nullptr, RC_NOT_SUPPORTED);
    default: return RC_SUCCESS;
  }
}

TDDGSettings &Settings(const TSettingCamera &camera) { return camera.state().DDGSettings; }

// Returns a reference into the shared settings and takes no lock, so it is called from inside a
// StoreSetting or ReadSetting callback, where the lock is held.
TDDGStepSequence &StepOf(const TSettingCamera &camera, bool width) {
  return width ? Settings(camera).GateWidthStep : Settings(camera).GateDelayStep;
}

// Stores under the settings' lock and marks the settings changed.
template <typename Store>
uint32_t StoreSetting(const TSettingCamera &camera, Store &&store) {
  uint32_t result = RC_SUCCESS;
  {
    Lock lock(Settings(camera).Lock.Section);
    result = store(Settings(camera));
  }
  // Reached after the inner scope has released the settings' lock, so Changed runs without it. A
  // refused value leaves the change mark as it was.
  if (result == RC_SUCCESS) camera.Changed(false);
  return result;
}

// The plain auto return type makes the result a copy, finished before the lock is released. The
// const view keeps a reader from storing by mistake.
template <typename Read>
auto ReadSetting(const TSettingCamera &camera, Read &&read) {
  Lock lock(Settings(camera).Lock.Section);
  return read(static_cast<const TDDGSettings &>(Settings(camera)));
}

// Channel A's pulses per exposure of a DDG Lite, read as its own getter reads it.
uint32_t DDGLitePulses(const TSettingCamera &camera, uint32_t &pulses) {
  // The pulse counts lie in the camera state outside DDGSettings, so ApiLock covers them here
  // instead of the settings' lock.
  Lock lock(ApiLock());
  pulses = camera.state().DDGLite.PulsesPerExposure[kDDGLiteChannelA];
  return RC_SUCCESS;
}

// A float count truncated towards zero, saturated at the int32 bounds (NaN: 0).
int32_t SaturatedCount(float value) {
  // NaN has to go first: it fails both comparisons below and would reach the cast, which is
  // undefined for it. As a float, 2147483647 rounds up to 2147483648, so >= catches everything too
  // large; the next smaller float, 2147483520, still fits.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

// Stops at the first check that fails. With {kInitialised, kIOC}, an uninitialised camera gets the
// code of the first check and its type record is not looked at. An empty list succeeds.
uint32_t Guard(const TSettingCamera &camera, std::initializer_list<GateCheck> steps) {
  for (GateCheck step : steps) {
    uint32_t code = RC_SUCCESS;
    switch (step) {
      case GateCheck::kInitialised: code = qpcam::Guard(camera, {GuardStep::kInitialised}); break;
      case GateCheck::kWorking: code = qpcam::Guard(camera, {GuardStep::kWorking}); break;
      case GateCheck::kIdle: code = qpcam::Guard(camera, {GuardStep::kIdle}); break;
      default: code = Feature(camera, step); break;
    }
    if (code != RC_SUCCESS) return code;
  }
  return RC_SUCCESS;
}

uint32_t SetGateMode(const TSettingCamera &camera, uint32_t mode) {
  // Callers already hold ApiLock, so this needs a lock that the same thread can enter twice.
  Lock api(ApiLock());
  TCameraState &state = camera.state();
  Micro &controller = camera.controller();
  const TCameraTypeRecord *type = camera.Type;
  // Copied out under the settings' lock, so that the lock is not held during the controller writes
  // that follow.
  const uint8_t morvalucent = ReadSetting(camera, [](const TDDGSettings &d) { return d.MorvalucentEnabled; });
  if (state.MorvalucentSupported != 0) controller.SetMCPGating(morvalucent != 0 ? 4u : 0u);
  // The sense is the reverse of the line above: a set DDGInsertionDelay sends 0 and a clear one
  // sends 4.
  if (type && (type->Product15 || type->DravoHead)) controller.SetInsertionDelay(state.DDGInsertionDelay != 0 ? 0u : 4u);
  {
    Lock lock(Settings(camera).Lock.Section);
    Settings(camera).GateMode = mode;
  }
  // The call is handed the state and not the mode, so the new mode must be stored before it. The
  // settings' lock is already released at this point.
  if (controller.HasDDGLite()) controller.SyncDDGLiteGateMode(state, true);
  camera.Changed(false);
  return RC_SUCCESS;
}

uint32_t GetGateMode(const TSettingCamera &camera, int32_t &mode) {
  mode = static_cast<int32_t>(ReadSetting(camera, [](const TDDGSettings &d) { return d.GateMode; }));
  return RC_SUCCESS;
}

uint32_t GetAlarmFlag(const TSettingCamera &camera, AlarmFlag which, int32_t *flag) {
  *flag = -1;
  int32_t raised = 0;
  Micro &controller = camera.controller();
  uint32_t code = RC_SUCCESS;
  switch (which) {
    case AlarmFlag::kPhosphor: code = controller.GetPhosphorStatus(raised); break;
    case AlarmFlag::kTec: code = controller.GetTECStatus(raised); break;
    case AlarmFlag::kFrontEnd: code = controller.GetFrontEndStatus(raised); break;
  }
  // Any non-zero status becomes 1. After a failed read the flag keeps its -1, which lets a caller
  // tell an unknown state from a clear one.
  if (code == RC_SUCCESS) *flag = raised != 0 ? 1 : 0;
  return code;
}

uint32_t SetIOC(const TSettingCamera &camera, int32_t on) {
  return StoreSetting(camera, [&](TDDGSettings &d) {
    d.IOCEnabled = on != 0 ? 1 : 0;
    return RC_SUCCESS;
  });
}

// Records the request only. GetIOCNumberRequested reads this field back, except on a DDG Lite
// camera, where both number getters answer from channel A.
uint32_t SetIOCNumber(const TSettingCamera &camera, uint32_t pulses) {
  return StoreSetting(camera, [&](TDDGSettings &d) {
    d.IOCRequestedPulses = pulses;
    return RC_SUCCESS;
  });
}

// The frequency is kept as a whole number of picoseconds, rounded up so that the pulses never come
// faster than asked: 3000 Hz gives 333333333.3, stored as 333333334. The range test and the store
// share one lock, so the limits cannot move between them.
uint32_t SetIOCFrequency(const TSettingCamera &camera, double frequency) {
  return StoreSetting(camera, [&](TDDGSettings &d) -> uint32_t {
    // NaN would pass both comparisons and reach the conversion below.
    if (!std::isfinite(frequency) || frequency > d.IOCMaxFrequencyHz || d.IOCMinFrequencyHz > frequency)
      return RC_P1_INVALID;
    // Compared in double, so that a quotient beyond 64 bits (a frequency of 0 included) is the
    // longest period rather than an undefined conversion.
    const double period = std::ceil(kPsPerSecond / frequency);
    // A frequency inside its range can still give a period outside the period limits, so the
    // period is held to the nearer limit here instead of being refused.
    if (!(period <= static_cast<double>(d.IOCPeriodMax)))
      d.IOCPeriodRequested = d.IOCPeriodMax;
    else if (period < static_cast<double>(d.IOCMinPeriodPs))
      d.IOCPeriodRequested = d.IOCMinPeriodPs;
    else
      d.IOCPeriodRequested = static_cast<uint64_t>(period);
    return RC_SUCCESS;
  });
}

// Unlike SetIOCFrequency, this refuses a period outside the limits and does not adjust it; both
// limits themselves are accepted. CheckIOCTimings recomputes the lower one, so the accepted range
// can change between calls.
uint32_t SetIOCPeriod(const TSettingCamera &camera, uint64_t period) {
  return StoreSetting(camera, [&](TDDGSettings &d) -> uint32_t {
    if (period > d.IOCPeriodMax || period < d.IOCMinPeriodPs) return RC_P1_INVALID;
    d.IOCPeriodRequested = period;
    return RC_SUCCESS;
  });
}

uint32_t SetIOCTrigger(const TSettingCamera &camera, uint32_t trigger) {
  return StoreSetting(camera, [&](TDDGSettings &d) {
    d.IOCTrigger = trigger;
    return RC_SUCCESS;
  });
}

uint32_t GetIOC(const TSettingCamera &camera, int32_t &on) {
  on = ReadSetting(camera, [](const TDDGSettings &d) { return d.IOCEnabled != 0 ? 1 : 0; });
  return RC_SUCCESS;
}

uint32_t GetIOCNumberRequested(const TSettingCamera &camera, uint32_t &pulses) {
  if (camera.controller().HasDDGLite()) return DDGLitePulses(camera, pulses);
  pulses = ReadSetting(camera, [](const TDDGSettings &d) { return d.IOCRequestedPulses; });
  return RC_SUCCESS;
}

uint32_t GetIOCNumber(const TSettingCamera &camera, uint32_t &pulses) {
  if (camera.controller().HasDDGLite()) return DDGLitePulses(camera, pulses);
  pulses = ReadSetting(camera, [](const TDDGSettings &d) { return d.IOCPulses; });
  return RC_SUCCESS;
}

// The count comes from one of three sources: channel A's stored value on a DDG Lite,
// EstimateIOCPulses on ProductID 15, and otherwise the pulse rate multiplied by the exposure left
// after the read-out overhead.
uint32_t GetIOCPulses(const TSettingCamera &camera, int32_t &pulses) {
  Micro &controller = camera.controller();
  if (controller.HasDDGLite()) {
    uint32_t count = 0;
    const uint32_t code = DDGLitePulses(camera, count);
    if (code == RC_SUCCESS) pulses = static_cast<int32_t>(count);
    return code;
  }
  // The exposure and the gate settings are read as one under ApiLock, the settings' lock last.
  Lock api(ApiLock());
  const TCameraState &state = camera.state();
  if (controller.IsProductID15()) {
    double minimum = 0.0, maximum = 0.0;
    // The export runs its own checks on the current camera, so a refusal such as RC_ACQUIRING ends
    // the call here with pulses untouched. Only the maximum is used.
    if (const uint32_t code = kvsys_GetDDGIOCFrequencyRange(&minimum, &maximum); code != RC_SUCCESS) return code;
    // With IOC off the count stays at one.
    uint32_t count = 1;
    // Both values are taken under one lock, so the switch and the period belong to the same state
    // of the settings.
    const auto [enabled, requested] = ReadSetting(
        camera, [](const TDDGSettings &d) { return std::pair<bool, uint64_t>(d.IOCEnabled != 0, d.IOCPeriodRequested); });
    if (enabled) {
      const double frequency = requested > 0 ? kPsPerSecond / static_cast<double>(requested) : 0.0;
      count = EstimateIOCPulses(state, maximum, frequency);
    }
    // Limits the count before the cast: 3000000000 becomes 2147483647 and not a negative number.
    pulses = static_cast<int32_t>(std::min<uint32_t>(count, std::numeric_limits<int32_t>::max()));
    return RC_SUCCESS;
  }
  float exposure = 0.0f, accumulate = 0.0f, kinetic = 0.0f;
  ::GetAcquisitionTimings(&exposure, &accumulate, &kinetic);  // its code is not looked at
  // Read mode 0 loses the time to shift out every row, dummy rows included: 1024 rows at 16
  // microseconds take 0.016384 s. Other modes lose the shutter's closing time.
  const float overhead =
      state.ReadMode == 0 ? static_cast<float>(state.HeadDetectorSize[1] + state.DummyPixels[0] + state.DummyPixels[1]) *
                                kRowShiftSeconds
                          : state.ShutterClosingTime;
  const uint64_t period = ReadSetting(camera, [](const TDDGSettings &d) { return d.IOCPeriod; });
  const float rate = static_cast<float>(kPsPerSecond / static_cast<double>(period));
  // With a period of 20000000 ps the rate is 50000 Hz; an exposure of 0.1 s less 0.016384 s gives
  // 4180.8, reported as 4180. A period of 0 makes the rate infinite, which SaturatedCount turns
  // into a defined integer.
  pulses = SaturatedCount(rate * (exposure - overhead));
  return RC_SUCCESS;
}

// Uses the period in force, not the requested one, and answers 0 while IOC is off, whatever period
// is stored.
uint32_t GetIOCFrequency(const TSettingCamera &camera, double &frequency) {
  frequency = ReadSetting(camera, [](const TDDGSettings &d) {
    return d.IOCEnabled != 0 ? kPsPerSecond / static_cast<double>(d.IOCPeriod) : 0.0;
  });
  return RC_SUCCESS;
}

uint32_t GetIOCPeriod(const TSettingCamera &camera, uint64_t &period) {
  period = ReadSetting(camera, [](const TDDGSettings &d) { return d.IOCPeriod; });
  return RC_SUCCESS;
}

// Reads IOCMode, which is a different field from the IOCTrigger that SetIOCTrigger writes.
uint32_t GetIOCTrigger(const TSettingCamera &camera, uint32_t &trigger) {
  trigger = ReadSetting(camera, [](const TDDGSettings &d) { return d.IOCMode; });
  return RC_SUCCESS;
}

uint32_t SetStepMode(const TSettingCamera &camera, bool width, uint32_t mode) {
  return StoreSetting(camera, [&](TDDGSettings &) {
    StepOf(camera, width).Kind = mode;
    return RC_SUCCESS;
  });
}

// Each mode has its own pair of coefficients, so storing one pair leaves the others alone and does
// not select the mode; SetStepMode does that. The mode indexes the arrays directly and must be in
// range.
uint32_t SetStepCoefficients(const TSettingCamera &camera, bool width, uint32_t mode, double p1, double p2) {
  return StoreSetting(camera, [&](TDDGSettings &) {
    TDDGStepSequence &step = StepOf(camera, width);
    step.P1[mode] = p1;
    step.P2[mode] = p2;
    return RC_SUCCESS;
  });
}

uint32_t GetStepMode(const TSettingCamera &camera, bool width, uint32_t &mode) {
  mode = ReadSetting(camera, [&](const TDDGSettings &) { return StepOf(camera, width).Kind; });
  return RC_SUCCESS;
}

// Both coefficients are read under one lock, so the pair never mixes two different stores.
uint32_t GetStepCoefficients(const TSettingCamera &camera, bool width, uint32_t mode, double &p1, double &p2) {
  ReadSetting(camera, [&](const TDDGSettings &) {
    const TDDGStepSequence &step = StepOf(camera, width);
    p1 = step.P1[mode];
    p2 = step.P2[mode];
    return 0;
  });
  return RC_SUCCESS;
}

// Goes straight to the delay-generator interface, without the settings' lock or the change mark.
// The interface is looked up again here, so a missing one is refused even if Guard was not asked
// about it.
uint32_t SetExternalOutputStepEnabled(const TSettingCamera &camera, uint32_t index, uint32_t enable) {
  IDDGControlInterface *ddg = DDGInterfaceAt(camera.Index);
  if (!ddg) return RC_NOT_SUPPORTED;
  return ddg->SetExternalOutputStepEnabled(index, enable != 0 ? 1 : 0);
}

uint32_t GetExternalOutputStepEnabled(const TSettingCamera &camera, uint32_t index, uint32_t *enable) {
  IDDGControlInterface *ddg = DDGInterfaceAt(camera.Index);
  if (!ddg) return RC_NOT_SUPPORTED;
  uint8_t flag = 0;
  const uint32_t code = ddg->GetExternalOutputStepEnabled(index, &flag);
  if (code == RC_SUCCESS) *enable = flag != 0 ? 1 : 0;
  return code;
}

}  // namespace qpcam::intensifier
