// DeviceUSB: the acquisition's setters, start and abort, the hardware status, the frame memory and
// the metadata queries.
#include <algorithm>
#include <cstring>

#include "controller/micro.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/log.h"
#include "datapath/circular_buffer.h"
#include "platform/clock.h"
#include "transport/acquisition_event.h"
#include "transport/cypress_combo.h"
#include "transport/device_usb.h"
#include "transport/host_signals.h"
#include "transport/usb_camera_records.h"

namespace qpcam {

namespace {

constexpr uint32_t kOk = RC_SUCCESS;
constexpr uint32_t kRefused = RC_ERROR;
constexpr uint32_t kPacket = 512;
constexpr uint8_t kFpgaDevice = 0x70;
constexpr uint8_t kMetadataRegister = 100;
constexpr uint32_t kFastKinetics = 4;
constexpr uint32_t kSequencerPulseAfter = 21666;
constexpr uint32_t kAbortPollMs = 10;
// The abort's wait for a pending read: its own time-out and a margin; beyond that the read is
// left to end by itself and stores nothing when it does.
constexpr uint32_t kReadMarginMs = 1000;
constexpr uint32_t kMaxBlockSize = 0xFFFF;

// Values that GetHardwareStatus hands to the host. The spool error replaces either of the other
// two when it applies.
enum HardwareStatus : int32_t { kHardwareIdle = 1, kHardwareAcquiring = 3, kHardwareSpoolError = 4 };

bool In(uint32_t v, std::initializer_list<uint32_t> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

bool FpgaGroup(uint32_t productId) { return In(productId, {5, 12, 13, 14, 15, 17, 18, 21, 22, 26}); }

// The sum is cut down by integer division, so an exact multiple stays as it is: with to = 512, 512
// gives 512 and 513 gives 1024. A to of 0 would divide by zero.
uint64_t RoundUp(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

}  // namespace

// The cast turns a negative index into a large unsigned number and the modulo brings it below
// MaxCameras, so the subscript stays in that range whatever cameraIndex_ holds. SetAcquiring has
// to reduce the index the same way to reach the same entry.
bool DeviceUSB::Acquiring() const {
  return UsbRecords().Acquiring[static_cast<uint32_t>(cameraIndex_) % MaxCameras].load() != 0;
}

void DeviceUSB::SetAcquiring(uint32_t value) {
  UsbRecords().Acquiring[static_cast<uint32_t>(cameraIndex_) % MaxCameras] = value;
}

bool DeviceUSB::StatusEnabled() const {
  const TDriverEventRecord &record = EventRecord();
  return record.statusEnable0.load() || record.statusEnable1.load();
}

// The pointer is held both here and in the shared event record; change both together, or the two
// would name different controllers.
void DeviceUSB::AttachController(Micro *controller) {
  controller_ = controller;
  EventRecord().Controller = controller;
}

uint32_t DeviceUSB::SetTimestampTickLength(float nanoseconds) {
  tickLengthNs_ = nanoseconds;
  return kOk;
}

// Any non-zero value is stored and sent as 1. A running acquisition keeps the layout it was
// started with, because StartAcquisition copies the setting into its shape, while the metadata
// queries below read the flag at every call.
uint32_t DeviceUSB::SetMetaData(uint32_t on) {
  const uint8_t flag = on ? 1 : 0;
  metaData_ = flag;
  return I2CWrite(kFpgaDevice, kMetadataRegister, flag);
}

// A larger request is cut to 65535 and still reports success. The value counts only while metadata
// is on, and the next start lowers an odd size by one, so 65535 becomes 65534.
uint32_t DeviceUSB::SetFrameExtraSize(uint32_t bytes) {
  // The block size is a 16-bit count; the frame reader takes its bytes at the next start.
  frameExtraSize_ = std::min(bytes, kMaxBlockSize);
  return kOk;
}

uint32_t DeviceUSB::GetFrameExtraSize() { return frameExtraSize_; }

uint32_t DeviceUSB::SetAcqStatusEvent(HANDLE event) {
  Device::SetAcqStatusEvent(event);
  statusObject_.SetEvent(event);
  return kOk;
}

uint32_t DeviceUSB::SetFrameListener(TCircularBuffer *listener) {
  // Once this returns, the event thread no longer calls the listener that was there before.
  std::lock_guard<std::mutex> lock(listenerLock_);
  return Device::SetFrameListener(listener);
}

// Both locks are held while the memory is replaced, frameLock_ first. Code that needs both must
// take them in this order, or two threads could each wait for the other.
bool DeviceUSB::AllocateCircularBuffer(uint32_t pixelsPerFrame) {
  std::lock_guard<std::mutex> frames(frameLock_);
  std::lock_guard<std::mutex> listener(listenerLock_);
  // A read still in flight must not store into the memory that goes now.
  ++epoch_;
  shape_.valid = false;
  // While the slot count is 0, CheckAndShapeAcquisition refuses to start.
  slotCount_ = 0;
  pixelType_ = kPixels32;
  frameCount_ = 0;
  return Device::AllocateCircularBuffer(pixelsPerFrame);
}

// The epoch moves on for the same reason as in AllocateCircularBuffer. The slot count and pixel
// type are not reset here; the next start checks whether the slots fit the memory.
uint32_t DeviceUSB::SetBufferSizeMB(uint32_t pixelsPerFrame, uint32_t mib) {
  std::lock_guard<std::mutex> frames(frameLock_);
  ++epoch_;
  shape_.valid = false;
  return Device::SetBufferSizeMB(pixelsPerFrame, mib);
}

uint32_t DeviceUSB::OpenEvents(uint8_t) {
  UsbThreadParameter &parameters = UsbRecords().ThreadParameters[static_cast<uint32_t>(cameraIndex_) % MaxCameras];
  parameters.handle = kInvalidHandle;
  parameters.cameraIndex = static_cast<uint32_t>(cameraIndex_);
  ResetFPGAAcquisition(1);
  // The event is made once and reused if this is called again.
  if (!acquisitionEvent_) acquisitionEvent_ = std::make_unique<platform::Event>(true, false);
  Reset();
  // ProductIDs 7 and 8 erase their FPGA twice.
  dualErase_ = EventRecord().productId == 7 || EventRecord().productId == 8;
  return kOk;
}

// Idle needs all three: the idle flag set, no read pending and the acquiring entry at 0. A read
// that outlasts an abort therefore still reports 3 until it ends. A null pointer is accepted and
// the call succeeds.
uint32_t DeviceUSB::GetHardwareStatus(int32_t *status) {
  int32_t value = idle_.load() && !reading_.load() && !Acquiring() ? kHardwareIdle : kHardwareAcquiring;
  const DriverSpoolRecord &spool = DriverSpoolRecords(static_cast<uint32_t>(cameraIndex_));
  if (spool.active.load() && spool.error.load() == 1) value = kHardwareSpoolError;
  if (status) *status = value;
  return kOk;
}

// Works out the whole layout of an acquisition in the caller's own shape and changes no member, so
// a refused start leaves the running state as it was. The zero checks come before the arithmetic
// that relies on them.
uint32_t DeviceUSB::CheckAndShapeAcquisition(UsbAcquisitionShape &shape) {
  const TDriverEventRecord &record = EventRecord();
  Micro *controller = controller_;
  shape.accumulations = record.AccumulationsPerImage.load();
  shape.images = record.ImagesPerSeries.load();
  shape.mode = record.AcquisitionModeWord.load();
  shape.framesPerTransfer = record.FramesPerTransfer.load();
  shape.eventTriggerMode = record.EventTriggerMode.load();
  shape.slots = slotCount_;
  shape.productId = CurrentProductID();
  const uint32_t fpgaVersion = controller ? controller->GetFPGAVersion() : 0;
  if (controller) {
    shape.seriesValue = controller->seriesValue;
    shape.frameTotal = controller->frameTotal;
    shape.headFlag = controller->headFlag != 0;
    shape.legacyFirmware = controller->legacyFirmware != 0;
    shape.endTrim = controller->IsProductIDInFPGAGroupMinVersion3();
  }
  const uint32_t index = static_cast<uint32_t>(cameraIndex_);
  // The table is read only for an index below MaxCameras. Without a record the product ID decides
  // the flag.
  const TCameraTypeRecord *type = index < MaxCameras ? CameraTable().CameraTypeRecords[index] : nullptr;
  shape.fpgaErrorFlag = type ? type->Product18or21or22 != 0 : In(shape.productId, {18, 21, 22});

  // Refused before the head hears of it: a slot or accumulation count of 0 would divide by zero,
  // and slots that pass the frame memory would be written past its end.
  auto refuse = [&](const char *why) {
    LOG_ERROR("DeviceUSB::StartAcquisition - camera %d not started: %s", cameraIndex_, why);
    return kRefused;
  };
  if (shape.accumulations == 0) return refuse("no accumulations per image");
  if (shape.slots == 0) return refuse("no frame-memory slots");
  if (shape.framesPerTransfer == 0) return refuse("no frames per transfer");
  const uint32_t bytesPerPixel = bytesPerPixel_;
  if (bytesPerPixel != 2 && bytesPerPixel != 4) return refuse("bytes per pixel other than 2 or 4");

  // Without a controller the count stays 0, so the start is refused by the check below.
  uint64_t pixels = controller ? controller->framePixelCount : 0;
  // Here one frame holds all images of the series: 1000 pixels and 5 images give 5000. The product
  // is formed in 64 bits so that the next check can see a value beyond 32 bits, and 0 images end
  // in a refusal.
  if (shape.mode == kFastKinetics && shape.seriesValue < 0) pixels *= shape.images;
  if (pixels == 0 || pixels > UINT32_MAX) return refuse("no frame size or one beyond 32 bits");

  usbframes::FrameStoreShape &store = shape.store;
  store.pixels = static_cast<uint32_t>(pixels);
  store.bytesPerPixel = bytesPerPixel;
  // The FPGA group needs version 3 or later for this; products 7 and 8 have it at any version.
  store.nativeOrder = (FpgaGroup(shape.productId) && fpgaVersion >= 3) || In(shape.productId, {7, 8});
  // The width of an entry in memory follows the pixel type, not the bytes per pixel on the wire,
  // so slot stride and transfer size are worked out separately.
  store.entryWidth = pixelType_ == kPixels16 ? usbframes::kEntries16 : usbframes::kEntries32;
  store.photonCounting = photonCounting_[0] != 0;
  store.low = photonCounting_[1];
  store.high = photonCounting_[2];

  shape.metadata = metaData_.load() != 0;
  // Clearing bit 0 rounds down to an even size: 33 becomes 32.
  shape.blockSize = shape.metadata ? frameExtraSize_ & ~1u : 0;
  // The trailer follows the pixels as they are laid out on the wire: 2-byte pixels padded to an
  // even count, 4-byte pixels as they are.
  const uint64_t wirePixels = shape.metadata && bytesPerPixel == 2 ? RoundUp(pixels, 2) : pixels;
  const uint64_t pixelBytes = wirePixels * bytesPerPixel;
  const uint64_t frameBytes = pixelBytes + shape.blockSize;
  // Padding to whole packets is added once per transfer, not per frame. With 1001 two-byte pixels,
  // a block of 32 and 3 frames: 1002 wire pixels, 2004 pixel bytes, 2036 per frame, 6108 together,
  // rounded up to 6144.
  const uint64_t transfer = RoundUp(frameBytes * shape.framesPerTransfer, kPacket);
  if (transfer > UINT32_MAX) return refuse("a transfer beyond 32 bits");
  shape.pixelBytes = static_cast<uint32_t>(pixelBytes);
  shape.frameBytes = static_cast<uint32_t>(frameBytes);
  shape.transferSize = static_cast<uint32_t>(transfer);

  if (!circularBuffer_) return refuse("no frame memory");
  shape.slotStrideBytes = usbframes::SlotEntries(store) * usbframes::EntryBytes(store);
  // In 64 bits: slots x stride must not wrap to a size that seems to fit.
  const unsigned __int128 needed = static_cast<unsigned __int128>(shape.slots) * shape.slotStrideBytes;
  if (needed > circularBufferSize_) return refuse("the slots pass the frame memory");
  shape.memory = static_cast<uint8_t *>(circularBuffer_);
  shape.valid = true;
  return kOk;
}

void DeviceUSB::ResetTimestamps() {
  // FPGA register 100: bit 7 pulsed, bit 0 keeps the metadata on.
  std::lock_guard<TCriticalSection> lock(requestLock_);
  SetRequest(0, 177, 0, kFpgaDevice);
  uint8_t pulse[2] = {kMetadataRegister, 0x81};
  VendorRequest(2, nullptr, pulse);
  uint8_t on[2] = {kMetadataRegister, 0x01};
  VendorRequest(2, nullptr, on);
}

// What the host can refuse, the layout and the read buffer, is settled before anything is sent to
// the head. The acquisition lock is held throughout, so a start and an abort cannot interleave.
uint32_t DeviceUSB::StartAcquisition() {
  std::lock_guard<TCriticalSection> acquisition(acquisitionLock_);
  TDriverEventRecord &record = EventRecord();
  const uint32_t slot = static_cast<uint32_t>(cameraIndex_) % MaxCameras;
  UsbAcquisitionShape shape;
  const uint32_t refused = CheckAndShapeAcquisition(shape);
  if (refused != kOk) return refused;
  {
    // A frame that is a whole image goes straight where the image is kept, when its store keeps
    // it: one pass over the frame instead of two. Asked at every start, so the store knows.
    const bool whole = shape.accumulations == 1 && shape.mode != kFastKinetics;
    std::lock_guard<std::mutex> listener(listenerLock_);
    if (TCircularBuffer *frames = FrameRecord().circularBuffer.load()) {
      // For accumulated and fast-kinetics images the entry count passed is 0, because a single
      // frame is then not the finished image.
      shape.kept = frames->KeepFrames(whole ? usbframes::SlotEntries(shape.store) : 0, usbframes::EntryBytes(shape.store));
    }
  }
  // Filled while still local, so a failed allocation leaves readBuffer_ and shape_ untouched.
  auto buffer = std::make_shared<std::vector<uint8_t>>();
  try {
    buffer->assign(shape.transferSize, 0);
  } catch (const std::bad_alloc &) {
    LOG_ERROR("DeviceUSB::StartAcquisition - no read buffer of %u bytes for camera %d", shape.transferSize,
              cameraIndex_);
    return kRefused;
  }

  if (shape.headFlag && shape.mode == 0) {
    // Each start that comes through here below the limit adds one. At 21666 or more the pulse is
    // written twice and the count goes back to 1; an abort sets it to 0.
    if (record.ProgressEventCounter.load() >= kSequencerPulseAfter) {
      const uint8_t pulse[2] = {35, 1};
      if (controller_) {
        controller_->I2CBurstWrite(kFpgaDevice, 2, pulse);
        controller_->I2CBurstWrite(kFpgaDevice, 2, pulse);
      }
      record.ProgressEventCounter = 1;
    } else {
      record.ProgressEventCounter = record.ProgressEventCounter.load() + 1;
    }
  }
  ApplyInitialGateTimes(*this);
  UsbRecords().FpgaResetCount[slot] = 1;

  // Kept in a local because the flag is cleared below, while the start time and the failure path
  // still need the answer. An abort sets the flag, so a start without an abort before it continues
  // the series and keeps its history and image counts.
  const bool seriesStarts = resetPending_.load();
  // Missing history memory is only logged; the acquisition starts all the same.
  if (shape.metadata && !history_.Ensure()) {
    LOG_WARN("DeviceUSB::StartAcquisition - no memory for the metadata history of camera %d", cameraIndex_);
  }
  if (seriesStarts) {
    history_.Clear(shape.productId == 22 || shape.productId == 26);
    if (shape.metadata) ResetTimestamps();
    resetPending_ = false;
    record.LastImagesAcquired = 0;
    record.LastSeriesIndex = 0;
    ClearHostEvent(record.driverEvent.load());
  }
  {
    // Shape, read buffer and metadata block change under one lock, so a thread holding it never
    // sees the new shape with the old buffer.
    std::lock_guard<std::mutex> frames(frameLock_);
    if (seriesStarts) startTime_ = CurrentUtcTime();
    shape_ = shape;
    readBuffer_ = std::move(buffer);
    metadataBlock_.assign(shape.blockSize, 0);
  }
  nativeOrder_ = shape.store.nativeOrder;
  ddgWarned_ = false;

  // Cleared before the request goes out; clearing it afterwards could wipe a signal from the new
  // acquisition.
  ClearHostEvent(record.acqStatusEvent.load());
  const uint32_t started = NivraVendorRequest(198, 179, 0, 0, 0, nullptr);
  if (started != kOk) {
    // The head did not take the start: nothing runs, the shutter stays closed.
    LOG_ERROR("DeviceUSB::StartAcquisition - the start request of camera %d failed with %u", cameraIndex_, started);
    // Puts the mark back so that the next attempt again clears the history and counts as the
    // beginning of a series.
    if (seriesStarts) resetPending_ = true;
    return started;
  }
  SetAcquiring(1);
  DriveShutter(1);
  idle_ = false;
  if (StatusEnabled()) pollEvent_.Set();
  // A thread left from an earlier start is kept rather than started twice. The ended event is
  // reset before the new thread runs, or a later stop could take the previous run's end for this
  // one's. A failed thread start is logged and the acquisition goes on.
  if (record.acqStatusEvent.load() && SsResetFlagSet() && !statusObjectThread_.Joinable()) {
    statusObject_.stop = 0;
    statusObjectEnded_.Reset();
    if (!statusObjectThread_.Start(
            [this] {
              NivraUtility::TNivraWorkThreadRoutine::ThreadProc(&statusObject_);
              statusObjectEnded_.Set();
            },
            platform::kPriorityAboveNormal)) {
      LOG_ERROR("DeviceUSB::StartAcquisition - the acquisition-status thread of camera %d did not start",
                cameraIndex_);
    }
  }
  return kOk;
}

// Does nothing when no thread was started. The stop flag is lowered only after the join, since the
// thread has to see it raised.
void DeviceUSB::StopStatusObjectThread() {
  if (!statusObjectThread_.Joinable()) return;
  statusObject_.stop = 1;
  JoinThread(statusObjectThread_, statusObjectEnded_, "acquisition-status");
  statusObject_.stop = 0;
}

uint32_t DeviceUSB::AbortAcquisition() {
  std::lock_guard<TCriticalSection> acquisition(acquisitionLock_);
  AbortLocked();
  return kOk;
}

// The caller passes the abort count it saw with its frames. If it saw 3 and the host has aborted
// since, the count is 4 and the newer acquisition is left running. The comparison needs the lock,
// because both abort paths raise the count under it.
void DeviceUSB::AbortSeries(uint64_t abortsSeen) {
  std::lock_guard<TCriticalSection> acquisition(acquisitionLock_);
  // The host aborted (and may have started again) since these frames were counted.
  if (aborts_.load() != abortsSeen) return;
  AbortLocked();
}

// The caller must hold acquisitionLock_. The order matters: the acquiring mark is dropped, the
// pending read gets time to end, the epoch then shuts out a late one, and only after that is the
// FPGA reset and the host woken.
void DeviceUSB::AbortLocked() {
  TDriverEventRecord &record = EventRecord();
  ++aborts_;
  SetAcquiring(0);
  pollEvent_.Reset();
  if (record.EventTriggerMode.load() != 0 && record.FramesPerTransfer.load() >= 2) ClearAcquisitionFIFO();

  // With a transfer time-out of 5000 ms the limit is 5000 + 5000 + 1000 = 11000 ms, or 11,000,000
  // microseconds, checked about every 10 ms.
  const uint64_t limitUs = (uint64_t{transferTimeoutMs()} + 5000 + kReadMarginMs) * 1000;
  const uint64_t begin = platform::Clock().NowMicroseconds();
  while (reading_.load() && platform::Clock().NowMicroseconds() - begin < limitUs) {
    platform::Clock().SleepMilliseconds(kAbortPollMs);
  }
  if (reading_.load()) {
    LOG_WARN("DeviceUSB::AbortAcquisition - a read of camera %d is still pending; its frames are dropped",
             cameraIndex_);
  }
  {
    std::lock_guard<std::mutex> frames(frameLock_);
    ++epoch_;  // a read that ends from now on stores nothing
    frameCount_ = 0;
    lastSlotMarker_ = 0;
  }
  ResetFPGAAcquisition(0);
  resetPending_ = true;

  LOG_VERB("DeviceUSB::AbortAcquisition: Abort acquisition: %ld", static_cast<long>(deviceHandle_));
  CypressCombo &combo = GetCypressCombo();
  if (combo.backend() == CypressCombo::Backend::kCypress && deviceHandle_ != kInvalidHandle) combo.Abort(handle());

  // Wakes a host waiting on the driver event although no further image is coming. The start of the
  // next series clears the event again.
  SignalHostEvent(record.driverEvent.load());
  SignalInternalEvent(record);
  record.ProgressEventCounter = 0;
  // When a gate hook is installed it takes over this step entirely; the warning appears only
  // without one and with an intensifier present.
  if (auto gate = UsbSeams().gateModeAfterAbort) {
    gate(controller_);
  } else if (controller_ && controller_->usbIntensifier) {
    LOG_WARN("DeviceUSB::AbortAcquisition - the intensifier gate of camera %d is left as it is: its gate modes are "
             "not part of this build",
             cameraIndex_);
  }
  nativeOrder_ = false;
  StopStatusObjectThread();
  DriveShutter(0);
  // Idle only now: a start made as soon as the host sees idle keeps its shutter and threads.
  idle_ = true;
}

// This and the queries below pass the current metadata setting to the history, not the one the
// acquisition was started with.
uint32_t DeviceUSB::GetMetaDataRange(uint32_t *first, uint32_t *last) {
  return history_.Range(metaData_.load() != 0, first, last);
}

// The tick length is read at query time, so SetTimestampTickLength also affects queries made after
// the start.
uint32_t DeviceUSB::GetMetaDataInfo(SYSTEMTIME *time, float *relativeTimeMs, uint32_t index) {
  return history_.Info(metaData_.load() != 0, tickLengthNs_.load(), time, relativeTimeMs, index);
}

uint32_t DeviceUSB::GetRelativeImageTimes(uint64_t *timeNs, uint32_t index) {
  return history_.RelativeTime(metaData_.load() != 0, tickLengthNs_.load(), timeNs, index);
}

uint32_t DeviceUSB::GetNumberMissedExternalTriggers(uint16_t *count, uint32_t index) {
  return history_.MissedTriggers(metaData_.load() != 0, count, index);
}

uint32_t DeviceUSB::GetMetaData(std::array<uint8_t, 128> &record, uint32_t index) {
  return history_.Raw(metaData_.load() != 0, record, index);
}

uint32_t DeviceUSB::GetIRIGData(std::array<uint8_t, 16> &record, uint32_t index) {
  return history_.Irig(metaData_.load() != 0, record, index);
}

uint32_t DeviceUSB::GetRawMetaDataInfo(uint32_t *frameCount, uint64_t *tick, uint32_t index) {
  return history_.RawInfo(metaData_.load() != 0, frameCount, tick, index);
}

uint32_t DeviceUSB::GetFIFOValue() { return history_.FifoValue(); }
uint32_t DeviceUSB::GetFIFOUsage() { return history_.FifoUsage(); }

uint32_t DeviceUSB::GetESDEventStatus(uint32_t *status) {
  if (status) *status = commsLost_.load() ? 1 : 0;
  return kOk;
}

// The status is preset to 0, so it holds a defined value on error returns and for products outside
// both groups, which report success with 0. A null pointer is accepted on every path.
uint32_t DeviceUSB::GetCameraEventStatus(uint32_t *status) {
  if (status) *status = 0;
  const uint32_t productId = CurrentProductID();
  if (In(productId, {14, 17, 18, 22})) {
    // The status byte is translated, not passed on: 1 gives 1, 2 gives 0 and 3 gives 2. Any other
    // byte is an error.
    switch (statusByte_.load()) {
      case 1: if (status) *status = 1; return kOk;
      case 2: if (status) *status = 0; return kOk;
      case 3: if (status) *status = 2; return kOk;
      default: return RC_NOT_PERMITTED_OR_FAILED;
    }
  }
  if (In(productId, {7, 8})) {
    uint32_t event = 0;
    uint32_t result;
    if (controller_) {
      result = controller_->GetCameraEventStatus(&event);
    } else {
      uint8_t value = 0;
      result = I2CRead(kFpgaDevice, 200, &value) ? kOk : RC_ERROR;
      // Bit 0 is turned into the event codes handled below: a value of 5 has it set and gives
      // event 3, status 1; a value of 2 gives event 4, status 0.
      event = (value & 1) ? 3 : 4;
    }
    if (result != kOk) return result;
    if (status) *status = event == 4 ? 0 : 1;
    return kOk;
  }
  return kOk;
}

}  // namespace qpcam
