// What every acquisition event does to the camera's record, the host's window and the gate of a
// stepped head.
#include "transport/acquisition_event.h"

#include <cmath>
#include <vector>

#include "core/camera_table.h"
#include "transport/device_usb.h"
#include "usb_acquisition_fixture.h"

namespace qpcam {
namespace {

using testing::HostWindow;
using testing::ScopedSeam;

struct Sent {
  double delay, width;
  uint8_t delayOnly;
};
std::vector<Sent> g_sent;
std::vector<Sent> g_fpga;

void RecordSend(TDriverEventRecord &, double delay, double width, uint8_t delayOnly) {
  g_sent.push_back({delay, width, delayOnly});
}
uint32_t RecordFpga(Micro *, double first, double delay, double width, uint8_t) {
  EXPECT_EQ(first, -9999.0);
  g_fpga.push_back({delay, width, 0});
  return RC_SUCCESS;
}

// A record of camera 6 for a gate-stepped head with a delay generator at board 0, address 5.
TDriverEventRecord &SteppedRecord() {
  TDriverEventRecord &record = DriverEventRecord(6);
  record.HeadType = 5;
  record.GPIBBoard = 0;
  record.GPIBAddress = 5;
  record.ImagesPerSeries = 10;
  record.KeepSeriesIndex = 0;
  record.MessageWindow = nullptr;
  record.ExternalDDGKind = 0;
  record.Controller = nullptr;
  return record;
}

TEST(AcquisitionEvent, GateSteppingByTheRecordsRule) {
  ScopedSeam send(DelayGeneratorSeams().sendExternalDDGTimes, &RecordSend);
  ScopedSeam fpga(DelayGeneratorSeams().setFPGAGateTimes, &RecordFpga);
  DeviceUSB device(nullptr, 6, nullptr);

  // Integer times: the start sends 100,000 ps, each image of series 0 one step more.
  TDriverEventRecord &record = SteppedRecord();
  device.SetDDGParameters(100, 5, 20);
  g_sent.clear();
  ApplyInitialGateTimes(device);
  NotifyAcquisitionEvent(0, 1, 0, 6);
  NotifyAcquisitionEvent(0, 2, 0, 6);
  NotifyAcquisitionEvent(0, 3, 1, 6);   // not at an image's start: no step
  NotifyAcquisitionEvent(0, 10, 0, 6);  // the series' last image: no step
  ASSERT_EQ(g_sent.size(), 3u);
  EXPECT_EQ(g_sent[0].delay, 100000.0);
  EXPECT_EQ(g_sent[0].delayOnly, 0);
  EXPECT_EQ(g_sent[1].delay, 105000.0);
  EXPECT_EQ(g_sent[1].delayOnly, 1);
  EXPECT_EQ(g_sent[2].delay, 110000.0);
  EXPECT_EQ(g_sent[2].width, 20000.0);

  const struct {
    const char *name;
    uint32_t kind;
    double a, b;
    uint32_t images;
    double increment;
    uint32_t generator;
  } steps[] = {
      {"linear", 3, 1000.0, 10.0, 4, 1040.0, 0},
      {"constant of 0 sends nothing", 0, 0.0, 1.0, 2, 0.0, 0},
      {"a logarithm of 0 does not poison the delay", 2, 5.0, 0.0, 2, 0.0, 0},
      {"exponential", 1, 2.0, 0.5, 2, 2.0 * std::exp(1.0), 0},
      {"the camera's own gate as well", 0, 50.0, 1.0, 3, 50.0, 3},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.name);
    SteppedRecord().ExternalDDGKind = s.generator;
    device.SetDDGTimes(5000.0, 700.0, 0, 0);
    device.SetDDGStep(s.kind, s.a, s.b);
    g_sent.clear();
    g_fpga.clear();
    NotifyAcquisitionEvent(0, s.images, 0, 6);
    EXPECT_DOUBLE_EQ(record.StepGateDelay.load(), 5000.0 + s.increment);
    ASSERT_EQ(g_sent.size(), s.increment > 0 ? 1u : 0u);
    if (s.increment > 0) {
      EXPECT_DOUBLE_EQ(g_sent[0].delay, 5000.0 + s.increment);
      EXPECT_EQ(g_sent[0].width, 700.0);
    }
    EXPECT_EQ(g_fpga.size(), s.generator == 3 && s.increment > 0 ? 1u : 0u);
  }
  // A generator without a board or address hears nothing.
  SteppedRecord().GPIBAddress = 0;
  g_sent.clear();
  NotifyAcquisitionEvent(0, 2, 0, 6);
  EXPECT_TRUE(g_sent.empty());
}

TEST(AcquisitionEvent, CodesArePostedAndKeptByKind) {
  HostWindow window;
  TCameraTable &table = CameraTable();
  const struct {
    uint32_t code;
    bool window;
    bool posted;
    uint16_t error;
    uint16_t temperature;
  } cases[] = {
      {20019, true, true, 20019, 0}, {20036, true, true, 0, 20036}, {20026, true, true, 0, 0},
      {0, true, false, 0, 0},        {20022, false, false, 20022, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    TDriverEventRecord &record = SteppedRecord();
    record.HeadType = 0;
    record.KeepSeriesIndex = 1;  // per-image signalling
    record.LastSeriesIndex = 77;
    record.MessageWindow = c.window ? window.handle() : nullptr;
    record.PostMessageId = 0xC001;
    table.LastAcquisitionError[6] = 0;
    table.LastTemperatureStatus[6] = 0;
    NotifyAcquisitionEvent(c.code, 4, 2, 6);
    EXPECT_EQ(record.LastStatusCode.load(), c.code);
    EXPECT_EQ(record.LastImagesAcquired.load(), 4u);
    // Per-image signalling keeps the accumulation progress, with or without a window.
    EXPECT_EQ(record.LastSeriesIndex.load(), 77u);
    const std::vector<qpcam_window_message> posted = window.Take();
    ASSERT_EQ(posted.size(), c.posted ? 1u : 0u);
    if (c.posted) {
      EXPECT_EQ(posted[0].message, 0xC001u);
      EXPECT_EQ(posted[0].wParam, c.code);
      EXPECT_EQ(posted[0].lParam, 0);
    }
    EXPECT_EQ(table.LastAcquisitionError[6].load(), c.error);
    EXPECT_EQ(table.LastTemperatureStatus[6].load(), c.temperature);
  }
  SteppedRecord().MessageWindow = nullptr;
}

TEST(AcquisitionEvent, TheSeriesEndPulsesTheSequencerOfAnFpgaHead) {
  testing::AcquisitionRig rig(5, "", testing::Libraries::kCyUserOnly);
  rig.micro->fpgaHead = 1;
  TDriverEventRecord &record = DriverEventRecord(0);
  record.HeadType = 0;
  record.ImagesPerSeries = 3;
  record.EventTriggerMode = 7;
  ASSERT_EQ(rig.device->I2CWrite(0x70, 35, 9), RC_SUCCESS);
  NotifyAcquisitionEvent(0, 2, 0, 0);  // not yet the end
  EXPECT_EQ(testing::SimControl::Get().reg(0, 0x70, 35), 9);
  testing::SimControl::Get().clearTrace(0);
  NotifyAcquisitionEvent(0, 3, 0, 0);
  EXPECT_EQ(testing::SimControl::Get().reg(0, 0x70, 35), 1);
  int writes = 0;
  for (const QpSimTrace &t : testing::SimControl::Get().Trace()) writes += t.request == 177 && t.index == 0x70;
  EXPECT_EQ(writes, 2);  // 0, then 1
  record.EventTriggerMode = 0;
}

}  // namespace
}  // namespace qpcam
