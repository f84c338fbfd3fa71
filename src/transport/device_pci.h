// The transport of a camera behind a PCI controller card: every operation goes to the card's
// kernel driver as an I/O-control request. Threads: as Device.
//
// Still placeholders (the driver access comes with the PCI transport): OpenDriver answers 302 (no
// card) and so leaves the device closed, and every operation that needs the driver answers as the
// closed device does (RC_DEVICE_NOT_OPEN; 303 for the DMA memory). Built for real: the fixed answers
// of the operations this transport has no use for, the event-record setters with their not-open
// answers, and the circular buffer with its limits.
#pragma once

#include <cstdint>

#include "transport/device.h"

namespace qpcam {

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
                            uint16_t *specificationNumber) override;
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

  bool isOpen() const { return open_ != 0; }
  uint8_t eventsOwned() const { return eventsOwned_; }
  uint32_t dmaAddress(int half) const { return dmaAddresses_[half & 1]; }
  uint32_t dmaSize() const { return dmaSize_; }
  // Slot, bus, device, function; 0xFFFF each when the driver cannot tell.
  const uint32_t *cardLocation() const { return location_; }

 private:
  // Answer of a request that needs the driver: closed, or not yet reachable.
  uint32_t DriverRequest() const;
  // Hands out the whole circular buffer when `bytes` fit in it (or always in storage mode).
  void *FrameMemory(uint64_t bytes);

  uint32_t open_ = 0;
  uint8_t eventsOwned_ = 1;
  uint32_t cardNumber_ = 0;
  uint32_t dmaSize_ = 0;
  uint32_t dmaAddresses_[2] = {0, 0};
  uint32_t location_[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
};

}  // namespace qpcam
