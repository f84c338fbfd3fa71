// The acquisition path against the simulated head's faults: a lost and regained link, heat, an
// FPGA error, refused and failed starts, aborts that race the series' end or the reload, and reads
// without time-out that an abort, an unplug or the device's end must finish. Each ends with its
// code and no hang.
#include <cstring>
#include <thread>

#include "core/attach.h"
#include "core/camera_table.h"
#include "platform/clock.h"
#include "usb_acquisition_fixture.h"

namespace qpcam {
namespace {

using testing::AcquisitionRig;
using testing::HeadImage;
using testing::HostEvent;
using testing::HostWindow;
using testing::Libraries;
using testing::Name;
using testing::ShutterRecorder;
using testing::SimControl;
using testing::WaitFor;

constexpr uint32_t kCountedMode = 3;
constexpr uint32_t kUntilAborted = 5;
constexpr const Libraries kBoth[] = {Libraries::kCyUserOnly, Libraries::kLibUsbOnly};

// The head programmed by the library for a series (mode, accumulations 1) of image frames of the
// region from pixel (1, 1), then driven by the rig into a ring of 16-bit frames. The rig's frames
// per transfer are the library's choice unless given (a read larger than the head's transfers).
struct Series {
  struct Options {
    uint32_t side = 0;          // the region's side (0: 8 x 4)
    int32_t trigger = 0;        // 1: each exposure waits for an external trigger
    uint32_t fpgaVersion = 0;   // 3: native order, several frames per transfer, the end trim
    uint32_t framesPerTransfer = 0;
  };
  Series(uint32_t productId, Libraries libraries, uint32_t mode, uint32_t images, Options options)
      : image(Square(options.side)),
        keys("FpgaVersion = " + std::to_string(options.fpgaVersion) + "\n"),
        program(testing::ProgramHead(productId, keys, libraries, image, static_cast<int32_t>(mode),
                                     static_cast<int32_t>(images), options.trigger)),
        rig(productId, keys, libraries, "", true) {
    EXPECT_TRUE(program.ok) << "the library did not program the head for " << image.pixels() << " pixels";
    rig.ReadFpgaVersion(options.fpgaVersion);
    const uint32_t perTransfer = options.framesPerTransfer ? options.framesPerTransfer : program.framesPerTransfer;
    rig.micro->framePixelCount = image.pixels();
    rig.micro->frameTotal = images;
    ring = &rig.MakeRing16(image.pixels(), 1);
    EXPECT_EQ(rig.device->SetAcquisitionParameters({1, images, mode, 0, ring->GetNumberSlots(), 0, perTransfer, 0}),
              RC_SUCCESS);
    rig.device->SetTransferTimeout(1000);
  }
  Series(uint32_t productId, Libraries libraries, uint32_t mode, uint32_t images)
      : Series(productId, libraries, mode, images, Options{}) {}
  static HeadImage Square(uint32_t side) {
    HeadImage image;
    if (side) image.width = image.height = side;
    return image;
  }
  HeadImage image;
  std::string keys;
  testing::HeadProgram program;
  AcquisitionRig rig;
  TCircularBufferType<uint16_t> *ring = nullptr;
};

// The reload ran: the link is back and no reload waits any more.
bool Reloaded(const AcquisitionRig &rig) { return !rig.device->commsLost() && !rig.device->reloadPending(); }

TEST(UsbLink, LossAndRegainSignalTheHostAndDeliverBlankFrames) {
  for (Libraries libraries : kBoth) {
    SCOPED_TRACE(Name(libraries));
    HostEvent esd;
    // Reads of four frames; the head goes off the bus right after it announces the first.
    // The exposures wait for triggers fired once the start is through: a status byte read before
    // the device counts as acquiring is rightly ignored and must not be the one that unplugs.
    Series s(5, libraries, kCountedMode, 4, {.side = 4, .trigger = 1, .fpgaVersion = 3, .framesPerTransfer = 4});
    ASSERT_EQ(s.rig.device->StartDeviceThreads(), RC_SUCCESS);
    s.rig.device->SetESDEvent(esd.handle());
    CameraTable().SettingsChanged[0] = 0;
    ASSERT_EQ(s.rig.device->StartAcquisition(), RC_SUCCESS);
    ASSERT_EQ(SimControl::Get().set(0, "UnplugAfterStatus", 1), 0);
    ASSERT_EQ(SimControl::Get().set(0, "Trigger", 4), 0);
    // The interrupted transfer arrives as blank frames, so the counted series still ends.
    ASSERT_TRUE(s.rig.WaitIdle());
    EXPECT_EQ(s.ring->GetTotalFrames(), 4u);
    for (uint32_t k = 0; k < 4; ++k) {
      for (uint32_t p = 0; p < s.image.pixels(); ++p) ASSERT_EQ(s.ring->SlotStart(k)[p], 0) << k << " " << p;
    }
    EXPECT_EQ(esd.Take(), 1u);
    uint32_t status = 0;
    EXPECT_EQ(s.rig.device->GetESDEventStatus(&status), RC_SUCCESS);
    EXPECT_EQ(status, 1u);
    EXPECT_TRUE(s.rig.device->commsLost());

    ASSERT_EQ(SimControl::Get().set(0, "Plugged", 1), 0);
    ASSERT_TRUE(WaitFor([&] { return Reloaded(s.rig); }));
    EXPECT_TRUE(WaitFor([&] { return esd.Take() == 1; }));  // again on regain
    EXPECT_EQ(s.rig.device->GetESDEventStatus(&status), RC_SUCCESS);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(CameraTable().SettingsChanged[0].load(), 1);
    // The head answers again.
    uint8_t value = 0;
    EXPECT_EQ(s.rig.device->I2CWrite(0x70, 35, 7), RC_SUCCESS);
    EXPECT_TRUE(s.rig.device->I2CRead(0x70, 35, &value));
    EXPECT_EQ(value, 7);
  }
}

TEST(UsbLink, ChecksFindTheLinkLostOnceThenAskForRefresh) {
  for (Libraries libraries : kBoth) {
    SCOPED_TRACE(Name(libraries));
    HostEvent esd;  // the host's events outlive the device's threads
    AcquisitionRig rig(5, "", libraries);
    rig.device->SetESDEvent(esd.handle());
    // A check that finds the head while the link is up does nothing.
    EXPECT_FALSE(rig.device->HasSsResetOccurred());
    EXPECT_EQ(esd.Take(), 0u);
    ASSERT_EQ(SimControl::Get().set(0, "Plugged", 0), 0);
    const struct {
      bool lost;
      uint64_t esd;
    } checks[] = {{true, 1}, {false, 0}, {false, 0}};
    for (const auto &c : checks) {
      EXPECT_EQ(rig.device->HasSsResetOccurred(), c.lost);
      EXPECT_EQ(esd.Take(), c.esd);
      EXPECT_TRUE(rig.device->commsLost());
    }
    // While lost nothing reaches the head: requests of the request block report success.
    const uint32_t before = static_cast<uint32_t>(SimControl::Get().get(0, "TraceCount"));
    EXPECT_EQ(rig.device->I2CWrite(0x70, 35, 1), RC_SUCCESS);
    EXPECT_EQ(static_cast<uint32_t>(SimControl::Get().get(0, "TraceCount")), before);
    ASSERT_EQ(SimControl::Get().set(0, "Plugged", 1), 0);
    // The first check after the replug refreshes the device (the old handle is gone), the next
    // finds it again.
    for (int i = 0; i < 3 && rig.device->commsLost(); ++i) EXPECT_FALSE(rig.device->HasSsResetOccurred());
    EXPECT_FALSE(rig.device->commsLost());
    EXPECT_TRUE(rig.device->reloadPending());
    CameraTable().SettingsChanged[0] = 0;
    rig.device->RunPendingReload();
    EXPECT_FALSE(rig.device->reloadPending());
    EXPECT_EQ(CameraTable().SettingsChanged[0].load(), 1);
    EXPECT_EQ(esd.Take(), 1u);
  }
}

TEST(UsbLink, AbortDuringRegainDoesNotWaitForTheReload) {
  Series s(5, Libraries::kCyUserOnly, kUntilAborted, 0);
  ASSERT_EQ(s.rig.device->StartDeviceThreads(), RC_SUCCESS);
  ASSERT_EQ(s.rig.device->StartAcquisition(), RC_SUCCESS);
  ASSERT_TRUE(WaitFor([&] { return s.rig.device->frameCount() >= 2; }));
  ASSERT_EQ(SimControl::Get().set(0, "Plugged", 0), 0);
  ASSERT_TRUE(WaitFor([&] { return s.rig.device->commsLost(); }));
  {
    // A host thread holds ApiLock, as an export does, while the link comes back.
    NivraUtility::TAutoNivraCriticalSection api(ApiLock());
    ASSERT_EQ(SimControl::Get().set(0, "Plugged", 1), 0);
    ASSERT_TRUE(WaitFor([&] { return s.rig.device->reloadPending(); }));
    EXPECT_EQ(s.rig.device->AbortAcquisition(), RC_SUCCESS);
    EXPECT_TRUE(s.rig.device->idle());
    EXPECT_TRUE(s.rig.device->reloadPending());  // the reload waits for ApiLock, not the abort for the reload
  }
  EXPECT_TRUE(WaitFor([&] { return Reloaded(s.rig); }));
}

TEST(UsbAcquisitionErrors, FpgaErrorPostsItsCode) {
  for (Libraries libraries : kBoth) {
    SCOPED_TRACE(Name(libraries));
    HostWindow window;
    HostEvent driver;
    Series s(21, libraries, kUntilAborted, 0);
    ASSERT_EQ(s.rig.device->StartDeviceThreads(), RC_SUCCESS);
    s.rig.device->SetMessageWindow(window.handle());
    s.rig.device->SetDriverEvent(driver.handle());
    CameraTable().LastAcquisitionError[0] = 0;
    ASSERT_EQ(s.rig.device->StartAcquisition(), RC_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return s.rig.device->frameCount() >= 1; }));
    ASSERT_EQ(SimControl::Get().set(0, "FpgaError", 1), 0);
    std::vector<qpcam_window_message> posted;
    ASSERT_TRUE(WaitFor([&] {
      for (const auto &m : window.Take()) posted.push_back(m);
      return !posted.empty();
    }));
    EXPECT_EQ(posted[0].message, 0xC001u);  // "PEXON_POSTMICROMESSAGE"
    EXPECT_EQ(posted[0].wParam, uint64_t{RC_ACQUISITION_EVENT_ERROR});
    EXPECT_EQ(posted[0].lParam, 0);
    EXPECT_EQ(CameraTable().LastAcquisitionError[0].load(), RC_ACQUISITION_EVENT_ERROR);
    EXPECT_GE(driver.Take(), 1u);
    ASSERT_EQ(SimControl::Get().set(0, "FpgaError", 0), 0);
    EXPECT_EQ(s.rig.device->AbortAcquisition(), RC_SUCCESS);
    EXPECT_TRUE(s.rig.device->idle());
  }
}

bool StartRequested() {
  for (const QpSimTrace &t : SimControl::Get().Trace()) {
    if (t.request == 198 && t.value == 179) return true;
  }
  return false;
}

TEST(UsbAcquisitionStart, RefusedStartsNeverReachTheHead) {
  const struct {
    const char *name;
    std::array<uint32_t, 8> parameters;  // 0 in word 4: the ring's slots
    uint32_t bytesPerPixel;
    uint32_t pixels;
    int64_t extraSlots;
  } cases[] = {
      {"no accumulations", {0, 2, kCountedMode, 0, 0, 0, 1, 0}, 2, 32, 0},
      {"no slots", {1, 2, kCountedMode, 0, 0, 0, 1, 0}, 2, 32, -1},
      {"no frames per transfer", {1, 2, kCountedMode, 0, 0, 0, 0, 0}, 2, 32, 0},
      {"3 bytes per pixel", {1, 2, kCountedMode, 0, 0, 0, 1, 0}, 3, 32, 0},
      {"no frame size", {1, 2, kCountedMode, 0, 0, 0, 1, 0}, 2, 0, 0},
      {"one slot more than the memory holds", {1, 2, kCountedMode, 0, 0, 0, 1, 0}, 2, 32, 1},
      // 4-byte pixels take 32-bit entries even in 16-bit memory: the ring's slots do not fit.
      {"4-byte pixels into the 16-bit ring's slots", {1, 2, kCountedMode, 0, 0, 0, 1, 0}, 4, 32, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    AcquisitionRig rig(5, "", Libraries::kCyUserOnly);
    ShutterRecorder shutter(rig);
    TCircularBufferType<uint16_t> &ring = rig.MakeRing16(32, 1);
    std::array<uint32_t, 8> parameters = c.parameters;
    const int64_t slots = int64_t{ring.GetNumberSlots()} + c.extraSlots;
    parameters[4] = c.extraSlots < 0 ? 0 : static_cast<uint32_t>(slots);
    // A ring of the memory's size leaves the last slot partly unused; take all of the memory.
    if (c.extraSlots > 0) parameters[4] = static_cast<uint32_t>(rig.device->circularBufferSize() / 64 + 1);
    rig.device->SetAcquisitionParameters(parameters);
    rig.device->SetValue62(c.bytesPerPixel);
    rig.micro->framePixelCount = c.pixels;
    SimControl::Get().clearTrace(0);
    EXPECT_EQ(rig.device->StartAcquisition(), RC_ERROR);
    EXPECT_FALSE(StartRequested());
    EXPECT_TRUE(rig.device->idle());
    int32_t status = 0;
    EXPECT_EQ(rig.device->GetHardwareStatus(&status), RC_SUCCESS);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(shutter.calls().empty());
  }
}

TEST(UsbAcquisitionStart, AFailedStartRequestLeavesTheHeadIdleAndTheShutterClosed) {
  for (Libraries libraries : kBoth) {
    SCOPED_TRACE(Name(libraries));
    Series s(5, libraries, kCountedMode, 2);
    ShutterRecorder shutter(s.rig);
    ASSERT_EQ(SimControl::Get().set(0, "Plugged", 0), 0);
    const uint32_t result = s.rig.device->StartAcquisition();
    EXPECT_NE(result, RC_SUCCESS);
    EXPECT_TRUE(result == RC_USB_TRANSFER_ERROR || result == RC_DEVICE_NOT_OPEN) << result;
    EXPECT_TRUE(s.rig.device->idle());
    int32_t status = 0;
    s.rig.device->GetHardwareStatus(&status);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(shutter.calls().empty());
    // With the head back, the next start is the first of its series again and runs.
    ASSERT_EQ(SimControl::Get().set(0, "Plugged", 1), 0);
    s.rig.device->Refresh();
    ASSERT_EQ(s.rig.device->StartDeviceThreads(), RC_SUCCESS);
    EXPECT_EQ(s.rig.device->StartAcquisition(), RC_SUCCESS);
    EXPECT_TRUE(s.rig.WaitIdle());
    EXPECT_EQ(shutter.calls(), (std::vector<uint32_t>{1, 0}));
  }
}

TEST(UsbAcquisitionStart, HostAbortsRaceTheSeriesEnd) {
  Series s(5, Libraries::kCyUserOnly, kCountedMode, 2);
  ShutterRecorder shutter(s.rig);
  ASSERT_EQ(s.rig.device->StartDeviceThreads(), RC_SUCCESS);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(s.rig.device->StartAcquisition(), RC_SUCCESS);
    // The host aborts about when the event thread ends the series itself.
    WaitFor([&] { return s.rig.device->idle() || s.rig.device->frameCount() >= uint64_t(1 + round % 2); }, 2000);
    EXPECT_EQ(s.rig.device->AbortAcquisition(), RC_SUCCESS);
    EXPECT_TRUE(s.rig.device->idle());
    EXPECT_EQ(shutter.calls().back(), 0u);
    // A start made as soon as the host sees idle keeps its shutter.
    ASSERT_TRUE(s.rig.WaitIdle());
    ASSERT_EQ(s.rig.device->StartAcquisition(), RC_SUCCESS);
    ASSERT_TRUE(s.rig.WaitIdle());
  }
  // Every open was followed by one close, in that order.
  const std::vector<uint32_t> calls = shutter.calls();
  int open = 0;
  for (uint32_t c : calls) {
    if (c == 1) ++open;
    else if (open > 0) --open;
  }
  EXPECT_EQ(open, 0);
  EXPECT_EQ(calls.back(), 0u);
}

TEST(UsbAcquisitionReads, ReadsWithoutLimitEndOnAbortUnplugAndTheDevicesEnd) {
  enum class End { kAbort, kUnplug, kDestroy };
  for (Libraries libraries : kBoth) {
    for (End end : {End::kAbort, End::kUnplug, End::kDestroy}) {
      SCOPED_TRACE(std::string(Name(libraries)) + (end == End::kAbort ? ", abort" : end == End::kUnplug ? ", unplug" : ", destroyed"));
      // External triggers and four frames per transfer: the read has no time-out. The head packs
      // one per transfer, so after two triggers the read waits for the rest.
      Series s(5, libraries, kUntilAborted, 0, {.side = 16, .trigger = 1, .framesPerTransfer = 4});
      s.rig.device->SetEventTriggerMode(1);
      ASSERT_EQ(s.rig.device->StartDeviceThreads(), RC_SUCCESS);
      ASSERT_EQ(s.rig.device->StartAcquisition(), RC_SUCCESS);
      ASSERT_EQ(SimControl::Get().set(0, "Trigger", 2), 0);
      ASSERT_TRUE(WaitFor([&] { return s.rig.device->reading(); }));
      switch (end) {
        case End::kAbort:
          EXPECT_EQ(s.rig.device->AbortAcquisition(), RC_SUCCESS);
          EXPECT_FALSE(s.rig.device->reading());
          EXPECT_EQ(s.rig.device->frameCount(), 0u);
          break;
        case End::kUnplug: {
          ASSERT_EQ(SimControl::Get().set(0, "Plugged", 0), 0);
          ASSERT_TRUE(WaitFor([&] { return !s.rig.device->reading() && s.rig.device->commsLost(); }));
          // A read under way is dropped; when the loss came between the announcement and the read,
          // the transfer arrives as blank frames. Either way the read ends.
          const uint64_t frames = s.rig.device->frameCount();
          EXPECT_TRUE(frames == 0u || frames == 4u) << frames;
          uint32_t status = 0;
          EXPECT_EQ(s.rig.device->GetESDEventStatus(&status), RC_SUCCESS);
          EXPECT_EQ(status, 1u);
          EXPECT_EQ(s.rig.device->AbortAcquisition(), RC_SUCCESS);
          break;
        }
        case End::kDestroy:
          s.rig.Close();
          break;
      }
    }
  }
}

TEST(UsbStatusPipe, IntensifierChangesPostTheirAlarms) {
  HostWindow window;
  HostEvent phosphor, tec, frontEnd;
  AcquisitionRig rig(15, "", Libraries::kCyUserOnly);
  ASSERT_EQ(rig.device->StartDeviceThreads(), RC_SUCCESS);
  rig.device->SetMessageWindow(window.handle());
  rig.device->SetPhosphorEvent(phosphor.handle());
  rig.device->SetTECEvent(tec.handle());
  rig.device->SetFrontEndEvent(frontEnd.handle());
  auto statusReads = [] {
    int n = 0;
    for (const QpSimTrace &t : SimControl::Get().Trace()) n += t.request == 199;
    return n;
  };
  // Status 6 (bits 1 and 2 set): no alarm changes.
  ASSERT_EQ(SimControl::Get().set(0, "IntensifierStatus", 6), 0);
  ASSERT_TRUE(WaitFor([&] { return statusReads() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(window.Take().empty());
  // Status 0: the TEC and front-end alarms, in that order.
  ASSERT_EQ(SimControl::Get().set(0, "IntensifierStatus", 0), 0);
  std::vector<qpcam_window_message> posted;
  ASSERT_TRUE(WaitFor([&] {
    for (const auto &m : window.Take()) posted.push_back(m);
    return posted.size() >= 2;
  }));
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].message, 0xC006u);  // "NIVRA_TECOVERFLAG"
  EXPECT_EQ(posted[1].message, 0xC007u);  // "NIVRA_FRONTENDOVERFLAG"
  EXPECT_EQ(posted[0].wParam, 0u);
  EXPECT_TRUE(rig.device->GetTECOverFlag());
  EXPECT_TRUE(rig.device->GetFrontEndOverFlag());
  EXPECT_FALSE(rig.device->GetPhosphorFlag());
  EXPECT_TRUE(WaitFor([&] { return tec.Take() == 1; }));
  EXPECT_TRUE(WaitFor([&] { return frontEnd.Take() == 1; }));
  EXPECT_EQ(phosphor.Take(), 0u);
}

TEST(UsbStatusPipe, CameraEventsReachTheAcquisitionStatusEvent) {
  HostEvent status;
  Series s(14, Libraries::kCyUserOnly, kUntilAborted, 0);
  ASSERT_EQ(s.rig.device->StartDeviceThreads(), RC_SUCCESS);
  s.rig.device->SetAcqStatusEvent(status.handle());
  ASSERT_EQ(s.rig.device->SetCameraStatusEnable(1), RC_SUCCESS);
  ASSERT_EQ(s.rig.device->StartAcquisition(), RC_SUCCESS);
  const struct {
    int64_t byte;
    uint32_t eventStatus;
  } events[] = {{3, 2}, {1, 1}, {2, 0}};
  for (const auto &e : events) {
    SCOPED_TRACE(e.byte);
    ASSERT_EQ(SimControl::Get().set(0, "CameraEvent", e.byte), 0);
    ASSERT_TRUE(WaitFor([&] { return status.Take() >= 1; }));
    uint32_t value = 9;
    EXPECT_EQ(s.rig.device->GetCameraEventStatus(&value), RC_SUCCESS);
    EXPECT_EQ(value, e.eventStatus);
  }
  EXPECT_EQ(s.rig.device->AbortAcquisition(), RC_SUCCESS);
}

TEST(UsbAcqStatusObject, AFallingEdgeSetsTheEventOnceAndTheEventThreadPassesItBy) {
  {
  platform::VirtualClock clock;
  platform::ScopedClock scoped(&clock);
  HostEvent event;
  std::vector<uint8_t> readings = {0, 1, 1, 0};
  size_t next = 0;
  std::atomic<uint8_t> *stop = nullptr;
  TUSBAcqStatusEvent status(
      nullptr,
      [&](uint8_t *value) {
        if (next == readings.size()) {
          *stop = 1;
          *value = 0;
          return true;
        }
        *value = readings[next++];
        return true;
      },
      [] { return uint32_t{7}; });
  stop = &status.stop;
  status.SetEvent(event.handle());
  status.Run();
  EXPECT_EQ(event.Take(), 1u);
  EXPECT_EQ(status.alreadySignalled.load(), 1);
  EXPECT_EQ(status.stop.load(), 0);

  // Started with the stop flag set, it returns at once and clears it.
  next = 0;
  status.stop = 1;
  status.Run();
  EXPECT_EQ(next, 0u);
  EXPECT_EQ(status.stop.load(), 0);
  }

  // The event thread's next frame event passes an edge the object signalled already.
  HostEvent host;
  AcquisitionRig rig(7, "", Libraries::kCyUserOnly);
  rig.device->SetSsResetFlag(1);
  rig.device->SetAcqStatusEvent(host.handle());
  rig.device->statusObject().alreadySignalled = 1;
  rig.device->SignalAcquisitionStatus();
  EXPECT_EQ(host.Take(), 0u);
  EXPECT_EQ(rig.device->statusObject().alreadySignalled.load(), 0);
  rig.device->SignalAcquisitionStatus();
  EXPECT_EQ(host.Take(), 1u);
}

TEST(UsbDeviceThreads, HostEventsRegisteredBeforeTheThreadsStartAreForgotten) {
  HostEvent early, late;
  Series s(5, Libraries::kCyUserOnly, kCountedMode, 3);
  s.rig.device->SetDriverEvent(early.handle());
  ASSERT_EQ(s.rig.device->StartDeviceThreads(), RC_SUCCESS);
  EXPECT_EQ(DriverEventRecord(0).driverEvent.load(), nullptr);
  s.rig.device->SetDriverEvent(late.handle());
  ASSERT_EQ(s.rig.device->StartAcquisition(), RC_SUCCESS);
  ASSERT_TRUE(s.rig.WaitIdle());
  EXPECT_EQ(early.Take(), 0u);
  // Progress events and the abort at the series' end.
  uint64_t sets = 0;
  EXPECT_TRUE(WaitFor([&] {
    sets += late.Take();
    return sets >= 2;
  }));
}

}  // namespace
}  // namespace qpcam
