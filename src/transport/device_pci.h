// The transport of a camera behind a PCI controller card: every operation goes to the card's
// kernel driver (the driver module of src/platform/pci_driver.h) as an I/O-control request of
// src/transport/pci_ioctl.h; the card's mailbox primitives (device_pci_mailbox.cpp) wait on the
// injectable clock; the event thread (pci_event_thread.h) turns the driver's events into frame
// counts and host signals. Threads: as Device; the driver is safe for the event thread's requests
// beside the operations'.
#pragma once

#include <cstdint>
#include <memory>

#include "transport/device.h"

namespace qpcam {

class PciEventThread;

// Results of the PCI transport besides the status codes (they stay between the transport and the
// controller).
enum PciResult : uint32_t {
  kPciRegisterFailed = 100,  // a register or mailbox request failed or timed out
  kPciMailboxBusy = 101,     // an outgoing mailbox is still full, or an incoming value waits
  kPciMailboxEmpty = 102,
  kPciMailboxOutOfRange = 103,
  kPciMailboxReadFailed = 104,
  kPciMailboxWriteFailed = 105,
  kPciDriverNotOpened = 302,
  kPciDmaRequestFailed = 303,
};

class DevicePCI : public Device {
 public:
  DevicePCI(Micro *controller, int32_t cameraIndex, const char *iniPath);
  ~DevicePCI() override;

  void AllocateFrames16(uint16_t **out, uint32_t pixels) override;
  void AllocateFrames32(uint32_t **out, uint32_t pixels) override;
  void ReleaseFrames16(uint16_t *memory) override;
  void ReleaseFrames32(uint32_t *memory) override;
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
  uint32_t SetDriverEvent(HANDLE event) override;
  uint32_t SetESDEvent(HANDLE event) override;
  uint32_t SetOverTempEvent(HANDLE event) override;
  uint32_t SetAcqStatusEvent(HANDLE event) override;
  uint32_t SetPhosphorEvent(HANDLE event) override;
  uint32_t SetFrontEndEvent(HANDLE event) override;
  uint32_t SetTECEvent(HANDLE event) override;
  uint32_t SetSaturationEvent(HANDLE event) override;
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
  bool AllocateCircularBuffer(uint32_t pixelsPerFrame) override;
  uint32_t SetBufferSizeMB(uint32_t pixelsPerFrame, uint32_t mib) override;

  // Ends the event thread (driver event 3) and waits for it, bounded. The controller calls it
  // before it takes anything down that the thread reaches; the destructor calls it too.
  void StopEventThread();
  // Driver events the event thread has handled (tests).
  uint32_t eventsHandled() const;
  // The device path the driver was opened with ("" before).
  const std::string &devicePath() const { return devicePath_; }

  bool isOpen() const { return open_ != 0; }
  uint8_t eventsOwned() const { return eventsOwned_; }
  uint32_t dmaAddress(int half) const { return dmaAddresses_[half & 1]; }
  uint32_t dmaSize() const { return dmaSize_; }
  // Slot, bus, device, function; 0xFFFF each when the driver cannot tell.
  const uint32_t *cardLocation() const { return location_; }

 private:
  void *Driver() const { return reinterpret_cast<void *>(deviceHandle_); }
  bool HandleValid() const { return deviceHandle_ != kInvalidHandle && deviceHandle_ != 0; }
  bool NewerCard() const { return boardType_ == 1 || boardType_ == 2; }
  // One request on the driver; false when it failed (or there is no driver).
  bool Request(uint32_t code, const void *in, uint32_t inLen, void *out, uint32_t outLen,
               bool *unsupported = nullptr) const;
  // A request whose output starts with the driver's status word: that word, 20017 when the request
  // failed, 20003 while the device is not open. value, when given, gets the second word.
  uint32_t StatusRequest(uint32_t code, const void *in = nullptr, uint32_t inLen = 0, uint32_t *value = nullptr,
                         uint32_t outLen = 8);
  // A request with an 8-byte output whose words the operation does not use: 20002 or 20017.
  uint32_t PlainRequest(uint32_t code, const void *in = nullptr, uint32_t inLen = 0);
  // The operation registers on a valid handle (the card's resets run before the open flag is set).
  uint32_t ReadRegister(uint32_t index, uint32_t *value) const;
  uint32_t WriteRegister(uint32_t index, uint32_t value) const;
  uint32_t MailboxResetBits() const;
  // Hands out the whole circular buffer when `bytes` fit in it; maps it for the driver's transfers
  // unless the controller is in its storage mode.
  void *FrameMemory(uint64_t bytes, uint32_t pixels, uint32_t bytesPerPixel);
  // The driver stops writing into the circular buffer before it is freed or replaced.
  void ForgetFrameMapping();

  uint32_t open_ = 0;
  uint8_t eventsOwned_ = 1;
  uint32_t cardNumber_ = 0;
  std::string devicePath_;
  uint32_t dmaSize_ = 0;
  uint32_t dmaAddresses_[2] = {0, 0};
  uint32_t location_[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  bool frameMapping_ = false;
  std::unique_ptr<PciEventThread> eventThread_;
  bool eventThreadLost_ = false;  // it did not end when asked: its driver handle stays open
};

}  // namespace qpcam
