// What every acquisition event does to the camera's record, its gate, its FPGA head, the host's
// window and the camera's last codes.
#include "transport/acquisition_event.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <vector>

#include "core/camera_table.h"
#include "transport/device.h"
#include "transport/host_signals.h"

namespace qpcam {
namespace {

struct Sent {
  double delay, width;
  uint8_t delayOnly;
};
std::vector<Sent> g_sent;
std::vector<std::array<double, 3>> g_fpgaGate;  // first, delay, width
std::vector<std::array<uint8_t, 3>> g_i2c;

struct SeamsGuard {
  GateStepSeams gate = AcquisitionGateSeams();
  DeviceControllerSeams device = ControllerSeams();
  SeamsGuard() {
    g_sent.clear();
    g_fpgaGate.clear();
    g_i2c.clear();
    AcquisitionGateSeams().sendExternalDDGTimes = [](TDriverEventRecord &, double d, double w, uint8_t only) {
      g_sent.push_back({d, w, only});
    };
    AcquisitionGateSeams().setFPGAGateTimes = [](Micro *, double first, double d, double w, uint8_t) {
      g_fpgaGate.push_back({first, d, w});
    };
    ControllerSeams().fpgaHead = [](Micro *) { return true; };
    ControllerSeams().i2cWrite = [](Micro *, uint8_t d, uint8_t r, uint8_t v) -> uint32_t {
      g_i2c.push_back({d, r, v});
      return RC_SUCCESS;
    };
  }
  ~SeamsGuard() {
    AcquisitionGateSeams() = gate;
    ControllerSeams() = device;
  }
};

constexpr int32_t kCamera = 6;

TDriverEventRecord &FreshRecord() {
  TDriverEventRecord &r = DriverEventRecord(kCamera);
  r.HeadType = 5;
  r.ImagesPerSeries = 10;
  r.StepTimesInPs = 0;
  r.StepDelayNs = 100;
  r.StepIncrementNs = 5;
  r.StepWidthNs = 20;
  r.StepKind = 0;
  r.StepCoefficientA = 1.0;
  r.StepCoefficientB = 1.0;
  r.StepGateDelay = 0.0;
  r.StepGateWidth = 0.0;
  r.ExternalDDGKind = 0;
  r.EventTriggerMode = 0;
  r.KeepSeriesIndex = 0;
  r.MessageWindow = nullptr;
  r.Controller = reinterpret_cast<Micro *>(intptr_t{0x100});
  return r;
}

TEST(AcquisitionEvent, GateSteppingFollowsTheStepRuleOfTheRecord) {
  SeamsGuard guard;
  TDriverEventRecord &r = FreshRecord();
  ApplyInitialGateTimes(kCamera);
  NotifyAcquisitionEvent(0, 1, 0, kCamera);
  NotifyAcquisitionEvent(0, 2, 0, kCamera);
  NotifyAcquisitionEvent(0, 2, 1, kCamera);   // within an image: no step
  NotifyAcquisitionEvent(0, 10, 0, kCamera);  // the series' last image: no step
  ASSERT_EQ(g_sent.size(), 3u);
  EXPECT_EQ(g_sent[0].delay, 100000.0);
  EXPECT_EQ(g_sent[0].width, 20000.0);
  EXPECT_EQ(g_sent[0].delayOnly, 0);
  EXPECT_EQ(g_sent[1].delay, 105000.0);
  EXPECT_EQ(g_sent[1].delayOnly, 1);
  EXPECT_EQ(g_sent[2].delay, 110000.0);
  EXPECT_TRUE(g_fpgaGate.empty());

  struct Row {
    const char *name;
    uint32_t kind;
    double a, b;
    uint32_t images;
    double added;  // 0: nothing sent
  } rows[] = {
      {"linear, 4 images", 3, 1000.0, 10.0, 4, 1040.0},
      {"constant", 0, 250.0, 0.0, 1, 250.0},
      {"exponential", 1, 2.0, 0.5, 2, 2.0 * std::exp(1.0)},
      {"an increment of 0 sends nothing", 0, 0.0, 0.0, 1, 0.0},
      {"an unknown kind sends nothing", 9, 5.0, 5.0, 1, 0.0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    FreshRecord();
    r.StepTimesInPs = 1;
    r.StepGateDelay = 5000.0;
    r.StepGateWidth = 300.0;
    r.StepKind = row.kind;
    r.StepCoefficientA = row.a;
    r.StepCoefficientB = row.b;
    r.ExternalDDGKind = 3;
    g_sent.clear();
    g_fpgaGate.clear();
    NotifyAcquisitionEvent(0, row.images, 0, kCamera);
    if (row.added == 0.0) {
      EXPECT_TRUE(g_sent.empty());
      EXPECT_TRUE(g_fpgaGate.empty());
      continue;
    }
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_DOUBLE_EQ(g_sent[0].delay, 5000.0 + row.added);
    EXPECT_EQ(g_sent[0].width, 300.0);
    ASSERT_EQ(g_fpgaGate.size(), 1u) << "the camera's own FPGA gate too";
    EXPECT_EQ(g_fpgaGate[0][0], -9999.0);
    EXPECT_DOUBLE_EQ(g_fpgaGate[0][1], 5000.0 + row.added);
  }
}

TEST(AcquisitionEvent, CodesArePostedToTheWindowAndKeptByKind) {
  SeamsGuard guard;
  int pipe[2];
  ASSERT_EQ(pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0);
  TDriverEventRecord &r = FreshRecord();
  r.HeadType = 1;
  RegisterHostMessages(r);
  struct Row {
    uint32_t code;
    bool window;
    bool posted;
    uint16_t acquisitionError, temperature;  // kept, 0: untouched
  } rows[] = {
      {RC_DRIVER_IO_ERROR, true, true, RC_DRIVER_IO_ERROR, 0},
      {RC_ACQUISITION_ERROR_25, false, false, RC_ACQUISITION_ERROR_25, 0},
      {RC_TEMP_DRIFT, true, true, 0, RC_TEMP_DRIFT},
      {RC_HARDWARE_ABORT, true, true, 0, 0},
      {0, true, false, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.code);
    CameraTable().LastAcquisitionError[kCamera] = 0;
    CameraTable().LastTemperatureStatus[kCamera] = 0;
    r.MessageWindow = row.window ? reinterpret_cast<void *>(intptr_t{pipe[1]}) : nullptr;
    NotifyAcquisitionEvent(row.code, 3, 1, kCamera);
    EXPECT_EQ(r.LastStatusCode.load(), row.code);
    EXPECT_EQ(r.LastImagesAcquired.load(), 3u) << "the record is kept with or without a window";
    struct {
      uint32_t message, reserved;
      uint64_t wParam;
      int64_t lParam;
    } posted{};
    const ssize_t got = read(pipe[0], &posted, sizeof posted);
    EXPECT_EQ(got == ssize_t(sizeof posted), row.posted);
    if (row.posted) {
      EXPECT_EQ(posted.message, r.PostMessageId.load());
      EXPECT_EQ(posted.wParam, row.code);
      EXPECT_EQ(posted.lParam, 0);
    }
    EXPECT_EQ(CameraTable().LastAcquisitionError[kCamera].load(), row.acquisitionError);
    EXPECT_EQ(CameraTable().LastTemperatureStatus[kCamera].load(), row.temperature);
  }
  r.MessageWindow = nullptr;
  close(pipe[0]);
  close(pipe[1]);
}

TEST(AcquisitionEvent, PerImageSignallingKeepsTheAccumulationProgressAlsoWithAWindow) {
  SeamsGuard guard;
  int pipe[2];
  ASSERT_EQ(pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0);
  TDriverEventRecord &r = FreshRecord();
  r.HeadType = 1;
  r.LastSeriesIndex = 4;
  r.KeepSeriesIndex = 1;
  for (void *window : {static_cast<void *>(nullptr), reinterpret_cast<void *>(intptr_t{pipe[1]})}) {
    r.MessageWindow = window;
    NotifyAcquisitionEvent(0, 5, 2, kCamera);
    EXPECT_EQ(r.LastSeriesIndex.load(), 4u);
    EXPECT_EQ(r.LastImagesAcquired.load(), 5u);
  }
  r.KeepSeriesIndex = 0;
  NotifyAcquisitionEvent(0, 6, 2, kCamera);
  EXPECT_EQ(r.LastSeriesIndex.load(), 2u);
  r.MessageWindow = nullptr;
  close(pipe[0]);
  close(pipe[1]);
}

TEST(AcquisitionEvent, AnFpgaHeadPulsesItsSequencerAtTheSeriesEndInTriggerMode7) {
  SeamsGuard guard;
  TDriverEventRecord &r = FreshRecord();
  r.HeadType = 1;
  r.EventTriggerMode = 7;
  NotifyAcquisitionEvent(0, 9, 0, kCamera);
  EXPECT_TRUE(g_i2c.empty());
  NotifyAcquisitionEvent(0, 10, 0, kCamera);
  ASSERT_EQ(g_i2c.size(), 2u);
  EXPECT_EQ(g_i2c[0], (std::array<uint8_t, 3>{112, 35, 0}));
  EXPECT_EQ(g_i2c[1], (std::array<uint8_t, 3>{112, 35, 1}));
  r.EventTriggerMode = 0;
  g_i2c.clear();
  NotifyAcquisitionEvent(0, 10, 0, kCamera);
  EXPECT_TRUE(g_i2c.empty());
}

}  // namespace
}  // namespace qpcam
