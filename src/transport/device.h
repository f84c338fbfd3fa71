// The one interface through which the camera controller reaches a camera's hardware. Both
// transports implement every operation: one that a transport has no use for answers with a fixed
// result, so the controller can call any operation on any camera. The virtual functions stand in
// slot order (the numbers in the comments); results are status codes (RC_SUCCESS) unless the
// comment says otherwise.
//
// Threads: the controller calls the operations under ApiLock (and its command lock for the
// mailbox). The device's own threads share only the per-camera records (TDriverEventRecord,
// FrameThreadRecord, DriverEvents) with the operations; the fields of this object belong to the
// controller's thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "datapath/circular_buffer_allocator.h"
#include "qpcam/qpcam.h"
#include "transport/device_records.h"
#include "transport/driver_event_record.h"

namespace platform {
class Event;
}

class TCircularBuffer;

namespace qpcam {

class Micro;

// What opening a PCI card's driver tells the controller about the card.
struct PciCardFlags {
  uint32_t boardType = 0;  // 1 and 2: the newer cards
  bool fpgaHead = true;    // false: an older card whose head has no FPGA register file
  bool oldCard = false;    // the older card (its head's speeds come from the ini)
};

// Calls from a device into its controller, which is built on top of the devices. Installed by the
// controller; a null seam leaves the controller work it stands for undone. The PCI event thread calls them from its own
// thread.
struct DeviceControllerSeams {
  // ---- The PCI transport's calls ----
  // The card's flags, when its driver has been opened.
  void (*pciCardOpened)(Micro *controller, const PciCardFlags &flags) = nullptr;
  // The controller's legacy-firmware flag; null: clear.
  bool (*legacyFirmware)(Micro *controller) = nullptr;
  // Micro::I2CWrite: logged, through the device on USB, as command 27 on a PCI card.
  uint32_t (*i2cWrite)(Micro *controller, uint8_t device, uint8_t reg, uint8_t value) = nullptr;
  // Micro::StrobeFPGAGateRegister(firstGateFlag, 0), unless the gate type letter is 'e'.
  void (*strobeGate)(Micro *controller, uint8_t firstGateFlag) = nullptr;
  // Micro::RestartAcquisitionTransfer.
  void (*restartTransfer)(Micro *controller) = nullptr;
  // The gate mode: Micro::SetUSBGateMode on a USB controller with a gate controller, nothing on one
  // without, else Micro::SetGateMode.
  void (*setGateMode)(Micro *controller, uint32_t mode) = nullptr;
  // The saturation test on the controller's values (Micro::SaturationThreshold): false while its
  // check is off; else its threshold (the saturation level, plus the level offset where it
  // applies). Then the saturated flag the controller keeps.
  bool (*saturationThreshold)(Micro *controller, double *threshold) = nullptr;
  void (*setSaturated)(Micro *controller, uint8_t saturated) = nullptr;
  // The metadata switch of SetMetaData (image time stamps).
  bool (*metadataOn)(Micro *controller) = nullptr;
};
DeviceControllerSeams &ControllerSeams();

// Frame-buffer sizes of both transports.
constexpr uint32_t kMiB = 1048576;
constexpr uint32_t kCircularBufferMinimumBytes = 5 * kMiB;
constexpr uint32_t kCircularBufferMaximumBytes = 300 * kMiB;
constexpr uint32_t kCircularBufferDefaultBytes = 48 * kMiB;

// Result of SetBufferSizeMB.
enum BufferSizeResult : uint32_t {
  kBufferSizeDone = 0,
  kBufferSizeAboveMaximum = 1,
  kBufferSizeBelowMinimum = 2,
  kBufferSizeAllocationFailed = 3,
};

class Device : public TCircularBufferAllocator {
 public:
  using HANDLE = HostEventHandle;
  using HWND = HostWindowHandle;
  static constexpr intptr_t kInvalidHandle = -1;

  // 0-4: the circular buffer for the acquired-data path (TCircularBufferAllocator).
  uint32_t GetBufferSizeMB(uint32_t *mib) override;
  // 5
  ~Device() override;
  // 6: waits until the frame thread is between events (PCI's idle event), bounded.
  virtual uint32_t WaitFrameReader();
  virtual uint32_t ReadDataBlock(uint32_t *words, uint32_t count) = 0;
  virtual uint32_t WriteDataBlock(const uint32_t *words, uint32_t count) = 0;
  virtual uint32_t ReadByteAt(uint32_t address, uint8_t *value) = 0;
  virtual uint32_t WriteByteAt(uint32_t address, uint8_t value) = 0;
  // 11
  virtual uint32_t OpenAndConfigure(uint8_t eventsOwned) = 0;
  virtual uint32_t AllocateDMAMemory(uint32_t pixelsPerImage, uint32_t images) = 0;
  virtual uint32_t InitialiseCard() { return RC_SUCCESS; }
  virtual uint32_t PrepareCard() { return RC_SUCCESS; }
  virtual uint32_t Slot15() { return RC_SUCCESS; }
  // 16
  virtual uint32_t SetStorageMode(uint32_t mode) = 0;
  virtual uint32_t SetupAcquisitionDMA(const void *address, uint32_t first, uint32_t second, uint32_t third,
                                       int32_t fourth, uint32_t fifth) = 0;
  virtual uint32_t UnMapPhysicalAddress() = 0;
  virtual uint32_t SetUserEvent(HANDLE event) = 0;
  virtual uint32_t MapFrameBuffer(void *buffer, uint32_t pixelCount) = 0;
  // 21
  virtual uint32_t IsOpen21() = 0;
  virtual uint32_t IsOpen22() = 0;
  virtual uint32_t IsOpen23() = 0;
  virtual uint32_t GetHardwareStatus(int32_t *status) = 0;
  virtual uint32_t StartAcquisition() = 0;
  // 26
  virtual uint32_t ResetCardCounters() = 0;
  // Low 16 bits major, high 16 bits minor.
  virtual uint32_t GetDriverWord(uint32_t *version) = 0;
  virtual uint32_t GetCardWord28(uint32_t *value) = 0;
  virtual uint32_t AbortAcquisition() = 0;
  virtual uint32_t EndAcquisition() = 0;
  // 31: the fourth value is the bulk endpoint's maximum packet size.
  virtual uint32_t GetDeviceDetails(uint16_t *vendorId, uint16_t *productId, uint16_t *firmwareVersion,
                                    uint16_t *usbVersion) = 0;
  virtual uint32_t Reset() = 0;
  virtual uint32_t ReConnect() = 0;
  virtual uint32_t ResetDriver() = 0;
  virtual uint32_t ResetMailbox() = 0;
  // 36
  virtual uint32_t Inport(uint32_t port, uint32_t *value) = 0;
  virtual uint32_t Inportb(uint32_t port, uint32_t *value) = 0;
  virtual uint32_t Outport(uint32_t port, uint32_t value) = 0;
  virtual uint32_t Outportb(uint32_t port, uint32_t value) = 0;
  virtual uint32_t GetDriverStatus(uint32_t *status);
  // 41
  virtual uint32_t SetMessageWindow(HWND window);
  // The host's window for posted messages (null when none); for posters outside the device.
  HWND MessageWindow() const;
  virtual uint32_t Slot42() { return RC_SUCCESS; }
  // Words 0 accumulations per image, 1 images in the series, 2 acquisition mode, 4 slot count of
  // the frame memory, 6 frames per transfer.
  virtual uint32_t SetAcquisitionParameters(const std::array<uint32_t, 8> &block) = 0;
  virtual uint32_t Slot44() { return RC_SUCCESS; }
  virtual uint32_t SetHeadType(uint32_t headType) = 0;
  // 46
  virtual uint32_t SetTimestampTickLength(float nanoseconds) = 0;
  virtual uint32_t SetMetaData(uint32_t on) = 0;
  virtual uint32_t SetValue48(uint32_t value);
  virtual uint32_t SetValue49(uint32_t value);
  virtual uint32_t SetTransferTimeout(uint32_t milliseconds);
  // 51
  virtual uint32_t SetDelayGenerator(int32_t board, int16_t address, uint32_t type);
  virtual uint32_t SetDDGTimes(double delay, double width, uint8_t firstGateFlag, uint8_t opticalWidth);
  virtual uint32_t SetDDGParameters(uint32_t delay, uint32_t step, uint32_t width);
  virtual uint32_t SetEventTriggerMode(uint32_t mode);
  virtual uint32_t SetEventFlag55(uint32_t flag);
  // 56: the valid flag is set unless the target is -999.
  virtual uint32_t SetTemperatureSetPoint(int32_t target, int32_t value);
  virtual uint32_t SetDDGStep(uint32_t mode, double first, double second);
  virtual uint32_t Slot58() { return RC_SUCCESS; }
  virtual uint32_t SetDDGStepEnabled(uint32_t flag);
  virtual uint32_t SetDriverTriggerMode(uint32_t value) = 0;
  // 61
  virtual uint32_t SetCardValues61(uint32_t photonCounting, uint32_t lowThreshold, uint32_t highThreshold) = 0;
  virtual uint32_t SetValue62(uint32_t bytesPerPixel) = 0;
  // 63-68: the card's mailbox, mailboxes 1 to 4 (0 for the two status tests: all of them).
  virtual uint32_t TestMailboxStatusHigh(uint32_t mailbox) = 0;
  virtual uint32_t TestMailboxStatusLow(uint32_t mailbox) = 0;
  virtual uint32_t WriteMailboxChecked(uint32_t mailbox, uint32_t value) = 0;
  virtual uint32_t ReadMailboxChecked(uint32_t mailbox, uint32_t *value) = 0;
  virtual uint32_t WriteMailbox(uint32_t mailbox, uint32_t value) = 0;
  virtual uint32_t ReadMailbox(uint32_t mailbox, uint32_t *value) = 0;
  // 69
  virtual uint32_t OpenDriver() = 0;
  virtual uint32_t OpenEvents(uint8_t eventsOwned) = 0;
  // 71-78: the host's events, kept in the camera's event record.
  virtual uint32_t SetDriverEvent(HANDLE event);
  virtual uint32_t SetESDEvent(HANDLE event);
  virtual uint32_t SetOverTempEvent(HANDLE event);
  virtual uint32_t SetAcqStatusEvent(HANDLE event);
  virtual uint32_t SetPhosphorEvent(HANDLE event);
  virtual uint32_t SetFrontEndEvent(HANDLE event);
  virtual uint32_t SetTECEvent(HANDLE event);
  virtual uint32_t SetSaturationEvent(HANDLE event);
  // 79: the library's acquisition event in its cell (or null); returns 1.
  virtual uint32_t SetInternalEvent(platform::Event **cell);
  virtual uint32_t LockImageBuffer(uint32_t first, uint32_t second, uint32_t third, std::array<uint8_t, 8> &out) = 0;
  // 81
  virtual uint32_t SetDriverSpool(uint32_t active, uint32_t mode, uint32_t ignored1, uint32_t ignored2,
                                  const char *path);
  virtual uint32_t GetValue82(uint32_t *count);
  virtual uint32_t GetValue83(uint32_t *count);
  virtual uint32_t GetAcquisitionProgress(int32_t *accumulations, int32_t *series);
  virtual uint32_t QueryDriverFlag(uint32_t *activeHalf) = 0;
  // 86
  virtual uint32_t StartDeviceThreads() = 0;
  virtual uint32_t CloseDeviceHandle() = 0;
  virtual bool GetPhosphorFlag() = 0;
  virtual bool GetTECOverFlag() = 0;
  virtual bool GetFrontEndOverFlag() = 0;
  // 91
  virtual uint32_t SetFrameListener(TCircularBuffer *listener);
  virtual uint32_t DisableTransfer() = 0;
  virtual uint32_t EnableTransfer() = 0;
  virtual bool IsAvailable() { return true; }
  // Sizes in bytes.
  virtual void GetBufferSizeLimits(uint32_t pixelsPerFrame, uint32_t *minimum, uint32_t *maximum,
                                   uint32_t *defaultSize) = 0;
  // 96: replaces the circular buffer with one sized from the ini's "CircularBufferSize" (MiB)
  // within the limits, or the default; true when it was allocated.
  virtual bool AllocateCircularBuffer(uint32_t pixelsPerFrame);
  // A BufferSizeResult.
  virtual uint32_t SetBufferSizeMB(uint32_t pixelsPerFrame, uint32_t mib);
  // Plain results from here to 102: 0 unless the comment says otherwise.
  virtual uint32_t GetFirmwareFeatureWord(uint32_t *word) = 0;
  virtual uint32_t LoadFile(const char *path, uint32_t option) = 0;
  virtual bool GetPipes() = 0;
  // 101
  virtual uint32_t WriteFileToI2C(const char *file) = 0;
  virtual uint32_t ReadBlockFromI2C(uint32_t length, uint8_t *buffer) = 0;
  virtual uint32_t ProgramFPGA(const char *image) = 0;
  virtual uint32_t ResetFPGAAcquisition(uint32_t flag) = 0;
  // 105: the head's internal I2C bus; I2CRead answers true on success.
  virtual uint32_t I2CWrite(uint8_t device, uint8_t reg, uint8_t value) = 0;
  virtual bool I2CRead(uint8_t device, uint8_t reg, uint8_t *value) = 0;
  virtual uint32_t I2CBurstWrite(uint8_t device, uint32_t length, const uint8_t *data) = 0;
  virtual uint32_t I2CBurstRead(uint8_t device, uint32_t length, uint8_t *data) = 0;
  // 109: the external bus.
  virtual uint32_t ExternalI2CWrite(uint8_t device, uint8_t reg, uint8_t value) = 0;
  virtual uint32_t ExternalI2CRead(uint8_t device, uint8_t reg, uint8_t *value) = 0;
  virtual uint32_t ExternalI2CBurstWrite(uint8_t device, uint32_t length, const uint8_t *data) = 0;
  virtual uint32_t ExternalI2CBurstRead(uint8_t device, uint32_t length, uint8_t *data) = 0;
  // 113
  virtual bool HandleStatusPipe(uint32_t status) = 0;
  virtual bool WaitStatusData() = 0;
  virtual uint32_t ReadFrameData(uint8_t *data, uint32_t size) = 0;
  virtual uint32_t GetMaxPacketSize() = 0;
  virtual uint32_t GetNumberUSBdevices(uint32_t *count) = 0;
  // 118: direction 1 is device to host; buffer holds length bytes.
  virtual uint32_t NivraVendorRequest(uint8_t request, uint16_t value, uint16_t index, uint32_t length,
                                      uint32_t direction, uint8_t *buffer) = 0;
  virtual uint32_t GetProductID(uint32_t *productId) = 0;
  // 120: the text is cut to size - 1 characters and always terminated.
  virtual uint32_t GetDriverVersion(char *text, uint32_t size) = 0;
  virtual bool IsDeprecatedUSBDriver() = 0;
  virtual uint32_t StopBandwidthCount(uint32_t *value) = 0;
  virtual uint32_t VerifyDravoStatusFile(const char *path) = 0;
  virtual uint32_t GetRevisionWords(int32_t *a, int32_t *b, int32_t *c) = 0;
  // 125
  virtual uint32_t GetIntensifierStatus(uint8_t *status) = 0;
  virtual uint32_t EnableInterrupts(uint32_t enable) = 0;
  virtual uint32_t CloseUSBDevice() = 0;
  virtual uint32_t OpenUSBDevice() = 0;
  virtual bool usbLibraryLoaded() = 0;
  // 130
  virtual uint32_t Refresh() = 0;
  virtual uint32_t ClearFPGARegister35() = 0;
  virtual uint32_t SetFPGARegister35() = 0;
  virtual uint32_t WriteMailboxControl(uint32_t value) = 0;
  virtual uint32_t MailboxHandshakeOut() = 0;
  // 135
  virtual uint32_t MailboxHandshakeIn() = 0;
  virtual bool SupportsDriverFeature(uint32_t feature) = 0;
  virtual void *GetEventThreadHandle() = 0;
  virtual uint32_t GetBoardType() { return boardType_; }
  // 139-146: plain results (0 done; 1 not on this transport or metadata off; 2 no history; 3 out of range).
  virtual uint32_t GetMSTimingsData(SYSTEMTIME *start, float *times, uint32_t count) = 0;
  virtual uint32_t GetMetaDataInfo(SYSTEMTIME *time, float *relativeTimeMs, uint32_t index) = 0;
  virtual uint32_t GetMetaDataRange(uint32_t *first, uint32_t *last) = 0;
  virtual uint32_t GetRelativeImageTimes(uint64_t *timeNs, uint32_t index) = 0;
  virtual uint32_t GetNumberMissedExternalTriggers(uint16_t *count, uint32_t index) = 0;
  virtual uint32_t GetMetaData(std::array<uint8_t, 128> &record, uint32_t index) = 0;
  virtual uint32_t GetIRIGData(std::array<uint8_t, 16> &record, uint32_t index) = 0;
  virtual uint32_t GetRawMetaDataInfo(uint32_t *frameCount, uint64_t *tick, uint32_t index) = 0;
  // 147
  virtual uint32_t GetESDEventStatus(uint32_t *status) = 0;
  virtual uint32_t GetCameraEventCount(uint32_t *countA, uint32_t *countB) = 0;
  virtual uint32_t GetCameraEventStatus(uint32_t *status) = 0;
  virtual uint32_t SetCameraStatusEnable(uint32_t mask) = 0;
  virtual void SetSsResetFlag(uint8_t flag) = 0;
  virtual bool GetSsResetFlag() = 0;
  // 153
  virtual uint32_t GetVirtualDMAAddress(void **address);
  virtual uint32_t GetIRQ(uint32_t *irq);
  // 155
  virtual uint32_t WriteCoolingConfig(uint32_t enabled, float temperature) = 0;
  virtual uint32_t ReadCoolingConfig(uint32_t *enabled, float *temperature) = 0;
  virtual uint32_t GetFIFOValue() = 0;
  virtual uint32_t GetFIFOUsage() = 0;
  virtual uint32_t SetFrameExtraSize(uint32_t bytes) = 0;
  // 160
  virtual uint32_t GetFrameExtraSize() = 0;
  virtual bool IsFX3Device(uint32_t productId) = 0;
  virtual uint32_t DriveShutter(uint32_t open);

  Device(const Device &) = delete;
  Device &operator=(const Device &) = delete;

  int32_t cameraIndex() const { return cameraIndex_; }
  // The messages the device posts for the controller, registered when the device is built.
  uint32_t backgroundMessageId() const { return backgroundMessageId_; }
  uint32_t postMessageId() const { return postMessageId_; }
  uint32_t abortMessageId() const { return abortMessageId_; }
  Micro *controller() const { return controller_; }
  uint32_t transferTimeoutMs() const { return transferTimeoutMs_.load(std::memory_order_relaxed); }
  uint32_t circularBufferSize() const { return circularBufferSize_; }
  const void *circularBuffer() const { return circularBuffer_; }
  uint32_t value48() const { return value48_; }
  uint32_t value49() const { return value49_; }
  int32_t temperatureTarget() const { return temperatureTarget_; }
  int32_t temperatureValue() const { return temperatureValue_; }
  bool temperatureSetPointValid() const { return temperatureSetPointValid_; }

 protected:
  // Resets the device-owned fields of the camera's event record and stores the controller there.
  // iniPath is the controller's detector ini ("CircularBufferSize" of "System").
  Device(Micro *controller, int32_t cameraIndex, const char *iniPath);

  TDriverEventRecord &EventRecord() const;
  FrameThreadRecord &FrameRecord() const;

  // The circular buffer block, from the system allocator. Sizes come from the limits, never from
  // the caller unchecked.
  bool AllocateCircularBlock(uint32_t bytes);
  void FreeCircularBuffer();
  // "CircularBufferSize" in bytes within [minimum, maximum], or the default without the key.
  uint32_t ConfiguredBufferBytes(uint32_t minimum, uint32_t maximum, uint32_t defaultSize) const;
  // Minimum, maximum and default for a frame needing imageMiB whole MiB, in bytes.
  static void LimitsForImage(uint64_t imageMiB, uint32_t *minimum, uint32_t *maximum, uint32_t *defaultSize);

  Micro *controller_;
  int32_t cameraIndex_;
  std::string iniPath_;
  intptr_t deviceHandle_ = kInvalidHandle;
  // Set by the acquisition set-up on the host thread while the device threads read it.
  std::atomic<uint32_t> transferTimeoutMs_{0};
  void *circularBuffer_ = nullptr;
  uint32_t circularBufferSize_ = 0;
  uint32_t boardType_ = 0;
  uint32_t value48_ = 1;
  uint32_t value49_ = 1;
  int32_t temperatureTarget_ = 0;
  int32_t temperatureValue_ = 0;
  bool temperatureSetPointValid_ = false;
  uint32_t backgroundMessageId_ = 0;  // "PEXON_MICROBGCALCULATION"
  uint32_t postMessageId_ = 0;        // "PEXON_POSTMICROMESSAGE"
  uint32_t abortMessageId_ = 0;       // "PEXON_ABORTACQUISITION"
};

}  // namespace qpcam
