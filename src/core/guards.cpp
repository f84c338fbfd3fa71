/*
 * Answers whether the current camera may be used or changed, prepares its timing program and keeps
 * the camera counts. The guards look the camera up in the shared camera table by CurrentCamera,
 * and an index of MaxCameras or more is treated as a camera without records. CanChangeSettings
 * falls back on CanChangeDuringAcquisition when none of its own exceptions applies.
 * PrepareTimingPattern moves the state record's values into the camera's pattern set and compiles
 * it.
 */
#include "core/guards.h"

#include <atomic>
#include <cstdio>

#include "api/acquisition_control_work.h"
#include "controller/micro.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/config_file.h"
#include "core/driver_devices.h"
#include "patterns/acquisition_parameter_set.h"
#include "patterns/pattern_set.h"
#include "transport/usb_device_list.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {
// Overrides for RefreshSystemCounts. Zero is a real override (no cameras), so "no override" has to
// be a negative value.
std::atomic<int32_t> g_testUsbCount{-1};
std::atomic<int32_t> g_testPciCount{-1};

Micro *CurrentController() {
  const uint32_t index = CurrentCamera();
  return index < MaxCameras ? CameraTable().Controllers[index] : nullptr;
}

TCameraState *CurrentState() {
  const uint32_t index = CurrentCamera();
  return index < MaxCameras ? CameraTable().CameraStates[index] : nullptr;
}

uint32_t CurrentCameraTypeCode() {
  const uint32_t index = CurrentCamera();
  TCameraTypeRecord *record = index < MaxCameras ? CameraTable().CameraTypeRecords[index] : nullptr;
  return record ? record->CameraTypeCode : 0;
}
}  // namespace

void SetCameraCountsForTesting(int32_t usb, int32_t pci) {
  g_testUsbCount = usb;
  g_testPciCount = pci;
}

uint32_t CheckCameraInitialised() {
  return CurrentCameraStatus() == kCameraNotInitialized ? RC_NOT_INITIALIZED : RC_SUCCESS;
}

bool IsAcquiring() { return acquisition::IsAcquiringOf(CurrentCamera()); }

// Outside an acquisition the answer is yes. During one, type code 1 needs the Debug switch
// together with mode 5 or 7, a controller can allow it by its own test, and the ring video setting
// decides the rest.
bool CanChangeSettings() {
  if (CurrentCameraStatus() != kCameraAcquiring) return true;
  if (CurrentCameraTypeCode() == 1) {
    TSystemSwitches switches;
    switches.iniPath = DetectorIniPath;
    ReadSystemSwitches(switches);
    const TCameraState *state = CurrentState();
    const uint32_t mode = state ? state->AcquisitionMode : 0;
    if (switches.Debug != 0 && (mode == 5 || mode == 7)) return true;
  }
  if (Micro *controller = CurrentController(); controller && controller->IsUSBAndNotProductID1()) return true;
  return CanChangeDuringAcquisition();
}

bool CanChangeDuringAcquisition() {
  if (CurrentCameraStatus() == kCameraNotInitialized) return false;
  const TCameraState *state = CurrentState();
  return state && ParameterSetOf(*state).RingVideo != 0;
}

std::string TimingSpeedText(const TCameraState &state) {
  const int32_t speed = state.HSSpeedIndex;
  if (speed < 0 || speed >= static_cast<int32_t>(std::size(state.HSSpeedTable))) return {};
  const int32_t channel = state.HSSpeedChannel[speed];
  const char *name = channel >= 0 && channel < static_cast<int32_t>(kNumberADChannelRecords)
                         ? state.ADChannels[channel].ChannelName
                         : "";
  char text[64];
  // The precision limits the name to its array, so a name that fills it without a terminator is
  // not read past its end. %g drops trailing zeros: channel "A" gives "A2.5" at 2.5 and "A10" at
  // 10.0.
  std::snprintf(text, sizeof text, "%.*s%g", static_cast<int>(sizeof state.ADChannels[0].ChannelName), name,
                static_cast<double>(state.HSSpeedTable[speed]));
  return text;
}

void PrepareTimingPattern() { PrepareTimingPattern(CurrentCamera()); }

void PrepareTimingPattern(uint32_t index) {
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  TCameraState *state = index < MaxCameras ? CameraTable().CameraStates[index] : nullptr;
  TPatternSet *set = index < MaxCameras ? PatternSets(index) : nullptr;
  if (!state || !set) return;
  TPatternSettings &settings = set->settings;
  const int32_t speed = state->HSSpeedIndex;
  const float rate = speed >= 0 && speed < static_cast<int32_t>(std::size(state->HSSpeedTable))
                         ? state->HSSpeedTable[speed]
                         : 0.0f;
  // Both texts are cleared here so that nothing from an earlier preparation stays in the settings.
  if (state->GainTextDisabled) {
    settings.GainText.clear();
    settings.AmpSuffix.clear();
  } else {
    settings.GainText = TimingSpeedText(*state);
    settings.AmpSuffix = state->OutputAmplifier != 0 ? "-HR" : "";
  }
  if (Micro *controller = CameraTable().Controllers[index]) controller->UpdateCropArea(*state);
  set->vars.ReadoutRate = rate;
  settings.VSRepeat = static_cast<int32_t>(state->VSSpeedIndexHead + state->VSSpeedIndex);
  settings.AcquisitionMode = state->AcquisitionMode;
  // Runs after the texts, rate, repeat and mode are stored, so that the compile follows this
  // call's values.
  set->SetVariables(*state);
  set->Compile();
}

bool IsProductId18() {
  Micro *controller = CurrentController();
  return controller && controller->GetProductID() == 18;
}

void RefreshSystemCounts() {
  TCameraTable &table = CameraTable();
  int32_t pciOverride = g_testPciCount.load();
  int32_t usbOverride = g_testUsbCount.load();
  uint32_t pci = pciOverride >= 0 ? uint32_t(pciOverride) : uint32_t(CountDriverDevices());
  uint32_t usb = usbOverride >= 0 ? uint32_t(usbOverride) : GetNumberNivraUSBCameras();
  if (pci > MaxCameras) pci = MaxCameras;
  if (usb > MaxCameras) usb = MaxCameras;
  // USB heads take precedence when the sum is too large: with room for 8, 6 cards and 5 heads
  // become 3 and 5. The two limits above keep this subtraction from going below zero.
  if (pci + usb > MaxCameras) pci = MaxCameras - usb;
  table.PciCardCount = pci;
  table.UsbHeadCount = usb;
  table.TotalCameraCount = pci + usb;
  // Set after the counts, because EnsureSystemCounts skips the counting as soon as it sees this
  // flag.
  table.CameraTableReady = 1;
}

void EnsureSystemCounts() {
  if (!CameraTable().CameraTableReady.load()) RefreshSystemCounts();
}

}  // namespace qpcam
