/*
 * Stores exposure, acquisition mode, series counts and cycle times in the camera state and marks
 * the settings as changed, so that a later preparation brings the camera up to date.
 * SetFrameTransferMode runs the trigger and acquisition mode setters again, because the stored
 * mode codes depend on frame transfer. Modes 5, 7 and 9 override some counts and cycle times, so a
 * host sets the mode before the values that belong to it. GetAcquisitionTimings goes the other way
 * and works out the real times from the stored settings.
 */
#include "api/exposure_settings.h"

#include <algorithm>

#include "api/readout_regions.h"
#include "api/setting_seams.h"
#include "api/trigger_settings.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/guards.h"
#include "core/timing_query.h"
#include "patterns/acquisition_timings.h"
#include "patterns/pattern_set.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {

// A PCI head with an engine below this takes a recompiled timing program at once.
constexpr uint32_t kImmediateDownloadEngine = 100;

// The same kind of run without and with frame transfer: SetAcquisitionMode turns 5 into 7 when
// frame transfer is on, and SetFrameTransferMode turns 7 back into 5. In both, the series length
// is the controller's slotsPerRound and not the host's number.
bool RunTillAbort(uint32_t mode) { return mode == 5 || mode == 7; }

// Both copies of the accumulate and kinetic cycle times (the calculator's and the symbols').
void ClearCycleTimes(TCameraState &state) {
  // The cycle time setters compare a request with the first field of each pair only, so a copy
  // left behind here would survive a later request for 0.
  state.AccumulationCycleTime = state.AccumulationCycleTimeActual = 0.0f;
  state.KineticCycleTime = state.KineticCycleTimeComputed = 0.0f;
}

// Asked after SetAcquisitionMode has rewritten the code, so a host's 11 arrives here as 6.
bool ValidAcquisitionMode(const TSettingCamera &camera, int32_t mode) {
  if (mode < 0 || mode == 8 || mode >= 12) return false;
  return !(mode == 0 && camera.Tuma());
}

}  // namespace

// The array is made on the first call and never freed, so references stay valid up to process
// exit, and the empty parentheses start its entries at 0. An index outside the table shares entry
// 0 instead of reading past the end.
std::atomic<int32_t> &RequestedKinetics(uint32_t index) {
  static std::atomic<int32_t> *requested = new std::atomic<int32_t>[MaxCameras]();
  return requested[index < MaxCameras ? index : 0];
}

// Starts at 1. SetDataType writes this shared value as well as the camera's own DataType, so the
// last camera set decides it for the process.
std::atomic<uint32_t> &ProcessDataType() {
  static std::atomic<uint32_t> *type = new std::atomic<uint32_t>(1);
  return *type;
}

// An adjusted time of exactly 0 is the mark SetExposureTime leaves after a failed download. The
// count is capped at the array size, and an empty ring answers false.
bool RingNotApplied(const TCameraState &state) {
  const uint32_t count = std::min(state.NumberRingExposureTimes, kRingExposureSlots);
  for (uint32_t i = 0; i < count; ++i)
    if (state.RingExposureTimesAdjusted[i] == 0.0f) return true;
  return false;
}

// The exposure is stored as a ring of one entry. A live sequence then sends it to the head and
// returns that result, a Tuma head with no other change pending recompiles its timing program, and
// the remaining cases wait for the next preparation.
uint32_t SetExposureTime(const TSettingCamera &camera, float time, bool live) {
  TCameraState &state = camera.state();
  // Too long an exposure is shortened, not refused: 40000 s is stored as 32768 s. This comes
  // before the comparison, so asking for 40000 s again is recognised as no change.
  if (time > kMaximumExposure) time = kMaximumExposure;
  // A download that did not reach the head is sent again by the same call.
  if (time == state.ExposureTime && !(live && RingNotApplied(state))) return RC_SUCCESS;
  state.ExposureTime = state.ExposureTimeActual = time;
  state.RingExposureTimes[0] = time;
  state.NumberRingExposureTimes = 1;
  state.RingExposureTimesAdjusted[0] = time;
  state.RingExposureRange[0] = state.RingExposureRange[1] = 0.0f;

  Micro &controller = camera.controller();
  if (live) {
    const uint32_t trigger = state.TriggerMode, acquisition = state.AcquisitionMode;
    // Trigger modes 1 and 10 select write mode 1, 7 and 11 select 2, and the others 0. With
    // acquisition mode 4, triggers 7 and 11 both give 2, but only 11 also sets delayFollows.
    const uint32_t mode = (trigger == 1 || trigger == 10) ? 1 : (trigger == 7 || trigger == 11) ? 2 : 0;
    const uint8_t delayFollows = (trigger == 11 || acquisition == 6 || acquisition == 7) ? 1 : 0;
    float adjusted = 0.0f, minimum = 0.0f, maximum = 0.0f;
    ExposureTableOutcome outcome = ExposureTableOutcome::kNotSent;
    // The adjusted time and its range are copied to the state only on success, so a failed write
    // cannot leave half an answer there.
    const uint32_t result = controller.WriteExposureTimes(mode, 1, &time, &adjusted, &minimum, &maximum,
                                                          state.CrystalSpeed, 0, delayFollows,
                                                          state.MaxRingExposureTimes != 0 ? 1 : 0,
                                                          state.RingExposureFlag2, outcome);
    if (result == RC_SUCCESS) {
      state.RingExposureTimesAdjusted[0] = adjusted;
      state.RingExposureRange[0] = minimum;
      state.RingExposureRange[1] = maximum;
      // The head already runs the new exposure; only these heads need their set-up repeated.
      if (controller.IsProductID17or18()) camera.SetSettingsChanged(1);
    } else {
      // Not applied: the next preparation, or the same call again, sends it.
      state.RingExposureTimesAdjusted[0] = 0.0f;
      camera.SetSettingsChanged(1);
    }
    // On a failure ExposureTime already holds the new value. The zero in the adjusted time is what
    // lets a repeat of the same call through the early return.
    return result;
  }

  // With no change pending, only the exposure blocks need rebuilding. Otherwise a preparation is
  // due anyway and compiling here would be wasted.
  if (camera.Tuma() && camera.SettingsChanged() == 0) {
    if (TPatternSet *set = PatternSets(camera.Index)) {
      // The mode goes in before the blocks are built, and Compile runs last so that it takes in
      // the new blocks.
      set->settings.AcquisitionMode = state.AcquisitionMode;
      set->BuildExposureBlocks(time);
      set->Compile();
    }
    // An engine version of 99 on a PCI head is downloaded at once, while 100 waits. The changed
    // flag is cleared only when the download succeeds, so a failed one is left to the next
    // preparation.
    const bool immediate = state.HeadEngineVersion[0] < kImmediateDownloadEngine && controller.isUSB == 0;
    const bool downloaded = immediate && DownloadTimingProgram(controller, 0) == RC_SUCCESS;
    camera.SetSettingsChanged(downloaded ? 0 : 1);
  } else {
    camera.SetSettingsChanged(1);
  }
  return RC_SUCCESS;
}

namespace {
// The host's own acquisition mode or count ends a conversion of an accumulation into a series that
// an acquisition preparation made for the multi-frame filter.
void EndFilterConversion(const TSettingCamera &camera) {
  if (camera.Index < MaxCameras) CameraTable().FilterConvertedAccumulation[camera.Index] = 0;
}
}  // namespace

uint32_t SetAcquisitionMode(const TSettingCamera &camera, int32_t mode) {
  EndFilterConversion(camera);
  TCameraState &state = camera.state();
  // Puts the host's series length back before the new mode is looked at. With 20 images set, mode
  // 5 saves 20 and mode 3 restores it; without this line, a second request for 5 would save
  // slotsPerRound over the 20.
  if (RunTillAbort(state.AcquisitionMode)) state.NumberKinetics = state.SavedNumberKinetics;
  if (mode == 11) mode = 6;
  if (state.FrameTransferMode == 1) {
    // Under frame transfer, modes 2 and 3 share code 6 and AcquisitionModeKind tells them apart.
    // SetFrameTransferMode needs that field to find the way back.
    switch (mode) {
      case 1: state.CropModeActive = 0; break;
      case 2: mode = 6; state.AcquisitionModeKind = 0; break;
      case 3: mode = 6; state.AcquisitionModeKind = 1; break;
      case 5: mode = 7; break;
      default: break;
    }
  }
  uint32_t result = RC_SUCCESS;
  if (mode != state.AcquisitionMode) {
    if (ValidAcquisitionMode(camera, mode)) {
      state.AcquisitionMode = static_cast<uint8_t>(mode);
      state.ReadoutRegions.reset();
    } else {
      result = RC_P1_INVALID;
    }
    camera.Changed(true);
  }
  // Tests the stored mode, not the requested one. After a refused request in mode 5 or 7, this
  // forces the counts again that the restore above had undone.
  if (RunTillAbort(state.AcquisitionMode)) {
    state.SavedNumberKinetics = state.NumberKinetics;
    state.NumberKinetics = camera.controller().slotsPerRound;
    state.NumberAccumulations = 1;
    ClearCycleTimes(state);
  } else if (state.AcquisitionMode == 9) {
    state.NumberAccumulations = 1;
    ClearCycleTimes(state);
  }
  return result;
}

uint32_t SetFrameTransferMode(const TSettingCamera &camera, int32_t mode) {
  TCameraState &state = camera.state();
  if (mode != 0 && mode != 1) return RC_P1_INVALID;
  // Read modes 1 and 2 limit switching on, not switching off. They need a type record with
  // FrameTransfer, plus either the record's flag for that read mode or type code 4, 6 or 19.
  if (mode == 1 && (state.ReadMode == 1 || state.ReadMode == 2)) {
    const TCameraTypeRecord *r = camera.Type;
    const uint32_t type = camera.TypeCode();
    const bool label = r && (state.ReadMode == 1 ? r->MasterFIHMIN : r->MasterFIHCIN);
    if (!(r && r->FrameTransfer && (label || type == 4 || type == 6 || type == 19))) return RC_P1_INVALID;
  }
  // SetAcquisitionMode translates only towards frame transfer, so the way back is done here: 6
  // becomes 3 or 2 by its kind, and 7 becomes 5.
  int32_t reapplied = state.AcquisitionMode;
  if (mode == 0 && reapplied == 6) reapplied = state.AcquisitionModeKind == 1 ? 3 : 2;
  if (mode == 0 && reapplied == 7) reapplied = 5;
  const uint32_t old = state.FrameTransferMode;
  state.FrameTransferMode = static_cast<uint32_t>(mode);
  // The trigger mode follows the frame-transfer mode (7 and 11), and the shutter with it.
  uint32_t result = SetTriggerMode(camera, state.TriggerMode);
  // The acquisition mode has not been touched yet, so putting this field back is enough here.
  if (result != RC_SUCCESS) {
    state.FrameTransferMode = old;
    return result;
  }
  return SetAcquisitionMode(camera, reapplied);
}

uint32_t SetNumberAccumulations(const TSettingCamera &camera, int32_t number) {
  EndFilterConversion(camera);
  TCameraState &state = camera.state();
  if (number < 1) return RC_P1_INVALID;
  const uint32_t mode = state.AcquisitionMode;
  // These modes run with one accumulation: a request for 1 succeeds, and a larger one is refused
  // after the count is set to 1.
  if (RunTillAbort(mode) || mode == 9) {
    state.NumberAccumulations = 1;
    if (number > 1) return RC_P1_INVALID;
  }
  if (state.NumberAccumulations != static_cast<uint32_t>(number)) {
    state.NumberAccumulations = static_cast<uint32_t>(number);
    camera.Changed(true);
  }
  return RC_SUCCESS;
}

uint32_t SetAccumulationCycleTime(const TSettingCamera &camera, float time) {
  TCameraState &state = camera.state();
  const uint32_t mode = state.AcquisitionMode;
  // Refused here whatever the value, even 0, and the stored times are cleared as well.
  if (RunTillAbort(mode) || mode == 9) {
    state.AccumulationCycleTime = state.AccumulationCycleTimeActual = 0.0f;
    return RC_P1_INVALID;
  }
  if (time != state.AccumulationCycleTime) {
    state.AccumulationCycleTime = state.AccumulationCycleTimeActual = time;
    camera.Changed(false);
  }
  return RC_SUCCESS;
}

uint32_t SetNumberPrescans(const TSettingCamera &camera, int32_t number) {
  TCameraState &state = camera.state();
  if (number < 0) return RC_P1_INVALID;
  if (state.NumberPrescans != number) {
    state.NumberPrescans = number;
    camera.Changed(true);
  }
  return RC_SUCCESS;
}

uint32_t SetNumberKinetics(const TSettingCamera &camera, int32_t number) {
  EndFilterConversion(camera);
  TCameraState &state = camera.state();
  if (number < 1) return RC_P1_INVALID;
  if (RunTillAbort(state.AcquisitionMode)) {
    state.NumberKinetics = camera.controller().slotsPerRound;
    return RC_P1_INVALID;
  }
  // The host's own number is kept without the extra image, so the comparison below is like with
  // like. Asking for 10 in mode 9 on a head other than Tuma keeps 10 here and 11 in
  // NumberKinetics.
  const int32_t old = RequestedKinetics(camera.Index).exchange(number);
  // Mode 9 takes one image more than asked, except on a Tuma head.
  const bool extra = state.AcquisitionMode == 9 && !camera.Tuma();
  state.NumberKinetics = static_cast<uint32_t>(number) + (extra ? 1u : 0u);
  if (number != old) camera.Changed(true);
  return RC_SUCCESS;
}

void SetKineticCycleTime(const TSettingCamera &camera, float time) {
  TCameraState &state = camera.state();
  if (time == state.KineticCycleTime) return;
  state.KineticCycleTime = state.KineticCycleTimeComputed = time;
  state.KineticCycleTimeRequested = state.KineticCycleTimeActual = time;
  camera.Changed(false);
}

uint32_t GetAcquisitionTimings(const TSettingCamera &camera, float &exposure, float &accumulate, float &kinetic) {
  TCameraState &state = camera.state();
  BuildReadoutRegions(state);
  TAcquisitionTimings timings;
  uint32_t result = RC_SUCCESS;
  // Stale means a setting changed since the last preparation, or none has been made.
  const bool stale = camera.SettingsChanged() != 0 || !camera.controller().acquisitionPrepared;
  if (stale && !camera.Tuma() && IsAcquiring()) {
    // The program cannot be brought up to date during an acquisition: the times the camera has.
    TTimingContext context;
    InitialiseTimingContext(context, state, camera.Index);
    if (RunTillAbort(state.AcquisitionMode)) context.Accumulations = 1;
    CalculateAcquisitionTimings(context, timings);
    // Not an early return: the caller gets the calculated times together with this status. A
    // failed query below leaves the caller's values as they were.
    result = RC_ACQUIRING;
  } else if (const uint32_t status = QueryAcquisitionTimings(camera.Index, timings); status != RC_SUCCESS) {
    return status;
  }
  exposure = timings.Exposure;
  accumulate = timings.AccumulateCycle;
  kinetic = timings.KineticCycle;
  return result;
}

void SetAcquisitionType(const TSettingCamera &camera, uint16_t type) {
  camera.state().AcquisitionType = type;
  camera.Changed(false);
}

void SetDataType(const TSettingCamera &camera, uint32_t type) {
  ProcessDataType() = type;
  camera.state().DataType = type;
  camera.Changed(false);
}

}  // namespace qpcam::settings
