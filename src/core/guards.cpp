#include "core/guards.h"

#include <atomic>

#include "core/camera_table.h"
#include "core/config_file.h"
#include "core/driver_devices.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {
std::atomic<int32_t> g_testUsbCount{-1};
std::atomic<int32_t> g_testPciCount{-1};
}  // namespace

GuardSeams &Seams() {
  static GuardSeams *seams = new GuardSeams();
  return *seams;
}

void SetCameraCountsForTesting(int32_t usb, int32_t pci) {
  g_testUsbCount = usb;
  g_testPciCount = pci;
}

uint32_t CheckCameraInitialised() {
  return CurrentCameraStatus() == kCameraNotInitialized ? RC_NOT_INITIALIZED : RC_SUCCESS;
}

bool IsAcquiring() {
  if (CurrentCameraStatus() != kCameraAcquiring) return false;
  if (Seams().getStatus) {
    int32_t status = 0;
    Seams().getStatus(&status);
  }
  return CurrentCameraStatus() == kCameraAcquiring;
}

bool CanChangeSettings() {
  if (CurrentCameraStatus() != kCameraAcquiring) return true;
  if (Seams().cameraTypeCode && Seams().cameraTypeCode() == 1 && Seams().acquisitionMode) {
    TSystemSwitches switches;
    switches.iniPath = DetectorIniPath;
    ReadSystemSwitches(switches);
    int32_t mode = Seams().acquisitionMode();
    if (switches.Debug != 0 && (mode == 5 || mode == 7)) return true;
  }
  if (Seams().isUsbAndNotProductId1 && Seams().isUsbAndNotProductId1()) return true;
  return CanChangeDuringAcquisition();
}

bool CanChangeDuringAcquisition() {
  if (CurrentCameraStatus() == kCameraNotInitialized) return false;
  return Seams().settingsMayChangeDuringAcquisition ? Seams().settingsMayChangeDuringAcquisition() : false;
}

void PrepareTimingPattern() {
  if (Seams().prepareTimingPattern) Seams().prepareTimingPattern(CurrentCamera());
}

bool IsProductId18() { return Seams().currentProductId ? Seams().currentProductId() == 18 : false; }

void RefreshSystemCounts() {
  TCameraTable &table = CameraTable();
  int32_t pciOverride = g_testPciCount.load();
  int32_t usbOverride = g_testUsbCount.load();
  uint32_t pci = pciOverride >= 0 ? uint32_t(pciOverride) : uint32_t(CountDriverDevices());
  uint32_t usb = usbOverride >= 0 ? uint32_t(usbOverride) : (Seams().countUsbHeads ? Seams().countUsbHeads() : 0);
  if (pci > MaxCameras) pci = MaxCameras;
  if (usb > MaxCameras) usb = MaxCameras;
  if (pci + usb > MaxCameras) pci = MaxCameras - usb;
  table.PciCardCount = pci;
  table.UsbHeadCount = usb;
  table.TotalCameraCount = pci + usb;
  table.CameraTableReady = 1;
}

void EnsureSystemCounts() {
  if (!CameraTable().CameraTableReady.load()) RefreshSystemCounts();
}

}  // namespace qpcam
