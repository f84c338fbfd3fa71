/*
 * Finds how fast an intensifier may pulse on chip, fits the pulse timing to the exposure and
 * programs the gate before an acquisition. PrepareDravo is the main path: it puts the controller
 * in gate mode 5, then either writes gate registers for a Dravo head or, on ProductID 15, checks
 * the stepped series and uploads commands. Both branches run kvsys_CheckIOCTimings before their
 * last hardware step. That check gets its maximum through the exported range call, which asks
 * MaximumIOCFrequency. Apart from ValidateNumberKinetics, the functions use the camera index
 * unchecked, so callers must pass a valid one.
 */
#include "api/intensifier_preparation_work.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "api/readout_regions.h"
#include "controller/micro.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/guards.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "head/ee_tuma_data.h"
#include "head/eeprom_parameter_map.h"
#include "intensifier/ddg_transfer.h"
#include "patterns/acquisition_timings.h"
#include "patterns/gate_timing.h"
#include "patterns/pattern_set.h"
#include "qpcam/qpcam.h"

namespace qpcam::intensifier {

namespace {

constexpr uint32_t kGateModeDelayGenerator = 5;
constexpr uint32_t kCommandTextParameter = 590;
constexpr uint32_t kStepLimitInternal = 8192;
constexpr int64_t kLongestDelayPs = 10'000'000'000'000;  // 10 s

// Head parameter 590 is 1: the head's delay generator is driven by command text. A camera without
// a head record takes none.
bool TakesCommandText(uint32_t index) {
  TCameraTable &t = CameraTable();
  THeadRecordPair *pair = t.HeadRecords[index];
  TCameraState *state = t.CameraStates[index];
  if (t.CameraStatus[index].load() == kCameraNotInitialized || !pair || !pair->Record || !state) return false;
  uint8_t buffer[16] = {};
  // The size is compared with the buffer before the read, so a larger parameter cannot overrun it;
  // such a head counts as taking no command text.
  if (EepromParameterSize(*pair->Record, kCommandTextParameter) > sizeof buffer) return false;
  if (ReadEepromParameter(*pair->Record, *state, kCommandTextParameter, buffer) != 0) return false;
  return buffer[0] == 1;
}

uint32_t UploadDravoDDGCommands(uint32_t index, void *progress, void *context, uint32_t mode) {
  TCameraTable &t = CameraTable();
  Micro &controller = *t.Controllers[index];
  TCameraState &state = *t.CameraStates[index];
  uint32_t result = RC_SUCCESS;
  // The upload's code is kept across the fan call, so a failed upload still gets the fan mode
  // applied and is still reported.
  if (TakesCommandText(index)) result = UploadDDGCommands(index, controller, progress, context, mode);
  ::SetFanMode(static_cast<int32_t>(state.FanMode));
  return result;
}

void ApplyIntensifierGateSettings(Micro &controller, TCameraState &state) {
  // Without USB the gain goes out as a single I2C byte, so only its low eight bits are sent. A USB
  // controller without the MCP converter gets no gain write.
  if (!controller.isUSB) {
    controller.I2CWrite(controller.mcpGainDacAddress, 0, static_cast<uint8_t>(state.EMCCDGain & 255));
  } else if (controller.mcpDacPresent) {
    controller.SetMCPGain(state.EMCCDGain);
  }
  controller.SetFPGAControlMode(state);
  if (state.DDGSettings.GateMode == kGateModeDelayGenerator)
    controller.SetFPGAGateTimes(state.DDGTimes[0], state.DDGTimes[1], state.DDGTimes[2],
                                state.DDGSettings.OpticalWidthEnabled != 0 ? 1 : 0);
}

}  // namespace

bool IsIntensified(const TCameraTypeRecord &r) {
  return r.DravoHead || r.Product9 || r.Product15 || r.CameraTypeCode == 11;
}

bool MaximumIOCFrequency(uint32_t index, double &maximum) {
  TCameraTable &t = CameraTable();
  const TCameraTypeRecord *type = t.CameraTypeRecords[index];
  const Micro *controller = t.Controllers[index];
  const TCameraState *state = t.CameraStates[index];
  if (!type || !controller || !state) return false;
  switch (type->CameraTypeCode) {
    // Only the low byte of the version counts: 0x0164 ends in 100 and allows 500000 Hz, 0x0163
    // ends in 99 and allows 50000 Hz.
    case 11: maximum = (controller->fpgaModeVersion & 0xFF) >= 100 ? 500000.0 : 50000.0; break;
    case 15: maximum = static_cast<double>(state->DDGIOCFrequencyMaximum); break;
    default: return false;  // no gater of another type is known to pulse on chip
  }
  // The head's own facts (its Morvalucent support and the two limits of its record) narrow it.
  const bool optionsOff = state->IOCFrequencyLimits[0] == 0 && state->IOCFrequencyLimits[1] == 0;
  // The 5000 Hz figure replaces the one chosen by type when the option is on, or when both limits
  // are 0. With a non-zero limit and the option off, the value by type stands.
  if (state->MorvalucentSupported == 1 && (state->DDGSettings.MorvalucentEnabled || optionsOff)) maximum = 5000.0;
  return true;
}

uint32_t CheckIOCTimings(uint32_t index) {
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  TCameraTable &t = CameraTable();
  TCameraState *statePointer = t.CameraStates[index];
  Micro *controllerPointer = t.Controllers[index];
  TPatternSet *set = PatternSets(index);
  if (!statePointer || !controllerPointer || !set) return RC_NOT_INITIALIZED;
  TCameraState &state = *statePointer;
  Micro &controller = *controllerPointer;
  // In any other gate mode there is no IOC timing to fit, so the call succeeds without changing
  // anything.
  if (state.DDGSettings.GateMode != kGateModeDelayGenerator) return RC_SUCCESS;
  BuildReadoutRegions(state);
  TTimingContext context;
  InitialiseTimingContext(context, state, index, set);
  // These two modes are timed as a single accumulation, and the cache is marked invalid so that
  // timings held for another count are not reused.
  if (state.AcquisitionMode == 5 || state.AcquisitionMode == 7) {
    context.Accumulations = 1;
    context.CacheInvalid = true;
  }
  uint32_t result = RC_SUCCESS;
  // The refusal is only remembered: the timings below are still calculated and the code is
  // returned at the end.
  if (t.SettingsChanged[index].load() != 0 || !controller.acquisitionPrepared) {
    if (state.TumaHead)
      PrepareTimingPattern(index);
    else if (IsAcquiring())
      result = RC_ACQUIRING;
  }
  TAcquisitionTimings timings;
  CalculateAcquisitionTimings(context, timings);
  state.ComputedExposureTime = timings.Exposure;
  double minimum = 0.0, maximum = 0.0;
  // If the range is refused, the IOC limits stay as they were and the refusal does not alter the
  // result.
  if (kvsys_GetDDGIOCFrequencyRange(&minimum, &maximum) == RC_SUCCESS && maximum > 0.0) {
    TDDGSettings &d = state.DDGSettings;
    const double period = 1e12 / maximum;
    {
      NivraUtility::TAutoNivraCriticalSection settingsLock(d.Lock.Section);
      // A maximum of 50000 Hz gives 20000000 ps. The bound is tested in double because converting
      // a value of 2^64 or more to 64 bits is undefined.
      d.IOCMinPeriodPs = period >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max()
                                                          : static_cast<uint64_t>(period);
      // Derived again from the truncated period so that the two limits agree; SetIOCPeriod and
      // SetIOCFrequency test against them. A period truncated to 0 is skipped to avoid dividing by
      // it.
      if (d.IOCMinPeriodPs > 0) d.IOCMaxFrequencyHz = 1e12 / static_cast<double>(d.IOCMinPeriodPs);
    }
    if (controller.IsProductID15())
      CheckIOCTimingsImpl(state, maximum);
    else if (state.DravoHead)
      controller.WriteIOCTimings(maximum, state);
  }
  return result;
}

uint32_t PrepareDravo(uint32_t index, void *progress, void *context, uint32_t mode) {
  TCameraTable &t = CameraTable();
  Micro &controller = *t.Controllers[index];
  TCameraState &state = *t.CameraStates[index];
  uint32_t result = RC_SUCCESS;
  // Sends the mode to the controller without storing it in the settings here, so the later steps
  // still go by the stored GateMode. A failure ends the preparation before anything else is
  // written.
  if (!controller.isUSB)
    result = controller.SetGateMode(kGateModeDelayGenerator);
  else if (controller.mcpDacPresent)
    result = controller.SetUSBGateMode(kGateModeDelayGenerator);
  else
    result = RC_NOT_USB_INTENSIFIED;
  if (result != RC_SUCCESS) return result;

  if (!controller.IsProductID15()) {
    if (state.DravoHead) {
      ApplyIntensifierGateSettings(controller, state);
      kvsys_CheckIOCTimings();
      controller.StrobeFPGAGateRegister(state.DDGSettings.IOCEnabled, state.TriggerMode);
    }
    return RC_SUCCESS;
  }
  const TDDGSettings &d = state.DDGSettings;
  if (state.AcquisitionMode == 3 && (d.GateDelayStep.IsActive() || d.GateWidthStep.IsActive())) {
    uint32_t allowed = 0;
    // The export takes a signed count, so a larger one is cut to INT32_MAX and then fails the
    // comparison below. Starting allowed at 0 means an answer that never arrives also refuses the
    // series.
    kvsys_ValidateNumberKinetics(static_cast<int32_t>(std::min<uint32_t>(state.NumberKinetics, INT32_MAX)), &allowed);
    if (allowed < state.NumberKinetics) return RC_DRIVER_IO_ERROR;
    const uint64_t limit = state.TriggerMode == 1 && d.IOCEnabled ? uint64_t(INT32_MAX) : kStepLimitInternal;
    // Every accumulation uses up a step: 10 accumulations of 900 images need 9000, above the 8192
    // allowed without external IOC triggering. The product is formed in 64 bits so that it cannot
    // wrap.
    if (uint64_t(state.NumberAccumulations) * state.NumberKinetics > limit) return RC_DRIVER_IO_ERROR;
  }
  kvsys_CheckIOCTimings();
  return UploadDravoDDGCommands(index, progress, context, mode);
}

void ValidateNumberKinetics(uint32_t index, int32_t requested, uint32_t &allowed) {
  // Set first, so that each early return below leaves the request unrestricted.
  allowed = static_cast<uint32_t>(requested);
  TCameraTable &t = CameraTable();
  const TCameraState *state = index < MaxCameras ? t.CameraStates[index] : nullptr;
  const TCameraTypeRecord *type = index < MaxCameras ? t.CameraTypeRecords[index] : nullptr;
  if (!state || !type) return;
  const TDDGSettings &d = state->DDGSettings;
  if (state->AcquisitionMode != 3 || type->CameraTypeCode != 15 || d.GateMode != kGateModeDelayGenerator ||
      !(d.GateDelayStep.IsActive() || d.GateWidthStep.IsActive()))
    return;
  // Finds the longest starting delay among the gate and the outputs that are both enabled and
  // stepped, since that one reaches the 10 s ceiling first.
  int64_t longest = static_cast<int64_t>(std::min<uint64_t>(d.GateDelay, INT64_MAX));
  const uint32_t outputs = std::min(d.ExternalOutputs.Count, TDDGExternalOutputs::kCount);
  for (uint32_t o = 0; o < outputs; ++o)
    if (d.ExternalOutputs.Enabled[o] && d.OutputStepEnabled[o]) longest = std::max(longest, d.ExternalOutputs.Times[o].Delay);
  const int64_t limit = state->TriggerMode == 1 && d.IOCEnabled ? INT32_MAX : kStepLimitInternal;
  // TotalIncrement(n) as n grows, one increment per step (one pass, not one sum per image).
  TDDGStepCursor cursor(d.GateDelayStep);
  // What the steps may still add: a starting delay of 4 s leaves 6 s, and one of 10 s or more
  // leaves 0, never a negative budget.
  const int64_t budget = kLongestDelayPs - std::min(longest, kLongestDelayPs);
  int64_t n = 1;
  while (n <= limit && n <= requested) {
    if (cursor.TotalAt(n) > budget) break;
    ++n;
  }
  // The loop ends on the first image that does not fit, so the count is one less: stopping at 601
  // allows 600. A request of 0 never enters the loop and gives 0.
  allowed = static_cast<uint32_t>(n - 1);
}

}  // namespace qpcam::intensifier
