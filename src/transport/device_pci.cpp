/*
 * Runs a camera on a PCI card by sending control requests to the card's driver and by reading and
 * rewriting card registers through it. Calls normally go from OpenDriver over OpenAndConfigure and
 * the DMA and parameter set-up to StartAcquisition, with an event thread working on the same
 * driver handle. Request needs only a valid handle, while the public operations mostly test open_
 * first. Frame memory is the base class's circular buffer, mapped for the driver, so it must be
 * unmapped before it is replaced. Operations that make sense only on USB return fixed answers.
 */
#include "transport/device_pci.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "controller/micro.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/pci_driver.h"
#include "transport/acquisition_event.h"
#include "transport/host_signals.h"
#include "transport/pci_camera_records.h"
#include "transport/pci_event_thread.h"
#include "transport/pci_ioctl.h"
#include "transport/usb_device_list.h"

namespace qpcam {

namespace {

// What a PCI card reports as its ProductID: none of the products.
constexpr uint32_t kPciProductID = 0xFFFFFFFFu;
// What the intensifier status reads on a head without intensifier.
constexpr uint8_t kNoIntensifierStatus = 6;
constexpr uint32_t kNotOnThisTransport = 1;
// A newer card settles this long after its driver opened.
constexpr uint32_t kNewerCardSettleMs = 500;
constexpr uint32_t kFpgaHeadByteAddress = 69;
constexpr uint8_t kFpgaHeadByte = 0x40;
// Drivers from this build on give DMA memory for a whole series.
constexpr uint32_t kSeriesDmaDriverBuild = 1024;
constexpr uint32_t kFeatureDriverBuild = 1041;
constexpr uint32_t kFeatureDriverMinor = 58;
constexpr int32_t kHardwareAcquiring = 3;
constexpr int32_t kHardwareSpoolError = 4;
constexpr uint32_t kGateModeStop = 5;

}  // namespace

DevicePCI::DevicePCI(Micro *controller, int32_t cameraIndex, const char *iniPath)
    : Device(controller, cameraIndex, iniPath), cardNumber_(static_cast<uint32_t>(cameraIndex)) {
  // Both records are kept per camera index and may still hold the state of an earlier device on
  // that index.
  PciCameraRecords(static_cast<uint32_t>(cameraIndex)).CardAcquiring = 0;
  ImageTimestamps(static_cast<uint32_t>(cameraIndex)).Clear();
  // A default-size buffer exists before any acquisition.
  AllocateCircularBuffer(0);
}

DevicePCI::~DevicePCI() {
  // The card stops writing into the circular buffer before it is freed: the thread ends, the card
  // closes, and only then does the memory go.
  StopEventThread();
  // This stops the thread a second time, which returns at once if it has already ended. The base
  // destructor likewise frees the buffer again and finds null.
  CloseDeviceHandle();
  FreeCircularBuffer();
  dmaAddresses_[0] = dmaAddresses_[1] = 0;
  cardNumber_ = 0;
  eventsOwned_ = 0;
  eventThread_.reset();  // its ten events close with it
  ImageTimestamps(static_cast<uint32_t>(cameraIndex_)).Clear();
}

// ---- Requests ----

bool DevicePCI::Request(uint32_t code, const void *in, uint32_t inLen, void *out, uint32_t outLen,
                        bool *unsupported) const {
  // Only the handle is tested, not open_, so OpenDriver can query and reset the card before it
  // declares the device open. The returned byte count is dropped: callers learn of success or
  // failure, and through unsupported whether the driver knows the request.
  if (!HandleValid()) return false;
  uint32_t returned = 0;
  return platform::DeviceIoControl(Driver(), code, in, inLen, out, outLen, &returned, unsupported);
}

// For requests the driver answers with two words, its own status and then a value. A transport
// failure gives RC_DRIVER_IO_ERROR, otherwise the driver's status is passed through unchanged. The
// value is written only when the request went through, so callers that promise a defined output
// zero it first. Callers that want just the status pass an outLen of 4, and larger lengths than
// the two words are cut to fit.
uint32_t DevicePCI::StatusRequest(uint32_t code, const void *in, uint32_t inLen, uint32_t *value, uint32_t outLen) {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  uint32_t out[2] = {0, 0};
  if (outLen > sizeof out) outLen = sizeof out;
  if (!Request(code, in, inLen, out, outLen)) return RC_DRIVER_IO_ERROR;
  if (value) *value = out[1];
  return out[0];
}

// For requests where only delivery counts. What the driver writes into the answer is ignored, so
// RC_SUCCESS means that the request was accepted and nothing more.
uint32_t DevicePCI::PlainRequest(uint32_t code, const void *in, uint32_t inLen) {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  uint32_t out[2] = {0, 0};
  return Request(code, in, inLen, out, sizeof out) ? RC_SUCCESS : RC_DRIVER_IO_ERROR;
}

// Usable before open_ is set, which Reset needs while the driver is being opened. The value
// pointer must not be null, and it is left untouched when the read fails.
uint32_t DevicePCI::ReadRegister(uint32_t index, uint32_t *value) const {
  uint32_t out = 0;
  if (!Request(pci::IOCTL_CAM_READ_REGISTER, &index, sizeof index, &out, sizeof out)) return kPciRegisterFailed;
  *value = out;
  return RC_SUCCESS;
}

uint32_t DevicePCI::WriteRegister(uint32_t index, uint32_t value) const {
  const uint32_t in[2] = {index, value};
  return Request(pci::IOCTL_CAM_WRITE_REGISTER, in, sizeof in, nullptr, 0) ? RC_SUCCESS : kPciRegisterFailed;
}

// ---- Frame buffers ----

void *DevicePCI::FrameMemory(uint64_t bytes, uint32_t pixels, uint32_t bytesPerPixel) {
  // The size test holds in storage mode too, which only skips the mapping.
  if (!circularBuffer_ || bytes > circularBufferSize_) return nullptr;
  // In storage mode the block is handed out without telling the driver about it, so frameMapping_
  // stays as it was.
  if (controller_ && controller_->storageMode != 0) return circularBuffer_;
  uint8_t in[pci::kMapBufferSize];
  const uint64_t address = reinterpret_cast<uintptr_t>(circularBuffer_);
  // The cast loses nothing: both callers pass bytes equal to this product, and that has just been
  // found no larger than the 32-bit buffer size.
  const uint32_t byteCount = static_cast<uint32_t>(uint64_t{pixels} * bytesPerPixel);
  // The driver expects a packed layout: the address as 64 bits at offset 0, pixels at 8 and bytes
  // at 12. Copying field by field keeps it the same whatever the pointer size or struct padding of
  // the build.
  std::memcpy(in, &address, 8);
  std::memcpy(in + 8, &pixels, 4);
  std::memcpy(in + 12, &byteCount, 4);
  // Without a card there is nothing to map for.
  if (!open_) return circularBuffer_;
  uint32_t out[2] = {};
  if (!Request(pci::IOCTL_CAM_MAP_BUFFER, in, sizeof in, out, sizeof out)) {
    // Frames would never reach memory the driver refused: no block rather than one that stays empty.
    LOG_ERROR("DevicePCI - camera %d: the driver did not map the frame memory (%u pixels)", cameraIndex_, pixels);
    return nullptr;
  }
  // Set only after the driver accepted the mapping; ForgetFrameMapping relies on it to know
  // whether there is something to undo.
  frameMapping_ = true;
  return circularBuffer_;
}

// Has to run before the block is freed, or the driver would keep a mapping to memory that may
// already belong to someone else. The flag is cleared first and the request's result is ignored,
// so the unmapping is tried once and the release goes on regardless.
void DevicePCI::ForgetFrameMapping() {
  if (!frameMapping_) return;
  frameMapping_ = false;
  uint32_t out = 0;
  Request(pci::IOCTL_CAM_UNMAP_PHYSICAL, nullptr, 0, &out, sizeof out);
}

// Nothing is allocated here: the caller gets the start of the circular buffer, or null if the
// frames do not fit. 1,000,000 pixels need 2,000,000 bytes here and twice that in
// AllocateFrames32. Both methods hand out the same memory, so their results overlap.
void DevicePCI::AllocateFrames16(uint16_t **out, uint32_t pixels) {
  if (out) *out = static_cast<uint16_t *>(FrameMemory(uint64_t{pixels} * 2, pixels, 2));
}

void DevicePCI::AllocateFrames32(uint32_t **out, uint32_t pixels) {
  if (out) *out = static_cast<uint32_t *>(FrameMemory(uint64_t{pixels} * 4, pixels, 4));
}

// The memory belongs to the device, so giving frames back frees nothing. The mapping also stays
// until the buffer is replaced, UnMapPhysicalAddress succeeds or the card is closed.
void DevicePCI::ReleaseFrames16(uint16_t *) {}

void DevicePCI::ReleaseFrames32(uint32_t *) {}

// The base version frees the old block, so the driver's mapping must go first.
bool DevicePCI::AllocateCircularBuffer(uint32_t pixelsPerFrame) {
  ForgetFrameMapping();
  return Device::AllocateCircularBuffer(pixelsPerFrame);
}

uint32_t DevicePCI::SetBufferSizeMB(uint32_t pixelsPerFrame, uint32_t mib) {
  uint32_t minimum = 0, maximum = 0, defaultSize = 0;
  // The limits are worked out here as well as in the base method, because the mapping may be
  // dropped only if the base is really going to replace the block. A size it rejects leaves both
  // block and mapping in place. The two range tests must therefore stay the same.
  GetBufferSizeLimits(pixelsPerFrame, &minimum, &maximum, &defaultSize);
  const uint64_t bytes = uint64_t{mib} * kMiB;
  if (bytes >= minimum && bytes <= maximum) ForgetFrameMapping();  // the old block goes
  return Device::SetBufferSizeMB(pixelsPerFrame, mib);
}

// Rounds up: 1,048,576 pixels need exactly 4 MiB, one pixel more counts as 5. With 4 MiB the
// minimum becomes 8 MiB and the default stays at 48. Zero pixels, as passed by the constructor,
// give the smallest minimum, 5 MiB.
void DevicePCI::GetBufferSizeLimits(uint32_t pixelsPerFrame, uint32_t *minimum, uint32_t *maximum,
                                    uint32_t *defaultSize) {
  // Whole MiB of one frame of 32-bit pixels.
  uint64_t imageMiB = (uint64_t{pixelsPerFrame} * 4 + kMiB - 1) / kMiB;
  LimitsForImage(imageMiB, minimum, maximum, defaultSize);
}

// Maps a buffer of the caller's, taken as 32-bit pixels. The byte count stops at the largest
// 32-bit value, which matters from 2^30 pixels on, where the product no longer fits. frameMapping_
// is not set, so undoing this mapping is left to UnMapPhysicalAddress.
uint32_t DevicePCI::MapFrameBuffer(void *buffer, uint32_t pixelCount) {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  uint8_t in[pci::kMapBufferSize];
  const uint64_t address = reinterpret_cast<uintptr_t>(buffer);
  const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{pixelCount} * 4, UINT32_MAX));
  std::memcpy(in, &address, 8);
  std::memcpy(in + 8, &pixelCount, 4);
  std::memcpy(in + 12, &bytes, 4);
  uint32_t out[2] = {};
  return Request(pci::IOCTL_CAM_MAP_BUFFER, in, sizeof in, out, sizeof out) ? RC_SUCCESS : RC_DRIVER_MAP_ERROR;
}

// ---- Card memory, blocks and ports ----

uint32_t DevicePCI::ReadDataBlock(uint32_t *words, uint32_t count) {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  // Keeps count * 4 within 32 bits: 1,073,741,823 words give 4,294,967,292 bytes, and one more
  // would wrap to 0. A null pointer passes only together with a count of 0.
  if (count > std::numeric_limits<uint32_t>::max() / 4 || (count && !words)) return RC_DRIVER_IO_ERROR;
  const uint32_t in[2] = {0, count};
  return Request(pci::IOCTL_CAM_READ_BLOCK, in, sizeof in, words, count * 4) ? RC_SUCCESS : RC_DRIVER_IO_ERROR;
}

uint32_t DevicePCI::WriteDataBlock(const uint32_t *words, uint32_t count) {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  // The limit is two words lower than for reading, because the request carries a header of two
  // words, a zero and the count, in front of the data.
  if (count > std::numeric_limits<uint32_t>::max() / 4 - 2 || (count && !words)) return RC_DRIVER_IO_ERROR;
  std::vector<uint32_t> request;
  // The size is the caller's and can reach nearly 4 GiB. Running out of memory becomes a status
  // code here, so no exception reaches a controller that expects result codes.
  try {
    request.resize(size_t{count} + 2);
  } catch (const std::bad_alloc &) {
    return RC_DRIVER_IO_ERROR;
  }
  request[0] = 0;
  request[1] = count;
  if (count) std::memcpy(request.data() + 2, words, size_t{count} * 4);
  return Request(pci::IOCTL_CAM_WRITE_BLOCK, request.data(), (count + 2) * 4, nullptr, 0) ? RC_SUCCESS
                                                                                          : RC_DRIVER_IO_ERROR;
}

// The driver answers with a full word, of which only the low 8 bits are the byte. On failure the
// caller's value is left as it was.
uint32_t DevicePCI::ReadByteAt(uint32_t address, uint8_t *value) {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  uint32_t out = 0;
  if (!Request(pci::IOCTL_CAM_READ_BYTE, &address, sizeof address, &out, sizeof out)) return RC_DRIVER_IO_ERROR;
  if (value) *value = static_cast<uint8_t>(out & 0xFF);
  return RC_SUCCESS;
}

uint32_t DevicePCI::WriteByteAt(uint32_t address, uint8_t value) {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  const uint32_t in[2] = {address, value};
  return Request(pci::IOCTL_CAM_WRITE_BYTE, in, sizeof in, nullptr, 0) ? RC_SUCCESS : RC_DRIVER_IO_ERROR;
}

// Zeroed up front because StatusRequest leaves the value alone when it fails; the caller then
// reads 0 instead of something stale.
uint32_t DevicePCI::Inport(uint32_t port, uint32_t *value) {
  if (value) *value = 0;
  return StatusRequest(pci::IOCTL_CAM_INPORT, &port, sizeof port, value);
}

uint32_t DevicePCI::Inportb(uint32_t port, uint32_t *value) {
  if (value) *value = 0;
  return StatusRequest(pci::IOCTL_CAM_INPORTB, &port, sizeof port, value);
}

// The answer length of 4 asks for the status word alone, since a write brings no value back.
uint32_t DevicePCI::Outport(uint32_t port, uint32_t value) {
  const uint32_t in[2] = {port, value};
  return StatusRequest(pci::IOCTL_CAM_OUTPORT, in, sizeof in, nullptr, 4);
}

uint32_t DevicePCI::Outportb(uint32_t port, uint32_t value) {
  const uint32_t in[2] = {port, value};
  return StatusRequest(pci::IOCTL_CAM_OUTPORTB, in, sizeof in, nullptr, 4);
}

// ---- Open, configure, DMA memory, close ----

uint32_t DevicePCI::OpenDriver() {
  // Opening again starts from a closed card, and the thread must be gone before its handle is.
  if (HandleValid()) {
    StopEventThread();
    CloseDeviceHandle();
  }
  deviceHandle_ = kInvalidHandle;
  // PCI cards follow the USB heads in the camera table; their driver devices count from 1.
  const uint32_t usbHeads = GetNumberNivraUSBCameras();
  char path[64];
  // With 2 USB heads, camera index 3 gives 3 - 2 + 1, so the path ends in QPCAM2. An index below
  // the number of USB heads cannot be a PCI card; the test also keeps the unsigned subtraction
  // from wrapping.
  if (cardNumber_ >= usbHeads) {
    std::snprintf(path, sizeof path, "\\\\.\\QPCAM%u", cardNumber_ - usbHeads + 1);
    devicePath_ = path;
    int reason = 0;
    if (void *handle = platform::OpenDevice(path, reason)) deviceHandle_ = reinterpret_cast<intptr_t>(handle);
  }
  if (!HandleValid()) {
    LOG_INFO("DevicePCI - no PCI card at %s for camera %d", devicePath_.c_str(), cameraIndex_);
    deviceHandle_ = kInvalidHandle;
    return kPciDriverNotOpened;
  }

  uint32_t board[2] = {0, 0};
  // The type is the second word of the answer. A refused request counts as type 0 and does not
  // stop the opening.
  boardType_ = Request(pci::IOCTL_CAM_GET_BOARD_TYPE, nullptr, 0, board, sizeof board) ? board[1] : 0;
  // Reset comes before open_ is set and works on the handle alone; its result does not stop the
  // opening. open_ must be set before the probe below, since ReadByteAt refuses a closed device.
  Reset();
  open_ = 1;
  PciCardFlags flags;
  flags.boardType = boardType_;
  if (NewerCard()) {
    platform::Clock().SleepMilliseconds(kNewerCardSettleMs);
  } else {
    uint8_t byte = 0;
    // A byte that cannot be read counts like a wrong one: either way the controller is told of an
    // older card without FPGA head.
    if (ReadByteAt(kFpgaHeadByteAddress, &byte) != RC_SUCCESS || byte != kFpgaHeadByte) {
      flags.fpgaHead = false;
      flags.oldCard = true;
    }
  }
  // Called last, when open_ is set and the card has settled or been probed, so the controller can
  // already use the device from inside the call.
  if (ControllerSeams().pciCardOpened) ControllerSeams().pciCardOpened(controller_, flags);
  LOG_INFO("DevicePCI - %s opened for camera %d, board type %u", devicePath_.c_str(), cameraIndex_, boardType_);
  return RC_SUCCESS;
}

// Only remembers the flag; AllocateDMAMemory reads it later to decide whether to ask the driver
// for memory.
uint32_t DevicePCI::OpenEvents(uint8_t eventsOwned) {
  eventsOwned_ = eventsOwned;
  return RC_SUCCESS;
}

uint32_t DevicePCI::OpenAndConfigure(uint8_t eventsOwned) {
  OpenEvents(eventsOwned);
  if (!open_ || !HandleValid()) return RC_DEVICE_NOT_OPEN;
  // The location is informative: if the driver does not give it, the four words become 0xFFFF and
  // configuring goes on. The third word packs two numbers, so 0x00030001 means device 3, function
  // 1.
  uint32_t where[3] = {};
  if (Request(pci::IOCTL_CAM_GET_LOCATION, nullptr, 0, where, sizeof where)) {
    location_[0] = where[1];           // slot
    location_[1] = where[0];           // bus
    location_[2] = where[2] >> 16;     // device
    location_[3] = where[2] & 0xFFFF;  // function
  } else {
    for (uint32_t &word : location_) word = 0xFFFF;
  }
  return PlainRequest(pci::IOCTL_CAM_CONFIGURE);
}

uint32_t DevicePCI::AllocateDMAMemory(uint32_t pixelsPerImage, uint32_t images) {
  dmaAddresses_[0] = dmaAddresses_[1] = 0;
  dmaSize_ = 0;
  // With eventsOwned_ set nothing is requested, so the addresses stay 0 and the result is
  // kPciDmaRequestFailed.
  if (!eventsOwned_) {
    if (HandleValid()) open_ = 1;
    uint32_t version = 0;
    // If the version cannot be read it stays 0, which counts as an old driver and asks for a
    // single image. For 1,000,000 pixels and 10 images, builds below 1024 are asked for 4,000,000
    // bytes and later ones for 40,000,000.
    GetDriverWord(&version);
    // In 64 bits: from 2^30 pixels the 32-bit product would wrap and the card would overrun a
    // small buffer.
    const uint64_t size = (version & 0xFFFF) < kSeriesDmaDriverBuild ? uint64_t{pixelsPerImage} * 4
                                                                     : uint64_t{pixelsPerImage} * images * 4;
    if (size > std::numeric_limits<uint32_t>::max()) {
      LOG_ERROR("DevicePCI - camera %d: %llu bytes of DMA memory cannot be asked for", cameraIndex_,
                static_cast<unsigned long long>(size));
      return kPciDmaRequestFailed;
    }
    const uint32_t in = static_cast<uint32_t>(size);
    uint32_t out[2] = {0, 0};
    if (!open_ || !Request(pci::IOCTL_CAM_ALLOCATE_DMA, &in, sizeof in, out, sizeof out)) return kPciDmaRequestFailed;
    dmaAddresses_[0] = out[0];
    dmaAddresses_[1] = out[1];
    // Kept because the request that frees the memory in CloseDeviceHandle has to name the same
    // size.
    dmaSize_ = in;
  }
  // The driver returns two addresses and both are needed, so a zero in either one counts as a
  // failure.
  return (dmaAddresses_[0] == 0 || dmaAddresses_[1] == 0) ? kPciDmaRequestFailed : RC_SUCCESS;
}

uint32_t DevicePCI::CloseDeviceHandle() {
  // The event thread uses the handle: it ends before the card is closed.
  StopEventThread();
  // If the event thread did not end it may still be using the handle, so neither the DMA memory
  // nor the card is released. Otherwise the memory goes first, because that request needs the
  // handle that CloseDevice ends.
  if (HandleValid() && !eventThreadLost_) {
    if (dmaAddresses_[0] != 0 || dmaAddresses_[1] != 0) {
      uint32_t out[2] = {};
      Request(pci::IOCTL_CAM_FREE_DMA, &dmaSize_, sizeof dmaSize_, out, sizeof out);
    }
    frameMapping_ = false;
    platform::CloseDevice(Driver());
  }
  // Forgotten in either case, so a second call finds no valid handle and does nothing more.
  deviceHandle_ = kInvalidHandle;
  open_ = 0;
  return RC_SUCCESS;
}

// ---- Acquisition ----

uint32_t DevicePCI::SetStorageMode(uint32_t mode) {
  return StatusRequest(pci::IOCTL_CAM_SET_STORAGE_MODE, &mode, sizeof mode, nullptr, 4);
}

uint32_t DevicePCI::SetupAcquisitionDMA(const void *address, uint32_t first, uint32_t second, uint32_t third,
                                        int32_t fourth, uint32_t fifth) {
  uint8_t in[pci::kNextAddressSize];
  const uint64_t where = reinterpret_cast<uintptr_t>(address);
  // The driver gets a yes or no instead of the number: 5 becomes 1, while 0 and -3 become 0. The
  // fields are packed without gaps from the 64-bit address at offset 0 to the last word at 24.
  const uint32_t positive = fourth > 0 ? 1 : 0;
  std::memcpy(in, &where, 8);
  std::memcpy(in + 8, &first, 4);
  std::memcpy(in + 12, &second, 4);
  std::memcpy(in + 16, &third, 4);
  std::memcpy(in + 20, &positive, 4);
  std::memcpy(in + 24, &fifth, 4);
  return StatusRequest(pci::IOCTL_CAM_SET_NEXT_ADDRESS, in, sizeof in, nullptr, 4);
}

uint32_t DevicePCI::UnMapPhysicalAddress() {
  const uint32_t result = StatusRequest(pci::IOCTL_CAM_UNMAP_PHYSICAL, nullptr, 0, nullptr, 4);
  // Cleared only when the driver agrees. After a failure the flag stays set, and
  // ForgetFrameMapping tries again before the block is replaced.
  if (result == RC_SUCCESS) frameMapping_ = false;
  return result;
}

uint32_t DevicePCI::SetUserEvent(HANDLE event) {
  // Widened to 64 bits so that the request has the same size in 32-bit and 64-bit builds.
  const uint64_t handle = reinterpret_cast<uintptr_t>(event);
  return StatusRequest(pci::IOCTL_CAM_SET_USER_EVENT, &handle, sizeof handle, nullptr, 4);
}

uint32_t DevicePCI::IsOpen21() { return open_ ? RC_SUCCESS : RC_DEVICE_NOT_OPEN; }
uint32_t DevicePCI::IsOpen22() { return IsOpen21(); }
uint32_t DevicePCI::IsOpen23() { return IsOpen21(); }

uint32_t DevicePCI::GetHardwareStatus(int32_t *status) {
  uint32_t state = 0;
  const uint32_t result = StatusRequest(pci::IOCTL_CAM_GET_STATUS, nullptr, 0, &state);
  if (!open_ || result == RC_DRIVER_IO_ERROR) return result;  // the state is not written
  const uint32_t index = static_cast<uint32_t>(cameraIndex_);
  int32_t hardware = static_cast<int32_t>(state);
  // The later test wins. A card whose record says acquiring reports 3 whatever the driver says,
  // and an active spool with error 1 turns even that into 4, so the host hears of the spool error
  // during a running acquisition.
  if (PciCameraRecords(index).CardAcquiring.load() == 1) hardware = kHardwareAcquiring;
  const DriverSpoolRecord &spool = DriverSpoolRecords(index);
  if (spool.active.load() && spool.error.load() == 1) hardware = kHardwareSpoolError;
  if (status) *status = hardware;
  return result;
}

uint32_t DevicePCI::StartAcquisition() {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  const uint32_t index = static_cast<uint32_t>(cameraIndex_);
  // Everything up to the start request prepares state that the event thread and the host look at.
  // The counters and the status event are reset first because an image could arrive right after
  // the start, and a later reset would wipe out its count or its signal. The shutter opens before
  // the card starts for the same reason: the first image needs light.
  ApplyInitialGateTimes(*this);
  PciCameraRecord &card = PciCameraRecords(index);
  card.RestartCount = 1;
  TDriverEventRecord &record = EventRecord();
  record.LastImagesAcquired = 0;
  record.LastSeriesIndex = 0;
  card.CardAcquiring = 1;
  ClearHostEvent(record.acqStatusEvent.load());
  DriveShutter(1);
  uint32_t out = 0;
  if (!Request(pci::IOCTL_CAM_START_ACQUISITION, nullptr, 0, &out, sizeof out)) return RC_DRIVER_IO_ERROR;
  return out;
}

uint32_t DevicePCI::AbortAcquisition() {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  uint32_t out = 0;
  // The result is kept and returned at the end, so the clean-up below runs even if the driver
  // refuses to stop.
  const uint32_t result =
      Request(pci::IOCTL_CAM_STOP_ACQUISITION, nullptr, 0, &out, sizeof out) ? out : RC_DRIVER_IO_ERROR;
  // Waits, within its time limit, for the frame thread to finish its current event before the
  // state is reset. Signalling the driver event afterwards wakes a host that waits for an image
  // that will not come.
  WaitFrameReader();
  TDriverEventRecord &record = EventRecord();
  SignalHostEvent(record.driverEvent.load());
  record.ProgressEventCounter = 0;
  PciCameraRecords(static_cast<uint32_t>(cameraIndex_)).CardAcquiring = 0;
  if (ControllerSeams().setGateMode) ControllerSeams().setGateMode(controller_, kGateModeStop);
  DriveShutter(0);
  return result;
}

// Sends the same stop request as AbortAcquisition but leaves the shutter, the gate mode, the
// events and CardAcquiring alone.
uint32_t DevicePCI::EndAcquisition() {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  uint32_t out = 0;
  return Request(pci::IOCTL_CAM_STOP_ACQUISITION, nullptr, 0, &out, sizeof out) ? out : RC_DRIVER_IO_ERROR;
}

uint32_t DevicePCI::ResetCardCounters() {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  uint32_t out[2] = {};
  // Best effort: an open card gives RC_SUCCESS even if the driver refuses the request.
  Request(pci::IOCTL_CAM_RESET_COUNTERS, nullptr, 0, out, sizeof out);
  return RC_SUCCESS;
}

uint32_t DevicePCI::GetDriverWord(uint32_t *version) {
  if (version) *version = 0;
  return StatusRequest(pci::IOCTL_CAM_GET_DRIVER_VERSION, nullptr, 0, version);
}

uint32_t DevicePCI::GetCardWord28(uint32_t *value) {
  if (value) *value = 0;
  return StatusRequest(pci::IOCTL_CAM_GET_CARD_WORD, nullptr, 0, value);
}

uint32_t DevicePCI::GetDeviceDetails(uint16_t *, uint16_t *, uint16_t *, uint16_t *) { return RC_SUCCESS; }

// Resets the driver, then pulses the reset bits of the card's master control register: once with
// the bits set, once masked with kMasterResetKeep. Both writes start from the same value read
// before. The pulse is tried even if the driver's reset failed, and a register failure hides the
// driver's own result.
uint32_t DevicePCI::Reset() {
  if (!HandleValid()) return RC_DEVICE_NOT_OPEN;
  uint32_t out = 0;
  const uint32_t result = Request(pci::IOCTL_CAM_RESET_DRIVER, nullptr, 0, &out, sizeof out) ? out : RC_DRIVER_IO_ERROR;
  uint32_t v = 0;
  if (ReadRegister(pci::kRegMasterControl, &v) != RC_SUCCESS ||
      WriteRegister(pci::kRegMasterControl, v | pci::kMasterResetBits) != RC_SUCCESS ||
      WriteRegister(pci::kRegMasterControl, v & pci::kMasterResetKeep) != RC_SUCCESS) {
    return kPciRegisterFailed;
  }
  return result;
}

uint32_t DevicePCI::ReConnect() { return RC_SUCCESS; }

uint32_t DevicePCI::ResetDriver() {
  if (!HandleValid()) return RC_DEVICE_NOT_OPEN;
  uint32_t out = 0;
  return Request(pci::IOCTL_CAM_RESET_DRIVER, nullptr, 0, &out, sizeof out) ? out : RC_DRIVER_IO_ERROR;
}

// Pulses the mailbox reset bits as Reset does for the master ones. The || chain keeps the order
// and stops at the first failure, so a failed read never leads to a write based on 0.
uint32_t DevicePCI::MailboxResetBits() const {
  uint32_t v = 0;
  if (ReadRegister(pci::kRegMasterControl, &v) != RC_SUCCESS ||
      WriteRegister(pci::kRegMasterControl, v | pci::kMailboxResetBits) != RC_SUCCESS ||
      WriteRegister(pci::kRegMasterControl, v & pci::kMailboxResetKeep) != RC_SUCCESS) {
    return kPciRegisterFailed;
  }
  return RC_SUCCESS;
}

uint32_t DevicePCI::ResetMailbox() {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  return MailboxResetBits();
}

uint32_t DevicePCI::DisableTransfer() {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  uint32_t v = 0, w = 0;
  // The card's transfer bit goes first and its interrupt after it. If a later step fails, the
  // earlier ones are not taken back.
  if (ReadRegister(pci::kRegMasterControl, &v) != RC_SUCCESS ||
      WriteRegister(pci::kRegMasterControl, v & ~pci::kMasterTransferBit) != RC_SUCCESS ||
      ReadRegister(pci::kRegInterruptControl, &w) != RC_SUCCESS ||
      WriteRegister(pci::kRegInterruptControl, w & pci::kInterruptTransferKeep) != RC_SUCCESS) {
    return kPciRegisterFailed;
  }
  return RC_SUCCESS;
}

uint32_t DevicePCI::EnableTransfer() {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  uint32_t v = 0, w = 0;
  // The register is read before the mailbox reset and written back from that value, so the other
  // bits return to what they were before the pulse. The interrupt is enabled last, once the
  // transfer bit is on.
  if (ReadRegister(pci::kRegMasterControl, &v) != RC_SUCCESS || MailboxResetBits() != RC_SUCCESS ||
      WriteRegister(pci::kRegMasterControl, v | pci::kMasterTransferBit) != RC_SUCCESS ||
      ReadRegister(pci::kRegInterruptControl, &w) != RC_SUCCESS ||
      WriteRegister(pci::kRegInterruptControl, w | pci::kInterruptTransferBit) != RC_SUCCESS) {
    return kPciRegisterFailed;
  }
  return RC_SUCCESS;
}

uint32_t DevicePCI::SetAcquisitionParameters(const std::array<uint32_t, 8> &block) {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  TDriverEventRecord &record = EventRecord();
  // The record is filled before the request, so the event thread's view changes even if the driver
  // then refuses. The driver itself takes seven words: frames per transfer, block[6], stays on
  // this side and block[7] moves up into its place.
  record.AccumulationsPerImage = block[0];
  record.ImagesPerSeries = block[1];
  record.AcquisitionModeWord = block[2];
  record.FramesPerTransfer = block[6];
  const uint32_t words[pci::kAcquisitionParameterWords] = {block[0], block[1], block[2], block[3],
                                                           block[4], block[5], block[7]};
  return PlainRequest(pci::IOCTL_CAM_SET_ACQUISITION_PARAMETERS, words, sizeof words);
}

uint32_t DevicePCI::SetHeadType(uint32_t headType) {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  EventRecord().HeadType = headType;
  return PlainRequest(pci::IOCTL_CAM_SET_HEAD_TYPE, &headType, sizeof headType);
}

uint32_t DevicePCI::SetTimestampTickLength(float) { return RC_SUCCESS; }
uint32_t DevicePCI::SetMetaData(uint32_t) { return 0; }

uint32_t DevicePCI::SetDriverTriggerMode(uint32_t value) {
  return PlainRequest(pci::IOCTL_CAM_SET_TRIGGER_MODE, &value, sizeof value);
}

uint32_t DevicePCI::SetCardValues61(uint32_t photonCounting, uint32_t lowThreshold, uint32_t highThreshold) {
  const uint32_t in[3] = {photonCounting, lowThreshold, highThreshold};
  return PlainRequest(pci::IOCTL_CAM_SET_CARD_VALUES, in, sizeof in);
}

uint32_t DevicePCI::SetValue62(uint32_t) { return RC_SUCCESS; }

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

uint32_t DevicePCI::LockImageBuffer(uint32_t first, uint32_t second, uint32_t third, std::array<uint8_t, 8> &out) {
  // Cleared before the first return, so a failed call never leaves old bytes with the caller.
  out.fill(0);
  if (!open_) return RC_DEVICE_NOT_OPEN;
  const uint32_t in[pci::kLockInputWords] = {first, second, third};
  return Request(pci::IOCTL_CAM_LOCK_IMAGE_BUFFER, in, sizeof in, out.data(), pci::kLockOutputSize)
             ? RC_SUCCESS
             : kPciDmaRequestFailed;
}

// An answer of 0 can mean the first half or a failure, so the result must be checked first. A
// driver that does not know the request is told apart from one that fails it, and a half other
// than 0 or 1 counts as a failure.
uint32_t DevicePCI::QueryDriverFlag(uint32_t *activeHalf) {
  if (activeHalf) *activeHalf = 0;
  if (!open_) return RC_DEVICE_NOT_OPEN;
  uint32_t out[2] = {};
  bool unsupported = false;
  if (!Request(pci::IOCTL_CAM_GET_ACTIVE_DMA_HALF, nullptr, 0, out, sizeof out, &unsupported))
    return unsupported ? RC_DRIVER_FUNCTION_UNSUPPORTED : kPciRegisterFailed;
  if (out[1] >= 2) return kPciRegisterFailed;
  if (activeHalf) *activeHalf = out[1];
  return RC_SUCCESS;
}

// ---- The event thread ----

uint32_t DevicePCI::StartDeviceThreads() {
  if (!open_ || !HandleValid()) return RC_DEVICE_NOT_OPEN;
  // Calling this while the thread runs changes nothing. A thread object that has ended is replaced
  // by a new one, which gets the current driver handle.
  if (eventThread_ && eventThread_->running()) return RC_SUCCESS;
  eventThread_ = std::make_unique<PciEventThread>(Driver(), cameraIndex_, controller_);
  return eventThread_->Start() ? RC_SUCCESS : RC_DRIVER_IO_ERROR;
}

void DevicePCI::StopEventThread() {
  if (!eventThread_ || !eventThread_->running()) return;
  // A thread that does not end keeps its driver handle: the card is then never closed under it.
  if (!eventThread_->Stop()) eventThreadLost_ = true;
}

// The count stays readable after the thread has stopped, until StartDeviceThreads replaces the
// object.
uint32_t DevicePCI::eventsHandled() const { return eventThread_ ? eventThread_->eventsHandled() : 0; }

// Returns the address of the thread object, not an operating system handle, so it serves only to
// tell whether the thread is running.
void *DevicePCI::GetEventThreadHandle() {
  return eventThread_ && eventThread_->running() ? static_cast<void *>(eventThread_.get()) : nullptr;
}

// ---- Fixed answers of the operations this transport has no use for ----

bool DevicePCI::GetPhosphorFlag() { return false; }
bool DevicePCI::GetTECOverFlag() { return false; }
bool DevicePCI::GetFrontEndOverFlag() { return false; }

uint32_t DevicePCI::GetFirmwareFeatureWord(uint32_t *word) {
  if (word) *word = 0;
  return 0;
}

uint32_t DevicePCI::LoadFile(const char *, uint32_t) { return 0; }
bool DevicePCI::GetPipes() { return false; }
uint32_t DevicePCI::WriteFileToI2C(const char *) { return RC_SUCCESS; }
// The buffer is not touched although the result is RC_SUCCESS, so callers must not take its
// content for data. The burst reads below behave the same way.
uint32_t DevicePCI::ReadBlockFromI2C(uint32_t, uint8_t *) { return RC_SUCCESS; }
uint32_t DevicePCI::ProgramFPGA(const char *) { return RC_SUCCESS; }
uint32_t DevicePCI::ResetFPGAAcquisition(uint32_t) { return RC_SUCCESS; }

// The head's I2C buses are reached through controller commands on this transport.
uint32_t DevicePCI::I2CWrite(uint8_t, uint8_t, uint8_t) { return RC_SUCCESS; }
// False because this call reports success as true; the value is not written.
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
  // Needs room for the terminator: with size 0 the buffer is left alone.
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

bool DevicePCI::SupportsDriverFeature(uint32_t feature) {
  // A closed device stays closed: the flag is set only over a driver that is there.
  if (HandleValid()) open_ = 1;
  uint32_t version = 0;
  // Only feature 0 can be answered with yes. The version request fails on a closed device, which
  // then supports nothing.
  if (GetDriverWord(&version) != RC_SUCCESS || feature != 0) return false;
  const uint32_t build = version & 0xFFFF, minor = version >> 16;
  // The minor number matters only within build 1041: 1041 with minor 58 qualifies, 1041 with 57
  // does not, and 1042 qualifies with any minor.
  return build > kFeatureDriverBuild || (build == kFeatureDriverBuild && minor >= kFeatureDriverMinor);
}

uint32_t DevicePCI::GetMSTimingsData(SYSTEMTIME *start, float *times, uint32_t count) {
  // The history is kept per camera index, and both constructor and destructor clear it, so times
  // never carry over from one device to the next.
  return ImageTimestamps(static_cast<uint32_t>(cameraIndex_)).GetMSTimingsData(start, times, count);
}

// These return without writing their outputs, so the result has to be checked before the values
// are used.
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

// Success is reported without writing either count; callers should set them beforehand.
uint32_t DevicePCI::GetCameraEventCount(uint32_t *, uint32_t *) { return RC_SUCCESS; }

uint32_t DevicePCI::GetCameraEventStatus(uint32_t *status) {
  if (status) *status = 0;
  return StatusRequest(pci::IOCTL_CAM_GET_CAMERA_EVENT, nullptr, 0, status);
}

uint32_t DevicePCI::SetCameraStatusEnable(uint32_t mask) {
  // Reports only whether the driver took the mask, since PlainRequest drops the driver's own
  // status.
  return PlainRequest(pci::IOCTL_CAM_SET_CAMERA_STATUS_ENABLE, &mask, sizeof mask);
}

void DevicePCI::SetSsResetFlag(uint8_t) {}
bool DevicePCI::GetSsResetFlag() { return false; }

uint32_t DevicePCI::WriteCoolingConfig(uint32_t, float) { return RC_SUCCESS; }
// Leaves both outputs unwritten despite RC_SUCCESS, so it cannot be used to read back what
// WriteCoolingConfig was given.
uint32_t DevicePCI::ReadCoolingConfig(uint32_t *, float *) { return RC_SUCCESS; }
uint32_t DevicePCI::GetFIFOValue() { return 0; }
uint32_t DevicePCI::GetFIFOUsage() { return 0; }
uint32_t DevicePCI::SetFrameExtraSize(uint32_t) { return RC_SUCCESS; }
uint32_t DevicePCI::GetFrameExtraSize() { return 0; }
bool DevicePCI::IsFX3Device(uint32_t) { return false; }

}  // namespace qpcam
