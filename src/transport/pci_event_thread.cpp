/*
 * Runs the thread that waits for a PCI card's driver events and turns them into record updates and
 * host signals. Start creates one eventfd per driver event, hands them to the driver and launches
 * Run, which takes one ready event at a time and passes it to Handle. Progress and end events
 * share HandleProgress, which reads the card's counters, updates the per-camera records and then
 * wakes the host. Stop signals the stop event through the same descriptors and waits for the loop
 * to finish. The state is shared with the thread, so it outlives this object if the thread ends
 * late.
 */
#include "transport/pci_event_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "controller/micro.h"
#include "core/log.h"
#include "datapath/circular_buffer.h"
#include "platform/event.h"
#include "platform/pci_driver.h"
#include "transport/acquisition_event.h"
#include "transport/device.h"
#include "transport/device_records.h"
#include "transport/driver_event_record.h"
#include "transport/host_signals.h"
#include "transport/pci_camera_records.h"
#include "transport/pci_ioctl.h"

namespace qpcam {

namespace {

namespace ioctl = pci;

// The wait for the driver's events has no end of its own (driver event 3 ends it); it is cut into
// slices only so that a wait that failed is tried again.
constexpr int kWaitSliceMs = 1000;
// Keeps a poll that fails at once from spinning the highest-priority thread.
constexpr auto kWaitRetry = std::chrono::milliseconds(10);
// How long the device waits for the thread to end after driver event 3.
constexpr uint32_t kStopWaitMs = 10000;
constexpr uint32_t kCounterLimit = 32500;
// Frames covered by each counted restart: with RestartCount at 1, a frame count of 61749 only
// advances the event counter, and 61750 restarts the transfer.
constexpr uint32_t kFramesPerRestart = 61750;
constexpr uint32_t kFpgaGateKind = 3;
constexpr uint32_t kGateSteppingHead = 5;
constexpr uint32_t kGateModeStop = 5;
constexpr uint8_t kFpgaRegisterFile = 112;
constexpr uint8_t kSequencerStartRegister = 35;
constexpr double kSaturationScale = 0.1;

}  // namespace

struct PciEventThread::State {
  void *driver = nullptr;
  int32_t index = 0;
  Micro *controller = nullptr;
  int fds[ioctl::kDriverEventCount];
  std::unique_ptr<platform::Event> idle;
  std::unique_ptr<platform::Event> stopped;
  std::atomic<uint32_t> handled{0};

  // Descriptor 0 is valid, so -1 marks a slot that holds none; the destructor closes only the
  // others.
  State() { std::fill(std::begin(fds), std::end(fds), -1); }
  ~State() {
    for (int &fd : fds) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }

  bool Request(uint32_t code, void *out, uint32_t outLen) const {
    return platform::DeviceIoControl(driver, code, nullptr, 0, out, outLen, nullptr);
  }
};

namespace {

using State = PciEventThread::State;

// Reading an eventfd returns its whole count and sets it back to 0, so several signals that arrive
// before the read are handled as one. The descriptor is non-blocking, so an empty one does not
// hold up the thread.
void Drain(int fd) {
  uint64_t count = 0;
  (void)!::read(fd, &count, sizeof count);
}

// Progress (event 1) and end of acquisition (event 2).
void HandleProgress(State &s, bool end) {
  uint32_t w[ioctl::kProgressWords] = {};
  w[ioctl::kProgressFrames] = 0;
  if (!s.Request(ioctl::IOCTL_CAM_GET_PROGRESS, w, sizeof w)) return;  // nothing changes

  const uint32_t index = static_cast<uint32_t>(s.index);
  TDriverEventRecord &record = DriverEventRecord(index);
  PciCameraRecord &card = PciCameraRecords(index);
  const DeviceControllerSeams &seams = ControllerSeams();
  Micro *controller = s.controller;
  const uint32_t image = w[ioctl::kProgressImage];
  const uint32_t accumulation = w[ioctl::kProgressAccumulation];
  const uint32_t frames = w[ioctl::kProgressFrames];
  const uint32_t series = record.ImagesPerSeries.load();
  const uint32_t mode = record.AcquisitionModeWord.load();

  // The strobe prepares a further image, so it is left out once the image number has reached the
  // series length.
  if (record.ExternalDDGKind.load() == kFpgaGateKind && image != series && record.EventTriggerMode.load() == 0 &&
      seams.strobeGate) {
    seams.strobeGate(controller, record.FirstGateFlag.load());
  }

  // Stamps are taken only when the accumulation count is 0, so the accumulations within an image
  // add none. Image 1 starts a new array, image 5 fills entry 4, and image 0 stores nothing.
  if (mode == 3 && seams.metadataOn && seams.metadataOn(controller) && accumulation == 0) {
    if (image == 1)
      ImageTimestamps(index).BeginSeries(series, PerformanceCounter(), SystemTimeNow());
    else if (image > 1)
      ImageTimestamps(index).Record(image, PerformanceCounter());
  }

  if (seams.legacyFirmware && seams.legacyFirmware(controller)) {
    // In mode 0 the counter climbs to 32500; the next event sets it back to 1 and writes 0 and
    // then 1 to the start register.
    if (mode == 0) {
      const uint32_t counter = record.ProgressEventCounter.load();
      if (counter < kCounterLimit) {
        record.ProgressEventCounter = counter + 1;
      } else {
        record.ProgressEventCounter = 1;
        if (seams.i2cWrite) {
          seams.i2cWrite(controller, kFpgaRegisterFile, kSequencerStartRegister, 0);
          seams.i2cWrite(controller, kFpgaRegisterFile, kSequencerStartRegister, 1);
        }
      }
    }
    if (mode == 5 || mode == 7) {
      const uint32_t counter = record.ProgressEventCounter.load();
      if (frames == 0 && counter < kCounterLimit) {
        // The product is formed in 64 bits because 32 bits would wrap from 69555 restarts on, and
        // the comparison with the frame count would then go wrong.
        record.ProgressEventCounter = counter + 1;
      } else if (uint64_t{card.RestartCount.load()} * kFramesPerRestart > frames) {
        record.ProgressEventCounter = counter + 1;
      } else {
        if (seams.restartTransfer) seams.restartTransfer(controller);
        card.RestartCount.fetch_add(1);
        record.ProgressEventCounter = 1;
      }
    }
  }

  double threshold = 0.0;
  // The flag is written on every progress event, so it also clears once the level drops. A
  // threshold of 500 scales to 50: a masked level of 51 is saturated and 50 is not.
  if (seams.saturationThreshold && seams.setSaturated) {
    const bool check = seams.saturationThreshold(controller, &threshold);
    const bool saturated = check && double(w[ioctl::kProgressLevel] & ioctl::kProgressLevelMask) > threshold * kSaturationScale;
    seams.setSaturated(controller, saturated ? 1 : 0);
    if (saturated) SignalHostEvent(record.saturationEvent.load());
  }

  if (TCircularBuffer *ring = FrameThreadRecords(index).circularBuffer.load()) ring->SetTotalImages(frames);

  // Before any acquisition set-up the accumulation count is still 0: a frame is then one image.
  uint32_t accumulations = record.AccumulationsPerImage.load();
  if (accumulations == 0) accumulations = 1;
  // Whole images come from integer division: 25 frames at 10 accumulations report 2 images, with
  // the accumulation progress passed separately. These records are updated before the driver event
  // is set, so a host woken by it finds the new counts.
  NotifyAcquisitionEvent(0, frames / accumulations, accumulation, s.index);
  LastImageCount(index) = frames;
  card.DmaImagesWritten = frames / accumulations;

  // The gate moves on only between images: never partway through the accumulations, and not after
  // the last image, which has no successor.
  if (record.HeadType.load() == kGateSteppingHead && record.GateStepEnabled.load() && accumulation == 0 &&
      image != series) {
    uint32_t out[2];
    s.Request(ioctl::IOCTL_CAM_NEXT_GATE_STEP, out, sizeof out);
  }

  if (end) {
    card.CardAcquiring = 0;
    if (record.StepTimesInPs.load() && seams.setGateMode) seams.setGateMode(controller, kGateModeStop);
  }

  // Reaching the series length stops the card and drives the shutter to 0 even on an ordinary
  // progress event; it does not depend on the end event.
  if (image == series) {
    uint32_t out[1];
    s.Request(ioctl::IOCTL_CAM_STOP_ACQUISITION, out, sizeof out);
    if (controller) controller->DriveShutter(0);
  }

  const HostEventHandle driverEvent = record.driverEvent.load();
  // With KeepSeriesIndex set, the host is woken only when the accumulation count is 0. The
  // internal event is set for every progress reading regardless.
  if (driverEvent && (!record.KeepSeriesIndex.load() || accumulation == 0)) SignalHostEvent(driverEvent);
  SignalInternalEvent(record);
}

void Handle(State &s, uint32_t event) {
  TDriverEventRecord &record = DriverEventRecord(static_cast<uint32_t>(s.index));
  switch (event) {
    case kDriverEventAcquisitionError: {
      uint32_t out[2] = {};
      // The second word is the status passed on. If the query fails, neither the record nor the
      // host's event is touched.
      if (s.Request(ioctl::IOCTL_CAM_GET_ERROR, out, sizeof out)) {
        NotifyAcquisitionEvent(out[1], 0, 0, s.index);
        SignalHostEvent(record.driverEvent.load());
      }
      return;
    }
    case kDriverEventProgress:
    case kDriverEventEndOfAcquisition:
      HandleProgress(s, event == kDriverEventEndOfAcquisition);
      return;
    case kDriverEventAcquisitionStatus: {
      uint32_t out[2] = {};
      if (s.Request(ioctl::IOCTL_CAM_GET_CAMERA_EVENT, out, sizeof out)) SignalHostEvent(record.acqStatusEvent.load());
      return;
    }
    default:
      return;  // 5 to 9
  }
}

void Run(State &s) {
  FrameThreadRecord &frames = FrameThreadRecords(static_cast<uint32_t>(s.index));
  pollfd polls[ioctl::kDriverEventCount];
  for (;;) {
    for (uint32_t i = 0; i < ioctl::kDriverEventCount; ++i) polls[i] = {s.fds[i], POLLIN, 0};
    const int ready = ::poll(polls, ioctl::kDriverEventCount, kWaitSliceMs);
    if (ready == 0) continue;
    int event = -1;
    // The lowest ready index wins. Events left over stay readable because they were not drained,
    // so the next poll returns at once and picks them up.
    for (uint32_t i = 0; ready > 0 && i < ioctl::kDriverEventCount && event < 0; ++i) {
      if (polls[i].revents & POLLIN) event = int(i);
    }
    if (event < 0) {
      // A failed wait names no event: nothing is handled, and the wait is tried again.
      if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(kWaitRetry);
      continue;
    }
    Drain(s.fds[event]);
    // The idle event is down from here until handling is complete, so a waiter can tell when no
    // event is being worked on. The stop path sets it again too, or such a waiter would hang after
    // the thread has gone.
    s.idle->Reset();
    if (event == int(kDriverEventStop)) {
      frames.ended = 1;
      s.stopped->Set();
      s.idle->Set();
      return;
    }
    Handle(s, uint32_t(event));
    s.handled.fetch_add(1);
    s.idle->Set();
  }
}

}  // namespace

PciEventThread::PciEventThread(void *driver, int32_t cameraIndex, Micro *controller)
    : state_(std::make_shared<State>()), thread_(std::make_unique<platform::Thread>()) {
  state_->driver = driver;
  state_->index = cameraIndex;
  state_->controller = controller;
}

PciEventThread::~PciEventThread() { Stop(); }

bool PciEventThread::Start() {
  if (started_) return true;
  State &s = *state_;
  const uint32_t index = static_cast<uint32_t>(s.index);
  TDriverEventRecord &record = DriverEventRecord(index);
  RegisterHostMessages(record);
  ForgetHostEvents(record, HostEventTransport::kPci);

  // All descriptors are made before any is given to the driver, so a failure here can close the
  // whole set and leave nothing registered.
  for (int &fd : s.fds) {
    fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
      LOG_ERROR("PCI event thread of camera %d: no event (%s)", s.index, std::strerror(errno));
      for (int &other : s.fds) {
        if (other >= 0) ::close(other);
        other = -1;
      }
      return false;
    }
  }
  uint8_t block[ioctl::kRegisterEventsSize] = {};
  // The first four handles go into two tables of 8-byte entries, and the rest only into the full
  // one. The descriptor for event 2, for example, is written at offset 16 of both.
  for (uint32_t i = 0; i < ioctl::kDriverEventCount; ++i) {
    const uint64_t handle = static_cast<uint64_t>(s.fds[i]);
    if (i < 4) std::memcpy(block + ioctl::kRegisterEventsFirstFour + 8 * i, &handle, 8);
    std::memcpy(block + ioctl::kRegisterEventsAll + 8 * i, &handle, 8);
  }
  const uint32_t count = ioctl::kDriverEventCount;
  std::memcpy(block + ioctl::kRegisterEventsCount, &count, 4);
  uint32_t out[2] = {};
  platform::DeviceIoControl(s.driver, ioctl::IOCTL_CAM_REGISTER_EVENTS, block, sizeof block, out, sizeof out, nullptr);

  FrameThreadRecord &frames = FrameThreadRecords(index);
  frames.running = 1;
  frames.ended = 0;
  DriverSpoolRecord &spool = DriverSpoolRecords(index);
  spool.spooledCount = 0;
  spool.mode = 0;
  spool.active = 0;
  spool.flag32 = 1;
  spool.error = 0;
  // Both events must exist before the thread starts, since Run uses them without a check.
  s.stopped = std::make_unique<platform::Event>(true, false);
  s.idle = std::make_unique<platform::Event>(true, true);
  frames.stoppedEvent = s.stopped.get();
  frames.idleEvent = s.idle.get();

  // The thread holds its own reference to the state, so descriptors and events stay valid after a
  // timed-out Stop, even once this object is destroyed.
  std::shared_ptr<State> shared = state_;
  if (!thread_->Start([shared] { Run(*shared); }, platform::kPriorityHighest)) {
    LOG_ERROR("PCI event thread of camera %d could not be started", s.index);
    frames.stoppedEvent = nullptr;
    frames.idleEvent = nullptr;
    return false;
  }
  started_ = true;
  return true;
}

bool PciEventThread::Stop() {
  if (!started_) return true;
  // Cleared first, so a second call, such as the destructor's after an explicit Stop, returns at
  // once.
  started_ = false;
  State &s = *state_;
  const uint64_t one = 1;
  (void)!::write(s.fds[kDriverEventStop], &one, sizeof one);
  const bool ended = s.stopped->Wait(kStopWaitMs) == platform::WaitResult::Signaled;
  if (ended) {
    thread_->Join();
  } else {
    LOG_ERROR("PCI event thread of camera %d did not end within %u ms; it is left to end on its own", s.index,
              kStopWaitMs);
    thread_->Detach();
  }
  // Only this thread's events: a later device of the camera may have put its own there.
  FrameThreadRecord &frames = FrameThreadRecords(static_cast<uint32_t>(s.index));
  // A failed exchange overwrites the expected value with what it found, so the pointer is loaded
  // afresh for the second field.
  platform::Event *mine = s.idle.get();
  frames.idleEvent.compare_exchange_strong(mine, nullptr);
  mine = s.stopped.get();
  frames.stoppedEvent.compare_exchange_strong(mine, nullptr);
  return ended;
}

bool PciEventThread::running() const { return started_; }

// Counts events whose handling has returned, including ones whose driver request failed; the stop
// event is not counted.
uint32_t PciEventThread::eventsHandled() const { return state_->handled.load(); }

int PciEventThread::descriptor(uint32_t i) const { return i < ioctl::kDriverEventCount ? state_->fds[i] : -1; }

}  // namespace qpcam
