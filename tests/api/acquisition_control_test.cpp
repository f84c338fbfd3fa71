// Acquisition control through the C interface on demo cameras: the preparation's checks in their
// order with their codes, the rebuild and its reuse, the filter-mode conversion, start, abort and
// the state after each, with the controller's acquisition behind the tests' links.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "api/acquisition_fixture.h"
#include "api/exposure_settings.h"
#include "api/setting_fixture.h"
#include "datapath/acquired_data_filter.h"
#include "platform/clock.h"

namespace qpcam {
namespace {

using test::DemoCamera;
using test::LinkedAcquisition;

uint8_t Changed() { return CameraTable().SettingsChanged[CurrentCamera()].load(); }
void SetChanged(uint8_t v) { CameraTable().SettingsChanged[CurrentCamera()] = v; }

// Each case sets its state through the exports (the first refused setting fails the case) on the
// shipped head or one of a narrower sensor, then prepares.
struct PrepareCase {
  const char *name;
  std::function<uint32_t()> set;
  uint32_t code;
  std::function<void(const TCameraState &)> check = nullptr;
  int head = 0;  // bit 0: a sensor of 1004 columns; bit 1: a ProductID 12 head, which has dual exposure
  uint32_t setCode = RC_SUCCESS;  // what the case's settings answer; the preparation runs only on success
};

uint32_t All(std::initializer_list<uint32_t> codes) {
  for (uint32_t code : codes)
    if (code != RC_SUCCESS) return code;
  return RC_SUCCESS;
}

TEST(AcquisitionControl, PreparationChecksInOrder) {
  const PrepareCase cases[] = {
      {"the default single scan", [] { return uint32_t{RC_SUCCESS}; }, RC_SUCCESS},
      {"dual exposure outside run till abort", [] { return SetDualExposureMode(1); }, RC_INVALID_TRIGGER_MODE, nullptr,
       2},
      {"dual exposure in run till abort, image, external",
       [] { return All({SetDualExposureMode(1), SetAcquisitionMode(5), SetReadMode(4), SetTriggerMode(1)}); },
       RC_SUCCESS, nullptr, 2},
      {"the dual-exposure check comes before the binning check",
       [] { return All({SetDualExposureMode(1), SetReadMode(0), SetFVBHBin(3)}); }, RC_INVALID_TRIGGER_MODE, nullptr,
       3},
      {"an amplifier the Tuma head does not have is refused before any preparation",
       [] { return SetOutputAmplifier(7); }, RC_SUCCESS, nullptr, false, RC_P1_INVALID},
      {"trigger mode 9 without its capability is refused before any preparation", [] { return SetTriggerMode(9); },
       RC_SUCCESS, nullptr, 0, RC_INVALID_TRIGGER_MODE},
      {"trigger mode 7 without its capability is refused before any preparation", [] { return SetTriggerMode(7); },
       RC_SUCCESS, nullptr, 0, RC_INVALID_TRIGGER_MODE},
      {"FVB width 1004 with binning 3", [] { return All({SetReadMode(0), SetFVBHBin(3)}); }, RC_BINNING_ERROR, nullptr,
       1},
      {"FVB width 1004 with binning 4", [] { return All({SetReadMode(0), SetFVBHBin(4)}); }, RC_SUCCESS, nullptr, 1},
      {"single track with binning 3", [] { return All({SetReadMode(3), SetSingleTrackHBin(3)}); },
       RC_BINNING_ERROR},
      {"FVB on a Tuma head turns frame-transfer series into their plain modes",
       [] { return All({SetReadMode(0), SetAcquisitionMode(6)}); }, RC_SUCCESS,
       [](const TCameraState &s) { EXPECT_EQ(s.AcquisitionMode, 3); }},
      {"a background forces one image",
       [] { return All({SetAcquisitionType(1), SetAcquisitionMode(3), SetNumberKinetics(8)}); }, RC_SUCCESS,
       [](const TCameraState &s) { EXPECT_EQ(s.NumberKinetics, 1u); }},
      {"a signal against a background of another size",
       [] {
         settings::ProcessDataType() = 2;
         return SetDataType(2);
       },
       RC_BACKGROUND_SIZE_MISMATCH, [](const TCameraState &) { EXPECT_EQ(Changed(), 1) << "left set"; }},
  };
  for (const PrepareCase &c : cases) {
    SCOPED_TRACE(c.name);
    LinkedAcquisition links;
    test::DemoHead head = (c.head & 2) ? test::Product12Head() : test::TumaUsbHead();
    if (c.head & 1) {
      head.name = (c.head & 2) ? "pid12_1004" : "tuma1004";
      head.head["Format"] = "1004,256";
    }
    DemoCamera camera(head);
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_EQ(SetDataType(1), RC_SUCCESS);
    ASSERT_EQ(c.set(), c.setCode) << "what the case's settings answer";
    if (c.setCode == RC_SUCCESS) EXPECT_EQ(PrepareAcquisition(), c.code);
    if (c.check) c.check(camera.state());
    settings::ProcessDataType() = 1;
  }
}

TEST(AcquisitionControl, StateChecksOfEveryCall) {
  LinkedAcquisition links;
  int32_t status = 12345, x = 0, y = 0;
  EXPECT_EQ(GetStatus(&status), RC_NOT_INITIALIZED);
  EXPECT_EQ(status, 12345) << "not written";
  for (auto call : {PrepareAcquisition, StartAcquisition, AbortAcquisition, FreeInternalMemory})
    EXPECT_EQ(call(), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetDetector(&x, &y), RC_NOT_INITIALIZED);

  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  EXPECT_EQ(GetStatus(nullptr), RC_P1_INVALID);
  EXPECT_EQ(GetDetector(nullptr, &y), RC_P1_INVALID);
  EXPECT_EQ(GetDetector(&x, nullptr), RC_P2_INVALID);
  EXPECT_EQ(GetDetector(&x, &y), RC_SUCCESS);
  EXPECT_EQ(x, static_cast<int32_t>(camera.state().DetectorWidth));
  EXPECT_EQ(y, static_cast<int32_t>(camera.state().DetectorHeight));
  EXPECT_EQ(AbortAcquisition(), RC_IDLE);
  EXPECT_EQ(links.fake.aborts.load(), 0) << "an idle camera is not aborted";

  // The failed initialisation state: every call refuses but GetStatus and GetDetector.
  CameraTable().CameraStatus[camera.index()] = kCameraInitializingOrFailed;
  for (auto call : {PrepareAcquisition, StartAcquisition, AbortAcquisition, FreeInternalMemory})
    EXPECT_EQ(call(), RC_CAMERA_ERROR_STATE);
  EXPECT_EQ(GetStatus(&status), RC_SUCCESS);
  EXPECT_EQ(status, static_cast<int32_t>(RC_IDLE));
  EXPECT_EQ(GetDetector(&x, &y), RC_SUCCESS);
  CameraTable().CameraStatus[camera.index()] = kCameraIdle;

  // A crop in force: GetDetector reports its size.
  camera.state().DetectorWidth = 100;
  camera.state().DetectorHeight = 50;
  EXPECT_EQ(GetDetector(&x, &y), RC_SUCCESS);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
}

TEST(AcquisitionControl, WithoutADeviceToArmThePreparationFails) {
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  // The controller's own set-up runs; a demo camera's device is not open to take the acquisition.
  EXPECT_EQ(PrepareAcquisition(), RC_DEVICE_NOT_OPEN) << "a step that cannot be made answers its failure, never success";
  EXPECT_EQ(StartAcquisition(), RC_DEVICE_NOT_OPEN);
  EXPECT_EQ(CameraTable().CameraStatus[camera.index()].load(), kCameraIdle);
}

TEST(AcquisitionControl, UnchangedSingleScanReusesTheSetUpButClearsAStaleError) {
  LinkedAcquisition links;
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  EXPECT_EQ(links.fake.configures.load(), 1);
  EXPECT_EQ(Changed(), 0);
  const int setups = links.fake.setups.load();
  // An error the device recorded in the run before.
  CameraTable().LastAcquisitionError[camera.index()] = RC_ACQUISITION_EVENT_ERROR;
  camera.controller().acquisitionPrepared = 0;
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  EXPECT_EQ(links.fake.configures.load(), 1) << "no rebuild";
  EXPECT_EQ(links.fake.setups.load(), setups + 1) << "the controller steps run again";
  EXPECT_EQ(CameraTable().LastAcquisitionError[camera.index()].load(), 0) << "the stale error is gone";

  // It would otherwise end the next run at once.
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  int32_t status = 0;
  EXPECT_EQ(GetStatus(&status), RC_SUCCESS);
  EXPECT_EQ(status, static_cast<int32_t>(RC_ACQUIRING)) << "no recorded error aborts the new run";
  EXPECT_EQ(links.fake.aborts.load(), 0);
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
}

TEST(AcquisitionControl, StartAndAbortMoveTheCameraStatus) {
  LinkedAcquisition links;
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  CameraTable().WaitCancelled[camera.index()] = 1;
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  EXPECT_EQ(CameraTable().CameraStatus[camera.index()].load(), kCameraAcquiring);
  EXPECT_EQ(CameraTable().WaitCancelled[camera.index()].load(), 0);
  EXPECT_EQ(CameraTable().PrepareCalledFromStart[camera.index()].load(), 0u);
  EXPECT_EQ(PrepareAcquisition(), RC_ACQUIRING);
  EXPECT_EQ(FreeInternalMemory(), RC_ACQUIRING);
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
  EXPECT_EQ(CameraTable().CameraStatus[camera.index()].load(), kCameraIdle);
  EXPECT_EQ(FreeInternalMemory(), RC_SUCCESS);
  EXPECT_EQ(camera.controller().acquisitionPrepared, 0);

  links.fake.startResult = RC_DRIVER_IO_ERROR;
  EXPECT_EQ(StartAcquisition(), RC_DRIVER_IO_ERROR);
  EXPECT_EQ(CameraTable().CameraStatus[camera.index()].load(), kCameraIdle) << "a failed start stays idle";
}

// Start and abort on two threads: whichever reached the controller last decides the status.
TEST(AcquisitionControl, AnAbortRacingAStartLeavesTheStatusOfTheLastControllerCall) {
  LinkedAcquisition links;
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  for (int round = 0; round < 200; ++round) {
    CameraTable().CameraStatus[camera.index()] = kCameraIdle;
    std::atomic<bool> go{false};
    std::thread starter([&] {
      while (!go) std::this_thread::yield();
      StartAcquisition();
    });
    std::thread aborter([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 3; ++i) AbortAcquisition();
    });
    go = true;
    starter.join();
    aborter.join();
    const bool abortedLast = links.fake.lastAbort.load() > links.fake.lastStart.load();
    ASSERT_EQ(CameraTable().CameraStatus[camera.index()].load(), abortedLast ? kCameraIdle : kCameraAcquiring)
        << "round " << round;
  }
}

TEST(AcquisitionControl, SoftwareTriggerStartWaitsOnTheInjectableClock) {
  LinkedAcquisition links;
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  camera.giveExposureSequencer();
  camera.state().AcquisitionMode = 5;
  camera.state().ReadMode = 4;
  camera.state().TriggerMode = 10;
  camera.state().SupportsStartUpTimeFunction = 0;  // the start-up time is not known: the least wait
  platform::VirtualClock clock;
  platform::ScopedClock scoped(&clock);
  const uint64_t before = clock.NowMicroseconds();
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  EXPECT_EQ(clock.NowMicroseconds() - before, 100000u) << "100 ms on the clock";
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);

  // Internal trigger: no wait at all.
  camera.state().TriggerMode = 0;
  const uint64_t internal = clock.NowMicroseconds();
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  EXPECT_EQ(clock.NowMicroseconds(), internal);
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
}

// Filter mode 2 on an accumulation: the preparation turns it into a series of single frames, a
// second preparation (the start's) keeps the mark, and the read returns the one summed frame and
// gives the host its accumulation back.
TEST(AcquisitionControl, MultiFrameFilterOnAnAccumulationThroughAPrepareAndAStart) {
  LinkedAcquisition links;
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(SetImage(1, 1, 1, 16, 1, 8), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(2), RC_SUCCESS);
  ASSERT_EQ(SetNumberAccumulations(5), RC_SUCCESS);
  ASSERT_EQ(SetAccumulationCycleTime(0.25f), RC_SUCCESS);
  ASSERT_EQ(SetFilterMode(2), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  EXPECT_EQ(camera.state().AcquisitionMode, 3);
  EXPECT_EQ(camera.state().NumberKinetics, 5u);
  EXPECT_EQ(camera.state().NumberAccumulations, 1u);
  EXPECT_EQ(camera.state().KineticCycleTime, 0.25f);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  EXPECT_EQ(CameraTable().FilterConvertedAccumulation[camera.index()].load(), 2u) << "kept through the start";
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
  const uint32_t P = 16 * 8;
  links.fake.Fill(1, 5, P);

  std::vector<int32_t> frame(5 * P, -1);
  EXPECT_EQ(GetAcquiredData(frame.data(), 5 * P), RC_P2_INVALID) << "a converted accumulation is one image";
  ASSERT_EQ(GetAcquiredData(frame.data(), P), RC_SUCCESS);
  for (uint32_t i = 0; i < P; ++i) {
    int64_t sum = 0;
    for (uint32_t n = 1; n <= 5; ++n) sum += links.fake.Value(n, i);
    ASSERT_EQ(frame[i], sum) << i;
  }
  EXPECT_EQ(frame[P], -1) << "nothing past one image";
  EXPECT_EQ(camera.state().AcquisitionMode, 2);
  EXPECT_EQ(camera.state().NumberAccumulations, 5u);
  EXPECT_EQ(camera.state().NumberKinetics, 1u);
  EXPECT_EQ(camera.state().AccumulationCycleTime, 0.25f);
  EXPECT_NE(CameraTable().FilterConvertedAccumulation[camera.index()].load(), 2u) << "no longer read as a series";
  std::vector<int32_t> again(P, -1);
  ASSERT_EQ(GetAcquiredData(again.data(), P), RC_SUCCESS);
  EXPECT_TRUE(std::equal(again.begin(), again.end(), frame.begin())) << "a repeated read returns the same sum";

  // A real series of one accumulation in filter mode 2 is returned whole.
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberAccumulations(1), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(5), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  EXPECT_EQ(CameraTable().FilterConvertedAccumulation[camera.index()].load(), 0u);
  EXPECT_EQ(GetAcquiredData(frame.data(), P), RC_P2_INVALID) << "a series needs every image";
  EXPECT_EQ(GetAcquiredData(frame.data(), 5 * P), RC_SUCCESS);
  SetFilterMode(0);
}

TEST(AcquisitionControl, FilterConflictsSwitchTheFilterOff) {
  struct Case {
    const char *name;
    uint32_t filter;
    uint8_t mode;
    uint32_t accumulations;
  } cases[] = {
      {"single-frame filter with fast kinetics", 1, 4, 1},
      {"multi-frame filter with a single scan", 2, 1, 1},
      {"multi-frame filter with fast kinetics", 2, 4, 1},
      {"multi-frame filter with one accumulation", 2, 2, 1},
      {"multi-frame filter with an accumulated series", 2, 3, 2},
  };
  LinkedAcquisition links;
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetFilterMode(static_cast<int32_t>(c.filter)), RC_SUCCESS);
    camera.state().AcquisitionMode = c.mode;
    camera.state().NumberAccumulations = c.accumulations;
    SetChanged(1);
    EXPECT_EQ(PrepareAcquisition(), RC_FILTER_MODE_CONFLICT);
    int32_t mode = -1;
    EXPECT_EQ(GetFilterMode(&mode), RC_SUCCESS);
    EXPECT_EQ(mode, 0);
  }
}

}  // namespace
}  // namespace qpcam
