// The timing-query path: refresh and calculation under ApiLock, so that a preparation of one camera
// beside queries of it and of another camera gives every query the single-threaded answer.
#include "core/timing_query.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/host_usb_head.h"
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

// Cameras 0 and 1 as simulated heads with the shipped timing files, different exposures.
class TimingQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    TCameraTable &table = CameraTable();
    const float exposures[2] = {0.01f, 0.2f};
    for (uint32_t i = 0; i < 2; ++i) {
      auto *state = new TCameraState;
      test::SimHeadState(*state);
      state->AcquisitionMode = 3;
      state->NumberKinetics = 4;
      state->ExposureTime = state->ExposureTimeActual = exposures[i];
      state->KineticCycleTime = state->KineticCycleTimeComputed = 0.5f;
      table.CameraStates[i] = state;
      table.CameraStatus[i] = kCameraIdle;
      table.SettingsChanged[i] = 1;
      test::LoadShipped(*PatternSets(i));
    }
  }
  void TearDown() override {
    TCameraTable &table = CameraTable();
    for (uint32_t i = 0; i < 2; ++i) {
      delete table.CameraStates[i];
      table.CameraStates[i] = nullptr;
      table.CameraStatus[i] = kCameraNotInitialized;
      PatternSets(i)->Clear();
      PatternSets(i)->opener = nullptr;
    }
  }
};

TEST_F(TimingQueries, APreparationBesideQueriesOfTwoCamerasChangesNoAnswer) {
  TAcquisitionTimings expected[2];
  for (uint32_t i = 0; i < 2; ++i) ASSERT_EQ(QueryAcquisitionTimings(i, expected[i]), RC_SUCCESS);
  ASSERT_GT(expected[0].Exposure, 0.0f);
  ASSERT_NE(expected[0].Exposure, expected[1].Exposure);

  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, queries{0};
  std::vector<std::thread> readers;
  for (uint32_t i = 0; i < 2; ++i)
    readers.emplace_back([&, i] {
      while (!stop) {
        TAcquisitionTimings t;
        if (QueryAcquisitionTimings(i, t) != RC_SUCCESS || !Same(t, expected[i])) ++wrong;
        ++queries;
      }
    });
  // The preparations start once both readers are querying (a count, not a time).
  while (queries.load() < 2) std::this_thread::yield();
  std::thread preparation([&] {
    for (int n = 0; n < 40; ++n) PrepareTimingPattern(0);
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

  // Run till abort reports one accumulation's cycle whatever the count.
  TCameraState &state = *CameraTable().CameraStates[0];
  state.AcquisitionMode = 5;
  state.NumberAccumulations = 3;
  ASSERT_EQ(QueryAcquisitionTimings(0, t), RC_SUCCESS);
  TTimingContext context;
  InitialiseTimingContext(context, state, 0, PatternSets(0));
  TAcquisitionTimings three;
  CalculateAcquisitionTimings(context, three);
  EXPECT_NEAR(three.KineticCycle, t.KineticCycle * 3, 3e-5);  // three cycles against one, each to the tick
  EXPECT_GT(three.KineticCycle, t.KineticCycle * 2);

  // A head without pattern timing is refreshed by the acquisition preparation, whose failure is
  // the query's: it never reads a stale program (here a camera the preparation finds without its
  // controller). The preparations that succeed are the acquisition-control tests'.
  state.TumaHead = 0;
  EXPECT_EQ(QueryAcquisitionTimings(0, t), RC_NOT_INITIALIZED);
}

TEST_F(TimingQueries, PreparationFormatsTheSpeedTextAndTheVerticalRepeat) {
  TCameraState &state = *CameraTable().CameraStates[1];
  state.HSSpeedIndex = 1;
  state.OutputAmplifier = 1;
  state.VSSpeedIndexHead = 2;
  state.VSSpeedIndex = 3;
  PrepareTimingPattern(1);
  const TPatternSet &set = *PatternSets(1);
  EXPECT_EQ(set.settings.GainText, "1A3");
  EXPECT_EQ(set.settings.AmpSuffix, "-HR");
  EXPECT_EQ(set.settings.VSRepeat, 5);
  EXPECT_FLOAT_EQ(set.vars.ReadoutRate, 3.0f);
  EXPECT_EQ(set.settings.SequenceKey, "SIHSIN");
  EXPECT_EQ(set.levelCount(), 5) << "compiled";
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
