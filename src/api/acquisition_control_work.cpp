/*
 * Takes a camera from its stored settings to a running acquisition and back to idle. Start runs
 * the guard and Prepare and then tells the controller to begin; Prepare checks that the settings
 * fit together, rebuilds the readout regions and image sizes and sets up the controller.
 * GetStatusOf asks the device and puts the camera back to idle when the run has ended or failed,
 * and IsAcquiringOf relies on that, so a finished run does not block the next preparation. They
 * share the camera table, indexed by camera, and Prepare and Abort hold ApiLock() while they work
 * on the controller.
 */
#include "api/acquisition_control_work.h"

#include <atomic>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "datapath/reference_images.h"
#include "api/amplifier_settings.h"
#include "api/count_convert_settings.h"
#include "api/exposure_settings.h"
#include "api/readout_regions.h"
#include "api/setting_camera.h"
#include "api/timing_query_work.h"
#include "controller/micro.h"
#include "core/attach.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/log.h"
#include "datapath/acquired_data_filter.h"
#include "datapath/camera_data_stores.h"
#include "head/head_capabilities.h"
#include "head/head_object_hooks.h"
#include "head/hs_speed_tables.h"
#include "imagefiles/format_save.h"
#include "patterns/acquisition_parameter_set.h"
#include "patterns/gate_timing.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "qpcam/qpcam.h"
#include "transport/device.h"

namespace qpcam::acquisition {

namespace {

constexpr uint32_t kSignalAcquisition = 0;
constexpr uint32_t kBackgroundAcquisition = 1;
constexpr uint32_t kReferenceAcquisition = 2;
constexpr uint32_t kIntensifierModeFromStart = 4;
// Negative, so that a device call that writes nothing can be told from a real state of 0.
constexpr int32_t kDeviceStateUnwritten = -1;
// GetStatusOf compares by order: below 3 the device has stopped, 3 is running, and 4 or more
// counts as aborted.
constexpr int32_t kDeviceAcquiring = 3;
constexpr int32_t kDeviceAborted = 4;
constexpr uint32_t kSoftwareTrigger = 10;
// Also the wait when the start-up time is not known.
constexpr uint32_t kMinimumStartUpWaitMs = 100;

// Whether the missing device state of the current acquisition was logged (once per start).
std::atomic<bool> g_stateUnknownLogged[MaxCameras];

// Plain pointers copied from the camera table for one call, not owned. Controller and state are
// checked before use; type may stay null, and such a camera counts as one without the optional
// features.
struct TCamera {
  uint32_t index;
  Micro *controller;
  TCameraState *state;
  TCameraTypeRecord *type;
};

TCamera CameraAt(uint32_t index) {
  TCameraTable &t = CameraTable();
  // An index out of range gives null pointers, which the callers report as RC_NOT_INITIALIZED.
  if (index >= MaxCameras) return {index, nullptr, nullptr, nullptr};
  return {index, t.Controllers[index], t.CameraStates[index], t.CameraTypeRecords[index]};
}

// The acquisition modes of a filter-mode conflict (the filter is switched off first).
uint32_t FilterConflict() {
  // The filter mode is shared by the cameras, so this switches it off for the others too. The host
  // sees the conflict once; the same preparation tried again passes the filter checks.
  FilterMode() = 0;
  return RC_FILTER_MODE_CONFLICT;
}

// The errors that end a run. Another recorded error is passed to the host while the device keeps
// acquiring, and is not reported once the device has stopped.
bool RecordedErrorAborts(uint16_t error) {
  return error == RC_DRIVER_IO_ERROR || error == RC_DRIVER_MAP_ERROR || error == RC_ACQUISITION_EVENT_ERROR ||
         error == RC_ACQUISITION_ERROR_22 || error == RC_ACQUISITION_ERROR_25;
}

// The binned columns must divide evenly. A bin of 0 is tested first in each case, since the
// remainder by 0 is undefined.
uint32_t CheckTumaBinning(Micro &controller, const TCameraState &s) {
  switch (s.ReadMode) {
    case 1: {
      // Both end columns count: 1 to 1024 is 1024 wide, so a bin of 4 fits and a bin of 3 leaves
      // one column over and is refused. The 64-bit sum keeps the + 1 from overflowing.
      const int64_t width = int64_t(s.MultiTrackHRangeEnd) - s.MultiTrackHRangeStart + 1;
      return s.MultiTrackHBin == 0 || width % s.MultiTrackHBin != 0 ? RC_BINNING_ERROR : RC_SUCCESS;
    }
    case 6: {
      // Tracks, track height, vertical binning, gap, offset, skip, first and last column,
      // horizontal binning, sub-frames.
      const uint32_t *m = s.MultiTrackScan;
      auto i = [](uint32_t v) { return static_cast<int32_t>(v); };
      // The arguments are not in the array's order: the height m[1] goes before the track count
      // m[0], and the columns before the vertical binning. All are plain integers, so a swapped
      // pair would still compile.
      return controller.ValidateMultiTrackScan(s, i(m[1]), i(m[0]), i(m[6]), i(m[7]), i(m[8]), i(m[2]), i(m[3]),
                                               i(m[4]), i(m[5]), i(m[9]));
    }
    case 0: {
      if (s.CropModeActive && s.HeadType == 1) {
        const int64_t width = int64_t(s.CropWidth) - s.CropLeft + 1;
        return s.CropHBin == 0 || width % s.CropHBin != 0 ? RC_BINNING_ERROR : RC_SUCCESS;
      }
      return s.FVBHBin == 0 || s.DetectorWidth % s.FVBHBin != 0 ? RC_BINNING_ERROR : RC_SUCCESS;
    }
    case 3: return s.SingleTrackHBin == 0 || s.DetectorWidth % s.SingleTrackHBin != 0 ? RC_BINNING_ERROR : RC_SUCCESS;
    // Read mode 2 is checked by ValidateRandomTracks in Prepare instead.
    default: return RC_SUCCESS;
  }
}

// Steps 15 to 24: rebuild the set-up from the settings. 20002, or the failure that ends the rebuild
// (20079 returns at once; 20064 still leads to the controller steps' skip and the event reset).
uint32_t Rebuild(const TCamera &c, bool &returnNow) {
  TCameraState &s = *c.state;
  TCameraTable &t = CameraTable();
  returnNow = false;
  if (s.AcquisitionType == kBackgroundAcquisition || s.AcquisitionType == kReferenceAcquisition) s.NumberKinetics = 1;
  BuildReadoutRegions(s);

  const uint32_t filter = FilterMode().load();
  // The comma sets returnNow before the return, so Prepare leaves at once without resetting the
  // event or touching the controller.
  if (filter == 1 && s.AcquisitionMode == 4) return returnNow = true, FilterConflict();
  if (filter == 2) {
    const uint8_t mode = s.AcquisitionMode;
    // This filter mode compares several frames of one accumulation each: mode 2 with 5
    // accumulations passes, while mode 3 with 5 accumulations per frame is refused.
    if (mode == 1 || mode == 4 || (mode == 2 && s.NumberAccumulations < 2) || (mode == 3 && s.NumberAccumulations > 1))
      return returnNow = true, FilterConflict();
  }
  // The mark of a converted accumulation survives a repeated preparation (a PrepareAcquisition and
  // the StartAcquisition after it): the settings it converted read as a series of single frames,
  // which the retrieval turns back into the accumulation. The host's own mode and count setters
  // end it.
  if (filter == 2 && s.AcquisitionMode == 2) {
    // An accumulation of 10 at a cycle of 0.5 becomes a series of 10 frames with 1 accumulation
    // each at 0.5. A second preparation then finds mode 3, a count of 1 and the mark 2, and the
    // condition below keeps the mark.
    t.FilterConvertedAccumulation[c.index] = 2;
    s.AcquisitionMode = 3;
    s.KineticCycleTime = s.AccumulationCycleTime;
    s.KineticCycleTimeComputed = s.AccumulationCycleTime;
    s.NumberKinetics = s.NumberAccumulations;
    s.NumberAccumulations = 1;
    // The regions were built above from the settings before the conversion, so the list is dropped
    // and built again.
    s.ReadoutRegions.reset();
    BuildReadoutRegions(s);
  } else if (!(filter == 2 && t.FilterConvertedAccumulation[c.index] == 2 && s.AcquisitionMode == 3 &&
               s.NumberAccumulations == 1)) {
    // Reached when the settings no longer read as a conversion; a mark left here would make the
    // retrieval treat a plain series as an accumulation.
    t.FilterConvertedAccumulation[c.index] = 0;
  }

  if (s.AcquisitionMode == 9) {
    // Computed from the requested count and not from NumberKinetics, so repeated preparations do
    // not add up: a request of 10 gives 11 each time without a TumaHead, and 10 with one.
    const int32_t requested = settings::RequestedKinetics(c.index).load();
    s.NumberKinetics = static_cast<uint32_t>(s.TumaHead ? requested : requested + 1);
    SetTriggerMode(s.TumaHead ? 0 : 1);
  }

  const int64_t pixels = RegionPixels(s.ReadoutRegions);
  // A count too large for 32 bits is held at the maximum instead of wrapping to a small number.
  t.PixelsPerImage[c.index] = static_cast<uint32_t>(std::min<int64_t>(pixels, UINT32_MAX));
  int64_t count = pixels;
  // The table keeps the size of one image while the controller gets the whole series in these
  // cases: 1000 pixels with a series length of 20 give 1000 in the table and 20000 in the
  // controller.
  if (s.AcquisitionMode == 4 && (s.FKStorageMode == 1 || s.FKTimeScanMode == -1)) count *= s.FKSeriesLength;
  c.controller->pixelsPerImage = static_cast<uint32_t>(std::min<int64_t>(count, UINT32_MAX));

  uint32_t result = RC_SUCCESS;
  const uint32_t dataType = settings::ProcessDataType().load();
  const uint64_t background = reference_images::BackgroundSize(),
                 reference = reference_images::ReferenceSize();
  // A negative count becomes 0 here, since the cast alone would turn it into a huge size.
  const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(count, 0));
  if (s.AcquisitionType == kSignalAcquisition) {
    // Data types above 2 need a background and a reference of this size, type 2 needs the
    // background only, and 0 and 1 need neither. A reference acquisition itself needs a matching
    // background taken before it.
    if (dataType > 2 && (size != background || size != reference)) result = RC_BACKGROUND_SIZE_MISMATCH;
    if (dataType == 2 && size != background) result = RC_BACKGROUND_SIZE_MISMATCH;
  } else if (s.AcquisitionType == kReferenceAcquisition && size != background) {
    result = RC_BACKGROUND_SIZE_MISMATCH;
  }
  // Leaving here keeps SettingsChanged as it was, so changes not yet configured are still pending
  // for the next preparation.
  if (result != RC_SUCCESS) return result;

  // The configuration's own result does not decide the preparation; the set-up after it reports.
  if (t.SettingsChanged[c.index].load() != 0) c.controller->ConfigureCamera(s);
  t.SettingsChanged[c.index] = 0;
  return RC_SUCCESS;
}

uint32_t ControllerSteps(const TCamera &c, uint8_t changedOnEntry, uint32_t intensifierMode) {
  Micro &m = *c.controller;
  // Prepare has made this call once already and let RC_NOT_SUPPORTED pass; for this product any
  // result but success ends the preparation.
  if (m.IsProductID15()) {
    const uint32_t status = kvsys_PrepareDravo(nullptr, nullptr, intensifierMode);
    if (status != RC_SUCCESS) return status;
  }
  // With fpgaHead nonzero and the acquisition already prepared, this step and the next are both
  // skipped. With fpgaHead 0 the set-up runs again on each pass.
  if (m.fpgaHead == 0 || m.acquisitionPrepared == 0) {
    const uint32_t status = m.SetupAcquisition(*c.state, changedOnEntry);
    if (status != RC_SUCCESS) return status;
  }
  if (m.acquisitionPrepared == 0) return m.PrepareAcquisition();
  return RC_SUCCESS;
}

// Steps 12 and 13: the delay generator's gate sequence and IOC frequency of gate mode 5.
uint32_t CheckGateSequence(const TCamera &c) {
  TCameraState &s = *c.state;
  const TDDGSettings &d = s.DDGSettings;
  if (d.GateMode != 5) return RC_SUCCESS;
  const bool ioc = c.type && IsDDGIOCSupported(*c.type) && d.IOCEnabled;
  if (c.type && c.type->CameraTypeCode == 15) {
    int64_t slack = 0, earliest = 0, span = 0;
    ComputeDDGGateTimings(s, slack, earliest, span);
    // A negative earliest time means that the gate sequence cannot be met, whether IOC is on or
    // not.
    if (earliest < 0) return RC_DDG_TIMING_ERROR;
    if (ioc) {
      const uint64_t period = d.IOCPeriod;
      // N pulses have N - 1 periods between them; 0 pulses is handled apart because the unsigned
      // subtraction would wrap.
      const uint64_t pulses = d.IOCPulses == 0 ? 0 : d.IOCPulses - 1u;
      // Found by division, since the product itself could wrap and look small enough.
      const bool overflow = pulses != 0 && period > std::numeric_limits<uint64_t>::max() / pulses;
      // One period must hold the span, and all periods together must fit the slack: 4 pulses at a
      // period of 1000 need a slack of at least 3000. The overflow test stands before the product,
      // which is then not evaluated.
      if (period < static_cast<uint64_t>(std::max<int64_t>(span, 0)) || overflow ||
          pulses * period > static_cast<uint64_t>(std::max<int64_t>(slack, 0)))
        return RC_IOC_TIMING_ERROR;
    }
  }
  if (ioc && (c.controller->IsProductID15() || s.TriggerMode == 0 || c.controller->fpgaModeVersion == 101)) {
    // Tested before the division below.
    if (d.IOCPeriod == 0) return RC_IOC_TIMING_ERROR;
    // A period of 2,000,000 gives a frequency of 500,000. Only the maximum is compared, and when
    // the range cannot be read the frequency is accepted.
    const double frequency = 1e12 / static_cast<double>(d.IOCPeriod);
    double minimum = 0.0, maximum = 0.0;
    if (kvsys_GetDDGIOCFrequencyRange(&minimum, &maximum) == RC_SUCCESS && frequency > maximum)
      return RC_IOC_TIMING_ERROR;
  }
  return RC_SUCCESS;
}

}  // namespace

// Sums the binned pixels of the regions, both edges included: 1024 columns by 256 rows at binning
// 2 by 4 give 262144 / 8 = 32768. An empty list gives 0.
int64_t RegionPixels(const TReadoutRegionList &regions) {
  int64_t sum = 0;
  for (const TReadoutRegion &r : regions) {
    const int64_t bins = int64_t(r.VBin) * r.HBin;
    // Skips a region with a binning of 0, which would otherwise divide by 0.
    if (bins <= 0) continue;
    sum += (int64_t(r.Right) - r.Left + 1) * (int64_t(r.Top) - r.Bottom + 1) / bins;
  }
  return sum;
}

uint32_t IsAmplifierAvailable(uint32_t index, uint32_t amplifier) {
  const TSettingCamera camera = SettingCameraAt(index);
  if (!camera.State || !camera.Controller) return RC_NOT_INITIALIZED;
  // The limit keeps a large unsigned number from turning negative in the cast, where it could be
  // taken for another value.
  return settings::AmplifierAvailability(camera, static_cast<int32_t>(std::min<uint32_t>(amplifier, INT32_MAX)));
}

uint32_t IsCountConvertModeAvailable(uint32_t index, uint32_t mode) {
  const TSettingCamera camera = SettingCameraAt(index);
  if (!camera.State || !camera.Controller) return RC_NOT_INITIALIZED;
  // Prepare accepts this code, so a camera without count conversion can still acquire.
  if (!settings::HasCountConversion(camera)) return RC_NOT_SUPPORTED;
  return settings::CountConvertModeAvailability(camera, static_cast<int32_t>(std::min<uint32_t>(mode, INT32_MAX)));
}

uint32_t PrepareGuard(uint32_t index) {
  if (index >= MaxCameras) return RC_NOT_INITIALIZED;
  const uint32_t status = CameraTable().CameraStatus[index].load();
  if (status == kCameraNotInitialized) return RC_NOT_INITIALIZED;
  // This asks the device, so a run that has just ended is put to idle here and does not refuse the
  // call.
  if (IsAcquiringOf(index)) return RC_ACQUIRING;
  // The status is read again because the acquiring check above can have changed it.
  if (CameraTable().CameraStatus[index].load() == kCameraInitializingOrFailed) return RC_CAMERA_ERROR_STATE;
  return RC_SUCCESS;
}

// Expects PrepareGuard to have passed. The settings are checked first, and the first conflict ends
// the call before the regions are rebuilt or the controller is set up.
uint32_t Prepare(uint32_t index) {
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  const TCamera c = CameraAt(index);
  if (!c.controller || !c.state) return RC_NOT_INITIALIZED;
  TCameraTable &t = CameraTable();
  TCameraState &s = *c.state;
  Micro &m = *c.controller;
  // Read before Rebuild clears the flag; the reuse decision and SetupAcquisition both need the
  // value from entry.
  const uint8_t changedOnEntry = t.SettingsChanged[index].load();

  if (s.DualExposureMode == 1 && !(s.AcquisitionMode == 5 && s.ReadMode == 4 && s.TriggerMode == 1))
    return RC_INVALID_TRIGGER_MODE;
  if (s.TumaHead && s.ReadMode == 0 && !(s.CropModeActive && s.HeadType == 1)) {
    // The mode is changed in the camera's settings themselves and before the trigger checks, so
    // those and all later steps see 3 or 5.
    if (s.AcquisitionMode == 6) s.AcquisitionMode = 3;
    if (s.AcquisitionMode == 7) s.AcquisitionMode = 5;
  }
  if (const uint32_t status = IsAmplifierAvailable(index, s.OutputAmplifier); status != RC_SUCCESS) return status;
  if (const uint32_t status = IsCountConvertModeAvailable(index, settings::CountConvertMode(SettingCameraAt(index)));
      status != RC_SUCCESS && status != RC_NOT_SUPPORTED)
    return status;
  if (s.TriggerMode == 9 &&
      !(s.ReadMode == 0 && s.AcquisitionMode != 1 && s.OutputAmplifier == 0 && s.MasterVerticalLabels))
    return RC_INVALID_TRIGGER_MODE;
  // Without support for trigger mode 7, modes 7 and 11 pass only in acquisition modes 5 and 7.
  if ((!c.type || !IsTriggerMode7Supported(*c.type)) && (s.TriggerMode == 7 || s.TriggerMode == 11) &&
      s.AcquisitionMode != 5 && s.AcquisitionMode != 7)
    return RC_INVALID_TRIGGER_MODE;
  if (s.TumaHead && s.ReadMode == 2) {
    std::vector<uint32_t> pairs;
    // Two numbers per track, bottom then top, while the count passed on is that of the tracks: 3
    // tracks give 6 numbers and a count of 3.
    pairs.reserve(size_t(s.RandomTracks.size()) * 2);
    for (const TReadoutRegion &r : s.RandomTracks) {
      pairs.push_back(static_cast<uint32_t>(r.Bottom));
      pairs.push_back(static_cast<uint32_t>(r.Top));
    }
    const uint32_t status = m.ValidateRandomTracks(s, pairs.data(), static_cast<int32_t>(s.RandomTracks.size()));
    if (status != RC_SUCCESS) return status;
  }
  if (s.TumaHead) {
    if (const uint32_t status = CheckTumaBinning(m, s); status != RC_SUCCESS) return status;
  }
  // Acts on a change of the temperature status since the last preparation. The status is stored
  // afterwards, so preparing again at a stable temperature does not pulse the reset a second time.
  if (t.CoolingRecords[index].CoolerOn == 1 && m.temperatureStatus != t.PreparedTemperatureStatus[index].load()) {
    if (m.temperatureStatus == RC_TEMP_STABILIZED && m.isUSB) m.PulseFPGAReset(s);
    t.PreparedTemperatureStatus[index] = m.temperatureStatus.load();
  }
  // Nonzero only when Start made this call, which sets the flag around it.
  const uint32_t intensifierMode = t.PrepareCalledFromStart[index].load() == 1 ? kIntensifierModeFromStart : 0;
  if (const uint32_t status = kvsys_PrepareDravo(nullptr, nullptr, intensifierMode);
      status != RC_SUCCESS && status != RC_NOT_SUPPORTED)
    return status;
  if (const uint32_t status = CheckGateSequence(c); status != RC_SUCCESS) return status;

  // An error the device recorded belongs to the acquisition before; a stale one must not abort
  // the next run, also when the set-up is reused.
  t.LastAcquisitionError[index] = 0;
  uint32_t result = RC_SUCCESS;
  // A single-scan set-up (mode 1) with no changed setting is used again: the regions and sizes
  // stay, and only the controller steps run.
  const bool reuse = changedOnEntry == 0 && s.AcquisitionMode == 1;
  if (!reuse) {
    bool returnNow = false;
    result = Rebuild(c, returnNow);
    if (returnNow) return result;
  }
  // An event still set from the run before could end the host's next wait too early.
  if (platform::Event *event = t.AcquisitionEvents[index]) event->Reset();
  if (result == RC_SUCCESS) result = ControllerSteps(c, changedOnEntry, intensifierMode);
  return result;
}

uint32_t PrepareAcquisitionOf(uint32_t index) {
  const uint32_t guard = PrepareGuard(index);
  return guard != RC_SUCCESS ? guard : Prepare(index);
}

uint32_t Start(uint32_t index) {
  TCameraTable &t = CameraTable();
  t.PrepareCalledFromStart[index] = 1;
  const uint32_t prepared = PrepareAcquisitionOf(index);
  // Cleared before the result is looked at, so a failed preparation does not leave the flag set
  // for a later PrepareAcquisition.
  t.PrepareCalledFromStart[index] = 0;
  if (prepared != RC_SUCCESS) return prepared;
  // The preparation has released its lock, so the pointers are fetched and checked anew.
  const TCamera c = CameraAt(index);
  if (!c.controller || !c.state) return RC_NOT_INITIALIZED;
  Micro &m = *c.controller;
  TCameraState &s = *c.state;

  const uint32_t gateMode = s.DDGSettings.GateMode;
  if (!m.isUSB)
    m.SetGateMode(gateMode);
  else if (m.mcpDacPresent)
    m.SetUSBGateMode(gateMode);

  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  // The cancel mark and the event are cleared before the controller starts; done afterwards, this
  // could wipe out the end of a very short run.
  t.WaitCancelled[index] = 0;
  if (platform::Event *event = t.AcquisitionEvents[index]) event->Reset();
  const bool startUpWait = ParameterSetOf(s).RingVideo != 0;
  m.triggerOption = startUpWait && m.isUSB && !m.IsProductIDIn14_17_18_22() ? 1 : 0;
  // Every image of the new acquisition is new to the host.
  t.LastRetrievedImage[index] = 0;
  g_stateUnknownLogged[index] = false;
  const uint32_t result = m.StartAcquisition();
  if (startUpWait && s.TriggerMode == kSoftwareTrigger) {
    // The time of the program this start compiled: a refresh here would set up the running
    // acquisition again.
    float time = 0.0f;
    const bool known = timing::StartUpTime(index, time, false) == RC_SUCCESS;
    // Rounded up to whole milliseconds: 0.25 s waits 250 ms, while 0.05 s or an unknown time waits
    // the minimum of 100 ms.
    const uint32_t ms = known && time > 0.1f ? static_cast<uint32_t>(std::ceil(double(time) * 1000.0))
                                             : kMinimumStartUpWaitMs;
    platform::Clock().SleepMilliseconds(ms);
  }
  // Set only when the controller accepted the start, and still under the lock, so an abort on
  // another thread changes the status after this and not before.
  if (result == RC_SUCCESS) t.CameraStatus[index] = kCameraAcquiring;
  return result;
}

uint32_t Abort(uint32_t index) {
  if (index >= MaxCameras) return RC_NOT_INITIALIZED;
  TCameraTable &t = CameraTable();
  // These states are answered without the lock, so the refusal does not wait for a call that holds
  // it.
  switch (t.CameraStatus[index].load()) {
    case kCameraNotInitialized: return RC_NOT_INITIALIZED;
    case kCameraIdle: return RC_IDLE;
    case kCameraInitializingOrFailed: return RC_CAMERA_ERROR_STATE;
    default: break;
  }
  // The status changes under the lock, so that a start on another thread is never shown as idle.
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  Micro *controller = t.Controllers[index];
  const uint32_t result = controller ? controller->AbortAcquisition() : RC_NOT_INITIALIZED;
  // The camera becomes idle even when the controller reports a failed abort, and the host gets
  // that result. A failed camera keeps its state.
  if (t.CameraStatus[index].load() != kCameraInitializingOrFailed) t.CameraStatus[index] = kCameraIdle;
  return result;
}

uint32_t GetStatusOf(uint32_t index, int32_t &status) {
  if (index >= MaxCameras) return RC_NOT_INITIALIZED;
  TCameraTable &t = CameraTable();
  if (t.CameraStatus[index].load() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
  // Answered without the lock, so polling a camera that is not acquiring does not wait. Any status
  // but acquiring reads as RC_IDLE here.
  if (t.CameraStatus[index].load() != kCameraAcquiring) {
    status = RC_IDLE;
    return RC_SUCCESS;
  }
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  if (t.CameraStatus[index].load() != kCameraAcquiring) {  // an abort on another thread came first
    status = RC_IDLE;
    return RC_SUCCESS;
  }
  Micro *controller = t.Controllers[index];
  int32_t state = kDeviceStateUnwritten;
  // The call's own result is not used; what it wrote into state decides.
  if (controller && controller->device()) controller->device()->GetHardwareStatus(&state);
  if (state < 0) {
    // The device did not say: the acquisition is reported as still running.
    if (!g_stateUnknownLogged[index].exchange(true))
      LOG_WARN("GetStatus: the device of camera %u gave no state; reported as acquiring", index);
    status = RC_ACQUIRING;
    return RC_SUCCESS;
  }
  if (state > kDeviceAborted) state = kDeviceAborted;
  const uint16_t recorded = t.LastAcquisitionError[index].load();
  if (state < kDeviceAcquiring && RecordedErrorAborts(recorded)) {
    // The device stopped on an error it recorded: the host learns of the error, not of an end.
    status = recorded;
    if (controller) controller->AbortAcquisition();
    t.CameraStatus[index] = kCameraIdle;
  } else if (state < kDeviceAcquiring) {
    status = RC_IDLE;
    t.CameraStatus[index] = kCameraIdle;
  } else if (state == kDeviceAcquiring) {
    const uint16_t error = t.LastAcquisitionError[index].load();
    // While the device still runs, a recorded error is shown in place of RC_ACQUIRING, but only
    // one that RecordedErrorAborts names stops the run. After another error the camera stays
    // acquiring, and the next query asks the device again.
    status = error != 0 ? error : RC_ACQUIRING;
    if (RecordedErrorAborts(error)) {
      if (controller) controller->AbortAcquisition();
      t.CameraStatus[index] = kCameraIdle;
    }
  } else {
    // The device reports an abort of its own; the controller is stopped as well, so both sides
    // agree before the camera becomes idle.
    if (controller) controller->AbortAcquisition();
    t.CameraStatus[index] = kCameraIdle;
    status = RC_HARDWARE_ABORT;
  }
  return RC_SUCCESS;
}

// More than a look at the flag: GetStatusOf may abort the run or set the camera to idle, so the
// status it gives is dropped and the camera's flag is read again.
bool IsAcquiringOf(uint32_t index) {
  if (index >= MaxCameras || CameraTable().CameraStatus[index].load() != kCameraAcquiring) return false;
  int32_t status = 0;
  GetStatusOf(index, status);
  return CameraTable().CameraStatus[index].load() == kCameraAcquiring;
}

uint32_t FreeInternalMemory(uint32_t index) {
  // The guard comes first because a running acquisition may still need the stores.
  const uint32_t guard = PrepareGuard(index);
  if (guard != RC_SUCCESS) return guard;
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  Micro *controller = CameraTable().Controllers[index];
  if (!controller) return RC_NOT_INITIALIZED;
  if (TCameraDataStores *stores = controller->storeManager()) stores->FreeInternalMemory();
  ReleaseKeptReadBack();
  // The memory behind the preparation is gone, so the mark is cleared and ControllerSteps prepares
  // the controller again before the next start.
  controller->acquisitionPrepared = 0;
  return RC_SUCCESS;
}

}  // namespace qpcam::acquisition
