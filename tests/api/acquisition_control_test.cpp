// Acquisition control through the C interface on the simulated USB head: the preparation's checks in
// their order with their codes, the reuse of an unchanged set-up, the filter-mode conversion, start,
// abort and the state after each, with the controller's own acquisition behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "api/exposure_settings.h"
#include "api/host_acquisition.h"
#include "api/setting_fixture.h"
#include "datapath/acquired_data_filter.h"
#include "platform/clock.h"

namespace qpcam {
namespace {

using test::DemoCamera;
using testing::AcquiringHead;
using testing::HostUsbHead;
using testing::SimControl;
using testing::SimGet;
using testing::WaitForIdle;

uint8_t Changed() { return CameraTable().SettingsChanged[CurrentCamera()].load(); }
uint32_t Status() { return CameraTable().CameraStatus[CurrentCamera()].load(); }
// What a start answers when the head is off the bus.
constexpr uint32_t kFailedStart = RC_USB_TRANSFER_ERROR;

// Each case sets its state through the exports (the first refused setting fails the case) on the
// shipped head or one of a narrower sensor, then prepares.
struct PrepareCase {
  const char *name;
  std::function<uint32_t()> set;
  uint32_t code;
  std::function<void(const TCameraState &)> check = nullptr;
  // bit 0: a sensor of 1004 columns; bit 1: a ProductID 12 head, which has dual exposure; bit 2: an
  // FPGA that does not take the exposure tables (no exposure sequencer)
  int head = 0;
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
       RC_SUCCESS, nullptr, 4, RC_INVALID_TRIGGER_MODE},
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
       [] { return SetDataType(2); },
       RC_BACKGROUND_SIZE_MISMATCH, [](const TCameraState &) { EXPECT_EQ(Changed(), 1) << "left set"; }},
  };
  for (const PrepareCase &c : cases) {
    SCOPED_TRACE(c.name);
    testing::HostUsbHeadOptions options;
    if (c.head & 2) {
      options.productId = 12;
      options.headKeys["HellMaster"] = "master_ext.TXT";
    }
    if (c.head & 1) options.headKeys["Format"] = "1004,256";
    if (c.head & 4) options.simKeys = "NakExposureTag = 246\n";
    HostUsbHead head(options);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ASSERT_EQ(SetDataType(1), RC_SUCCESS);
    ASSERT_EQ(c.set(), c.setCode) << "what the case's settings answer";
    if (c.setCode == RC_SUCCESS) EXPECT_EQ(PrepareAcquisition(), c.code) << head.log();
    if (c.check) c.check(*CameraTable().CameraStates[CurrentCamera()]);
    SetDataType(1);
  }
}

TEST(AcquisitionControl, StateChecksOfEveryCall) {
  int32_t status = 12345, x = 0, y = 0;
  EXPECT_EQ(GetStatus(&status), RC_NOT_INITIALIZED);
  EXPECT_EQ(status, 12345) << "not written";
  for (auto call : {PrepareAcquisition, StartAcquisition, AbortAcquisition, FreeInternalMemory})
    EXPECT_EQ(call(), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetDetector(&x, &y), RC_NOT_INITIALIZED);

  AcquiringHead head(16, 8);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  EXPECT_EQ(GetStatus(nullptr), RC_P1_INVALID);
  EXPECT_EQ(GetDetector(nullptr, &y), RC_P1_INVALID);
  EXPECT_EQ(GetDetector(&x, nullptr), RC_P2_INVALID);
  EXPECT_EQ(GetDetector(&x, &y), RC_SUCCESS);
  EXPECT_EQ(x, 1024);
  EXPECT_EQ(y, 256);
  SimControl::Get().clearTrace(0);
  EXPECT_EQ(AbortAcquisition(), RC_IDLE);
  EXPECT_TRUE(SimControl::Get().Trace().empty()) << "an idle camera is not aborted";

  // A crop in force: GetDetector reports its size.
  ASSERT_EQ(SetIsolatedCropMode(1, 50, 100, 1, 1), RC_SUCCESS);
  EXPECT_EQ(GetDetector(&x, &y), RC_SUCCESS);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
  ASSERT_EQ(SetIsolatedCropMode(0, 50, 100, 1, 1), RC_SUCCESS);
}

// A failed initialisation that "Debug" keeps (a timing file of the head that does not load) leaves
// the camera in its failed state: every call refuses but GetStatus and GetDetector.
TEST(AcquisitionControl, AFailedInitializationRefusesEveryCallButStatusAndDetector) {
  DemoCamera camera({"failed_debug", {{"Debug", "1"}}, {{"HellAD1A", "no_such_pattern.txt"}}});
  ASSERT_EQ(camera.result(), RC_LOAD_ERROR);
  ASSERT_EQ(Status(), kCameraInitializingOrFailed);
  for (auto call : {PrepareAcquisition, StartAcquisition, AbortAcquisition, FreeInternalMemory})
    EXPECT_EQ(call(), RC_CAMERA_ERROR_STATE);
  int32_t status = 12345, x = 0, y = 0;
  EXPECT_EQ(GetStatus(&status), RC_SUCCESS);
  EXPECT_EQ(status, static_cast<int32_t>(RC_IDLE));
  EXPECT_EQ(GetDetector(&x, &y), RC_SUCCESS);
  EXPECT_EQ(x, 1024);
  EXPECT_EQ(y, 256);
  float e = 0, a = 0, k = 0;
  EXPECT_EQ(GetAcquisitionTimings(&e, &a, &k), RC_CAMERA_ERROR_STATE);
  EXPECT_EQ(SetCropMode(1, 100, 0), RC_CAMERA_ERROR_STATE);
  int32_t usage = -1;
  EXPECT_EQ(GetFIFOUsage(&usage), RC_CAMERA_ERROR_STATE);
  double lo = 0, hi = 0;
  EXPECT_EQ(kvsys_GetDDGIOCFrequencyRange(&lo, &hi), RC_CAMERA_ERROR_STATE);
  EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_NOT_INITIALIZED) << "the failed state counts as none";
}

TEST(AcquisitionControl, WithoutADeviceToArmThePreparationFails) {
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  // The controller's own set-up runs; a demo camera's device is not open to take the acquisition.
  EXPECT_EQ(PrepareAcquisition(), RC_DEVICE_NOT_OPEN) << "a step that cannot be made answers its failure, never success";
  EXPECT_EQ(StartAcquisition(), RC_DEVICE_NOT_OPEN);
  EXPECT_EQ(CameraTable().CameraStatus[camera.index()].load(), kCameraIdle);
}

// An error the head's link recorded during a run (the head left the bus and came back) is cleared
// by the next preparation of the unchanged single scan, which would otherwise end the next run at
// once; that preparation runs the controller's steps again without a new configuration.
TEST(AcquisitionControl, UnchangedSingleScanReusesTheSetUpButClearsAStaleError) {
  AcquiringHead head(16, 8);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(5.0f), RC_SUCCESS);  // outlasts the head's absence
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  EXPECT_EQ(Changed(), 0);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
  testing::SimSet("Plugged", 0);
  uint32_t lost = 0;
  ASSERT_TRUE(testing::WaitFor([&] { return GetESDEventStatus(&lost) == RC_SUCCESS && lost == 1; }));
  testing::SimSet("Plugged", 1);
  int32_t status = 0;
  ASSERT_TRUE(testing::WaitFor([&] { return GetStatus(&status) == RC_SUCCESS && status != int32_t{RC_ACQUIRING}; },
                               20000))
      << head.log();
  ASSERT_EQ(status, int32_t{RC_ACQUISITION_EVENT_ERROR});
  ASSERT_EQ(CameraTable().LastAcquisitionError[CurrentCamera()].load(), RC_ACQUISITION_EVENT_ERROR)
      << "an error the device recorded in the run before";

  testing::SimSet("ClearFpgaWrites", 1);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  EXPECT_EQ(Changed(), 0) << "no rebuild";
  EXPECT_FALSE(SimControl::Get().FpgaWrites().empty()) << "the controller steps run again";
  EXPECT_EQ(CameraTable().LastAcquisitionError[CurrentCamera()].load(), 0) << "the stale error is gone";

  // It would otherwise end the next run at once.
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
  EXPECT_EQ(GetStatus(&status), RC_SUCCESS);
  EXPECT_EQ(status, static_cast<int32_t>(RC_ACQUIRING)) << "no recorded error aborts the new run";
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
}

TEST(AcquisitionControl, StartAndAbortMoveTheCameraStatus) {
  AcquiringHead head(16, 8);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS);
  ASSERT_EQ(CancelWait(), RC_SUCCESS);
  ASSERT_EQ(CameraTable().WaitCancelled[CurrentCamera()].load(), 1);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
  EXPECT_EQ(Status(), kCameraAcquiring);
  EXPECT_EQ(CameraTable().WaitCancelled[CurrentCamera()].load(), 0);
  EXPECT_EQ(CameraTable().PrepareCalledFromStart[CurrentCamera()].load(), 0u);
  EXPECT_EQ(SimGet("Acquiring"), 1) << "the head runs";
  EXPECT_EQ(PrepareAcquisition(), RC_ACQUIRING);
  EXPECT_EQ(FreeInternalMemory(), RC_ACQUIRING);
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
  EXPECT_EQ(Status(), kCameraIdle);
  EXPECT_TRUE(testing::WaitFor([] { return SimGet("Acquiring") == 0; })) << "the head stopped";
  EXPECT_EQ(FreeInternalMemory(), RC_SUCCESS);
  EXPECT_EQ(CameraTable().Controllers[CurrentCamera()]->acquisitionPrepared, 0);

  // A head that went off the bus cannot be started.
  testing::SimSet("Plugged", 0);
  EXPECT_EQ(StartAcquisition(), kFailedStart) << head.log();
  EXPECT_EQ(Status(), kCameraIdle) << "a failed start stays idle";
  testing::SimSet("Plugged", 1);
}

// Start and abort on two threads against a head that runs until aborted: whichever reached the
// controller last decides the status, and the status always says what the head does.
TEST(AcquisitionControl, AnAbortRacingAStartLeavesTheStatusOfTheLastControllerCall) {
  AcquiringHead head(16, 8);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS);
  for (int round = 0; round < 200; ++round) {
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
    const bool acquiring = Status() == kCameraAcquiring;
    ASSERT_TRUE(testing::WaitFor([&] { return SimGet("Acquiring") == (acquiring ? 1 : 0); }, 2000))
        << "round " << round << ": the camera is " << (acquiring ? "acquiring" : "idle") << ", the head is not";
    AbortAcquisition();
  }
}

TEST(AcquisitionControl, SoftwareTriggerStartWaitsOnTheInjectableClock) {
  AcquiringHead head(16, 8);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS);
  ASSERT_EQ(SetTriggerMode(10), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  float startUp = 0.0f;
  const bool known = GetStartUpTime(&startUp) == RC_SUCCESS && startUp > 0.1f;
  const uint64_t expected = known ? static_cast<uint64_t>(std::ceil(double(startUp) * 1000.0)) * 1000 : 100000;
  platform::VirtualClock clock;
  platform::ScopedClock scoped(&clock);
  const uint64_t before = clock.NowMicroseconds();
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  EXPECT_EQ(clock.NowMicroseconds() - before, expected) << "the start-up time, at least 100 ms, on the clock";
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);

  // Internal trigger: no wait at all.
  ASSERT_EQ(SetTriggerMode(0), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  const uint64_t internal = clock.NowMicroseconds();
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  EXPECT_EQ(clock.NowMicroseconds(), internal);
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
}

// Filter mode 2 on an accumulation: the preparation turns it into a series of single frames, a
// second preparation (the start's) keeps the mark, and the read returns the one summed frame and
// gives the host its accumulation back.
TEST(AcquisitionControl, MultiFrameFilterOnAnAccumulationThroughAPrepareAndAStart) {
  AcquiringHead head(16, 8);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  const TCameraState &state = *CameraTable().CameraStates[CurrentCamera()];
  ASSERT_EQ(SetAcquisitionMode(2), RC_SUCCESS);
  ASSERT_EQ(SetNumberAccumulations(5), RC_SUCCESS);
  ASSERT_EQ(SetAccumulationCycleTime(0.25f), RC_SUCCESS);
  ASSERT_EQ(SetFilterMode(2), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  EXPECT_EQ(state.AcquisitionMode, 3);
  EXPECT_EQ(state.NumberKinetics, 5u);
  EXPECT_EQ(state.NumberAccumulations, 1u);
  EXPECT_EQ(state.KineticCycleTime, 0.25f);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
  EXPECT_EQ(CameraTable().FilterConvertedAccumulation[CurrentCamera()].load(), 2u) << "kept through the start";
  ASSERT_TRUE(WaitForIdle()) << head.log();
  EXPECT_EQ(testing::AcquiredImages(), 5) << "five single frames";
  const uint32_t P = head.pixels();

  std::vector<int32_t> frame(5 * P, -1);
  EXPECT_EQ(GetAcquiredData(frame.data(), 5 * P), RC_P2_INVALID) << "a converted accumulation is one image";
  ASSERT_EQ(GetAcquiredData(frame.data(), P), RC_SUCCESS);
  for (uint32_t i = 0; i < P; ++i) {
    int64_t sum = 0;
    for (uint32_t n = 1; n <= 5; ++n) sum += head.Pixel(n, i);
    ASSERT_EQ(frame[i], sum) << i;
  }
  EXPECT_EQ(frame[P], -1) << "nothing past one image";
  EXPECT_EQ(state.AcquisitionMode, 2);
  EXPECT_EQ(state.NumberAccumulations, 5u);
  EXPECT_EQ(state.NumberKinetics, 1u);
  EXPECT_EQ(state.AccumulationCycleTime, 0.25f);
  EXPECT_NE(CameraTable().FilterConvertedAccumulation[CurrentCamera()].load(), 2u) << "no longer read as a series";
  std::vector<int32_t> again(P, -1);
  ASSERT_EQ(GetAcquiredData(again.data(), P), RC_SUCCESS);
  EXPECT_TRUE(std::equal(again.begin(), again.end(), frame.begin())) << "a repeated read returns the same sum";

  // A real series of one accumulation in filter mode 2 is returned whole.
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberAccumulations(1), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(5), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  EXPECT_EQ(CameraTable().FilterConvertedAccumulation[CurrentCamera()].load(), 0u);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
  ASSERT_TRUE(WaitForIdle()) << head.log();
  EXPECT_EQ(GetAcquiredData(frame.data(), P), RC_P2_INVALID) << "a series needs every image";
  ASSERT_EQ(GetAcquiredData(frame.data(), 5 * P), RC_SUCCESS);
  for (uint32_t k = 0; k < 5; ++k) testing::ExpectImage(head, frame, k, k + 1);
  SetFilterMode(0);
}

TEST(AcquisitionControl, FilterConflictsSwitchTheFilterOff) {
  struct Case {
    const char *name;
    uint32_t filter;
    int32_t mode;
    int32_t accumulations;
  } cases[] = {
      {"single-frame filter with fast kinetics", 1, 4, 1},
      {"multi-frame filter with a single scan", 2, 1, 1},
      {"multi-frame filter with fast kinetics", 2, 4, 1},
      {"multi-frame filter with one accumulation", 2, 2, 1},
      {"multi-frame filter with an accumulated series", 2, 3, 2},
  };
  AcquiringHead head(16, 8);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetFilterMode(static_cast<int32_t>(c.filter)), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(c.mode), RC_SUCCESS);
    ASSERT_EQ(SetNumberAccumulations(c.accumulations), RC_SUCCESS);
    EXPECT_EQ(PrepareAcquisition(), RC_FILTER_MODE_CONFLICT);
    int32_t mode = -1;
    EXPECT_EQ(GetFilterMode(&mode), RC_SUCCESS);
    EXPECT_EQ(mode, 0);
  }
}

}  // namespace
}  // namespace qpcam
