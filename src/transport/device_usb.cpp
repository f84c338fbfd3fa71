/*
 * Answers the device interface for USB heads where no transfer is needed. Operations that belong
 * to a PCI card report success and do nothing, so the controller can run the same sequence on
 * either transport. Settings are only stored, in this object or in the camera's shared event
 * record, for the acquisition code to use later. Frame memory is not allocated here: requests are
 * served from the circular buffer, which must exist and be large enough first.
 */
#include "transport/device_usb.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "core/log.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "transport/usb_camera_records.h"

namespace qpcam {

namespace {

constexpr uint32_t kDriverVersionWord = 0x03020000u;
constexpr uint32_t kNotOnThisTransport = 1;

}  // namespace

bool IsFX3ProductID(uint32_t productId) { return productId == 243 || productId == 18 || productId == 22; }

// Both pixel widths get the same address, so a later request reuses the memory of an earlier one
// and only the recorded pixel type changes. Null means that there is no buffer or that it is too
// small.
void *DeviceUSB::FrameMemory(uint64_t bytes, FramePixelType type) {
  if (!circularBuffer_ || bytes > circularBufferSize_) return nullptr;  // the pixel type stays
  pixelType_ = type;
  return circularBuffer_;
}

// The count is widened before it is multiplied: 0x80000000 pixels would wrap to 0 bytes in 32 bits
// and pass the size check. With a null out nothing happens, and the pixel type stays too.
void DeviceUSB::AllocateFrames16(uint16_t **out, uint32_t pixels) {
  if (out) *out = static_cast<uint16_t *>(FrameMemory(uint64_t{pixels} * 2, kPixels16));
}

void DeviceUSB::AllocateFrames32(uint32_t **out, uint32_t pixels) {
  if (out) *out = static_cast<uint32_t *>(FrameMemory(uint64_t{pixels} * 4, kPixels32));
}

// Nothing to free, since the memory handed out belongs to the circular buffer.
void DeviceUSB::ReleaseFrames16(uint16_t *) {}

void DeviceUSB::ReleaseFrames32(uint32_t *) {}

uint32_t DeviceUSB::WaitFrameReader() { return RC_SUCCESS; }

// Success here does not mean that data came: the caller's buffer is left untouched, as with the
// other reads below that ignore their output pointer.
uint32_t DeviceUSB::ReadDataBlock(uint32_t *, uint32_t) { return RC_SUCCESS; }
uint32_t DeviceUSB::WriteDataBlock(const uint32_t *, uint32_t) { return RC_SUCCESS; }
uint32_t DeviceUSB::ReadByteAt(uint32_t, uint8_t *) { return RC_SUCCESS; }
uint32_t DeviceUSB::WriteByteAt(uint32_t, uint8_t) { return RC_SUCCESS; }
// The one call in this group with an effect: opening the events is all the configuration a USB
// head needs at this point.
uint32_t DeviceUSB::OpenAndConfigure(uint8_t eventsOwned) { return OpenEvents(eventsOwned); }
uint32_t DeviceUSB::AllocateDMAMemory(uint32_t, uint32_t) { return RC_SUCCESS; }
uint32_t DeviceUSB::SetStorageMode(uint32_t) { return RC_SUCCESS; }
uint32_t DeviceUSB::SetupAcquisitionDMA(const void *, uint32_t, uint32_t, uint32_t, int32_t, uint32_t) {
  return RC_SUCCESS;
}
uint32_t DeviceUSB::UnMapPhysicalAddress() { return RC_SUCCESS; }
uint32_t DeviceUSB::SetUserEvent(HANDLE) { return RC_SUCCESS; }

// Keeps the pointer and the count without mapping or copying, so the buffer stays the caller's.
uint32_t DeviceUSB::MapFrameBuffer(void *buffer, uint32_t pixelCount) {
  mappedBuffer_ = buffer;
  mappedPixels_ = pixelCount;
  return RC_SUCCESS;
}

uint32_t DeviceUSB::IsOpen21() { return RC_SUCCESS; }
uint32_t DeviceUSB::IsOpen22() { return RC_SUCCESS; }
uint32_t DeviceUSB::IsOpen23() { return RC_SUCCESS; }

uint32_t DeviceUSB::ResetCardCounters() { return RC_SUCCESS; }

// A fixed word; the driver is not asked.
uint32_t DeviceUSB::GetDriverWord(uint32_t *version) {
  if (version) *version = kDriverVersionWord;
  return RC_SUCCESS;
}

uint32_t DeviceUSB::GetCardWord28(uint32_t *) { return RC_SUCCESS; }
uint32_t DeviceUSB::EndAcquisition() { return RC_SUCCESS; }

uint32_t DeviceUSB::ResetDriver() { return RC_SUCCESS; }
uint32_t DeviceUSB::ResetMailbox() { return RC_SUCCESS; }
uint32_t DeviceUSB::Inport(uint32_t, uint32_t *) { return RC_SUCCESS; }
uint32_t DeviceUSB::Inportb(uint32_t, uint32_t *) { return RC_SUCCESS; }
uint32_t DeviceUSB::Outport(uint32_t, uint32_t) { return RC_SUCCESS; }
uint32_t DeviceUSB::Outportb(uint32_t, uint32_t) { return RC_SUCCESS; }

// Elements 0, 1, 2 and 6 go to the event record and element 4 becomes the slot count; 3, 5 and 7
// are not used on this transport. No value is checked here.
uint32_t DeviceUSB::SetAcquisitionParameters(const std::array<uint32_t, 8> &block) {
  TDriverEventRecord &record = EventRecord();
  record.AccumulationsPerImage = block[0];
  record.ImagesPerSeries = block[1];
  record.AcquisitionModeWord = block[2];
  record.FramesPerTransfer = block[6];
  slotCount_ = block[4];
  return RC_SUCCESS;
}

uint32_t DeviceUSB::SetHeadType(uint32_t headType) {
  EventRecord().HeadType = headType;
  return RC_SUCCESS;
}

uint32_t DeviceUSB::SetDriverTriggerMode(uint32_t) { return RC_SUCCESS; }

// The order in the array matters, because the accessors read the enable word from 0, the low
// threshold from 1 and the high one from 2.
uint32_t DeviceUSB::SetCardValues61(uint32_t photonCounting, uint32_t lowThreshold, uint32_t highThreshold) {
  photonCounting_[0] = photonCounting;
  photonCounting_[1] = lowThreshold;
  photonCounting_[2] = highThreshold;
  return RC_SUCCESS;
}

uint32_t DeviceUSB::SetValue62(uint32_t bytesPerPixel) {
  bytesPerPixel_ = bytesPerPixel;
  return RC_SUCCESS;
}

// USB heads have no card mailbox.
uint32_t DeviceUSB::TestMailboxStatusHigh(uint32_t) { return RC_SUCCESS; }
uint32_t DeviceUSB::TestMailboxStatusLow(uint32_t) { return RC_SUCCESS; }
uint32_t DeviceUSB::WriteMailboxChecked(uint32_t, uint32_t) { return RC_SUCCESS; }
uint32_t DeviceUSB::ReadMailboxChecked(uint32_t, uint32_t *) { return RC_SUCCESS; }
uint32_t DeviceUSB::WriteMailbox(uint32_t, uint32_t) { return RC_SUCCESS; }
uint32_t DeviceUSB::ReadMailbox(uint32_t, uint32_t *) { return RC_SUCCESS; }
uint32_t DeviceUSB::OpenDriver() { return RC_SUCCESS; }
uint32_t DeviceUSB::LockImageBuffer(uint32_t, uint32_t, uint32_t, std::array<uint8_t, 8> &) { return RC_SUCCESS; }

// Unlike the mailbox reads above, this one fills its output, so the caller sees half 0 as the
// active one.
uint32_t DeviceUSB::QueryDriverFlag(uint32_t *activeHalf) {
  if (activeHalf) *activeHalf = 0;
  return RC_SUCCESS;
}

// The three alarm getters only look: reading does not clear the flag. The fields are atomic
// because the acquisition threads keep them.
bool DeviceUSB::GetPhosphorFlag() { return phosphorFlag_ != 0; }
bool DeviceUSB::GetTECOverFlag() { return tecOverFlag_ != 0; }
bool DeviceUSB::GetFrontEndOverFlag() { return frontEndOverFlag_ != 0; }
uint32_t DeviceUSB::DisableTransfer() { return RC_SUCCESS; }
uint32_t DeviceUSB::EnableTransfer() { return RC_SUCCESS; }

// Works in MiB, the factor being 1/1048576, and counts 4 bytes for each pixel even when frames are
// 16 bits wide. A frame of 1,048,576 pixels without extra bytes gives exactly 4; with 40 extra
// bytes it gives slightly more and is rounded up to 5.
void DeviceUSB::GetBufferSizeLimits(uint32_t pixelsPerFrame, uint32_t *minimum, uint32_t *maximum,
                                    uint32_t *defaultSize) {
  // Single precision as the head's frame layout has always been sized, including the metadata
  // block that follows each frame.
  float mib = (static_cast<float>(frameExtraSize_) + static_cast<float>(pixelsPerFrame) * 4.0f) * 9.536743e-7f;
  // Rounding up keeps a partly filled MiB from being cut off the image size.
  LimitsForImage(static_cast<uint64_t>(std::ceil(mib)), minimum, maximum, defaultSize);
}

uint32_t DeviceUSB::GetProductID(uint32_t *productId) {
  if (productId) *productId = EventRecord().productId.load();
  return RC_SUCCESS;
}

uint32_t DeviceUSB::WriteMailboxControl(uint32_t) { return RC_SUCCESS; }
uint32_t DeviceUSB::MailboxHandshakeOut() { return RC_SUCCESS; }
uint32_t DeviceUSB::MailboxHandshakeIn() { return RC_SUCCESS; }
// Feature 0 is the only one reported as present.
bool DeviceUSB::SupportsDriverFeature(uint32_t feature) { return feature == 0; }
void *DeviceUSB::GetEventThreadHandle() { return nullptr; }
// Not a success code, so the caller can tell that neither the start time nor the times were filled
// in.
uint32_t DeviceUSB::GetMSTimingsData(SYSTEMTIME *, float *, uint32_t) { return kNotOnThisTransport; }

// The flag is stored as given, and any value other than 0 reads back as true.
void DeviceUSB::SetSsResetFlag(uint8_t flag) { statusThreadFlag_ = flag; }
bool DeviceUSB::GetSsResetFlag() { return statusThreadFlag_ != 0; }

bool DeviceUSB::IsFX3Device(uint32_t productId) { return IsFX3ProductID(productId); }

}  // namespace qpcam
