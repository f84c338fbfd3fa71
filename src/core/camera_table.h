// The per-camera tables every export works on: one slot per camera index 0..7 and the one
// process-wide current camera. Slots are owned by the table; only Initialize, InitializeDevice,
// ShutDown, detach and the two trigger-board lifecycle exports create or free them. The arrays are
// not locked: work on a camera's objects runs under ApiLock, and the values that device and
// temperature threads also touch are atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/critical_section.h"

namespace platform {
class Event;
}

namespace qpcam {

constexpr uint32_t MaxCameras = 8;
constexpr uint32_t kMaxTriggerBoards = 8;
constexpr uint32_t kFilePathSize = 260;

enum CameraStatusValue : uint32_t {
  kCameraNotInitialized = 0,
  kCameraIdle = 1,
  kCameraInitializingOrFailed = 2,
  kCameraAcquiring = 3,
};

struct TCameraState;
// Objects of the subsystems that fill the slots; each defines its own.
class Micro;
class TCameraTypeRecord;
struct THeadRecordPair;
struct TDravoHeadEepromHolder;
class IDDGControlInterface;
class TTemperatureThread;
class TCameraI2c;
class CameraPots;
struct TPotsObserverList;
class DeviceTrigger;

// A camera's cooling range and set-point, from the head ini and the controller's limits.
// CoolerOn is shared with the temperature thread; the record copies as plain values.
struct TCoolingRecord {
  std::atomic<uint32_t> CoolerOn{0};
  int32_t RangeMaximum = 0;
  int32_t RangeMinimum = 0;
  int32_t SetPointWord = 0;
  int32_t ControllerMaximum = 0;
  int32_t ControllerMinimum = 0;

  TCoolingRecord() = default;
  TCoolingRecord(const TCoolingRecord &o) { *this = o; }
  TCoolingRecord &operator=(const TCoolingRecord &o) {
    CoolerOn = o.CoolerOn.load();
    RangeMaximum = o.RangeMaximum;
    RangeMinimum = o.RangeMinimum;
    SetPointWord = o.SetPointWord;
    ControllerMaximum = o.ControllerMaximum;
    ControllerMinimum = o.ControllerMinimum;
    return *this;
  }
};

// Values that kvsys_AdjustHorizontalPixels and kvsys_AdjustEMCCDRegisterSize leave for the next
// Initialize: each pair is applied only when its first value is not 0.
struct TPreInitOverrides {
  uint32_t HorizontalPixels = 0;
  uint32_t HorizontalPixelsPartner = 0;
  uint32_t RegisterSize = 0;
  uint32_t RegisterSizePartner = 0;
};

struct TCameraTable {
  TCameraTable();
  TCameraTable(const TCameraTable &) = delete;
  TCameraTable &operator=(const TCameraTable &) = delete;

  // Written only by SetCurrentCamera and SetCurrentSystemIndex; one value for all host threads.
  std::atomic<uint32_t> CurrentCameraIndex{0};

  std::atomic<uint32_t> PciCardCount{0};
  std::atomic<uint32_t> UsbHeadCount{0};
  std::atomic<uint32_t> TotalCameraCount{0};
  std::atomic<uint8_t> CameraTableReady{0};

  std::atomic<uint32_t> CameraStatus[MaxCameras] = {};

  // Objects of a camera, created by Initialize / InitializeDevice and freed by ShutDown.
  Micro *Controllers[MaxCameras] = {};
  TCameraState *CameraStates[MaxCameras] = {};
  TCameraTypeRecord *CameraTypeRecords[MaxCameras] = {};
  THeadRecordPair *HeadRecords[MaxCameras] = {};
  TDravoHeadEepromHolder *DravoHeadEeproms[MaxCameras] = {};
  platform::Event *AcquisitionEvents[MaxCameras] = {};  // manual reset, handed to the device
  IDDGControlInterface *DDGInterfaces[MaxCameras] = {};
  TTemperatureThread *TemperatureThreads[MaxCameras] = {};
  platform::Event *TemperatureWakeEvents[MaxCameras] = {};  // auto reset
  TCameraI2c *CameraI2C[MaxCameras] = {};
  CameraPots *CameraPotsObjects[MaxCameras] = {};
  // The host observers of the camera's pots: made by the first registration, freed with the last
  // observer or at ShutDown.
  TPotsObserverList *PotsObserverLists[MaxCameras] = {};
  uint16_t *FrameBuffers16[MaxCameras] = {};

  // Locks that live as long as the module. The acquisition event locks are the waits' locks: held by
  // WaitForAcquisitionTimeOut for its wait and by ShutDown while it closes the camera's event.
  TCriticalSection AcquisitionEventLocks[MaxCameras];
  TCriticalSection CameraLocks[MaxCameras];

  std::atomic<uint32_t> TemperatureThreadStop[MaxCameras] = {};
  std::atomic<uint8_t> TemperatureChangedFlags[MaxCameras] = {};
  // Starts at 1 so that the first PrepareAcquisition compiles the timing program.
  std::atomic<uint8_t> SettingsChanged[MaxCameras];
  // Written by the device event path, read by the host's threads.
  std::atomic<uint16_t> LastAcquisitionError[MaxCameras] = {};
  std::atomic<uint16_t> LastTemperatureStatus[MaxCameras] = {};

  // Kept across ShutDown and a later Initialize.
  TCoolingRecord CoolingRecords[MaxCameras];
  char CodeFilePaths[MaxCameras][kFilePathSize] = {};
  char FlexFilePaths[MaxCameras][kFilePathSize] = {};
  TPreInitOverrides PreInitOverrides[MaxCameras];
  uint32_t DriverVersions[MaxCameras] = {};  // by PCI card number

  // ---- Read-out chain ----
  // While set (1 for every camera at load) the exported I2C transfers take the camera's accessory
  // bus; the service exports switch it.
  std::atomic<uint8_t> ExternalI2CBusEnabled[MaxCameras];
  // The delay generator SetDelayGenerator named, by the controller's camera index (board -1 or
  // address 0: none).
  int32_t DelayGeneratorBoards[MaxCameras] = {};
  uint16_t DelayGeneratorAddresses[MaxCameras] = {};

  // ---- Acquisition control, image retrieval and waits ----
  // Pixels of one image as the last preparation counted them from the read-out regions.
  std::atomic<uint32_t> PixelsPerImage[MaxCameras] = {};
  // 1 while StartAcquisition runs its own preparation.
  std::atomic<uint32_t> PrepareCalledFromStart[MaxCameras] = {};
  // The controller's temperature status seen by the last preparation with the cooler on (SetTemperature
  // and CoolerON set it to 20037 so that the next stable status counts as a change).
  std::atomic<uint32_t> PreparedTemperatureStatus[MaxCameras] = {};
  // 2: the preparation turned an accumulation into a series for the multi-frame filter.
  std::atomic<uint32_t> FilterConvertedAccumulation[MaxCameras] = {};
  // Set while GetAcquiredData16 has GetAcquiredData write 16-bit values.
  std::atomic<uint32_t> Retrieval16[MaxCameras] = {};
  // The last image a retrieval copied and marked (from 1); 0 when an acquisition starts.
  std::atomic<uint32_t> LastRetrievedImage[MaxCameras] = {};
  // Set by CancelWait, cleared by every wait when it returns and by StartAcquisition.
  std::atomic<uint8_t> WaitCancelled[MaxCameras] = {};

  // ---- Host events and cooling ----
  // The event SetDriverEvent last handed to the device; the temperature thread sets it on
  // stabilisation and drift. Cleared with the device's own copy at every initialisation.
  std::atomic<void *> HostDriverEvents[MaxCameras] = {};
  // The temperature thread's bookkeeping: consecutive polls within tolerance, the previous poll's
  // reading (MONO heads) and the polls since the set point was last re-sent.
  std::atomic<int32_t> StableCounts[MaxCameras] = {};
  std::atomic<float> PreviousSensorTemperatures[MaxCameras] = {};
  std::atomic<uint32_t> SetPointRecheckCounters[MaxCameras] = {};

  // Trigger boards, by trigger index.
  std::atomic<uint32_t> CurrentTriggerIndex{0};
  DeviceTrigger *TriggerDevices[kMaxTriggerBoards] = {};
  std::atomic<uint32_t> TriggerOpen[kMaxTriggerBoards] = {};
  std::atomic<int32_t> TriggerHandles[kMaxTriggerBoards] = {};  // given to the host; 0 until asked
};

// Created on first use and never destroyed, so that detach still finds it.
TCameraTable &CameraTable();

inline uint32_t CurrentCamera() { return CameraTable().CurrentCameraIndex.load(std::memory_order_relaxed); }
inline uint32_t CurrentCameraStatus() {
  uint32_t index = CurrentCamera();
  return index < MaxCameras ? CameraTable().CameraStatus[index].load() : kCameraNotInitialized;
}
// A camera index is a USB camera when it lies below the USB head count, else a PCI camera.
inline bool IsUsbCameraIndex(uint32_t index) { return index < CameraTable().UsbHeadCount.load(); }

}  // namespace qpcam
