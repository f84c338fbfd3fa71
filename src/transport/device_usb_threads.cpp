// DeviceUSB: the acquisition threads (poll, second status pipe, event thread, link watchdog and
// over-temperature watch), the status pipe and the frame reader.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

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
constexpr uint32_t kPacket = 512;
constexpr uint8_t kFpgaDevice = 0x70;
constexpr uint8_t kFpgaErrorRegister = 17;
constexpr uint8_t kStatusPipe = 0x81;
constexpr uint8_t kSecondStatusPipe = 0x86;
constexpr uint8_t kDataWaiting = 1;
constexpr uint8_t kIntensifierChanged = 8;
// A read "without time-out" goes in slices this long, so that an abort, the FIFO clear (which
// needs the device's lock on libusb) and the destruction get in between.
constexpr uint32_t kUnlimitedSliceMs = 250;
constexpr uint32_t kFailedReadPauseMs = 10;
constexpr uint32_t kHandOverUs = 200;
constexpr uint32_t kLostPauseMs = 25;
constexpr uint32_t kEventWaitSliceMs = 500;
constexpr uint32_t kThreadStartWaitMs = 10000;
constexpr uint32_t kThreadJoinWaitMs = 10000;
constexpr uint32_t kFastKinetics = 4;
constexpr uint32_t kFpgaResetProgressFloor = 32500;
constexpr uint64_t kFramesPerFpgaReset = 61750;

bool In(uint32_t v, std::initializer_list<uint32_t> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

bool RunsUntilAborted(uint32_t mode) { return mode == 0 || mode == 5 || mode == 7; }

uint64_t RoundUp(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

}  // namespace

// ---- Starting and stopping ----

uint32_t DeviceUSB::StartDeviceThreads() {
  if (eventThread_.Joinable()) return kOk;
  if (!running_.load()) return RC_ERROR;
  const uint32_t productId = CurrentProductID();
  eventThreadReady_.Reset();
  bool ok = pollThread_.Start(
      [this] {
        PollThread();
        pollEnded_.Set();
      },
      platform::kPriorityTimeCritical);
  if (ok && In(productId, {14, 17, 18, 22})) {
    ok = statusThread_.Start(
        [this] {
          StatusThread();
          statusEnded_.Set();
        },
        platform::kPriorityTimeCritical);
  }
  if (ok) {
    ok = eventThread_.Start(
        [this] {
          EventThread();
          eventEnded_.Set();
        },
        platform::kPriorityHighest);
  }
  // The event thread forgets the host's events as it starts: a host registers them once this
  // returns, so the start waits until the event thread is ready.
  if (ok && eventThreadReady_.Wait(kThreadStartWaitMs) != platform::WaitResult::Signaled) {
    LOG_ERROR("DeviceUSB::StartDeviceThreads - the event thread of camera %d did not get ready", cameraIndex_);
    ok = false;
  }
  if (ok) {
    ok = watchdogThread_.Start(
        [this] {
          WatchdogThread();
          watchdogEnded_.Set();
        },
        platform::kPriorityNormal);
  }
  if (ok && In(productId, {18, 22, 26})) {
    ok = overTempThread_.Start(
        [this] {
          OverTemperatureThread();
          overTempEnded_.Set();
        },
        platform::kPriorityNormal);
  }
  if (!ok) {
    LOG_ERROR("DeviceUSB::StartDeviceThreads - the threads of camera %d could not be started", cameraIndex_);
    running_ = false;
    stopEvent_.Set();
    StopDeviceThreads();
    return RC_ERROR;
  }
  return kOk;
}

void DeviceUSB::JoinThread(platform::Thread &thread, platform::Event &ended, const char *name) {
  if (!thread.Joinable()) return;
  // Every wait inside the threads is bounded (the longest a bulk read's time-out); say so when one
  // takes longer than that, and still join: nothing is freed under a running thread.
  const uint32_t bound = std::max(kThreadJoinWaitMs, transferTimeoutMs() + 5000 + 1000);
  if (ended.Wait(bound) != platform::WaitResult::Signaled) {
    LOG_ERROR("DeviceUSB - the %s thread of camera %d has not ended after %u ms", name, cameraIndex_, bound);
  }
  thread.Join();
}

void DeviceUSB::StopDeviceThreads() {
  running_ = false;
  stopEvent_.Set();
  pollEvent_.Set();
  const bool started = pollThread_.Joinable() || eventThread_.Joinable();
  // Pending transfers end now on the user library; on libusb they end with their time-out.
  CypressCombo &combo = GetCypressCombo();
  if (started && combo.backend() == CypressCombo::Backend::kCypress && deviceHandle_ != kInvalidHandle) {
    combo.Abort(handle());
  }
  {
    // An abort at the series' end on the event thread may be stopping it as well.
    std::lock_guard<TCriticalSection> acquisition(acquisitionLock_);
    StopStatusObjectThread();
  }
  JoinThread(statusThread_, statusEnded_, "status");
  JoinThread(watchdogThread_, watchdogEnded_, "link watchdog");
  JoinThread(overTempThread_, overTempEnded_, "over-temperature");
  JoinThread(pollThread_, pollEnded_, "poll");
  const uint32_t index = static_cast<uint32_t>(cameraIndex_);
  if (eventThread_.Joinable()) {
    UsbRecords().EventCode[index % MaxCameras] = kUsbEventExit;
    DriverEvents(index).Set(kDriverEventStop);
    JoinThread(eventThread_, eventEnded_, "event");
    DriverEvents(index).Close();
    FrameThreadRecord &frame = FrameRecord();
    frame.stoppedEvent = nullptr;
    frame.running = 0;
    stoppedEvent_.reset();
  }
}

// ---- The poll thread: the status pipe and the frames ----

void DeviceUSB::PollThread() {
  const uint32_t slot = static_cast<uint32_t>(cameraIndex_) % MaxCameras;
  while (running_.load()) {
    // A lost link (and the reload after it) touches nothing of the device, without spinning.
    if (commsLost_.load() || reloadPending_.load()) {
      stopEvent_.Wait(kLostPauseMs);
      continue;
    }
    if (statusPaused_.load()) {
      statusLeft_ = true;
      stopEvent_.Wait(1);
      continue;
    }
    if (HandleStatusPipe(0)) {
      if (ReadFrames()) {
        UsbRecords().EventCode[slot] = kUsbEventFrames;
        DriverEvents(static_cast<uint32_t>(cameraIndex_)).Set(kDriverEventProgress);
      }
    } else if (statusReadFailed_.load()) {
      stopEvent_.Wait(kFailedReadPauseMs);
    } else {
      // Nothing waits: leave the device to the other threads for a moment. A status read holds
      // the device's lock on libusb, and a loop that takes it again at once would keep the vendor
      // requests of the watches and of an abort waiting.
      std::this_thread::sleep_for(std::chrono::microseconds(kHandOverUs));
    }
  }
}

bool DeviceUSB::HandleStatusPipe(uint32_t) {
  statusReadFailed_ = false;
  if (!running_.load()) return false;
  uint8_t byte = 0;
  uint32_t count = 0;
  if (BulkTransferIn(&byte, 1, &count, kStatusPipe)) {
    if (byte == kDataWaiting && Acquiring()) {
      reading_ = true;
      return true;
    }
    if (byte == kIntensifierChanged && CurrentProductID() == 15) {
      uint8_t status = 6;
      GetIntensifierStatus(&status);
      const struct {
        std::atomic<uint8_t> &flag;
        uint8_t value;
        uint32_t code;
        HostAlarm alarm;
      } alarms[] = {
          {phosphorFlag_, static_cast<uint8_t>(status & 1), kUsbEventPhosphor, HostAlarm::kPhosphor},
          {tecOverFlag_, static_cast<uint8_t>((status & 2) ? 0 : 1), kUsbEventTec, HostAlarm::kTecOver},
          {frontEndOverFlag_, static_cast<uint8_t>((status & 4) ? 0 : 1), kUsbEventFrontEnd, HostAlarm::kFrontEndOver},
      };
      for (const auto &a : alarms) {
        if (a.flag.load() == a.value) continue;
        a.flag = a.value;
        UsbRecords().EventCode[static_cast<uint32_t>(cameraIndex_) % MaxCameras] = a.code;
        DriverEvents(static_cast<uint32_t>(cameraIndex_)).Set(a.code);
        PostAlarmMessage(EventRecord(), a.alarm);
      }
    }
    return false;
  }
  statusReadFailed_ = true;
  if (!Acquiring()) return false;
  bool fpgaErrorFlag;
  {
    std::lock_guard<std::mutex> frames(frameLock_);
    fpgaErrorFlag = shape_.fpgaErrorFlag;
  }
  uint8_t error = 0;
  if (fpgaErrorFlag && I2CRead(kFpgaDevice, kFpgaErrorRegister, &error) && (error & 1)) {
    UsbRecords().EventCode[static_cast<uint32_t>(cameraIndex_) % MaxCameras] = kUsbEventError;
    DriverEvents(static_cast<uint32_t>(cameraIndex_)).Set(kDriverEventAcquisitionError);
  }
  return false;
}

bool DeviceUSB::ReadTransfer(uint8_t *buffer, uint32_t size, bool withoutLimit, uint32_t timeoutMs, uint64_t epoch,
                             uint32_t *transferred) {
  if (!withoutLimit) return ReadBulkChunked(timeoutMs, buffer, size, transferred);
  for (;;) {
    uint32_t got = 0;
    const uint32_t result = ReadBulkPieces(kUnlimitedSliceMs, buffer, size, &got);
    *transferred = got;
    if (result == kOk) return true;
    // Only a slice that timed out with nothing read goes on; anything else ends the transfer.
    if (result != RC_USB_LIBRARY_ERROR || got != 0) return false;
    if (!running_.load() || !Acquiring()) return false;
    {
      std::lock_guard<std::mutex> frames(frameLock_);
      if (epoch_ != epoch) return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(kHandOverUs));  // the device's other users
  }
}

bool DeviceUSB::ReadFrames() {
  struct ClearReading {
    std::atomic<bool> &flag;
    ~ClearReading() { flag = false; }
  } clear{reading_};
  if (!Acquiring()) return false;
  UsbAcquisitionShape shape;
  std::shared_ptr<std::vector<uint8_t>> buffer;
  uint64_t epoch;
  {
    std::lock_guard<std::mutex> frames(frameLock_);
    if (!shape_.valid || !readBuffer_) return false;
    shape = shape_;
    buffer = readBuffer_;
    epoch = epoch_;
  }
  uint64_t readSize = shape.transferSize;
  uint64_t expected = shape.framesPerTransfer;
  if (shape.endTrim && shape.mode != 5 && shape.mode != 7) {
    // Only the frames still expected of a counted series, when fewer than a transfer's worth. A
    // series already complete (or one the controller gave no total) is read whole.
    const uint64_t count = frameCount_.load();
    if (shape.frameTotal > count && shape.frameTotal - count < shape.framesPerTransfer) {
      expected = shape.frameTotal - count;
      readSize = RoundUp(expected * shape.frameBytes, kPacket);
    }
  }
  readSize = std::min<uint64_t>(readSize, buffer->size());
  const bool withoutLimit = shape.eventTriggerMode != 0 && shape.framesPerTransfer >= 2;
  const uint32_t timeoutMs = transferTimeoutMs() + 5000;
  uint32_t got = 0;
  // The link watch may have found the loss first (the check answers true only once): a link
  // already lost counts as lost here too, or the announced frames would never arrive.
  if (HasSsResetOccurred() || commsLost_.load()) {
    // The link went during the transfer: the host sees blank frames, and a counted series still ends.
    std::memset(buffer->data(), 0, readSize);
    got = static_cast<uint32_t>(readSize);
  } else if (!ReadTransfer(buffer->data(), static_cast<uint32_t>(readSize), withoutLimit, timeoutMs, epoch, &got)) {
    // The transfer is dropped; a host that misses images must be able to find out why.
    LOG_WARN("DeviceUSB::ReadFrames: camera %d: transfer of %llu bytes (%llu frames) dropped after %u bytes%s",
             cameraIndex_, static_cast<unsigned long long>(readSize), static_cast<unsigned long long>(expected), got,
             got == 0 ? " (the read timed out)" : "");
    return false;
  }
  // The padding up to 512 bytes is no frame, however small the frames are.
  const uint32_t frames = static_cast<uint32_t>(std::min<uint64_t>(got / shape.frameBytes, expected));
  if (frames == 0) {
    LOG_WARN("DeviceUSB::ReadFrames: camera %d: a read of %u bytes holds no whole frame of %llu bytes: dropped",
             cameraIndex_, got, static_cast<unsigned long long>(shape.frameBytes));
    return false;
  }

  std::lock_guard<std::mutex> lock(frameLock_);
  if (epoch_ != epoch) return false;  // an abort came: a late read stores nothing
  uint64_t count = frameCount_.load();
  const uint8_t *cursor = buffer->data();
  // Kept frames go where their images are kept; the store stays while the epoch does, since it
  // is rebuilt only between acquisitions.
  TCircularBuffer *keeper = shape.kept ? FrameRecord().circularBuffer.load() : nullptr;
  for (uint32_t f = 0; f < frames; ++f, cursor += shape.frameBytes) {
    ++count;
    const uint64_t slot = ((count - 1) / shape.accumulations) % shape.slots;
    // An image's first frame replaces the slot, the others add to it; one slot must not turn
    // every frame into an accumulation.
    const bool accumulate = (count - 1) % shape.accumulations != 0;
    void *kept = keeper && count - 1 <= UINT32_MAX ? keeper->KeptSlot(static_cast<uint32_t>(count - 1)) : nullptr;
    usbframes::StoreFrame(shape.store, cursor, kept ? kept : shape.memory + slot * shape.slotStrideBytes, accumulate);
    if (shape.metadata) StoreMetadata(shape, cursor);
    lastSlotMarker_ = static_cast<uint32_t>(slot + 1);
  }
  frameCount_ = count;
  lastStoredUs_ = platform::Clock().NowMicroseconds();
  return true;
}

void DeviceUSB::StoreMetadata(const UsbAcquisitionShape &shape, const uint8_t *frame) {
  const uint8_t *trailer = frame + shape.pixelBytes;
  const uint32_t size = shape.blockSize;
  if (metadataBlock_.size() < size) return;  // sized by the start
  RestoreMetadataBlock(trailer, size, metadataBlock_.data());
  // The raw entry holds 128 bytes; a larger block keeps its whole size in the frame only.
  uint8_t raw[UsbMetadataHistory::kRawBytes] = {};
  std::memcpy(raw, trailer, std::min<uint32_t>(size, UsbMetadataHistory::kRawBytes));
  if (ParseMetadataBlock(size ? metadataBlock_.data() : nullptr, size, frameMetadata_) != kMetadataParsed) return;
  const UsbFrameMetadata &m = frameMetadata_;
  metadataRecord_.version = static_cast<uint16_t>(m.value(kMetaVersion));
  metadataRecord_.frameCount = static_cast<uint32_t>(m.value(kMetaFrameCount));
  metadataRecord_.tickCount = static_cast<uint32_t>(m.value(kMetaTickCount));
  metadataRecord_.controlData = static_cast<uint8_t>(m.value(kMetaControlData));
  metadataRecord_.fifoLevel = static_cast<uint16_t>(m.value(kMetaFifoLevel));
  metadataRecord_.missedTriggerCount = static_cast<uint8_t>(m.value(kMetaMissedTriggers));
  metadataRecord_.irig = m.irig;
  if (metadataLog_) metadataLog_->LogMetadata();
  history_.Record(m, raw, startTime_, tickLengthNs_.load());
  if ((shape.productId == 17 || shape.productId == 18) && m.value(kMetaControlData) != 0) {
    SignalHostEvent(EventRecord().saturationEvent.load());
  }
}

uint32_t DeviceUSB::ReadFrameData(uint8_t *data, uint32_t imageIndex) {
  // The destination has no size of its own: only the device's frame memory, whose size is known,
  // is taken, and the image must lie inside it.
  const uint64_t pixels = controller_ ? RoundUp(controller_->framePixelCount, kPacket) : 0;
  if (!data || data != circularBuffer_ || pixels == 0) return RC_ERROR;
  const uint64_t offset = uint64_t{imageIndex} * pixels * 4;
  if (offset + pixels * 4 > circularBufferSize_) return RC_ERROR;
  std::vector<uint8_t> wire(pixels * 2);
  uint32_t got = 0;
  const bool read = BulkTransferIn(wire.data(), static_cast<uint32_t>(wire.size()), &got, kStatusPipe);
  HandleStatusPipe(0);
  reading_ = false;
  if (!read || got != wire.size()) return RC_ERROR;
  std::lock_guard<std::mutex> lock(frameLock_);
  uint32_t accumulations = EventRecord().AccumulationsPerImage.load();
  if (accumulations == 0) accumulations = 1;
  const uint64_t count = frameCount_.load();
  usbframes::FrameStoreShape store;
  store.pixels = static_cast<uint32_t>(pixels);
  store.bytesPerPixel = 2;
  store.entryWidth = usbframes::kEntries32;
  usbframes::StoreFrame(store, wire.data(), data + offset, count > 0 && (count - 1) % accumulations != 0);
  return kOk;
}

// ---- The second status pipe ----

void DeviceUSB::StatusThread() {
  while (running_.load()) WaitStatusData();
}

bool DeviceUSB::WaitStatusData() {
  // The second status pipe carries the camera's events, which the head raises whether or not an
  // acquisition runs: it is read whenever the device runs, not only while the poll thread does.
  if (!running_.load()) return false;
  uint8_t byte = 0;
  uint32_t count = 0;
  if (BulkTransferIn(&byte, 1, &count, kSecondStatusPipe)) {
    statusByte_ = byte;
    if (byte != 0) {
      UsbRecords().EventCode[static_cast<uint32_t>(cameraIndex_) % MaxCameras] = kUsbEventAcquisitionStatus;
      DriverEvents(static_cast<uint32_t>(cameraIndex_)).Set(kDriverEventAcquisitionStatus);
    }
  } else {
    stopEvent_.Wait(kFailedReadPauseMs);
  }
  return false;
}

// ---- The event thread ----

bool DeviceUSB::EventThreadSetUp() {
  TDriverEventRecord &record = EventRecord();
  RegisterHostMessages(record);
  ForgetHostEvents(record, HostEventTransport::kUsb);
  for (auto &flag : alarmsSignalled_) flag = 0;
  statusByte_ = 0;
  const uint32_t index = static_cast<uint32_t>(cameraIndex_);
  const bool created = DriverEvents(index).Create(false);
  FrameThreadRecord &frame = FrameRecord();
  frame.ended = 0;
  stoppedEvent_ = std::make_unique<platform::Event>(true, false);
  frame.stoppedEvent = stoppedEvent_.get();
  frame.running = 1;
  DriverSpoolRecord &spool = DriverSpoolRecords(index);
  spool.spooledCount = 0;
  spool.active = 0;
  spool.flag32 = 1;
  spool.error = 0;
  eventThreadReady_.Set();
  if (!created) LOG_ERROR("DeviceUSB - the driver events of camera %d could not be made", cameraIndex_);
  return created && running_.load();
}

void DeviceUSB::EventThreadEnd() {
  FrameThreadRecord &frame = FrameRecord();
  frame.ended = 1;
  if (platform::Event *stopped = frame.stoppedEvent.load()) stopped->Set();
}

void DeviceUSB::EventThread() {
  if (EventThreadSetUp()) {
    DriverEventSet &events = DriverEvents(static_cast<uint32_t>(cameraIndex_));
    platform::Event *waitOn[kDriverEventCount];
    for (uint32_t i = 0; i < kDriverEventCount; ++i) waitOn[i] = events.Get(i);
    for (;;) {
      const int which = platform::WaitForEvents(waitOn, kDriverEventCount, false, kEventWaitSliceMs);
      if (which == -1) {
        if (!running_.load()) break;
        continue;
      }
      if (which < 0 || which == static_cast<int>(kDriverEventStop)) break;
      TDriverEventRecord &record = EventRecord();
      switch (which) {
        case kDriverEventAcquisitionError:
          HandleErrorEvent();
          break;
        case kDriverEventProgress:
        case kDriverEventEndOfAcquisition:
          HandleFrameEvent(which == kDriverEventEndOfAcquisition);
          break;
        case kDriverEventAcquisitionStatus:
          if (StatusEnabled() && record.acqStatusEvent.load()) SignalAcquisitionStatus();
          break;
        case kDriverEventPhosphor:
          SignalHostEvent(record.phosphorEvent.load());
          alarmsSignalled_[0] = 1;
          break;
        case kDriverEventTec:
          SignalHostEvent(record.tecEvent.load());
          alarmsSignalled_[1] = 1;
          break;
        case kDriverEventFrontEnd:
          SignalHostEvent(record.frontEndEvent.load());
          alarmsSignalled_[2] = 1;
          break;
        default:
          break;
      }
      if (!running_.load()) break;
    }
  }
  EventThreadEnd();
}

void DeviceUSB::SignalAcquisitionStatus() {
  if (SsResetFlagSet()) {
    std::lock_guard<TCriticalSection> lock(UsbStatusLock());
    // The status object signalled this edge already: pass it by once.
    if (!statusObject_.alreadySignalled.load()) SignalHostEvent(statusObject_.event());
    else statusObject_.alreadySignalled = 0;
  } else {
    SignalHostEvent(EventRecord().acqStatusEvent.load());
  }
}

void DeviceUSB::HandleErrorEvent() {
  TDriverEventRecord &record = EventRecord();
  NotifyAcquisitionEvent(RC_ACQUISITION_EVENT_ERROR, 0, 0, cameraIndex_);
  if (!(record.KeepSeriesIndex.load() && lastRemainder_ != 0)) SignalHostEvent(record.driverEvent.load());
  SignalInternalEvent(record);
}

void DeviceUSB::HandleFrameEvent(bool lastFrames) {
  TDriverEventRecord &record = EventRecord();
  const uint32_t index = static_cast<uint32_t>(cameraIndex_);
  UsbAcquisitionShape shape;
  {
    std::lock_guard<std::mutex> frames(frameLock_);
    shape = shape_;
  }
  if (!In(shape.productId, {14, 17, 18, 22}) && StatusEnabled() && record.acqStatusEvent.load()) {
    SignalAcquisitionStatus();
  }
  const uint64_t abortsSeen = aborts_.load();
  uint64_t frames = frameCount_.load();
  // The poll thread signals only after it stored frames: a count of 0 means an abort came after
  // the signal (often the series' own end, signalled once more by its last transfer), and a
  // report of 0 images would take the host's progress back.
  if (frames == 0) {
    if (lastFrames) SetAcquiring(0);
    return;
  }
  const uint64_t accumulations = std::max<uint64_t>(1, shape.accumulations);
  uint64_t images = frames / accumulations;
  const uint64_t remainder = frames % accumulations;

  if (remainder == 0 && shape.productId == 15) {
    if (auto update = UsbSeams().updateDelayGenerator) {
      update(controller_, cameraIndex_, static_cast<uint32_t>(images + 1));
    } else if (!ddgWarned_) {
      ddgWarned_ = true;
      LOG_WARN("DeviceUSB - the delay-generator commands of camera %d are not renewed: not part of this build",
               cameraIndex_);
    }
  }
  if (shape.legacyFirmware && shape.headFlag && RunsUntilAborted(shape.mode)) {
    std::atomic<uint32_t> &resets = UsbRecords().FpgaResetCount[index % MaxCameras];
    const uint32_t counter = record.ProgressEventCounter.load();
    if ((frames != 0 || counter >= kFpgaResetProgressFloor) && frames >= resets.load() * kFramesPerFpgaReset) {
      if (auto reset = UsbSeams().resetFpgaAcquisition) {
        reset(controller_);
      } else {
        LOG_WARN("DeviceUSB - the periodic FPGA reset of camera %d is not part of this build", cameraIndex_);
      }
      record.ProgressEventCounter = 1;
      resets = resets.load() + 1;
    } else {
      record.ProgressEventCounter = counter + 1;
    }
  }
  if (shape.mode == kFastKinetics && shape.seriesValue < 0) frames = images = shape.images;
  if (frames > 0) {
    std::lock_guard<std::mutex> lock(listenerLock_);
    if (TCircularBuffer *listener = FrameRecord().circularBuffer.load()) {
      listener->SetTotalImages(static_cast<uint32_t>(frames));
    }
  }
  NotifyAcquisitionEvent(0, static_cast<uint32_t>(images), static_cast<uint32_t>(remainder), cameraIndex_);
  LastImageCount(index) = static_cast<uint32_t>(images);
  lastRemainder_ = static_cast<uint32_t>(remainder);
  // In 64 bits: images x accumulations of a long series must not wrap to an early end.
  if (!RunsUntilAborted(shape.mode) && shape.valid && frames >= uint64_t{shape.images} * accumulations) {
    AbortSeries(abortsSeen);
  } else {
    SignalHostEvent(record.driverEvent.load());
    SignalInternalEvent(record);
  }
  if (lastFrames) SetAcquiring(0);
}

// ---- The watches ----

void DeviceUSB::WatchdogThread() {
  while (running_.load()) {
    HasSsResetOccurred();
    RunPendingReload();
    if (stopEvent_.Wait(1000) == platform::WaitResult::Signaled) break;
    stopEvent_.Wait(25);
  }
}

void DeviceUSB::OverTemperatureThread() {
  while (running_.load()) {
    OverTempInterrupt();
    if (stopEvent_.Wait(1000) == platform::WaitResult::Signaled) break;
    stopEvent_.Wait(25);
  }
}

}  // namespace qpcam
