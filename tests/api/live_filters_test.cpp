// The live-processing filter exports on demo cameras of the tests' own: the noise-filter choice
// held by the camera's filter object, data averaging in the state record.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "api/host_acquisition.h"
#include "api/setting_fixture.h"
#include "datapath/count_convert.h"
#include "datapath/noise_filter.h"

namespace qpcam {
namespace {

using test::Call;
using test::DemoCamera;
using test::DemoHead;

uint32_t Mode() {
  uint32_t mode = 99;
  EXPECT_EQ(Filter_GetMode(&mode), RC_SUCCESS);
  return mode;
}
float Threshold() {
  float t = -1.0f;
  EXPECT_EQ(Filter_GetThreshold(&t), RC_SUCCESS);
  return t;
}

auto ModeIs(uint32_t mode) {
  return [mode](const DemoCamera &) { EXPECT_EQ(Mode(), mode); };
}
auto ThresholdIs(float t) {
  return [t](const DemoCamera &) { EXPECT_EQ(Threshold(), t); };
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(LiveFilters, NoiseFilterOnTheGenericFilter) {
  test::RunCalls(test::TumaUsbHead(), {
      {"mode 1 without a threshold keeps 0.0", [] { return Filter_SetMode(1); }, RC_SUCCESS, ThresholdIs(0.0f)},
      {"mode 3 is not live here", [] { return Filter_SetMode(3); }, RC_P1_INVALID, ModeIs(1)},
      {"mode 4 is never live", [] { return Filter_SetMode(4); }, RC_P1_INVALID, ModeIs(1)},
      {"mode 7", [] { return Filter_SetMode(7); }, RC_P1_INVALID, ModeIs(1)},
      {"mode 2", [] { return Filter_SetMode(2); }, RC_SUCCESS, ModeIs(2)},
      {"60 in mode 2 is clamped", [] { return Filter_SetThreshold(60.0f); }, RC_P1_INVALID, ThresholdIs(50.0f)},
      {"NaN stores nothing", [] { return Filter_SetThreshold(kNaN); }, RC_P1_INVALID, ThresholdIs(50.0f)},
      {"30 in mode 2 is kept", [] { return Filter_SetThreshold(30.0f); }, RC_SUCCESS, ThresholdIs(30.0f)},
      {"mode 0", [] { return Filter_SetMode(0); }, RC_SUCCESS, ModeIs(0)},
      {"1.0 in mode 0 becomes 0.0", [] { return Filter_SetThreshold(1.0f); }, RC_P1_INVALID, ThresholdIs(0.0f)},
      {"null mode", [] { return Filter_GetMode(nullptr); }, RC_P1_INVALID},
      {"null threshold", [] { return Filter_GetThreshold(nullptr); }, RC_P1_INVALID},
  });
}

TEST(LiveFilters, NoiseFilterOnTheNewerModel) {
  test::RunCalls(DemoHead{"pid17", {{"ProductID", "17"}}, {}}, {
      {"mode 3 is live here", [] { return Filter_SetMode(3); }, RC_SUCCESS, ModeIs(3)},
      {"mode 4 is not", [] { return Filter_SetMode(4); }, RC_P1_INVALID, ModeIs(3)},
      {"11 in mode 3 is clamped", [] { return Filter_SetThreshold(11.0f); }, RC_P1_INVALID, ThresholdIs(10.0f)},
  });
}

// A head whose model contains 6285 has no live filter: all four calls refuse, the getters too.
TEST(LiveFilters, HeadWithoutLiveFilter) {
  DemoCamera camera(DemoHead{"m6285", {}, {}, "SIMhead_6285"});
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  uint32_t mode = 77;
  float threshold = 7.0f;
  EXPECT_EQ(Filter_SetMode(0), RC_NOT_SUPPORTED);
  EXPECT_EQ(Filter_GetMode(&mode), RC_NOT_SUPPORTED);
  EXPECT_EQ(Filter_SetThreshold(5.0f), RC_NOT_SUPPORTED);
  EXPECT_EQ(Filter_GetThreshold(&threshold), RC_NOT_SUPPORTED);
  EXPECT_EQ(mode, 77u);
  EXPECT_EQ(threshold, 7.0f);
  EXPECT_EQ(Filter_SetDataAveragingMode(5), RC_SUCCESS) << "averaging does not depend on the filter";
}

// On the simulated head, whose preparations take the changes.
TEST(LiveFilters, DataAveraging) {
  testing::HostUsbHead head({});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  head.SetSingleImage();
  const TCameraState &state = *CameraTable().CameraStates[CurrentCamera()];
  auto averaging = [&](uint32_t mode, uint32_t frames, uint32_t factor) {
    return [=, &state] {
      EXPECT_EQ(state.DataAveragingMode, mode);
      EXPECT_EQ(state.AveragingFrameCount, frames);
      EXPECT_EQ(state.AveragingFactor, factor);
    };
  };
  auto marked = [](bool expected) {
    return [expected] {
      EXPECT_EQ(CameraTable().SettingsChanged[CurrentCamera()].load(), expected ? 1 : 0);
      EXPECT_EQ(CameraTable().Controllers[CurrentCamera()]->acquisitionPrepared, expected ? 0 : 1);
      EXPECT_EQ(PrepareAcquisition(), RC_SUCCESS);  // takes the changes
    };
  };
  struct Step {
    const char *name;
    std::function<uint32_t()> call;
    uint32_t code;
    std::function<void()> check = nullptr;
  };
  const Step steps[] = {
      {"defaults", [] { return RC_SUCCESS; }, RC_SUCCESS, averaging(0, 1, 1)},
      {"mode 5 marks the settings", [] { return Filter_SetDataAveragingMode(5); }, RC_SUCCESS, marked(true)},
      {"the same mode marks nothing", [] { return Filter_SetDataAveragingMode(5); }, RC_SUCCESS, marked(false)},
      {"mode 4", [] { return Filter_SetDataAveragingMode(4); }, RC_P1_INVALID},
      {"mode -1", [] { return Filter_SetDataAveragingMode(-1); }, RC_P1_INVALID},
      {"frame count 0", [] { return Filter_SetAveragingFrameCount(0); }, RC_SUCCESS, averaging(5, 0, 1)},
      {"frame count 11", [] { return Filter_SetAveragingFrameCount(11); }, RC_P1_INVALID},
      {"frame count -1", [] { return Filter_SetAveragingFrameCount(-1); }, RC_P1_INVALID},
      {"factor 10", [] { return Filter_SetAveragingFactor(10); }, RC_SUCCESS, averaging(5, 0, 10)},
      {"factor 0", [] { return Filter_SetAveragingFactor(0); }, RC_P1_INVALID},
      {"factor 11", [] { return Filter_SetAveragingFactor(11); }, RC_P1_INVALID},
      {"counts and factors mark nothing", [] { return Filter_SetAveragingFrameCount(3); }, RC_SUCCESS,
       marked(false)},
      {"null mode", [] { return Filter_GetDataAveragingMode(nullptr); }, RC_P1_INVALID},
      {"null frames", [] { return Filter_GetAveragingFrameCount(nullptr); }, RC_P1_INVALID},
      {"null factor", [] { return Filter_GetAveragingFactor(nullptr); }, RC_P1_INVALID},
  };
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  for (const Step &c : steps) {
    SCOPED_TRACE(c.name);
    const test::StateSnapshot before(state);
    EXPECT_EQ(c.call(), c.code);
    if (c.code != RC_SUCCESS) {
      EXPECT_EQ(before.Difference(state), -1) << "a refused call changed the state";
    }
    if (c.check) c.check();
  }
}

// During an acquisition the averaging calls refuse and leave their out values alone; the
// noise-filter calls go on.
TEST(LiveFilters, AveragingRefusesDuringAnAcquisition) {
  testing::AcquiringHead head(16, 8);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  head.StartTriggeredSeries(0, 5);  // acquiring until aborted
  int32_t value = 42;
  EXPECT_EQ(Filter_GetDataAveragingMode(&value), RC_ACQUIRING);
  EXPECT_EQ(Filter_GetAveragingFrameCount(&value), RC_ACQUIRING);
  EXPECT_EQ(Filter_GetAveragingFactor(&value), RC_ACQUIRING);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(Filter_SetDataAveragingMode(6), RC_ACQUIRING);
  EXPECT_EQ(Filter_SetAveragingFrameCount(2), RC_ACQUIRING);
  EXPECT_EQ(Filter_SetAveragingFactor(2), RC_ACQUIRING);
  EXPECT_EQ(Filter_SetMode(1), RC_SUCCESS);
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
  EXPECT_EQ(CameraTable().CameraStates[CurrentCamera()]->DataAveragingMode, 0u);
  ASSERT_EQ(Filter_SetMode(0), RC_SUCCESS);
}

TEST(LiveFilters, EveryCallNeedsAnInitialisedCamera) {
  uint32_t mode = 0;
  float threshold = 0;
  int32_t value = 0;
  const uint32_t codes[] = {
      Filter_SetMode(1),
      Filter_GetMode(&mode),
      Filter_SetThreshold(3.0f),
      Filter_GetThreshold(&threshold),
      Filter_SetDataAveragingMode(5),
      Filter_GetDataAveragingMode(&value),
      Filter_SetAveragingFrameCount(2),
      Filter_GetAveragingFrameCount(&value),
      Filter_SetAveragingFactor(2),
      Filter_GetAveragingFactor(&value),
  };
  for (uint32_t code : codes) EXPECT_EQ(code, RC_NOT_INITIALIZED);
}

// The setters hold ApiLock over their checks and stores: a reader on another thread sees whole
// values (the sanitizer build checks that nothing is read while it is written).
TEST(LiveFilters, SettersBesideReaders) {
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, bad{0};
  std::thread reader([&] {
    while (!stop) {
      uint32_t mode = 0;
      float t = 0;
      if (Filter_GetMode(&mode) != RC_SUCCESS || mode > 2) ++bad;
      if (Filter_GetThreshold(&t) != RC_SUCCESS || !(t == 0.0f || (t >= 2.0f && t < 60.0f))) ++bad;
      ++reads;
    }
  });
  while (reads.load() < 1) std::this_thread::yield();
  for (int i = 0; i < 200; ++i) {
    Filter_SetMode(static_cast<uint32_t>(i % 3));
    Filter_SetThreshold(static_cast<float>(i % 60));
    Filter_SetAveragingFactor(1 + i % 10);
  }
  const int seen = reads.load();
  while (reads.load() < seen + 2) std::this_thread::yield();
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace qpcam
