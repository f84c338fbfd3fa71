// The transport of a camera head attached by USB: every transfer goes through the process-wide USB
// library switch (CypressCombo), which names the device by the handle its open gave.
//
// Threads: the operations run on the controller's thread under ApiLock, as Device says; the
// device's own threads (poll, status, event, link watchdog, over-temperature watch and the
// acquisition-status object's) share what the comments of the fields below say. Locks, in the
// order they are taken: ApiLock, acquisitionLock_ (start and abort, also taken by the event thread
// at a series' end), linkLock_ (the link check), requestLock_ (the request block and the staging
// buffer), frameLock_ (the acquisition's shape, its epoch, the frame memory and the frame count),
// listenerLock_ (the frame listener while it is called). NivraVendorRequest and the bulk transfers
// take no lock of this object.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/critical_section.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "transport/comm_log.h"
#include "transport/device.h"
#include "transport/usb_acq_status_event.h"
#include "transport/usb_frame_metadata.h"
#include "transport/usb_frame_store.h"
#include "transport/usb_vendor_request.h"

namespace qpcam {

class TCommLog;

// Calls from the USB transport into the controller, which is built on top of it, for work the
// controller does not do yet. Each null seam answers as described.
struct UsbControllerSeams {
  // The controller's "DemoMode"; null: the detector ini's switch, read when the device is built.
  bool (*demoMode)(Micro *controller) = nullptr;
  // The controller's camera vendor-request log; null: none.
  TCommLog *(*vendorRequestLog)(Micro *controller, int32_t cameraIndex) = nullptr;
  // The periodic FPGA acquisition reset of a continuous acquisition on older firmware; called on
  // the event thread. Null: not reset (logged).
  void (*resetFpgaAcquisition)(Micro *controller) = nullptr;
  // The intensifier gate into mode 5 at the end of an acquisition (under the acquisition lock,
  // without ApiLock on the event thread). Null: left as it is (logged).
  void (*gateModeAfterAbort)(Micro *controller) = nullptr;
  // ProductID 15, after each completed image: renews the delay generator's commands for the next
  // image when it asks for it (kvsys_IsDDGUpdateRequired, kvsys_UpdateDDGCommands). Null: not
  // renewed (logged once per acquisition).
  void (*updateDelayGenerator)(Micro *controller, int32_t cameraIndex, uint32_t nextImage) = nullptr;
};
UsbControllerSeams &UsbSeams();

// The shape of a running acquisition, fixed by StartAcquisition: what the poll and event threads
// use, so the host's setters cannot change it under them.
struct UsbAcquisitionShape {
  bool valid = false;
  uint32_t accumulations = 1;
  uint32_t images = 0;
  uint32_t mode = 0;
  uint32_t framesPerTransfer = 1;
  uint32_t slots = 1;
  uint32_t eventTriggerMode = 0;
  usbframes::FrameStoreShape store;
  bool metadata = false;
  uint32_t blockSize = 0;     // the metadata block on the wire (even)
  uint32_t pixelBytes = 0;    // the pixels of one frame on the wire, the trailer follows
  uint32_t frameBytes = 0;
  uint32_t transferSize = 0;
  uint64_t slotStrideBytes = 0;
  uint8_t *memory = nullptr;  // the frame memory
  bool kept = false;          // each frame goes where its image is kept (TCircularBuffer::KeptSlot)
  uint64_t frameTotal = 0;    // the controller's, for the end trim
  bool endTrim = false;       // the controller's FPGA group test
  bool legacyFirmware = false;
  bool headFlag = false;
  int32_t seriesValue = 0;
  uint32_t productId = 0;
  bool fpgaErrorFlag = false;  // the camera type's FPGA-error fact
};

// Heads with the FX3 controller (243 is its boot loader).
bool IsFX3ProductID(uint32_t productId);

// Reports of ProgramFPGA: (percent, text).
using FpgaProgress = void (*)(void *context, int32_t percent, const char *text);

// ProgramFPGA's results: the design's -1 (no such file) and 0, and the failures it did not report.
enum ProgramFpgaResult : int32_t {
  kFpgaProgrammed = 0,
  kFpgaFileMissing = -1,
  kFpgaFileUnreadable = -2,
  kFpgaFileEmpty = -3,
  kFpgaTransferFailed = -4,
  kFpgaPinNotSet = -5,
};

class DeviceUSB : public Device {
 public:
  DeviceUSB(Micro *controller, int32_t cameraIndex, const char *iniPath);
  ~DeviceUSB() override;

  void AllocateFrames16(uint16_t **out, uint32_t pixels) override;
  void AllocateFrames32(uint32_t **out, uint32_t pixels) override;
  void ReleaseFrames16(uint16_t *memory) override;
  void ReleaseFrames32(uint32_t *memory) override;
  uint32_t WaitFrameReader() override;
  uint32_t ReadDataBlock(uint32_t *words, uint32_t count) override;
  uint32_t WriteDataBlock(const uint32_t *words, uint32_t count) override;
  uint32_t ReadByteAt(uint32_t address, uint8_t *value) override;
  uint32_t WriteByteAt(uint32_t address, uint8_t value) override;
  uint32_t OpenAndConfigure(uint8_t eventsOwned) override;
  uint32_t AllocateDMAMemory(uint32_t pixelsPerImage, uint32_t images) override;
  uint32_t SetStorageMode(uint32_t mode) override;
  uint32_t SetupAcquisitionDMA(const void *address, uint32_t first, uint32_t second, uint32_t third, int32_t fourth,
                               uint32_t fifth) override;
  uint32_t UnMapPhysicalAddress() override;
  uint32_t SetUserEvent(HANDLE event) override;
  uint32_t MapFrameBuffer(void *buffer, uint32_t pixelCount) override;
  uint32_t IsOpen21() override;
  uint32_t IsOpen22() override;
  uint32_t IsOpen23() override;
  uint32_t GetHardwareStatus(int32_t *status) override;
  uint32_t StartAcquisition() override;
  uint32_t ResetCardCounters() override;
  uint32_t GetDriverWord(uint32_t *version) override;
  uint32_t GetCardWord28(uint32_t *value) override;
  uint32_t AbortAcquisition() override;
  uint32_t EndAcquisition() override;
  uint32_t GetDeviceDetails(uint16_t *vendorId, uint16_t *productId, uint16_t *firmwareVersion,
                            uint16_t *usbVersion) override;
  uint32_t Reset() override;
  uint32_t ReConnect() override;
  uint32_t ResetDriver() override;
  uint32_t ResetMailbox() override;
  uint32_t Inport(uint32_t port, uint32_t *value) override;
  uint32_t Inportb(uint32_t port, uint32_t *value) override;
  uint32_t Outport(uint32_t port, uint32_t value) override;
  uint32_t Outportb(uint32_t port, uint32_t value) override;
  uint32_t SetAcquisitionParameters(const std::array<uint32_t, 8> &block) override;
  uint32_t SetHeadType(uint32_t headType) override;
  uint32_t SetTimestampTickLength(float nanoseconds) override;
  uint32_t SetMetaData(uint32_t on) override;
  uint32_t SetDriverTriggerMode(uint32_t value) override;
  uint32_t SetCardValues61(uint32_t photonCounting, uint32_t lowThreshold, uint32_t highThreshold) override;
  uint32_t SetValue62(uint32_t bytesPerPixel) override;
  uint32_t TestMailboxStatusHigh(uint32_t mailbox) override;
  uint32_t TestMailboxStatusLow(uint32_t mailbox) override;
  uint32_t WriteMailboxChecked(uint32_t mailbox, uint32_t value) override;
  uint32_t ReadMailboxChecked(uint32_t mailbox, uint32_t *value) override;
  uint32_t WriteMailbox(uint32_t mailbox, uint32_t value) override;
  uint32_t ReadMailbox(uint32_t mailbox, uint32_t *value) override;
  uint32_t OpenDriver() override;
  uint32_t OpenEvents(uint8_t eventsOwned) override;
  uint32_t LockImageBuffer(uint32_t first, uint32_t second, uint32_t third, std::array<uint8_t, 8> &out) override;
  uint32_t QueryDriverFlag(uint32_t *activeHalf) override;
  uint32_t StartDeviceThreads() override;
  uint32_t CloseDeviceHandle() override;
  bool GetPhosphorFlag() override;
  bool GetTECOverFlag() override;
  bool GetFrontEndOverFlag() override;
  uint32_t DisableTransfer() override;
  uint32_t EnableTransfer() override;
  void GetBufferSizeLimits(uint32_t pixelsPerFrame, uint32_t *minimum, uint32_t *maximum,
                           uint32_t *defaultSize) override;
  bool AllocateCircularBuffer(uint32_t pixelsPerFrame) override;
  uint32_t GetFirmwareFeatureWord(uint32_t *word) override;
  uint32_t LoadFile(const char *path, uint32_t option) override;
  bool GetPipes() override;
  uint32_t WriteFileToI2C(const char *file) override;
  uint32_t ReadBlockFromI2C(uint32_t length, uint8_t *buffer) override;
  uint32_t ProgramFPGA(const char *image) override;
  uint32_t ResetFPGAAcquisition(uint32_t flag) override;
  uint32_t I2CWrite(uint8_t device, uint8_t reg, uint8_t value) override;
  bool I2CRead(uint8_t device, uint8_t reg, uint8_t *value) override;
  uint32_t I2CBurstWrite(uint8_t device, uint32_t length, const uint8_t *data) override;
  uint32_t I2CBurstRead(uint8_t device, uint32_t length, uint8_t *data) override;
  uint32_t ExternalI2CWrite(uint8_t device, uint8_t reg, uint8_t value) override;
  uint32_t ExternalI2CRead(uint8_t device, uint8_t reg, uint8_t *value) override;
  uint32_t ExternalI2CBurstWrite(uint8_t device, uint32_t length, const uint8_t *data) override;
  uint32_t ExternalI2CBurstRead(uint8_t device, uint32_t length, uint8_t *data) override;
  bool HandleStatusPipe(uint32_t status) override;
  bool WaitStatusData() override;
  uint32_t ReadFrameData(uint8_t *data, uint32_t size) override;
  uint32_t GetMaxPacketSize() override;
  uint32_t GetNumberUSBdevices(uint32_t *count) override;
  uint32_t NivraVendorRequest(uint8_t request, uint16_t value, uint16_t index, uint32_t length, uint32_t direction,
                              uint8_t *buffer) override;
  uint32_t GetProductID(uint32_t *productId) override;
  uint32_t GetDriverVersion(char *text, uint32_t size) override;
  bool IsDeprecatedUSBDriver() override;
  uint32_t StopBandwidthCount(uint32_t *value) override;
  uint32_t VerifyDravoStatusFile(const char *path) override;
  uint32_t GetRevisionWords(int32_t *a, int32_t *b, int32_t *c) override;
  uint32_t GetIntensifierStatus(uint8_t *status) override;
  uint32_t EnableInterrupts(uint32_t enable) override;
  uint32_t CloseUSBDevice() override;
  uint32_t OpenUSBDevice() override;
  bool usbLibraryLoaded() override;
  uint32_t Refresh() override;
  uint32_t ClearFPGARegister35() override;
  uint32_t SetFPGARegister35() override;
  uint32_t WriteMailboxControl(uint32_t value) override;
  uint32_t MailboxHandshakeOut() override;
  uint32_t MailboxHandshakeIn() override;
  bool SupportsDriverFeature(uint32_t feature) override;
  void *GetEventThreadHandle() override;
  uint32_t GetMSTimingsData(SYSTEMTIME *start, float *times, uint32_t count) override;
  uint32_t GetMetaDataInfo(SYSTEMTIME *time, float *relativeTimeMs, uint32_t index) override;
  uint32_t GetMetaDataRange(uint32_t *first, uint32_t *last) override;
  uint32_t GetRelativeImageTimes(uint64_t *timeNs, uint32_t index) override;
  uint32_t GetNumberMissedExternalTriggers(uint16_t *count, uint32_t index) override;
  uint32_t GetMetaData(std::array<uint8_t, 128> &record, uint32_t index) override;
  uint32_t GetIRIGData(std::array<uint8_t, 16> &record, uint32_t index) override;
  uint32_t GetRawMetaDataInfo(uint32_t *frameCount, uint64_t *tick, uint32_t index) override;
  uint32_t GetESDEventStatus(uint32_t *status) override;
  uint32_t GetCameraEventCount(uint32_t *countA, uint32_t *countB) override;
  uint32_t GetCameraEventStatus(uint32_t *status) override;
  uint32_t SetCameraStatusEnable(uint32_t mask) override;
  void SetSsResetFlag(uint8_t flag) override;
  bool GetSsResetFlag() override;
  uint32_t WriteCoolingConfig(uint32_t enabled, float temperature) override;
  uint32_t ReadCoolingConfig(uint32_t *enabled, float *temperature) override;
  uint32_t GetFIFOValue() override;
  uint32_t GetFIFOUsage() override;
  uint32_t SetFrameExtraSize(uint32_t bytes) override;
  uint32_t GetFrameExtraSize() override;
  bool IsFX3Device(uint32_t productId) override;

  uint32_t SetAcqStatusEvent(HANDLE event) override;
  uint32_t SetFrameListener(TCircularBuffer *listener) override;
  uint32_t SetBufferSizeMB(uint32_t pixelsPerFrame, uint32_t mib) override;

  // The link check (communications-lost watch): true only at the moment communications are found
  // lost. Any thread; takes linkLock_ only. While a restart hold is out it checks nothing.
  bool HasSsResetOccurred();
  // A firmware or FPGA load restarts the head on purpose: while a hold is out, the link check
  // neither calls the head lost nor enumerates the bus, so only the loader sees the head go and
  // come back, and no reload follows. Nestable; a check under way ends before the hold is taken.
  class RestartHold {
   public:
    explicit RestartHold(Device *device);  // null or not a USB device: nothing is held
    ~RestartHold();
    RestartHold(const RestartHold &) = delete;
    RestartHold &operator=(const RestartHold &) = delete;

   private:
    DeviceUSB *usb_;
  };
  // One over-temperature check; false.
  bool OverTempInterrupt();
  // The head's reload after the link came back, when one is pending: under ApiLock, on the link
  // watchdog. The firmware when the head needs it, the camera's head record read again, the
  // voltage DACs and the FPGA reset pulse; a series that was running ends with 20019, since the
  // head it ran on was set up anew. Then the settings are marked changed and the host's ESD event
  // is set.
  void RunPendingReload();
  // The controller of a device built before it (tests build the device first).
  void AttachController(Micro *controller);

  uint64_t frameCount() const { return frameCount_.load(); }
  // When the poll thread last finished storing a transfer (the clock's microseconds), for the
  // latency to the frame listener.
  uint64_t lastStoredMicros() const { return lastStoredUs_.load(); }
  bool commsLost() const { return commsLost_.load() != 0; }
  bool overTemperature() const { return overTemperature_.load(); }
  bool reading() const { return reading_.load(); }
  bool reloadPending() const { return reloadPending_.load(); }
  bool threadsRunning() const { return eventThread_.Joinable(); }
  TUSBAcqStatusEvent &statusObject() { return statusObject_; }
  const UsbMetadataHistory &metadataHistory() const { return history_; }
  // How the event thread passes the acquisition-status event on (frame and camera-status events):
  // once per edge that the status object has not signalled already.
  void SignalAcquisitionStatus();

  // Stops and joins the device threads (bounded waits); the device stays usable for requests.
  // The destructor and the library's unload call it before they release the handle.
  void StopDeviceThreads();
  // ProgramFPGA with progress reports (the interface's form reports none).
  int32_t ProgramFPGA(const char *image, FpgaProgress progress, void *context);
  // WriteFileToI2C with the data given (length above 0) instead of a file path: 20002, or the
  // failure of the first request that did not go through (nothing after it is sent).
  uint32_t WriteBytesToI2C(const uint8_t *source, uint32_t length);
  // Reads pipe 0x81 in pieces of at most the maximum bulk read size; true when all of length came.
  bool ReadBulkChunked(uint32_t timeoutMs, uint8_t *buffer, uint32_t length, uint32_t *transferred);
  // The same with the status: 20002 when all came, the library's failure, or 20001 for a short read.
  uint32_t ReadBulkPieces(uint32_t timeoutMs, uint8_t *buffer, uint32_t length, uint32_t *transferred);
  // The cooling code the head takes for a temperature, clamped to a byte.
  static uint8_t CoolingCode(float temperature);
  static float CoolingTemperature(uint8_t code);
  uint32_t ResetFX2(uint8_t hold);
  void ClearAcquisitionFIFO();
  const UsbVendorRequest &requestBlock() const { return request_; }
  TCommLog *metadataLog() const { return metadataLog_.get(); }
  bool running() const { return running_.load(); }
  bool idle() const { return idle_.load(); }
  bool resetPending() const { return resetPending_.load(); }
  // The base field's event holder that OpenEvents made (manual reset); null before.
  platform::Event *acquisitionEvent() const { return acquisitionEvent_.get(); }
  uint32_t handle() const { return static_cast<uint32_t>(deviceHandle_); }
  bool dualErase() const { return dualErase_; }

  enum FramePixelType : uint32_t { kPixels32 = 0, kPixels16 = 1 };

  uint32_t framePixelType() const { return pixelType_; }
  uint32_t frameSlotCount() const { return slotCount_; }
  uint32_t maxBulkReadSize() const { return maxBulkReadSize_; }
  uint32_t bytesPerPixel() const { return bytesPerPixel_; }
  float tickLengthNs() const { return tickLengthNs_; }
  bool metaDataOn() const { return metaData_ != 0; }
  uint32_t photonCounting() const { return photonCounting_[0]; }
  uint32_t photonCountingLow() const { return photonCounting_[1]; }
  uint32_t photonCountingHigh() const { return photonCounting_[2]; }
  void *mappedBuffer() const { return mappedBuffer_; }
  uint32_t mappedPixels() const { return mappedPixels_; }

 private:
  void *FrameMemory(uint64_t bytes, FramePixelType type);

  // The threads (device_usb_threads.cpp).
  void PollThread();
  void StatusThread();
  void EventThread();
  void WatchdogThread();
  void OverTemperatureThread();
  bool EventThreadSetUp();
  void EventThreadEnd();
  void HandleFrameEvent(bool lastFrames);
  void HandleErrorEvent();
  // Reads one transfer after the status pipe said data wait; true when frames were stored.
  bool ReadFrames();
  bool ReadTransfer(uint8_t *buffer, uint32_t size, bool withoutLimit, uint32_t timeoutMs, uint64_t epoch,
                    uint32_t *transferred);
  void StoreMetadata(const UsbAcquisitionShape &shape, const uint8_t *frame);
  // Waits (bounded, logged) for a thread that sets its ended event, then joins it.
  void JoinThread(platform::Thread &thread, platform::Event &ended, const char *name);
  bool Acquiring() const;
  void SetAcquiring(uint32_t value);
  // ApiLock for a watch thread, polled so that a host holding it is never kept waiting by the
  // watch; false (not taken) when the device stops meanwhile.
  bool EnterApiLockForWatch();
  // The reload's steps; the first failure is the answer.
  uint32_t ReloadHead();

  // Start and abort (device_usb_acquisition.cpp).
  uint32_t CheckAndShapeAcquisition(UsbAcquisitionShape &shape);
  // The event thread's abort at a series' end: only when no abort came since the series' frames
  // were counted (abortsSeen).
  void AbortSeries(uint64_t abortsSeen);
  void AbortLocked();
  void StopStatusObjectThread();
  void ResetTimestamps();
  bool SsResetFlagSet() const { return statusThreadFlag_.load() != 0; }
  bool StatusEnabled() const;
  // The request block's exchange; the caller holds requestLock_.
  bool VendorRequest(uint32_t length, uint32_t *transferred, uint8_t *data);
  bool SetRequest(uint8_t direction, uint8_t request, uint16_t value, uint16_t index);
  bool StatusAcknowledged();  // request 184; bit 1 of the first byte
  bool BulkTransferIn(uint8_t *buffer, uint32_t length, uint32_t *transferred, uint8_t pipe);
  bool BulkTransferOut(const uint8_t *data, uint32_t length);
  uint32_t CurrentProductID() const { return EventRecord().productId.load(); }
  bool Product7or8() const;
  uint32_t CameraCount();
  int LoadFx2(std::istream &in);
  int LoadFx3(std::istream &in);
  bool SendFx2Records(const std::vector<struct FirmwareRecord> &records, bool high, uint8_t request);

  TCriticalSection requestLock_;
  TCriticalSection linkLock_;
  UsbVendorRequest request_;
  MetadataLogFields metadataRecord_;
  std::unique_ptr<TCommLog> metadataLog_;
  platform::Event pollEvent_{true, false};
  std::unique_ptr<platform::Event> acquisitionEvent_;
  std::atomic<bool> running_{false};
  std::atomic<bool> idle_{true};
  std::atomic<bool> reading_{false};  // set and cleared by the poll thread, polled by the abort
  std::atomic<bool> overTemperature_{false};
  std::atomic<bool> resetPending_{true};
  std::atomic<bool> nativeOrder_{false};

  // ---- The acquisition threads and what they share ----
  TCriticalSection acquisitionLock_;
  std::mutex frameLock_;
  std::mutex listenerLock_;
  UsbAcquisitionShape shape_;                      // frameLock_
  std::shared_ptr<std::vector<uint8_t>> readBuffer_;  // frameLock_; a late read keeps its own
  uint64_t epoch_ = 0;                             // frameLock_; moves at every abort and reshape
  std::atomic<uint64_t> frameCount_{0};            // written under frameLock_ by the poll thread
  uint32_t lastSlotMarker_ = 0;                    // frameLock_
  std::atomic<uint64_t> aborts_{0};
  std::atomic<uint64_t> lastStoredUs_{0};
  std::vector<uint8_t> metadataBlock_;             // poll thread: the restored block
  UsbFrameMetadata frameMetadata_;                 // poll thread
  UsbMetadataHistory history_;
  SYSTEMTIME startTime_{};                         // UTC, taken by the first start of a series
  std::atomic<bool> reloadPending_{false};
  // The configuration memory's read-back shares the status pipe: the poll thread leaves the pipe
  // while statusPaused_ is set and says so in statusLeft_.
  std::atomic<bool> statusPaused_{false};
  std::atomic<bool> statusLeft_{false};
  std::atomic<bool> statusReadFailed_{false};      // poll thread
  std::atomic<uint8_t> statusByte_{0};             // the second status pipe's last byte
  uint32_t lastRemainder_ = 0;                     // event thread
  std::atomic<bool> ddgWarned_{false};             // reset by the start, set by the event thread
  TUSBAcqStatusEvent statusObject_;
  platform::Thread statusObjectThread_;
  platform::Event statusObjectEnded_{true, false};
  platform::Event stopEvent_{true, false};         // set when the device goes: every pause ends
  platform::Event eventThreadReady_{true, false};
  std::unique_ptr<platform::Event> stoppedEvent_;  // the frame-thread record's
  platform::Thread pollThread_, statusThread_, eventThread_, watchdogThread_, overTempThread_;
  platform::Event pollEnded_{true, false}, statusEnded_{true, false}, eventEnded_{true, false},
      watchdogEnded_{true, false}, overTempEnded_{true, false};
  std::vector<uint8_t> staging_;
  bool demoMode_ = false;
  bool dualErase_ = false;
  std::atomic<uint8_t> commsLost_{0};  // linkLock_ for its transitions
  std::atomic<uint32_t> restartHolds_{0};  // RestartHold; linkLock_ for its changes
  uint16_t makerVendorId_ = 0;         // the installation's, read once: the link check runs per transfer

  uint32_t slotCount_ = 0;
  uint32_t pixelType_ = kPixels32;
  uint32_t frameExtraSize_ = 0;
  std::atomic<uint32_t> metaData_{0};
  std::atomic<float> tickLengthNs_{0.0f};
  uint32_t photonCounting_[3] = {0, 0, 0};  // enabled, low and high threshold
  uint32_t bytesPerPixel_ = 2;
  uint32_t maxBulkReadSize_ = 0xFFFFFFFFu;
  void *mappedBuffer_ = nullptr;
  uint32_t mappedPixels_ = 0;
  // Alarms from the status pipe (kept by the acquisition threads).
  std::atomic<uint8_t> phosphorFlag_{0};
  std::atomic<uint8_t> tecOverFlag_{0};
  std::atomic<uint8_t> frontEndOverFlag_{0};
  std::atomic<uint8_t> statusThreadFlag_{0};
  // What the event thread marks when it passes an alarm on (phosphor, TEC, front end).
  std::atomic<uint8_t> alarmsSignalled_[3] = {};
};

}  // namespace qpcam
