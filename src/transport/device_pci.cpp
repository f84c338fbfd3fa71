#include "transport/device_pci.h"

#include <cstring>

#include "core/log.h"

namespace qpcam {

namespace {

// Results of the PCI transport besides the status codes.
constexpr uint32_t kDriverNotOpened = 302;
constexpr uint32_t kDmaRequestFailed = 303;
// What a PCI card reports as its ProductID: none of the products.
constexpr uint32_t kPciProductID = 0xFFFFFFFFu;
// What the intensifier status reads on a head without intensifier.
constexpr uint8_t kNoIntensifierStatus = 6;
constexpr uint32_t kNotOnThisTransport = 1;
constexpr uint32_t kTimingsCountDiffers = 3;

}  // namespace

DevicePCI::DevicePCI(Micro *controller, int32_t cameraIndex, const char *iniPath)
    : Device(controller, cameraIndex, iniPath), cardNumber_(static_cast<uint32_t>(cameraIndex)) {
  // A default-size buffer exists before any acquisition.
  AllocateCircularBuffer(0);
}

DevicePCI::~DevicePCI() {
  FreeCircularBuffer();
  CloseDeviceHandle();
  dmaAddresses_[0] = dmaAddresses_[1] = 0;
  cardNumber_ = 0;
  eventsOwned_ = 0;
}

uint32_t DevicePCI::DriverRequest() const { return open_ ? RC_DRIVER_IO_ERROR : RC_DEVICE_NOT_OPEN; }

void *DevicePCI::FrameMemory(uint64_t bytes) {
  auto storageMode = ControllerSeams().storageMode;
  if (storageMode && storageMode(controller_) != 0) return circularBuffer_;
  if (!circularBuffer_ || bytes > circularBufferSize_) return nullptr;
  // Mapping the block for the driver's transfers comes with the driver access; the ring relies
  // only on the pointer.
  return circularBuffer_;
}

void DevicePCI::AllocateFrames16(uint16_t **out, uint32_t pixels) {
  if (out) *out = static_cast<uint16_t *>(FrameMemory(uint64_t{pixels} * 2));
}

void DevicePCI::AllocateFrames32(uint32_t **out, uint32_t pixels) {
  if (out) *out = static_cast<uint32_t *>(FrameMemory(uint64_t{pixels} * 4));
}

void DevicePCI::ReleaseFrames16(uint16_t *) {}

void DevicePCI::ReleaseFrames32(uint32_t *) {}

uint32_t DevicePCI::ReadDataBlock(uint32_t *, uint32_t) { return DriverRequest(); }
uint32_t DevicePCI::WriteDataBlock(const uint32_t *, uint32_t) { return DriverRequest(); }
uint32_t DevicePCI::ReadByteAt(uint32_t, uint8_t *) { return DriverRequest(); }
uint32_t DevicePCI::WriteByteAt(uint32_t, uint8_t) { return DriverRequest(); }

uint32_t DevicePCI::OpenAndConfigure(uint8_t eventsOwned) {
  OpenEvents(eventsOwned);
  if (!open_ || deviceHandle_ == kInvalidHandle) return RC_DEVICE_NOT_OPEN;
  return DriverRequest();
}

uint32_t DevicePCI::AllocateDMAMemory(uint32_t, uint32_t) {
  dmaAddresses_[0] = dmaAddresses_[1] = 0;
  dmaSize_ = 0;
  if (!eventsOwned_) return kDmaRequestFailed;  // the driver's memory request is not reachable yet
  return (dmaAddresses_[0] == 0 || dmaAddresses_[1] == 0) ? kDmaRequestFailed : RC_SUCCESS;
}

uint32_t DevicePCI::SetStorageMode(uint32_t) { return DriverRequest(); }
uint32_t DevicePCI::SetupAcquisitionDMA(const void *, uint32_t, uint32_t, uint32_t, int32_t, uint32_t) {
  return DriverRequest();
}
uint32_t DevicePCI::UnMapPhysicalAddress() { return DriverRequest(); }
uint32_t DevicePCI::SetUserEvent(HANDLE) { return DriverRequest(); }
uint32_t DevicePCI::MapFrameBuffer(void *, uint32_t) { return open_ ? RC_DRIVER_MAP_ERROR : RC_DEVICE_NOT_OPEN; }

uint32_t DevicePCI::IsOpen21() { return open_ ? RC_SUCCESS : RC_DEVICE_NOT_OPEN; }
uint32_t DevicePCI::IsOpen22() { return IsOpen21(); }
uint32_t DevicePCI::IsOpen23() { return IsOpen21(); }

uint32_t DevicePCI::GetHardwareStatus(int32_t *status) {
  if (status) *status = 0;
  return DriverRequest();
}

uint32_t DevicePCI::StartAcquisition() { return DriverRequest(); }
uint32_t DevicePCI::ResetCardCounters() { return DriverRequest(); }

uint32_t DevicePCI::GetDriverWord(uint32_t *version) {
  if (version) *version = 0;
  return DriverRequest();
}

uint32_t DevicePCI::GetCardWord28(uint32_t *value) {
  if (value) *value = 0;
  return DriverRequest();
}

uint32_t DevicePCI::AbortAcquisition() { return DriverRequest(); }
uint32_t DevicePCI::EndAcquisition() { return DriverRequest(); }

uint32_t DevicePCI::GetDeviceDetails(uint16_t *, uint16_t *, uint16_t *, uint16_t *) { return RC_SUCCESS; }
uint32_t DevicePCI::Reset() { return DriverRequest(); }
uint32_t DevicePCI::ReConnect() { return RC_SUCCESS; }
uint32_t DevicePCI::ResetDriver() { return DriverRequest(); }
uint32_t DevicePCI::ResetMailbox() { return DriverRequest(); }

uint32_t DevicePCI::Inport(uint32_t, uint32_t *value) {
  if (value) *value = 0;
  return DriverRequest();
}

uint32_t DevicePCI::Inportb(uint32_t, uint32_t *value) {
  if (value) *value = 0;
  return DriverRequest();
}

uint32_t DevicePCI::Outport(uint32_t, uint32_t) { return DriverRequest(); }
uint32_t DevicePCI::Outportb(uint32_t, uint32_t) { return DriverRequest(); }

uint32_t DevicePCI::SetAcquisitionParameters(const std::array<uint32_t, 8> &block) {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  TDriverEventRecord &record = EventRecord();
  record.AccumulationsPerImage = block[0];
  record.ImagesPerSeries = block[1];
  record.AcquisitionModeWord = block[2];
  record.FramesPerTransfer = block[6];
  return DriverRequest();
}

uint32_t DevicePCI::SetHeadType(uint32_t headType) {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  EventRecord().HeadType = headType;
  return DriverRequest();
}

uint32_t DevicePCI::SetTimestampTickLength(float) { return RC_SUCCESS; }
uint32_t DevicePCI::SetMetaData(uint32_t) { return 0; }
uint32_t DevicePCI::SetDriverTriggerMode(uint32_t) { return DriverRequest(); }
uint32_t DevicePCI::SetCardValues61(uint32_t, uint32_t, uint32_t) { return DriverRequest(); }
uint32_t DevicePCI::SetValue62(uint32_t) { return RC_SUCCESS; }

uint32_t DevicePCI::TestMailboxStatusHigh(uint32_t) { return DriverRequest(); }
uint32_t DevicePCI::TestMailboxStatusLow(uint32_t) { return DriverRequest(); }
uint32_t DevicePCI::WriteMailboxChecked(uint32_t, uint32_t) { return DriverRequest(); }

uint32_t DevicePCI::ReadMailboxChecked(uint32_t, uint32_t *value) {
  if (value) *value = 0;
  return DriverRequest();
}

uint32_t DevicePCI::WriteMailbox(uint32_t, uint32_t) { return DriverRequest(); }

uint32_t DevicePCI::ReadMailbox(uint32_t, uint32_t *value) {
  if (value) *value = 0;
  return DriverRequest();
}

uint32_t DevicePCI::OpenDriver() {
  deviceHandle_ = kInvalidHandle;
  LOG_INFO("No PCI driver for card %u", cardNumber_);
  return kDriverNotOpened;
}

uint32_t DevicePCI::OpenEvents(uint8_t eventsOwned) {
  eventsOwned_ = eventsOwned;
  return RC_SUCCESS;
}

// The card's driver serves only the driver, acquisition-status and saturation events; they need
// the driver open. The other host events have no meaning here and are not kept.
uint32_t DevicePCI::SetDriverEvent(HANDLE event) { return open_ ? Device::SetDriverEvent(event) : RC_DEVICE_NOT_OPEN; }
uint32_t DevicePCI::SetESDEvent(HANDLE) { return RC_SUCCESS; }
uint32_t DevicePCI::SetOverTempEvent(HANDLE) { return RC_SUCCESS; }
uint32_t DevicePCI::SetAcqStatusEvent(HANDLE event) {
  return open_ ? Device::SetAcqStatusEvent(event) : RC_DEVICE_NOT_OPEN;
}
uint32_t DevicePCI::SetPhosphorEvent(HANDLE) { return RC_SUCCESS; }
uint32_t DevicePCI::SetFrontEndEvent(HANDLE) { return RC_SUCCESS; }
uint32_t DevicePCI::SetTECEvent(HANDLE) { return RC_SUCCESS; }
uint32_t DevicePCI::SetSaturationEvent(HANDLE event) {
  return open_ ? Device::SetSaturationEvent(event) : RC_DEVICE_NOT_OPEN;
}

uint32_t DevicePCI::LockImageBuffer(uint32_t, uint32_t, uint32_t, std::array<uint8_t, 8> &out) {
  out.fill(0);
  return open_ ? kDmaRequestFailed : RC_DEVICE_NOT_OPEN;
}

uint32_t DevicePCI::QueryDriverFlag(uint32_t *activeHalf) {
  if (activeHalf) *activeHalf = 0;
  return DriverRequest();
}

uint32_t DevicePCI::StartDeviceThreads() { return DriverRequest(); }

uint32_t DevicePCI::CloseDeviceHandle() {
  deviceHandle_ = kInvalidHandle;
  open_ = 0;
  return RC_SUCCESS;
}

bool DevicePCI::GetPhosphorFlag() { return false; }
bool DevicePCI::GetTECOverFlag() { return false; }
bool DevicePCI::GetFrontEndOverFlag() { return false; }

uint32_t DevicePCI::DisableTransfer() { return DriverRequest(); }
uint32_t DevicePCI::EnableTransfer() { return DriverRequest(); }

void DevicePCI::GetBufferSizeLimits(uint32_t pixelsPerFrame, uint32_t *minimum, uint32_t *maximum,
                                    uint32_t *defaultSize) {
  // Whole MiB of one frame of 32-bit pixels.
  uint64_t imageMiB = (uint64_t{pixelsPerFrame} * 4 + kMiB - 1) / kMiB;
  LimitsForImage(imageMiB, minimum, maximum, defaultSize);
}

uint32_t DevicePCI::GetFirmwareFeatureWord(uint32_t *word) {
  if (word) *word = 0;
  return 0;
}

uint32_t DevicePCI::LoadFile(const char *, uint32_t) { return 0; }
bool DevicePCI::GetPipes() { return false; }
uint32_t DevicePCI::WriteFileToI2C(const char *) { return RC_SUCCESS; }
uint32_t DevicePCI::ReadBlockFromI2C(uint32_t, uint8_t *) { return RC_SUCCESS; }
uint32_t DevicePCI::ProgramFPGA(const char *) { return RC_SUCCESS; }
uint32_t DevicePCI::ResetFPGAAcquisition(uint32_t) { return RC_SUCCESS; }

// The head's I2C buses are reached through controller commands on this transport.
uint32_t DevicePCI::I2CWrite(uint8_t, uint8_t, uint8_t) { return RC_SUCCESS; }
bool DevicePCI::I2CRead(uint8_t, uint8_t, uint8_t *) { return false; }
uint32_t DevicePCI::I2CBurstWrite(uint8_t, uint32_t, const uint8_t *) { return RC_SUCCESS; }
uint32_t DevicePCI::I2CBurstRead(uint8_t, uint32_t, uint8_t *) { return RC_SUCCESS; }
uint32_t DevicePCI::ExternalI2CWrite(uint8_t, uint8_t, uint8_t) { return 0; }
uint32_t DevicePCI::ExternalI2CRead(uint8_t, uint8_t, uint8_t *) { return RC_SUCCESS; }
uint32_t DevicePCI::ExternalI2CBurstWrite(uint8_t, uint32_t, const uint8_t *) { return 0; }
uint32_t DevicePCI::ExternalI2CBurstRead(uint8_t, uint32_t, uint8_t *) { return RC_SUCCESS; }

bool DevicePCI::HandleStatusPipe(uint32_t) { return false; }
bool DevicePCI::WaitStatusData() { return false; }
uint32_t DevicePCI::ReadFrameData(uint8_t *, uint32_t) { return RC_SUCCESS; }
uint32_t DevicePCI::GetMaxPacketSize() { return 0; }

uint32_t DevicePCI::GetNumberUSBdevices(uint32_t *count) {
  if (count) *count = 0;
  return 0;
}

uint32_t DevicePCI::NivraVendorRequest(uint8_t, uint16_t, uint16_t, uint32_t, uint32_t, uint8_t *) { return 0; }

uint32_t DevicePCI::GetProductID(uint32_t *productId) {
  if (productId) *productId = kPciProductID;
  return 0;
}

uint32_t DevicePCI::GetDriverVersion(char *text, uint32_t size) {
  if (text && size) text[0] = '\0';
  return 0;
}

bool DevicePCI::IsDeprecatedUSBDriver() { return false; }

uint32_t DevicePCI::StopBandwidthCount(uint32_t *value) {
  if (value) *value = 0;
  return 0;
}

uint32_t DevicePCI::VerifyDravoStatusFile(const char *) { return 0; }

uint32_t DevicePCI::GetRevisionWords(int32_t *a, int32_t *b, int32_t *c) {
  if (a) *a = 0;
  if (b) *b = 0;
  if (c) *c = 0;
  return 0;
}

uint32_t DevicePCI::GetIntensifierStatus(uint8_t *status) {
  if (status) *status = kNoIntensifierStatus;
  return 0;
}

uint32_t DevicePCI::EnableInterrupts(uint32_t) { return 0; }
uint32_t DevicePCI::CloseUSBDevice() { return RC_SUCCESS; }
uint32_t DevicePCI::OpenUSBDevice() { return RC_SUCCESS; }
// Placeholder until the USB library switch exists: no USB access library is loaded.
bool DevicePCI::usbLibraryLoaded() { return false; }
uint32_t DevicePCI::Refresh() { return RC_SUCCESS; }
uint32_t DevicePCI::ClearFPGARegister35() { return RC_SUCCESS; }
uint32_t DevicePCI::SetFPGARegister35() { return RC_SUCCESS; }

uint32_t DevicePCI::WriteMailboxControl(uint32_t) { return DriverRequest(); }
uint32_t DevicePCI::MailboxHandshakeOut() { return DriverRequest(); }
uint32_t DevicePCI::MailboxHandshakeIn() { return DriverRequest(); }

// Needs the driver's version word; a closed device supports nothing.
bool DevicePCI::SupportsDriverFeature(uint32_t) { return false; }
void *DevicePCI::GetEventThreadHandle() { return nullptr; }

uint32_t DevicePCI::GetMSTimingsData(SYSTEMTIME *start, float *, uint32_t count) {
  // No image time stamps are recorded until the event thread records them.
  if (count != 0) return kTimingsCountDiffers;
  if (start) std::memset(start, 0, sizeof *start);
  return 0;
}

uint32_t DevicePCI::GetMetaDataInfo(SYSTEMTIME *, float *, uint32_t) { return kNotOnThisTransport; }
uint32_t DevicePCI::GetMetaDataRange(uint32_t *, uint32_t *) { return kNotOnThisTransport; }
uint32_t DevicePCI::GetRelativeImageTimes(uint64_t *, uint32_t) { return kNotOnThisTransport; }
uint32_t DevicePCI::GetNumberMissedExternalTriggers(uint16_t *, uint32_t) { return kNotOnThisTransport; }
uint32_t DevicePCI::GetMetaData(std::array<uint8_t, 128> &, uint32_t) { return kNotOnThisTransport; }
uint32_t DevicePCI::GetIRIGData(std::array<uint8_t, 16> &, uint32_t) { return kNotOnThisTransport; }
uint32_t DevicePCI::GetRawMetaDataInfo(uint32_t *, uint64_t *, uint32_t) { return kNotOnThisTransport; }

uint32_t DevicePCI::GetESDEventStatus(uint32_t *status) {
  if (status) *status = 0;
  return RC_SUCCESS;
}

uint32_t DevicePCI::GetCameraEventCount(uint32_t *, uint32_t *) { return RC_SUCCESS; }

uint32_t DevicePCI::GetCameraEventStatus(uint32_t *status) {
  if (status) *status = 0;
  return DriverRequest();
}

uint32_t DevicePCI::SetCameraStatusEnable(uint32_t) { return DriverRequest(); }
void DevicePCI::SetSsResetFlag(uint8_t) {}
bool DevicePCI::GetSsResetFlag() { return false; }

uint32_t DevicePCI::WriteCoolingConfig(uint32_t, float) { return RC_SUCCESS; }
uint32_t DevicePCI::ReadCoolingConfig(uint32_t *, float *) { return RC_SUCCESS; }
uint32_t DevicePCI::GetFIFOValue() { return 0; }
uint32_t DevicePCI::GetFIFOUsage() { return 0; }
uint32_t DevicePCI::SetFrameExtraSize(uint32_t) { return RC_SUCCESS; }
uint32_t DevicePCI::GetFrameExtraSize() { return 0; }
bool DevicePCI::IsFX3Device(uint32_t) { return false; }

}  // namespace qpcam
