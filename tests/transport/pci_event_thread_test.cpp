// The PCI event thread against the simulated card: progress sequences handed in by the card, the
// legacy firmware's transfer work, saturation and time stamps, and, on a camera the C interface
// initialised, frames of the test image going through the DMA buffers into the stores and out to
// the host, checked pixel by pixel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "api/setting_camera.h"
#include "api/simulated_pci_camera.h"
#include "api/shutter_settings.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "datapath/circular_buffer.h"
#include "platform/window_messages.h"
#include "transport/device_pci.h"
#include "transport/pci_camera_records.h"
#include "transport/pci_sim_fixture.h"

namespace qpcam {
namespace {

using testing::CardSection;
using testing::PciSimulator;
using test::SimulatedPciCamera;
using testing::WaitUntil;

constexpr uint32_t kOk = RC_SUCCESS;

// The ring the thread reports frame counts to.
class RecordingRing : public TCircularBuffer {
 public:
  void SetTotalImages(uint32_t total) override {
    total_ = total;
    ++calls_;
  }
  bool IsAllocated() override { return true; }
  void Reset() override {}
  uint32_t GetNumberSlots() override { return 1; }
  uint32_t GetImagesPerSlot() override { return 1; }
  uint32_t total() const { return total_; }
  int calls() const { return calls_; }

 private:
  std::atomic<uint32_t> total_{0};
  std::atomic<int> calls_{0};
};

// A host event: an eventfd the test reads back.
class HostEvent {
 public:
  HostEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~HostEvent() { close(fd_); }
  void *handle() const { return reinterpret_cast<void *>(intptr_t{fd_}); }
  void Set() {
    const uint64_t one = 1;
    (void)!write(fd_, &one, sizeof one);
  }
  // True when it was set since the last call.
  bool Taken() {
    uint64_t count = 0;
    return read(fd_, &count, sizeof count) == ssize_t(sizeof count) && count > 0;
  }

 private:
  int fd_;
};

class PciEventThreadTest : public ::testing::Test {
 protected:
  PciEventThreadTest() : sim_(CardSection(1, "BoardType = 0\n"), 1) {}
  void SetUp() override {
    ASSERT_EQ(device_.OpenDriver(), kOk);
    ASSERT_EQ(micro_->InitialiseDevice(0), kOk);
    // The controller opens the shutter for each series (mode 4, TTL low, no delays), taken through
    // the shutter export's setter on a record of the test's own (this controller is no library
    // camera): in the default image read-out 4 opens, 2 closes, written to the head's shutter
    // register.
    ASSERT_EQ(settings::SetShutters(TSettingCamera{0, &shutterSettings_, micro_.get(), nullptr}, 0, 4, 0, 0, 0, 4), kOk);
    sim().clearHistory(0);
    ASSERT_EQ(device_.StartDeviceThreads(), kOk);
    // The thread forgets the host's events as it starts: they are registered after it.
    ASSERT_EQ(device_.SetDriverEvent(driverEvent_.handle()), kOk);
    ASSERT_EQ(device_.SetAcqStatusEvent(statusEvent_.handle()), kOk);
    ASSERT_EQ(device_.SetSaturationEvent(saturationEvent_.handle()), kOk);
    device_.SetFrameListener(&ring_);
  }
  void TearDown() override {
    device_.SetFrameListener(nullptr);
    device_.StopEventThread();
  }
  // Hands the thread one progress block (event 1 or 2), or sets driver event `event`, and waits
  // until it has handled it.
  void Progress(uint32_t event, std::array<uint32_t, 5> words) {
    const uint32_t before = device_.eventsHandled();
    ASSERT_EQ(sim().progress(0, words.data(), event), 0);
    ASSERT_TRUE(WaitUntil([&] { return device_.eventsHandled() > before; }));
  }
  void Event(uint32_t event) {
    const uint32_t before = device_.eventsHandled();
    ASSERT_EQ(sim().event(0, event), 0);
    ASSERT_TRUE(WaitUntil([&] { return device_.eventsHandled() > before; }));
  }
  testing::PciSimControl &sim() { return sim_.control(); }
  // The shutter closes the head took since the set-up.
  int ShutterCloses() {
    uint8_t bytes[256] = {};
    const int64_t n = sim().fpgaHistory(0, kShutterRegister, bytes, sizeof bytes);
    return int(std::count(bytes, bytes + std::min<int64_t>(n, sizeof bytes), uint8_t{2}));
  }
  static constexpr uint8_t kShutterRegister = 54;
  // The values the head's sequencer register took since the set-up.
  std::vector<uint8_t> SequencerPulses() {
    uint8_t bytes[256] = {};
    const int64_t n = sim().fpgaHistory(0, 35, bytes, sizeof bytes);
    return std::vector<uint8_t>(bytes, bytes + std::min<int64_t>(n, sizeof bytes));
  }
  TDriverEventRecord &record() { return DriverEventRecord(0); }

  testing::TickingClock clock_;
  platform::ScopedClock scoped_{&clock_};
  PciSimulator sim_;
  // The controller, made as the library makes it, and its card.
  std::unique_ptr<Micro> micro_ = testing::PciController(0);
  DevicePCI &device_ = *micro_->pciDevice();
  TCameraState shutterSettings_;
  RecordingRing ring_;
  HostEvent driverEvent_, statusEvent_, saturationEvent_;
};

TEST_F(PciEventThreadTest, ProgressSequencesMoveTheRingTheHostAndTheCard) {
  ASSERT_EQ(device_.SetAcquisitionParameters({2, 5, 0, 0, 0, 0, 1, 0}), kOk);
  // The card acquires; the test hands in its progress blocks.
  sim().set(0, "Manual", 1);
  ASSERT_EQ(device_.StartAcquisition(), kOk);
  ASSERT_EQ(PciCameraRecords(0).CardAcquiring.load(), 1u);
  struct Step {
    const char *name;
    uint32_t event;  // 1 progress, 2 end of acquisition, 5 to 9 unused
    std::array<uint32_t, 5> words;
    bool requestFails;
    uint32_t ringTotal, images, accumulation;
    int64_t stops;
    int shutterCloses;
    bool driverEvent;
    uint32_t acquiring;
  } steps[] = {
      {"3 frames", 1, {0, 1, 1, 3, 0}, false, 3, 1, 1, 0, 0, true, 1},
      {"7 frames at 2 accumulations: 3 images", 1, {0, 3, 1, 7, 0}, false, 7, 3, 1, 0, 0, true, 1},
      {"a failed request changes nothing", 1, {0, 4, 0, 8, 0}, true, 7, 3, 1, 0, 0, false, 1},
      {"event 5 is ignored", 5, {}, false, 7, 3, 1, 0, 0, false, 1},
      {"event 9 is ignored", 9, {}, false, 7, 3, 1, 0, 0, false, 1},
      {"an image before the last does not stop", 1, {0, 4, 0, 8, 0}, false, 8, 4, 0, 0, 0, true, 1},
      {"the last image stops the card and the shutter", 2, {0, 5, 0, 10, 0}, false, 10, 5, 0, 1, 1, true, 0},
  };
  const int64_t stops = sim().get(0, "Stops");
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    if (step.requestFails) sim().set(0, "FailProgress", 1);
    if (step.event == 1 || step.event == 2) {
      Progress(step.event, step.words);
    } else {
      Event(step.event);
    }
    EXPECT_EQ(ring_.total(), step.ringTotal);
    EXPECT_EQ(record().LastImagesAcquired.load(), step.images);
    EXPECT_EQ(record().LastSeriesIndex.load(), step.accumulation);
    EXPECT_EQ(sim().get(0, "Stops") - stops, step.stops);
    EXPECT_EQ(ShutterCloses(), step.shutterCloses);
    EXPECT_EQ(driverEvent_.Taken(), step.driverEvent);
    EXPECT_EQ(PciCameraRecords(0).CardAcquiring.load(), step.acquiring);
  }
  EXPECT_EQ(LastImageCount(0).load(), 10u);
  EXPECT_EQ(PciCameraRecords(0).DmaImagesWritten.load(), 5u);
}

TEST_F(PciEventThreadTest, AProgressEventBeforeTheAcquisitionSetUpCountsFramesAsImages) {
  ASSERT_EQ(record().AccumulationsPerImage.load(), 0u) << "no acquisition set up";
  Progress(1, {0, 0, 0, 4, 0});
  EXPECT_EQ(record().LastImagesAcquired.load(), 4u);
  EXPECT_EQ(ring_.total(), 4u);
}

TEST_F(PciEventThreadTest, ErrorsCameraEventsAndPerImageSignalling) {
  int window[2];
  ASSERT_EQ(pipe2(window, O_NONBLOCK | O_CLOEXEC), 0);
  ASSERT_EQ(device_.SetMessageWindow(reinterpret_cast<void *>(intptr_t{window[1]})), kOk);
  sim().set(0, "LastError", RC_ACQUISITION_EVENT_ERROR);
  Event(0);
  EXPECT_EQ(record().LastStatusCode.load(), RC_ACQUISITION_EVENT_ERROR);
  EXPECT_EQ(CameraTable().LastAcquisitionError[0].load(), RC_ACQUISITION_EVENT_ERROR);
  EXPECT_TRUE(driverEvent_.Taken());
  struct {
    uint32_t message, reserved;
    uint64_t wParam;
    int64_t lParam;
  } posted{};
  ASSERT_EQ(read(window[0], &posted, sizeof posted), ssize_t(sizeof posted));
  EXPECT_EQ(posted.message, platform::RegisterWindowMessageA("PEXON_POSTMICROMESSAGE"));
  EXPECT_EQ(posted.wParam, RC_ACQUISITION_EVENT_ERROR);
  device_.SetMessageWindow(nullptr);
  close(window[0]);
  close(window[1]);

  Event(4);
  EXPECT_TRUE(statusEvent_.Taken());
  EXPECT_FALSE(driverEvent_.Taken());

  ASSERT_EQ(device_.SetAcquisitionParameters({3, 10, 0, 0, 0, 0, 1, 0}), kOk);
  device_.SetEventFlag55(1);
  ASSERT_EQ(record().LastSeriesIndex.load(), 0u);
  Progress(1, {0, 0, 1, 1, 0});
  EXPECT_FALSE(driverEvent_.Taken()) << "per-image signalling: not within an image";
  EXPECT_EQ(record().LastSeriesIndex.load(), 0u) << "and the accumulation progress is kept";
  Progress(1, {0, 1, 0, 3, 0});
  EXPECT_TRUE(driverEvent_.Taken()) << "at the image boundary";
  device_.SetEventFlag55(0);
}

TEST_F(PciEventThreadTest, StartAndAbortDriveTheCardTheShutterAndTheHostsEvents) {
  sim().set(0, "Manual", 1);  // no frames of their own
  ASSERT_EQ(device_.SetAcquisitionParameters({1, 100, 0, 0, 0, 0, 1, 0}), kOk);
  statusEvent_.Set();
  ASSERT_EQ(device_.StartAcquisition(), kOk);
  // The legacy firmware's events count until the abort.
  ASSERT_EQ(micro_->UpdateLegacyFirmwareFlag(), 1) << "the card's head has legacy firmware";
  for (uint32_t frame = 1; frame <= 9; ++frame) Progress(1, {0, frame, 0, frame, 0});
  ASSERT_EQ(record().ProgressEventCounter.load(), 9u);
  ASSERT_TRUE(driverEvent_.Taken());
  EXPECT_EQ(sim().get(0, "Acquiring"), 1);
  EXPECT_EQ(PciCameraRecords(0).CardAcquiring.load(), 1u);
  EXPECT_EQ(PciCameraRecords(0).RestartCount.load(), 1u);
  EXPECT_FALSE(statusEvent_.Taken()) << "the start clears the acquisition-status event";
  int32_t status = 0;
  ASSERT_EQ(device_.GetHardwareStatus(&status), kOk);
  EXPECT_EQ(status, 3);

  EXPECT_NE(sim().headRegister(0, 43, 3), 255);
  const int64_t stops = sim().get(0, "Stops");
  ASSERT_EQ(device_.AbortAcquisition(), kOk);
  EXPECT_EQ(sim().get(0, "Stops"), stops + 1);
  EXPECT_EQ(sim().get(0, "Acquiring"), 0);
  EXPECT_TRUE(driverEvent_.Taken()) << "a host waiting for the acquisition returns";
  EXPECT_EQ(record().ProgressEventCounter.load(), 0u);
  EXPECT_EQ(PciCameraRecords(0).CardAcquiring.load(), 0u);
  // The gate stops: mode 5 sets the second byte of the gate controller's value.
  EXPECT_EQ(sim().headRegister(0, 43, 3), 255);
  EXPECT_EQ(ShutterCloses(), 1);
}

TEST_F(PciEventThreadTest, LegacyFirmwareRestartsTheTransferAndPulsesTheSequencer) {
  ASSERT_EQ(micro_->UpdateLegacyFirmwareFlag(), 1) << "the card's head has legacy firmware";
  ASSERT_EQ(device_.SetAcquisitionParameters({1, 0, 5, 0, 0, 0, 1, 0}), kOk);
  // A start counts the first transfer.
  sim().set(0, "Manual", 1);
  ASSERT_EQ(device_.StartAcquisition(), kOk);
  ASSERT_EQ(PciCameraRecords(0).RestartCount.load(), 1u);
  ASSERT_EQ(record().ProgressEventCounter.load(), 0u);
  // A restart aborts the card's transfer before it starts it again.
  const int64_t aborts = sim().get(0, "Opcode21");
  struct Step {
    uint32_t frames;
    int restarts;
  } steps[] = {{1000, 0}, {61749, 0}, {61750, 1}, {100000, 1}, {123500, 2}};
  for (const Step &step : steps) {
    Progress(1, {0, 7, 0, step.frames, 0});
    EXPECT_EQ(sim().get(0, "Opcode21") - aborts, step.restarts) << step.frames;
  }
  EXPECT_EQ(PciCameraRecords(0).RestartCount.load(), 3u);

  // An abort starts the count again; in mode 0 every progress event counts, and the 32,500th
  // still leaves the sequencer alone.
  ASSERT_EQ(device_.AbortAcquisition(), kOk);
  ASSERT_EQ(record().ProgressEventCounter.load(), 0u);
  ASSERT_EQ(device_.SetAcquisitionParameters({1, 0, 0, 0, 0, 0, 1, 0}), kOk);
  // Each restart pulsed the sequencer already.
  const size_t pulses = SequencerPulses().size();
  EXPECT_EQ(pulses, 4u);
  const uint32_t words[5] = {0, 7, 0, 1, 0};
  for (uint32_t n = 1; n <= 32500; ++n) {
    // Each event is waited for without sleeping: a second event before the first is handled
    // would be counted once.
    const uint32_t before = device_.eventsHandled();
    ASSERT_EQ(sim().progress(0, words, 1), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (device_.eventsHandled() <= before) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "progress event " << n;
      std::this_thread::yield();
    }
  }
  EXPECT_EQ(record().ProgressEventCounter.load(), 32500u);
  EXPECT_EQ(SequencerPulses().size(), pulses) << "the counter reaches 32,500";
  Progress(1, {0, 7, 0, 2, 0});
  const std::vector<uint8_t> after = SequencerPulses();
  ASSERT_EQ(after.size(), pulses + 2);
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + long(pulses), after.end()), (std::vector<uint8_t>{0, 1}))
      << "the head's sequencer register is pulsed";
  EXPECT_EQ(record().ProgressEventCounter.load(), 1u);
}

// The card's frames are stamped from the clock in force: on a virtual clock the differences are
// exactly the time that passed between them.
TEST_F(PciEventThreadTest, TimeStampsFollowTheVirtualClock) {
  platform::VirtualClock clock;
  platform::ScopedClock scoped(&clock);
  micro_->SetMetaData(1);  // the card's answer is not a status code
  ASSERT_EQ(device_.SetAcquisitionParameters({1, 3, 3, 0, 0, 0, 1, 0}), kOk);
  const uint64_t gaps[] = {0, 2500, 40000};
  for (uint32_t image = 1; image <= 3; ++image) {
    clock.Advance(gaps[image - 1]);
    Progress(1, {0, image, 0, image, 0});
  }
  SYSTEMTIME start{};
  float times[3] = {-1, -1, -1};
  ASSERT_EQ(device_.GetMSTimingsData(&start, times, 3), 0u);
  EXPECT_EQ(times[0], 0.0f);
  EXPECT_FLOAT_EQ(times[1], 2.5f);
  EXPECT_FLOAT_EQ(times[2], 40.0f);
}

// The saturation test runs on the controller's values: off until its check is on, then the
// progress block's level against a tenth of the threshold, which takes the level offset only with
// its switch on in read-out selector 4.
TEST_F(PciEventThreadTest, SaturationRunsOnTheControllersValues) {
  const struct {
    const char *what;
    uint8_t check;
    uint32_t offsetSwitch, selector;
    uint32_t level;  // low 24 bits of the progress block's fifth word
    uint8_t saturated;
  } steps[] = {
      {"the check off: a full level is no saturation", 0, 0, 0, 0xFFFFFF, 0},
      {"a tenth of the threshold is not exceeded", 1, 0, 0, 100, 0},
      {"above a tenth; only the low 24 bits count", 1, 0, 0, 0xFF000065, 1},
      {"the offset raises the threshold in selector 4", 1, 1, 4, 150, 0},
      {"above the raised tenth", 1, 1, 4, 151, 1},
      {"no offset in another selector", 1, 1, 3, 101, 1},
      {"no offset without its switch", 1, 0, 4, 101, 1},
      {"the check off again", 0, 0, 0, 0xFFFFFF, 0},
  };
  micro_->saturationLevel = 1000;
  micro_->saturationLevelOffset = 500;
  uint32_t image = 0;
  for (const auto &step : steps) {
    SCOPED_TRACE(step.what);
    micro_->saturationCheck = step.check;
    micro_->saturationOffsetSwitch = step.offsetSwitch;
    micro_->saturationReadoutSelector = step.selector;
    Progress(1, {0, 0, 0, ++image, step.level});
    EXPECT_EQ(micro_->saturated.load(), step.saturated);
    EXPECT_EQ(saturationEvent_.Taken(), step.saturated == 1);
  }
}

// The thread replaces the time-stamp array at each series' first image while a host thread reads
// it; a series too long for an array keeps no time stamps.
TEST_F(PciEventThreadTest, TimeStampsOfASeriesAreReadWhileTheThreadRenewsThem) {
  micro_->SetMetaData(1);  // the card's answer is not a status code
  ASSERT_EQ(device_.SetAcquisitionParameters({1, 4, 3, 0, 0, 0, 1, 0}), kOk);
  for (uint32_t image = 1; image <= 4; ++image) Progress(1, {0, image, 0, image, 0});
  SYSTEMTIME start{};
  float times[4] = {-1, -1, -1, -1};
  EXPECT_EQ(device_.GetMSTimingsData(&start, times, 3), 3u) << "the host asks for another count";
  ASSERT_EQ(device_.GetMSTimingsData(&start, times, 4), 0u);
  EXPECT_EQ(times[0], 0.0f);
  for (int i = 1; i < 4; ++i) EXPECT_GE(times[i], 0.0f);
  EXPECT_GE(start.wYear, 2024);

  std::atomic<bool> done{false};
  std::thread reader([&] {
    float t[4];
    SYSTEMTIME s;
    while (!done) device_.GetMSTimingsData(&s, t, 4);
  });
  for (int round = 0; round < 50; ++round) {
    Progress(1, {0, 1, 0, 1, 0});
    Progress(1, {0, 2, 0, 2, 0});
  }
  done = true;
  reader.join();

  ASSERT_EQ(device_.SetAcquisitionParameters({1, 0xFFFFFFFFu, 3, 0, 0, 0, 1, 0}), kOk);
  Progress(1, {0, 1, 0, 1, 0});
  EXPECT_EQ(device_.GetMSTimingsData(&start, times, 1), 3u) << "no array for a series of 2^32 - 1 images";
}

// The sensor pixel in column x and row y (from 1) of exposure n reads (x + 2y + 5n) mod 1000 + 100;
// an image of `accumulations` exposures holds their sum.
uint32_t Expected(uint32_t image, uint32_t accumulations, uint32_t x, uint32_t y) {
  uint32_t sum = 0;
  for (uint32_t k = 1; k <= accumulations; ++k) {
    const uint32_t n = image * accumulations + k;
    sum += (x + 2 * y + 5 * n) % 1000 + 100;
  }
  return sum;
}

// Frames of the test image through the page tables, the DMA buffers and the frame memory into the
// store and out to the host, a camera behind the simulated older card initialised through the C
// interface: a counted series goes to the fixed store, run till abort to the ring's pointer store
// while the host reads the newest image. The host's settings tell the card the region, the binning
// and the series; the card knows nothing else.
TEST(PciFrames, ReachTheHostPixelByPixel) {
  struct Case {
    const char *name;
    int32_t mode;           // 3 a counted series (the fixed store), 5 run till abort (the pointer store)
    TReadoutRegion region;  // left, top, right, bottom, vbin, hbin on a 128 x 64 sensor
    uint32_t accumulations, images;
  } cases[] = {
      {"fixed store", 3, {1, 40, 64, 1, 1, 1}, 1, 12},
      {"fixed store, 3 accumulations, binned 2 x 3", 3, {5, 36, 52, 7, 3, 2}, 3, 6},
      {"pointer store", 5, {20, 60, 119, 31, 1, 1}, 1, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The default shift times read a frame in tens of milliseconds; the card's clock runs faster.
    // The head behind the card: the shipped head with a 128 x 64 sensor.
    const std::map<std::string, std::string> head = {{"Format", "128,64"}};
    const std::string headIni = blackbox::ConfigFolder("pci_frames_head", {}, head) + "/detector.ini";
    SimulatedPciCamera card("BoardType = 0\nTimeScale = 50\nHeadIni = " + headIni + "\n", head);
    ASSERT_EQ(card.result(), RC_SUCCESS);
    const TReadoutRegion &r = c.region;
    const uint32_t width = uint32_t(r.Right - r.Left + 1) / r.HBin, height = uint32_t(r.Top - r.Bottom + 1) / r.VBin;
    const uint32_t pixels = width * height;
    ASSERT_EQ(SetReadMode(4), kOk);
    ASSERT_EQ(SetImage(r.HBin, r.VBin, r.Left, r.Right, r.Bottom, r.Top), kOk);
    ASSERT_EQ(SetAcquisitionMode(c.mode), kOk);
    ASSERT_EQ(SetExposureTime(0.001f), kOk);
    if (c.mode == 3) {
      ASSERT_EQ(SetNumberAccumulations(int32_t(c.accumulations)), kOk);
      ASSERT_EQ(SetNumberKinetics(int32_t(c.images)), kOk);
    }
    ASSERT_EQ(StartAcquisition(), kOk);
    // The host copies the newest image while frames arrive.
    std::vector<int32_t> scratch(pixels);
    ASSERT_TRUE(WaitUntil([&] {
      GetMostRecentImage(scratch.data(), pixels);
      int32_t total = 0;
      return GetTotalNumberImagesAcquired(&total) == kOk && uint32_t(total) >= c.images;
    })) << testing::PciSimControl::Get().Text(0, "Refusal");
    if (c.mode == 5) AbortAcquisition();
    ASSERT_TRUE(WaitUntil([] {
      int32_t status = 0;
      return GetStatus(&status) == kOk && status == int32_t{RC_IDLE};
    }));
    if (c.mode == 3) {
      EXPECT_EQ(SimulatedPciCamera::Get("FramesDelivered"), int64_t{c.images} * c.accumulations);
      // Events that come together may show the last image twice; each stops the card.
      EXPECT_TRUE(WaitUntil([] { return SimulatedPciCamera::Get("Stops") >= 1; })) << "the last image stops the card";
    }
    for (uint32_t image = 0; image < c.images; ++image) {
      int32_t first = 0, last = 0;
      ASSERT_EQ(GetImages(int32_t(image + 1), int32_t(image + 1), scratch.data(), pixels, &first, &last), kOk) << image;
      uint32_t wrong = 0;
      for (uint32_t row = 0; row < height; ++row) {
        for (uint32_t column = 0; column < width; ++column) {
          uint32_t sum = 0;
          for (int32_t dy = 0; dy < r.VBin; ++dy)
            for (int32_t dx = 0; dx < r.HBin; ++dx)
              sum += Expected(image, c.accumulations, uint32_t(r.Left) + column * r.HBin + dx,
                              uint32_t(r.Bottom) + row * r.VBin + dy);
          if (uint32_t(scratch[row * width + column]) != sum) ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0u) << "image " << image;
    }
    ASSERT_EQ(ShutDown(), kOk);
    EXPECT_EQ(SimulatedPciCamera::Get("Held"), 0) << "the DMA buffers are given back";
  }
}

}  // namespace
}  // namespace qpcam
