// What every acquisition event does to the camera's record, the host's window and the gate of a
// stepped head.
#include "transport/acquisition_event.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "accessories/sim_gpib.h"
#include "controller/micro.h"
#include "core/camera_table.h"
#include "intensifier/external_ddg_times.h"
#include "transport/device_pci.h"
#include "transport/device_usb.h"
#include "usb_acquisition_fixture.h"

namespace qpcam {
namespace {

using testing::HostWindow;
using testing::SimGpib;

// A record of camera 6 for a gate-stepped head with a delay generator at board 0, address 5.
TDriverEventRecord &SteppedRecord() {
  // This is the shared record of camera 6, not a copy, so each call also undoes what an earlier
  // case changed in these fields. Fields not set here keep their last value.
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

// The GPIB library held as a controller holds it, on the simulated library.
struct GpibRig {
  GpibRig() : controller(std::make_unique<Micro>(6, "", new DevicePCI(nullptr, 6, nullptr), false)) {}
  // Declared before the controller, so it is built first and destroyed last, and the controller
  // stays within its lifetime.
  SimGpib gpib;
  std::unique_ptr<Micro> controller;
};

// The delay texts of kind 0 in the order they went out.
std::vector<std::string> DelayTexts(SimGpib &gpib) {
  std::vector<std::string> delays;
  // The prefix is 7 characters long, so "dt 5,1,1e-07" gives "1e-07"; width texts begin with "dt
  // 6,5," and drop out.
  for (const std::string &t : gpib.Texts())
    if (t.rfind("dt 5,1,", 0) == 0) delays.push_back(t.substr(7));
  return delays;
}

// An event names its camera by number alone, so the device and the record must both be number 6
// for a step set on one to go to the generator named in the other.
TEST(AcquisitionEvent, GateSteppingByTheRecordsRule) {
  GpibRig rig;
  ASSERT_NE(rig.gpib.handle, nullptr) << dlerror();
  DeviceUSB device(nullptr, 6, nullptr);

  // Integer times: the start sends 100,000 ps, each image of series 0 one step more.
  SteppedRecord();
  // In nanoseconds: start 100, step 5, width 20. The start text is therefore 1e-07, then 1.05e-07
  // after image 1 and 1.1e-07 after image 2, while the width stays 2e-08.
  device.SetDDGParameters(100, 5, 20);
  rig.gpib.reset();
  ApplyInitialGateTimes(device);
  NotifyAcquisitionEvent(0, 1, 0, 6);
  NotifyAcquisitionEvent(0, 2, 0, 6);
  NotifyAcquisitionEvent(0, 3, 1, 6);   // not at an image's start: no step
  NotifyAcquisitionEvent(0, 10, 0, 6);  // the series' last image: no step
  EXPECT_EQ(DelayTexts(rig.gpib), (std::vector<std::string>{"1e-07", "1.05e-07", "1.1e-07"}));
  const std::vector<std::string> texts = rig.gpib.Texts();
  ASSERT_EQ(texts.size(), 3u + 2u + 2u) << "the start sends the width too, the steps only the delay";
  EXPECT_EQ(texts[1], "dt 6,5,2e-08");

  // The expected texts are the 5000 ps start plus the step after n images. Linear gives 1000 + 10
  // * 4 = 1040, so 6040 ps; exponential gives 2 * exp(0.5 * 2) = 5.436564, so 5005.436564 ps.
  const struct {
    const char *name;
    uint32_t kind;
    double a, b;
    uint32_t images;
    const char *delay;  // null: nothing sent
    uint32_t generator;
  } steps[] = {
      {"linear", 3, 1000.0, 10.0, 4, "6.04e-09", 0},
      {"constant of 0 sends nothing", 0, 0.0, 1.0, 2, nullptr, 0},
      {"a logarithm of 0 does not poison the delay", 2, 5.0, 0.0, 2, nullptr, 0},
      {"exponential", 1, 2.0, 0.5, 2, "5.005436564e-09", 0},
      {"the camera's own gate has no GPIB text", 0, 50.0, 1.0, 3, nullptr, 3},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.name);
    SteppedRecord().ExternalDDGKind = s.generator;
    // Every case starts again from 5000 ps, so its expected text depends on its own step alone.
    device.SetDDGTimes(5000.0, 700.0, 0, 0);
    device.SetDDGStep(s.kind, s.a, s.b);
    rig.gpib.reset();
    NotifyAcquisitionEvent(0, s.images, 0, 6);
    const std::vector<std::string> delays = DelayTexts(rig.gpib);
    ASSERT_EQ(delays.size(), s.delay ? 1u : 0u);
    if (s.delay) EXPECT_EQ(delays[0], s.delay);
    EXPECT_EQ(rig.gpib.count("kv_Send"), s.delay ? 2 : 0) << "the delay and ES";
  }
  // A generator without a board or address hears nothing.
  SteppedRecord().GPIBAddress = 0;
  // The device still holds the last case's constant step of 50 and the record is back to kind 0,
  // so the zero address is what must keep the bus silent, set-up calls included.
  rig.gpib.reset();
  NotifyAcquisitionEvent(0, 2, 0, 6);
  EXPECT_EQ(rig.gpib.callCount(), 0);
}

TEST(AcquisitionEvent, EachKindOfExternalGeneratorGetsItsOwnTexts) {
  GpibRig rig;
  ASSERT_NE(rig.gpib.handle, nullptr) << dlerror();
  // Delay and width are given in picoseconds. For kind 1, C is the delay and D is delay plus
  // width, in nanoseconds padded to ten digits: 1500000 and 500000 give 1500 and 2000.
  struct Case {
    const char *name;
    uint32_t kind;
    double delay, width;
    uint8_t delayOnly;
    std::vector<std::string> texts;
    int32_t receives;
  } cases[] = {
      {"dt texts in seconds", 0, 1000000.0, 20000.0, 0, {"dt 5,1,1e-06", "dt 6,5,2e-08", "ES"}, 1},
      {"dt delay only", 0, 1500000.0, 20000.0, 1, {"dt 5,1,1.5e-06", "ES"}, 1},
      {"C and D in nanoseconds", 1, 1500000.0, 500000.0, 0, {"C\nC0000001500\n", "D\nD0000002000\n", "ES"}, 1},
      {"C and D also for a delay only", 1, 1500000.0, 500000.0, 1, {"C\nC0000001500\n", "D\nD0000002000\n", "ES"}, 1},
      {"pulse texts", 2, 1000000.0, 20000.0, 0, {":pulse1:delay 1e-06", ":pulse1:width 2e-08"}, 0},
      {"the FPGA's own gate", 3, 1000000.0, 20000.0, 0, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TDriverEventRecord &record = SteppedRecord();
    record.ExternalDDGKind = c.kind;
    rig.gpib.reset();
    SendExternalDDGTimes(record, c.delay, c.width, c.delayOnly);
    EXPECT_EQ(rig.gpib.Texts(), c.texts);
    EXPECT_EQ(rig.gpib.count("kv_Receive"), c.receives);
    const std::vector<KvSimCall> calls = rig.gpib.Calls();
    // The three opening calls are expected for every kind, even kind 3, which sends no text.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_STREQ(calls[0].name, "kv_SendIFC");
    EXPECT_STREQ(calls[1].name, "kv_ibconfig");
    // The simulated library packs the two ibconfig arguments into one value, the option in the
    // upper 16 bits and its setting in the lower.
    EXPECT_EQ(calls[1].value, 3 * 65536 + 11) << "a time-out of 1 s";
    EXPECT_STREQ(calls[2].name, "kv_EnableRemote");
    EXPECT_EQ(calls[2].address, 5);
    for (const KvSimCall &call : calls)
      if (std::string(call.name) == "kv_Send") EXPECT_EQ(call.address, 5);
  }
  // An instrument that reports an error after the status byte is read once more.
  SteppedRecord().ExternalDDGKind = 0;
  rig.gpib.reset();
  // Set after the reset, because a reset also clears the status word.
  rig.gpib.setStatus(KVGPIB_ERR, 6);
  SendExternalDDGTimes(SteppedRecord(), 1000000.0, 20000.0, 0);
  EXPECT_EQ(rig.gpib.count("kv_Receive"), 2);
  rig.gpib.setStatus(0, 0);
}

TEST(AcquisitionEvent, CodesArePostedAndKeptByKind) {
  HostWindow window;
  TCameraTable &table = CameraTable();
  // 20019 and 20022 are kept as errors, 20036 as a temperature status and 20026 as neither. Code 0
  // is not posted even with a window, and 20022 must be kept although there is no window to tell.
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
    // Both table entries outlive a case, so they are zeroed to keep an earlier code from passing
    // as this one's.
    table.LastAcquisitionError[6] = 0;
    table.LastTemperatureStatus[6] = 0;
    // The series index passed is 2, so an overwrite of the 77 set above would show.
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
  // The record outlives the local window, so it must not keep that window's handle.
  SteppedRecord().MessageWindow = nullptr;
}

TEST(AcquisitionEvent, TheSeriesEndPulsesTheSequencerOfAnFpgaHead) {
  testing::AcquisitionRig rig(5, "", testing::Libraries::kCyUserOnly);
  rig.micro->fpgaHead = 1;
  TDriverEventRecord &record = DriverEventRecord(0);
  record.HeadType = 0;
  record.ImagesPerSeries = 3;
  record.EventTriggerMode = 7;
  // The 9 is neither of the pulse's values, so an untouched register can be told from a pulsed
  // one.
  ASSERT_EQ(rig.device->I2CWrite(0x70, 35, 9), RC_SUCCESS);
  NotifyAcquisitionEvent(0, 2, 0, 0);  // not yet the end
  EXPECT_EQ(testing::SimControl::Get().reg(0, 0x70, 35), 9);
  // Drops the write of the 9 from the trace, so the count below holds the series end's writes
  // only.
  testing::SimControl::Get().clearTrace(0);
  NotifyAcquisitionEvent(0, 3, 0, 0);
  EXPECT_EQ(testing::SimControl::Get().reg(0, 0x70, 35), 1);
  int writes = 0;
  // Reading 1 back shows just how the pulse ended; the count shows that a second write took place.
  for (const QpSimTrace &t : testing::SimControl::Get().Trace()) writes += t.request == 177 && t.index == 0x70;
  EXPECT_EQ(writes, 2);  // 0, then 1
  record.EventTriggerMode = 0;
}

}  // namespace
}  // namespace qpcam
