// The timing-query path: refresh and calculation under ApiLock, so that a preparation of one camera
// beside queries of it and of another camera gives every query the single-threaded answer.
#include "core/timing_query.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "api/host_usb_head.h"
#include "api/setting_fixture.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "patterns/acquisition_timings.h"
#include "patterns/pattern_set.h"
#include "qpcam/qpcam.h"
#include "tests/patterns/timing_fixture.h"

namespace qpcam {
namespace {

bool Same(const TAcquisitionTimings &a, const TAcquisitionTimings &b) {
  return a.Exposure == b.Exposure && a.SecondExposure == b.SecondExposure && a.ScanCycle == b.ScanCycle &&
         a.ExposureCopy == b.ExposureCopy && a.AccumulateCycle == b.AccumulateCycle &&
         a.KineticCycle == b.KineticCycle && a.FKExposure == b.FKExposure;
}

// Two simulated USB heads initialised through the C interface, each in a kinetic series of four
// with an exposure of its own.
class TimingQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(platform::TempFolder().c_str()), 0);
    const std::string head = blackbox::ConfigFolder("timing_head", {}, {});
    const std::string library = blackbox::ConfigFolder("timing_library", {{"DemoMode", "0"}});
    std::string cameras;
    for (int n : {1, 2})
      cameras += "[Camera" + std::to_string(n) + "]\nTransport = USB\nProductID = 5\nHeadIni = " + head +
                 "/detector.ini\nFpgaVersion = 21\nFpgaRevision = 3\n";
    testing::LoadSimulator(cameras, 2);
    sim_.emplace(testing::Libraries::kCyUserOnly);
    if (!InitSemaphore()) InitSdkOnAttach();
    RefreshSystemCounts();
    const float exposures[2] = {0.01f, 0.2f};
    for (int32_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      int32_t handle = -1;
      ASSERT_EQ(GetCameraHandle(i, &handle), RC_SUCCESS);
      ASSERT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
      handles_[i] = handle;
      ASSERT_EQ(Initialize(library.c_str()), RC_SUCCESS);
      index_[i] = CurrentCamera();
      ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
      ASSERT_EQ(SetNumberKinetics(4), RC_SUCCESS);
      ASSERT_EQ(SetExposureTime(exposures[i]), RC_SUCCESS);
      ASSERT_EQ(SetKineticCycleTime(0.5f), RC_SUCCESS);
    }
  }
  void TearDown() override {
    for (int32_t handle : handles_) {
      if (handle < 0 || SetCurrentCamera(handle) != RC_SUCCESS) continue;
      ShutDown();
    }
    sim_.reset();
    RefreshSystemCounts();  // the bus as it is without the heads
  }

  int32_t handles_[2] = {-1, -1};
  uint32_t index_[2] = {0, 0};
  std::optional<testing::SimSwitch> sim_;
};

TEST_F(TimingQueries, APreparationBesideQueriesOfTwoCamerasChangesNoAnswer) {
  TAcquisitionTimings expected[2];
  for (uint32_t i = 0; i < 2; ++i) ASSERT_EQ(QueryAcquisitionTimings(index_[i], expected[i]), RC_SUCCESS);
  ASSERT_GT(expected[0].Exposure, 0.0f);
  ASSERT_NE(expected[0].Exposure, expected[1].Exposure);

  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, queries{0};
  std::vector<std::thread> readers;
  for (uint32_t i = 0; i < 2; ++i)
    readers.emplace_back([&, i] {
      while (!stop) {
        TAcquisitionTimings t;
        if (QueryAcquisitionTimings(index_[i], t) != RC_SUCCESS || !Same(t, expected[i])) ++wrong;
        ++queries;
        std::this_thread::sleep_for(std::chrono::microseconds(100));  // ApiLock is not fair
      }
    });
  // The preparations start once both readers are querying (a count, not a time).
  while (queries.load() < 2) std::this_thread::yield();
  std::thread preparation([&] {
    for (int n = 0; n < 40; ++n) PrepareTimingPattern(index_[0]);
    stop = true;
  });
  preparation.join();
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(queries.load(), 0);
}

TEST_F(TimingQueries, RefreshRulesAndAccumulationsInRunTillAbort) {
  TAcquisitionTimings t;
  EXPECT_EQ(QueryAcquisitionTimings(5, t), RC_NOT_INITIALIZED);
  EXPECT_EQ(QueryAcquisitionTimings(MaxCameras, t), RC_NOT_INITIALIZED);

  // Run till abort reports one accumulation's cycle: the series takes no other count.
  ASSERT_EQ(SetCurrentCamera(handles_[0]), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS);
  EXPECT_EQ(SetNumberAccumulations(3), RC_P1_INVALID);
  ASSERT_EQ(QueryAcquisitionTimings(index_[0], t), RC_SUCCESS);
  // The count the export refused, handed to the calculation as its own argument: the context is
  // the calculation's input, not the camera's state.
  TTimingContext context;
  InitialiseTimingContext(context, *CameraTable().CameraStates[index_[0]], index_[0], PatternSets(index_[0]));
  context.Accumulations = 3;
  TAcquisitionTimings three;
  CalculateAcquisitionTimings(context, three);
  EXPECT_NEAR(three.KineticCycle, t.KineticCycle * 3, 3e-5);  // three cycles against one, each to the tick
  EXPECT_GT(three.KineticCycle, t.KineticCycle * 2);
}

// A head without pattern timing (the older card's head outside the Tuma family) is refreshed by
// the acquisition preparation, whose failure is the query's: it never reads a stale program.
TEST(TimingQueriesOfAnOlderHead, ThePreparationsFailureIsTheQuerys) {
  test::DemoCamera camera(test::PlainHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(camera.state().TumaHead, 0u);
  TAcquisitionTimings t;
  ASSERT_EQ(SetDataType(2), RC_SUCCESS);  // a signal against a background that was never taken
  EXPECT_EQ(QueryAcquisitionTimings(camera.index(), t), RC_BACKGROUND_SIZE_MISMATCH);
  ASSERT_EQ(SetDataType(1), RC_SUCCESS);
  EXPECT_EQ(QueryAcquisitionTimings(camera.index(), t), RC_SUCCESS);
  EXPECT_GT(t.KineticCycle, 0.0f);
}

// The timing-pattern preparation of the shipped simulated head, brought up by Initialize: the speed
// text of the channel, amplifier and speed the host chose, the vertical repeat of its shift speed,
// and the compiled program.
TEST(TimingPatternSettings, PreparationFormatsTheSpeedTextAndTheVerticalRepeat) {
  // The shipped head with a second (high-responsivity) amplifier.
  testing::HostUsbHead head({5, "", {{"NoSensorOutputs", "2"}}});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  const uint32_t index = CurrentCamera();
  const TCameraState &state = *CameraTable().CameraStates[index];
  int32_t vsSpeeds = 0;
  ASSERT_EQ(GetNumberVSSpeeds(&vsSpeeds), RC_SUCCESS);
  ASSERT_GE(vsSpeeds, 4);
  // Channel 1A's speeds on the second amplifier: 3 and 1 MHz.
  ASSERT_EQ(SetADChannel(0), RC_SUCCESS);
  ASSERT_EQ(SetOutputAmplifier(1), RC_SUCCESS);
  float fastest = 0.0f;
  ASSERT_EQ(GetHSSpeed(0, 1, 0, &fastest), RC_SUCCESS);
  ASSERT_EQ(fastest, 3.0f);
  ASSERT_EQ(SetHSSpeed(1, 0), RC_SUCCESS);
  ASSERT_EQ(SetVSSpeed(3), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  const TPatternSet &set = *PatternSets(index);
  EXPECT_EQ(set.settings.GainText, "1A3");
  EXPECT_EQ(set.settings.AmpSuffix, "-HR");
  EXPECT_EQ(set.settings.VSRepeat, static_cast<int32_t>(state.VSSpeedIndexHead) + 3) << "the head's index and the host's";
  EXPECT_FLOAT_EQ(set.vars.ReadoutRate, 3.0f);
  EXPECT_EQ(set.settings.SequenceKey, "SIHSIN");
  EXPECT_EQ(set.levelCount(), 5) << "compiled";
  // The conventional amplifier has no suffix.
  ASSERT_EQ(SetOutputAmplifier(0), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  EXPECT_EQ(set.settings.AmpSuffix, "");
}

// No head and no export turns the speed text off: the flag is read, never set, by the library, so
// this case writes it on a record of its own, camera 1 as a simulated head with the shipped timing
// files.
class TimingPatternRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    TCameraTable &table = CameraTable();
    auto *state = new TCameraState;
    test::SimHeadState(*state);
    table.CameraStates[1] = state;
    table.CameraStatus[1] = kCameraIdle;
    test::LoadShipped(*PatternSets(1));
  }
  void TearDown() override {
    TCameraTable &table = CameraTable();
    delete table.CameraStates[1];
    table.CameraStates[1] = nullptr;
    table.CameraStatus[1] = kCameraNotInitialized;
    PatternSets(1)->Clear();
    PatternSets(1)->opener = nullptr;
  }
};

TEST_F(TimingPatternRecord, ADisabledSpeedTextLeavesTheTextAndSuffixEmpty) {
  TCameraState &state = *CameraTable().CameraStates[1];
  state.OutputAmplifier = 1;
  PrepareTimingPattern(1);
  const TPatternSet &set = *PatternSets(1);
  ASSERT_EQ(set.settings.AmpSuffix, "-HR");
  state.GainTextDisabled = 1;
  PrepareTimingPattern(1);
  EXPECT_EQ(set.settings.GainText, "");
  EXPECT_EQ(set.settings.AmpSuffix, "");
}

}  // namespace
}  // namespace qpcam

namespace qpcam {
namespace {

// On the simulated head, whose probe finds the exposure sequencer.
TEST(TimingQueriesOnTheHead, SettingsMayChangeDuringARingOrVideoSequence) {
  {
    testing::HostUsbHead head({});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS);
    ASSERT_EQ(SetTriggerMode(1), RC_SUCCESS);
    EXPECT_TRUE(CanChangeDuringAcquisition());
    ASSERT_EQ(SetTriggerMode(0), RC_SUCCESS);
    EXPECT_FALSE(CanChangeDuringAcquisition());
    ASSERT_EQ(SetTriggerMode(1), RC_SUCCESS);
    ASSERT_EQ(SetAdvancedTriggerModeState(0), RC_SUCCESS);
    EXPECT_FALSE(CanChangeDuringAcquisition());
    ASSERT_EQ(SetAdvancedTriggerModeState(1), RC_SUCCESS);
    EXPECT_TRUE(CanChangeDuringAcquisition());
  }
  EXPECT_FALSE(CanChangeDuringAcquisition()) << "shut down";
}

}  // namespace
}  // namespace qpcam
