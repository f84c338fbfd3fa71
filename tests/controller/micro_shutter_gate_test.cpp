// The controller's shutter, gate-timing, integrate-on-chip, FPGA control and baseline writers on
// heads brought up through the C interface, their settings taken through the exports: the bytes a
// simulated USB head takes (FPGA register file, device 112) and what a simulated PCI card and its
// head were sent (command 22, the gate controller at 43, the gate-timing registers).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "api/host_usb_head.h"
#include "api/intensified_pci_head.h"
#include "api/intensified_usb_head.h"
#include "api/setting_fixture.h"
#include "controller/analog_head_fixture.h"
#include "core/camera_table.h"
#include "patterns/acquisition_timings.h"
#include "patterns/pattern_set.h"
#include "platform/clock.h"
#include "transport/pci_sim_fixture.h"

namespace qpcam {
namespace {

using testing::AnalogHead;
using testing::HostUsbHead;
using testing::SimControl;
using Write = SimControl::I2CWriteRecord;

std::vector<Write> FpgaWrites() {
  std::vector<Write> out;
  for (Write &w : SimControl::Get().I2CWrites())
    if (w.device == testing::kFpga) out.push_back(w);
  return out;
}
Write R(uint8_t reg, uint8_t value) { return {testing::kFpga, {reg, value}}; }

struct ShutterSettings {
  uint8_t type, mode, readMode, separate, externalMode, externalType;
};
void Store(TCameraState &state, const ShutterSettings &s) {
  state.ShutterType = s.type;
  state.ShutterMode = s.mode;
  state.ReadMode = s.readMode;
  state.SeparateExternalShutter = s.separate;
  state.ExternalShutterMode = s.externalMode;
  state.ExternalShutterType = s.externalType;
}

Micro &Controller() { return *CameraTable().Controllers[CurrentCamera()]; }
TPatternSet &Patterns() { return *PatternSets(CurrentCamera()); }

// The shutter exports' mode for a stored mode code (the codes are the exports' 0, 3, 1, 2, 4, 5).
int32_t ExportMode(uint8_t code) {
  constexpr int32_t kModes[6] = {0, 3, 1, 2, 4, 5};
  return code < 6 ? kModes[code] : 0;
}

// The settings taken through the exports, as a host sets them: read mode, then both shutters.
uint32_t SetThroughExports(const ShutterSettings &s, int32_t closingMs, int32_t openingMs) {
  if (const uint32_t r = SetReadMode(s.readMode); r != RC_SUCCESS) return r;
  return SetShutters(s.type, ExportMode(s.mode), closingMs, openingMs, s.externalType, ExportMode(s.externalMode));
}

// The shutter byte the head last took since its trace was cleared (-1: none).
int LastShutterByte() {
  const std::vector<uint8_t> values = SimControl::Get().History(0, 54);
  return values.empty() ? -1 : values.back();
}

// A simulated ProductID 5 head initialised through the C interface.
testing::HostUsbHeadOptions ShutterHead() { return {5, "", {}}; }

constexpr int32_t kOpeningMs = 63, kClosingMs = 31;
const float kOpening = static_cast<float>(kOpeningMs * 0.001), kClosing = static_cast<float>(kClosingMs * 0.001);

TEST(MicroShutter, TheShutterByteAndTheTimingProgramsWaitsFollowBothShutters) {
  struct Case {
    const char *name;
    ShutterSettings s;
    int byte;
    bool waits;  // the program waits the opening and closing times
  } cases[] = {
      // One after another on one camera, so that a case without the waits shows they are cleared.
      {"automatic, low level, image", {0, 0, 4, 0, 0, 0}, 4, true},
      {"open", {0, 2, 4, 0, 0, 0}, 1, false},
      {"automatic, high level, image", {1, 0, 4, 0, 0, 0}, 0, true},
      {"the exports' mode 3", {1, 1, 4, 0, 0, 0}, 2, false},
      {"automatic, low level, full vertical binning", {0, 0, 0, 0, 0, 0}, 1, true},
      {"closed, high level", {1, 3, 4, 0, 0, 0}, 1, false},
      {"automatic, high level, full vertical binning", {1, 0, 0, 0, 0, 0}, 2, true},
      {"series, low level", {0, 4, 4, 0, 0, 0}, 2, false},
      {"external flag clear: the external shutter counts for nothing", {0, 2, 4, 0, 0, 1}, 1, false},
  };
  HostUsbHead head(ShutterHead());
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SimControl::Get().clearTrace(0);
    ASSERT_EQ(SetThroughExports(c.s, kClosingMs, kOpeningMs), RC_SUCCESS);
    EXPECT_EQ(LastShutterByte(), c.byte);
    EXPECT_EQ(Patterns().settings.ExpWaitTime, c.waits ? kOpening : 0.0f);
    EXPECT_EQ(Patterns().vars.ExpWaitTime2, c.waits ? kClosing : 0.0f);
    EXPECT_EQ(Controller().shutterReadMode, c.s.readMode);
  }

  // No head set-up sets the separate-external-shutter flag, so these cases hand the camera's
  // controller a record of their own that has it.
  struct External {
    const char *name;
    ShutterSettings s;
    int byte;
    bool waits;
  } externals[] = {
      {"external closed with a high level", {0, 2, 4, 1, 3, 1}, 0x91, false},
      {"external automatic brings the waits", {0, 2, 4, 1, 0, 0}, 0x80 | 0x40 | 1, true},
      {"external open, main automatic", {0, 0, 4, 1, 2, 0}, 0x80 | 0x10 | 4, true},
  };
  for (const External &c : externals) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetThroughExports({0, 2, 4, 0, 0, 0}, kClosingMs, kOpeningMs), RC_SUCCESS);  // no waits before
    SimControl::Get().clearTrace(0);
    TCameraState record;
    Store(record, c.s);
    record.ShutterOpeningTime = kOpening;
    record.ShutterClosingTime = kClosing;
    EXPECT_EQ(Controller().ApplyShutterSettings(record), RC_SUCCESS);
    EXPECT_EQ(SimControl::Get().History(0, 54), (std::vector<uint8_t>{static_cast<uint8_t>(c.byte)}));
    EXPECT_EQ(Patterns().settings.ExpWaitTime, c.waits ? kOpening : 0.0f);
    EXPECT_EQ(Patterns().vars.ExpWaitTime2, c.waits ? kClosing : 0.0f);
  }
}

// Command 22 carries the mode word and both times in whole milliseconds; a head without the FPGA
// register file gets no shutter byte.
TEST(MicroShutter, CommandTwentyTwoCarriesTheModeWordAndTheTimes) {
  struct Case {
    const char *name;
    uint8_t mode, ttl, readMode;
    int32_t acquisitionMode;  // of the preparation before (0: none)
    uint32_t word;
  } cases[] = {
      {"automatic, full vertical binning", 0, 0, 0, 0, 5},
      {"automatic, image", 0, 0, 4, 0, 1},
      {"automatic, image, fast kinetics", 0, 0, 4, 4, 5},
      {"series, image, mode 10", 4, 0, 4, 10, 5},
      {"series 5, image", 5, 0, 4, 0, 1},
      {"open", 2, 0, 4, 0, 7},
      {"closed", 3, 0, 4, 0, 0},
      {"closed, high level", 3, 1, 4, 0, 8},
      // The options as the state record starts (3 and 1): neither 2 nor 0.
      {"mode 1, the record's first options, image", 1, 0, 4, 0, 0},
      {"mode 1, the record's first options, full vertical binning", 1, 0, 0, 0, 0},
      {"mode 1, the record's first options, high level", 1, 1, 4, 0, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::DemoCamera camera(test::PlainHead());
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_FALSE(camera.controller().fpgaHead) << "the older card's head has no FPGA register file";
    if (c.acquisitionMode != 0) {
      ASSERT_EQ(SetAcquisitionMode(c.acquisitionMode), RC_SUCCESS);
      ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
    }
    testing::PciSimControl &card = testing::PciSimControl::Get();
    card.clearHistory(0);
    ASSERT_EQ(SetReadMode(c.readMode), RC_SUCCESS);
    // 12.5 ms and 20.4 ms as the exports take them: whole milliseconds.
    ASSERT_EQ(SetShutters(c.ttl, ExportMode(c.mode), 20, 13, 0, 0), RC_SUCCESS);
    EXPECT_EQ(card.get(0, "Shutter0"), c.word);
    EXPECT_EQ(card.get(0, "Shutter1"), 13);
    EXPECT_EQ(card.get(0, "Shutter2"), 20);
    EXPECT_TRUE(card.History(0, 54).empty()) << "no shutter byte without the FPGA register file";
  }

  // The options the exports never set, and times in fractions of a millisecond, which the exports
  // cannot give: a record of the test's own, handed to the card's controller.
  struct Option {
    const char *name;
    uint8_t mode, ttl, option5, option6, readMode;
    uint32_t word;
  } options[] = {
      {"mode 1, both options 2", 1, 0, 2, 2, 4, 7},
      {"mode 1, options 0, image", 1, 0, 0, 0, 4, 1},
      {"mode 1, option 5 at 2, full vertical binning", 1, 0, 2, 0, 0, 7},
      {"mode 1, option 6 at 1", 1, 0, 2, 1, 4, 2},
      {"mode 1, options 3 and 2 as the exports set them", 1, 1, 3, 2, 4, 13},
  };
  test::DemoCamera camera(test::PlainHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  for (const Option &c : options) {
    SCOPED_TRACE(c.name);
    TCameraState record;
    record.ShutterMode = c.mode;
    record.ShutterType = c.ttl;
    record.ShutterState[1] = c.option5;
    record.ShutterState[2] = c.option6;
    record.ReadMode = c.readMode;
    record.ShutterOpeningTime = 0.0125f;
    record.ShutterClosingTime = 0.0204f;
    EXPECT_EQ(camera.controller().ApplyShutterSettings(record), RC_SUCCESS);
    testing::PciSimControl &card = testing::PciSimControl::Get();
    EXPECT_EQ(card.get(0, "Shutter0"), c.word);
    EXPECT_EQ(card.get(0, "Shutter1"), 13) << "12.5 ms rounds up";
    EXPECT_EQ(card.get(0, "Shutter2"), 20) << "20.4 ms rounds down";
  }
}

// The series modes' bytes around an acquisition: the opening byte when it starts, the closing byte
// when the series ends; the other modes leave the shutter byte of the preparation.
TEST(MicroShutter, TheSeriesModesWriteTheirBytesAroundTheAcquisition) {
  struct Case {
    const char *name;
    ShutterSettings s;
    std::vector<uint8_t> bytes;  // register 54 from the start on
  } cases[] = {
      {"automatic writes nothing", {0, 0, 4, 0, 0, 0}, {}},
      {"closed writes nothing", {1, 3, 4, 0, 0, 0}, {}},
      {"open writes nothing", {0, 2, 4, 0, 0, 0}, {}},
      {"series 4, image", {0, 4, 4, 0, 0, 0}, {4, 2}},
      {"series 4, high level", {1, 4, 4, 0, 0, 0}, {0, 1}},
      {"series 4 in full vertical binning", {0, 4, 0, 0, 0, 0}, {1, 2}},
      {"series 5, high level", {1, 5, 4, 0, 0, 0}, {2, 1}},
      {"series 5, low level", {0, 5, 4, 0, 0, 0}, {1, 2}},
  };
  HostUsbHead head(ShutterHead());
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  head.SetSingleImage();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetThroughExports(c.s, 0, 0), RC_SUCCESS);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    SimControl::Get().clearTrace(0);
    ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
    int32_t status = 0;
    ASSERT_TRUE(testing::WaitFor([&] { return GetStatus(&status) == RC_SUCCESS && status == int32_t{RC_IDLE}; }));
    EXPECT_EQ(SimControl::Get().History(0, 54), c.bytes);
  }
}

// The external shutter's series bytes. No head set-up sets the separate-external-shutter flag, so
// these cases hand the camera's controller a record of their own that has it.
TEST(MicroShutter, DriveShutterWritesTheExternalSeriesBytes) {
  struct Case {
    const char *name;
    ShutterSettings s;
    uint32_t open;
    int byte;  // -1: nothing written
  } cases[] = {
      {"modes 0 to 3 write nothing", {0, 0, 4, 1, 3, 0}, 1, -1},
      {"closed and open write nothing", {1, 3, 4, 1, 2, 1}, 0, -1},
      {"external series 4 opens", {0, 0, 4, 1, 4, 0}, 1, 0x80 | 0x40 | 4},
      {"external series 4 closes", {0, 0, 4, 1, 4, 0}, 0, 0x80 | 0x20 | 4},
      {"external series 4 closes, main high level", {1, 0, 4, 1, 4, 0}, 0, 0x80 | 0x10 | 0},
      {"external series 5 opens, its level high", {0, 0, 4, 1, 5, 1}, 1, 0x80 | 0x20 | 4},
      {"external series 5 opens, its level low", {0, 0, 4, 1, 5, 0}, 1, 0x80 | 0x10 | 4},
      {"main series, external closed", {0, 5, 4, 1, 3, 1}, 1, 0x80 | 0x10 | 1},
  };
  HostUsbHead head(ShutterHead());
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TCameraState record;
    Store(record, c.s);
    record.ShutterOpeningTime = record.ShutterClosingTime = 0.0f;
    ASSERT_EQ(Controller().ApplyShutterSettings(record), RC_SUCCESS);
    SimControl::Get().clearTrace(0);
    EXPECT_EQ(Controller().DriveShutter(c.open), RC_SUCCESS);
    const std::vector<uint8_t> expected =
        c.byte < 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>{static_cast<uint8_t>(c.byte)};
    EXPECT_EQ(SimControl::Get().History(0, 54), expected);
  }
}

// The opening wait gives way to the head's start-up time, the closing wait to the time the
// read-out leaves after the exposure, both from the prepared acquisition's timing program.
TEST(MicroShutter, DriveShutterWaitsTheShutterTimesLessWhatTheHeadAlreadyTakes) {
  HostUsbHead head(ShutterHead());
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  head.SetSingleImage();
  constexpr int32_t kMs = 500;
  for (int32_t readMode : {4, 0}) {
    SCOPED_TRACE(readMode);
    ASSERT_EQ(SetThroughExports({0, 4, static_cast<uint8_t>(readMode), 0, 0, 0}, kMs, kMs), RC_SUCCESS);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    float startUp = -1.0f;
    ASSERT_EQ(GetStartUpTime(&startUp), RC_SUCCESS);
    ASSERT_GT(startUp, 0.0f);
    const TAcquisitionTimings *timings = Controller().acquisitionTimings.get();
    ASSERT_NE(timings, nullptr);
    const double gap = (static_cast<double>(timings->ScanCycle) - timings->Exposure) * 1000.0;
    ASSERT_GT(gap, 0.0);
    ASSERT_LT(gap, kMs);
    // The image read-out counts the start-up time once; full vertical binning counts it 2001 times
    // (seconds and milliseconds together) and keeps the whole closing time.
    const double startMs = readMode != 0 ? startUp * 1000.0 : startUp + startUp * 2000.0;
    const double opening = startMs > 0.0 && startMs < kMs ? kMs - startMs : kMs;
    const double closing = readMode != 0 ? kMs - gap : kMs;

    platform::VirtualClock clock;
    platform::ScopedClock scoped(&clock);
    uint64_t before = clock.NowMicroseconds();
    Controller().DriveShutter(1);
    EXPECT_EQ(clock.NowMicroseconds() - before, static_cast<uint64_t>(std::ceil(static_cast<float>(opening))) * 1000);
    before = clock.NowMicroseconds();
    Controller().DriveShutter(0);
    EXPECT_EQ(clock.NowMicroseconds() - before, static_cast<uint64_t>(std::ceil(static_cast<float>(closing))) * 1000);
  }
}

// The intensified PCI head with the FPGA gate timing gets the three blocks of the classic times
// when the acquisition is prepared: the control mode, both selects of the start offset, the start
// and end selects, the commit; each block's five value bytes are latched.
TEST(MicroGateTimes, TheThreeBlocksGoOutBetweenTheirSelectsAndTheCommit) {
  struct Case {
    const char *name;
    double t0, delay, width;
    uint32_t optical;
    int64_t start, end;
  } cases[] = {
      {"the times in 25 ps", 10.0, 1e7, 5e6, 0, 400000, 600000},
      {"the tops of the ranges", 10.0, 1e13, 1e13, 0, 400000000000, 800000000000},
  };
  test::IntensifiedPciHead head(true);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  testing::PciSimControl &card = head.sim();
  ASSERT_EQ(Controller().fpgaGateControl, 1u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetDDGTimes(c.t0, c.delay, c.width), RC_SUCCESS);
    ASSERT_EQ(SetDDGOpticalWidthEnabled(c.optical), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
    card.clearHistory(0);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
    // The control mode (internal trigger) first, then the gate writer's selects and commit.
    EXPECT_EQ(card.History(0, 1), (std::vector<uint8_t>{3, 18, 18, 16, 17, 4}));
    EXPECT_EQ(card.History(0, 7).size(), 5u) << "the control mode's latch, one per block and the commit's";
    EXPECT_EQ(head.Get("GateT0"), static_cast<int64_t>(c.t0 * 40));
    EXPECT_EQ(head.Get("GateStart"), c.start);
    EXPECT_EQ(head.Get("GateEnd"), c.end);
  }
}

// A head that refuses the select register's writes ends the writer at its second select: the
// blocks are not written.
TEST(MicroGateTimes, ARefusedSelectLeavesTheBlocksUnwritten) {
  test::IntensifiedPciHead head(true, "FailRegister = 1\n");
  ASSERT_EQ(head.result(), RC_SUCCESS);
  ASSERT_EQ(SetDDGTimes(10.0, 100.0, 50.0), RC_SUCCESS);
  head.sim().clearHistory(0);
  EXPECT_EQ(Controller().SetFPGAGateTimes(10.0, 100.0, 50.0, 0), RC_I2C_TRANSFER_ERROR);
  for (uint8_t r = 2; r <= 7; ++r) EXPECT_TRUE(head.sim().History(0, r).empty()) << int(r);
  EXPECT_EQ(head.Get("GateT0"), -1) << "never programmed";
}

// Two cases no host's times reach, handed to the camera's writer: a gate that ends beyond
// 2.5e13 ps (the exports keep delay and width to 1e13 ps each, and the optical calibration keeps to
// its points), and the "unchanged" mark of the first time, which only the per-image gate steps of a
// series give.
TEST(MicroGateTimes, TheCutDelayAndTheMissingStartOffset) {
  test::IntensifiedPciHead head(true);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  testing::PciSimControl &card = head.sim();
  // The delay is cut so that delay and width end at 2.5e13 ps.
  card.clearHistory(0);
  EXPECT_EQ(Controller().SetFPGAGateTimes(10.0, 2.4e13, 2e12, 0), RC_SUCCESS);
  EXPECT_EQ(card.History(0, 1), (std::vector<uint8_t>{18, 18, 16, 17, 4}));
  EXPECT_EQ(card.History(0, 7).size(), 4u);
  EXPECT_EQ(head.Get("GateT0"), 400);
  EXPECT_EQ(head.Get("GateStart"), static_cast<int64_t>(2.3e13 / 25));
  EXPECT_EQ(head.Get("GateEnd"), static_cast<int64_t>(1e12));

  // Without a start offset its block is left out.
  card.clearHistory(0);
  EXPECT_EQ(Controller().SetFPGAGateTimes(-9999.0, 100.0, 50.0, 0), RC_SUCCESS);
  EXPECT_EQ(card.History(0, 1), (std::vector<uint8_t>{18, 18, 16, 17, 4}));
  EXPECT_EQ(card.History(0, 7).size(), 3u) << "two blocks and the commit";
  EXPECT_EQ(card.History(0, 2), (std::vector<uint8_t>{4, 6}));
  EXPECT_EQ(head.Get("GateT0"), 400) << "the start offset as it was";
  EXPECT_EQ(head.Get("GateStart"), 4);
  EXPECT_EQ(head.Get("GateEnd"), 6);
}

// Heads without the gate timing take none: the intensified PCI head of the other type, and the
// ProductID 15 head, which keeps a gate timing of its own.
TEST(MicroGateTimes, HeadsWithoutTheFpgaGateTimingTakeNoBlocks) {
  {
    SCOPED_TRACE("intensified PCI head without the gate timing");
    test::IntensifiedPciHead head(false);
    ASSERT_EQ(head.result(), RC_SUCCESS);
    EXPECT_EQ(Controller().fpgaGateControl, 0u);
    ASSERT_EQ(SetDDGTimes(10.0, 100.0, 50.0), RC_SUCCESS);
    head.sim().clearHistory(0);
    EXPECT_EQ(Controller().SetFPGAGateTimes(10.0, 100.0, 50.0, 0), RC_SUCCESS);
    for (uint8_t r = 1; r <= 7; ++r) EXPECT_TRUE(head.sim().History(0, r).empty()) << int(r);
  }
  {
    SCOPED_TRACE("ProductID 15");
    HostUsbHead head({15, "", {}});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    SimControl::Get().clearTrace(0);
    EXPECT_EQ(Controller().SetFPGAGateTimes(10.0, 100.0, 50.0, 0), RC_SUCCESS);
    EXPECT_TRUE(FpgaWrites().empty());
  }
}

// The pulse train of integrate-on-chip as the IOC check works it out on the intensified PCI head:
// the period in time-base units (4 us, or 1 us on the FPGA of mode version 101) from the highest
// frequency the head takes, the pulses the exposure holds.
TEST(MicroIOC, ThePulseTrainFitsTheExposureAndTheCounter) {
  struct Case {
    const char *name;
    std::string cardKeys;
    float exposure;
    uint32_t requestedPulses;
    uint32_t n;  // period in time-base units, minus 1
    uint64_t periodPs;
    uint32_t pulses;
  } cases[] = {
      // 50 kHz on the 4 us base: 5 units; one second holds 50,000 pulses.
      {"the requested pulses", "", 1.0f, 5, 4, 20000000, 5},
      {"more pulses than the exposure holds", "", 1.0f, 60000, 4, 20000000, 50000},
      // Above the achievable: 500 kHz on the 1 us base takes the shortest period, two units.
      {"the 1 us FPGA", "ModeVersion = 101\n", 1.0f, 5, 2, 2000000, 5},
      {"the 1 us FPGA, more pulses than the exposure holds", "ModeVersion = 101\n", 1.0f, 600000, 2, 2000000, 500000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::IntensifiedPciHead head(true, c.cardKeys);
    ASSERT_EQ(head.result(), RC_SUCCESS);
    testing::PciSimControl &card = head.sim();
    ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
    ASSERT_EQ(SetShutters(0, 1, 0, 0, 0, 0), RC_SUCCESS);  // open: no closing time in the dead time
    ASSERT_EQ(SetExposureTime(c.exposure), RC_SUCCESS);
    ASSERT_EQ(SetDDGIOC(1), RC_SUCCESS);
    ASSERT_EQ(SetDDGIOCNumber(c.requestedPulses), RC_SUCCESS);
    card.clearHistory(0);
    ASSERT_EQ(kvsys_CheckIOCTimings(), RC_SUCCESS);
    const auto last = [&](uint8_t r) {
      const std::vector<uint8_t> h = card.History(0, r);
      return h.empty() ? -1 : int(h.back());
    };
    EXPECT_EQ(last(10), static_cast<int>(c.n & 0xFF));
    EXPECT_EQ(last(9), static_cast<int>((c.n >> 8) & 0xFF));
    EXPECT_EQ(last(17), static_cast<int>((c.n >> 16) & 0xFF));
    uint64_t period = 0;
    ASSERT_EQ(GetDDGIOCPeriod(&period), RC_SUCCESS);
    EXPECT_NEAR(static_cast<double>(period), static_cast<double>(c.periodPs), 2.0);
    EXPECT_EQ(CameraTable().CameraStates[CurrentCamera()]->DDGSettings.IOCPulses, c.pulses);
    const uint32_t count = c.pulses - 1;
    EXPECT_EQ(last(8), static_cast<int>(count & 0xFF));
    EXPECT_EQ(last(11), static_cast<int>((count >> 8) & 0xFF));
  }
}

// What the train's writer does with frequencies below the counter's range, which the IOC check
// never asks for (it asks for the head's highest): the longest period the counter holds, for a
// frequency that is too slow or not positive, and one pulse at least. These call the camera's
// writer with such a frequency, on the state the check left.
TEST(MicroIOC, FrequenciesBelowTheCounterTakeItsLongestPeriod) {
  struct Case {
    const char *name;
    double requestedHz;
    uint32_t n;
    uint64_t periodPs;
    uint32_t pulses;
  } cases[] = {
      {"too slow for the counter: its longest period; one pulse at least", 0.01, 0x7FFFFF, 33554428000000, 1},
      {"a frequency that is not positive: the longest period", -5.0, 0x7FFFFF, 33554428000000, 1},
  };
  test::IntensifiedPciHead head(true);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetShutters(0, 1, 0, 0, 0, 0), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(1.0f), RC_SUCCESS);
  ASSERT_EQ(SetDDGIOC(1), RC_SUCCESS);
  ASSERT_EQ(SetDDGIOCNumber(5), RC_SUCCESS);
  ASSERT_EQ(kvsys_CheckIOCTimings(), RC_SUCCESS);
  TCameraState &state = *CameraTable().CameraStates[CurrentCamera()];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    head.sim().clearHistory(0);
    Controller().WriteIOCTimings(c.requestedHz, state);
    EXPECT_EQ(head.sim().History(0, 10), (std::vector<uint8_t>{static_cast<uint8_t>(c.n & 0xFF)}));
    EXPECT_EQ(head.sim().History(0, 9), (std::vector<uint8_t>{static_cast<uint8_t>((c.n >> 8) & 0xFF)}));
    EXPECT_EQ(head.sim().History(0, 17), (std::vector<uint8_t>{static_cast<uint8_t>((c.n >> 16) & 0xFF)}));
    EXPECT_NEAR(static_cast<double>(state.DDGSettings.IOCPeriod), static_cast<double>(c.periodPs), 2.0);
    EXPECT_EQ(state.DDGSettings.IOCPulses, c.pulses);
  }
}

// The 4 us base's shortest period (two units) lies above the 50 kHz the IOC check asks of these
// heads, and the minimum period the library keeps for the train holds it there, so no camera the
// library sets up reaches it; this case keeps a controller and record of its own.
TEST(MicroIOC, AboveTheAchievableTheShortestPeriodOfTheFourMicrosecondBase) {
  AnalogHead head(5);
  head.state.ReadMode = 4;
  head.state.ShutterClosingTime = 0.0f;
  head.state.ExposureTime = 1.0f;
  head.state.DDGSettings.IOCEnabled = 1;
  head.state.DDGSettings.IOCRequestedPulses = 5;
  head.micro().WriteIOCTimings(1e9, head.state);
  EXPECT_EQ(head.Fpga(10), 2);
  EXPECT_EQ(head.Fpga(9), 0);
  EXPECT_EQ(head.Fpga(17), 0);
  EXPECT_NEAR(static_cast<double>(head.state.DDGSettings.IOCPeriod), 8000000.0, 2.0);
  EXPECT_EQ(head.state.DDGSettings.IOCPulses, 5u);
  EXPECT_EQ(head.Fpga(8), 4);
  EXPECT_EQ(head.Fpga(11), 0);
}

TEST(MicroIOC, NothingIsWrittenWithoutTheTrainOrOnAnExternalTriggerOfTheOlderFpga) {
  struct Case {
    const char *name;
    std::string cardKeys;
    int32_t enabled;
    int32_t trigger;
    bool written;
  } cases[] = {
      {"off", "", 0, 0, false},
      {"external trigger", "", 1, 1, false},
      {"external trigger, 1 us time base", "ModeVersion = 101\n", 1, 1, true},
      {"internal trigger", "", 1, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::IntensifiedPciHead head(true, c.cardKeys);
    ASSERT_EQ(head.result(), RC_SUCCESS);
    ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
    ASSERT_EQ(SetExposureTime(1.0f), RC_SUCCESS);
    ASSERT_EQ(SetDDGIOC(c.enabled), RC_SUCCESS);
    ASSERT_EQ(SetTriggerMode(c.trigger), RC_SUCCESS);
    head.sim().clearHistory(0);
    ASSERT_EQ(kvsys_CheckIOCTimings(), RC_SUCCESS);
    size_t writes = 0;
    for (uint8_t r : {8, 9, 10, 11, 17}) writes += head.sim().History(0, r).size();
    EXPECT_EQ(writes, c.written ? 5u : 0u);
  }
  // ProductID 15 keeps a train of its own, whatever the trigger.
  HostUsbHead head({15, "", {}});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(SetDDGIOC(1), RC_SUCCESS);
  ASSERT_EQ(SetTriggerMode(1), RC_SUCCESS);
  SimControl::Get().clearTrace(0);
  Controller().WriteIOCTimings(1000.0, *CameraTable().CameraStates[CurrentCamera()]);
  EXPECT_EQ(FpgaWrites().size(), 5u) << "external trigger on ProductID 15";
}

// The gate strobe register by the FPGA's mode version, the control mode by the trigger, and the
// mode version the control set-up reads back from register 1 at initialisation.
TEST(MicroFpgaControl, StrobeControlModeAndTheModeVersionReadBack) {
  struct Case {
    const char *name;
    std::string cardKeys;
    uint32_t modeVersion;
    // Trigger mode, IOC: the strobe register and the control mode the preparation writes.
    struct Step {
      int32_t trigger, ioc;
      uint8_t strobe, control;
    };
    std::vector<Step> steps;
  } cases[] = {
      {"what register 1 took", "", 5, {{0, 1, 12, 3}, {0, 0, 13, 3}, {1, 1, 13, 2}, {1, 0, 12, 2}}},
      {"the 1 us FPGA: one control mode", "ModeVersion = 101\n", 101, {{0, 1, 12, 3}, {0, 0, 13, 3}, {1, 0, 13, 3}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::IntensifiedPciHead head(true, c.cardKeys);
    ASSERT_EQ(head.result(), RC_SUCCESS);
    EXPECT_EQ(Controller().fpgaGateControl, 1u);
    EXPECT_EQ(Controller().fpgaModeVersion, c.modeVersion);
    for (const auto &s : c.steps) {
      SCOPED_TRACE("trigger " + std::to_string(s.trigger) + ", IOC " + std::to_string(s.ioc));
      ASSERT_EQ(SetTriggerMode(s.trigger), RC_SUCCESS);
      ASSERT_EQ(SetDDGIOC(s.ioc), RC_SUCCESS);
      head.sim().clearHistory(0);
      ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
      EXPECT_EQ(head.sim().History(0, s.strobe), (std::vector<uint8_t>{0}));
      EXPECT_TRUE(head.sim().History(0, s.strobe == 12 ? 13 : 12).empty());
      const std::vector<uint8_t> control = head.sim().History(0, 1);
      ASSERT_FALSE(control.empty());
      EXPECT_EQ(control.front(), s.control);
    }
  }
}

// A mode version that cannot be read back counts as 1: the control set-up again on the camera's
// controller while the head refuses its FPGA register file.
TEST(MicroFpgaControl, AFailedModeVersionReadCountsAsOne) {
  test::IntensifiedPciHead head(true, "ModeVersion = 101\n");
  ASSERT_EQ(head.result(), RC_SUCCESS);
  ASSERT_EQ(Controller().fpgaModeVersion, 101u);
  ASSERT_EQ(head.sim().set(0, "NakDevice", 0x70), 0);
  Controller().InitFPGAControlRegisters(*CameraTable().CameraStates[CurrentCamera()]);
  ASSERT_EQ(head.sim().set(0, "NakDevice", -1), 0);
  EXPECT_EQ(Controller().fpgaModeVersion, 1u) << "a failed read";
}

TEST(MicroFpgaControl, ProductID15AndHeadsWithoutGateTimingKeepTheirControlRegister) {
  for (uint32_t id : {5u, 15u}) {
    SCOPED_TRACE(id);
    HostUsbHead head({id, "", {}});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    TCameraState &state = *CameraTable().CameraStates[CurrentCamera()];
    Micro &m = Controller();
    SimControl::Get().clearTrace(0);
    m.InitFPGAControlRegisters(state);
    m.SetFPGAControlMode(state);
    m.StrobeFPGAGateRegister(1, 1);
    EXPECT_EQ(FpgaWrites().size(), id == 15 ? 0u : 1u) << "only the strobe, and not on 15";
    EXPECT_EQ(m.fpgaGateControl, state.DravoHead);
  }
}

// The gate controller (device 43) of the intensified PCI head, as the acquisition start sets its
// mode: only the bytes that differ from the controller's shadows go out, and a byte the device did
// not take is written again.
TEST(MicroGateMode, OnlyTheChangedGateBytesAreWrittenAndTheShadowsFollowThem) {
  test::IntensifiedPciHead head(true);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  testing::PciSimControl &card = head.sim();
  ASSERT_EQ(SetDDGInsertionDelay(0), RC_SUCCESS);  // off: the controller's switch byte is on
  ASSERT_EQ(SetMCPGating(0), RC_SUCCESS);
  Micro &m = Controller();
  // The head's register writes (commands 27) since a mark, and what the controller's registers hold.
  const auto writes = [&] { return card.get(0, "Opcode27"); };
  const auto registers = [&] {
    std::vector<int> r;
    for (uint8_t i = 2; i <= 7; ++i) r.push_back(card.headRegister(0, 43, i));
    return r;
  };
  // Mode 3 from what the initialisation left: the bytes that differ.
  const std::vector<int> before = registers();
  const std::vector<int> mode3 = {255, 0, 0, 0, 255, 255};
  int64_t differing = 0;
  for (uint8_t i = 0; i < 6; ++i) differing += before[i] != mode3[i];
  int64_t mark = writes();
  EXPECT_EQ(m.SetGateMode(3), RC_SUCCESS);
  EXPECT_EQ(writes() - mark, differing);
  EXPECT_EQ(registers(), mode3);
  mark = writes();
  EXPECT_EQ(m.SetGateMode(3), RC_SUCCESS);
  EXPECT_EQ(writes() - mark, 0) << "nothing changed";
  mark = writes();
  EXPECT_EQ(m.SetGateMode(5), RC_SUCCESS);
  EXPECT_EQ(writes() - mark, 3) << "registers 3, 6 and 7";
  EXPECT_EQ(registers(), (std::vector<int>{255, 255, 0, 0, 0, 0}));
  EXPECT_EQ(m.GateShadow(1), 255);
  mark = writes();
  EXPECT_EQ(m.SetGateMode(6), RC_P1_INVALID);
  EXPECT_EQ(writes() - mark, 0);
  // A byte the device did not take is written again.
  ASSERT_EQ(card.set(0, "NakDevice", 43), 0);
  EXPECT_NE(m.SetGateMode(4), RC_SUCCESS);
  ASSERT_EQ(card.set(0, "NakDevice", -1), 0);
  EXPECT_EQ(registers(), (std::vector<int>{255, 255, 0, 0, 0, 0})) << "the device took nothing";
  mark = writes();
  EXPECT_EQ(m.SetGateMode(4), RC_SUCCESS);
  EXPECT_EQ(writes() - mark, 2) << "registers 3 and 4";
  EXPECT_EQ(registers(), (std::vector<int>{255, 0, 255, 0, 0, 0}));

  // The acquisition start puts the host's gate mode in force.
  ASSERT_EQ(SetGateMode(3), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  EXPECT_EQ(registers(), mode3);
  AbortAcquisition();
}

// The gating and insertion-delay bytes the exports hand the controller: a switch (0 or 255) except
// on ProductID 15, which keeps the value.
TEST(MicroGateMode, GatingAndInsertionDelayAreSwitchesExceptOnProductID15) {
  const auto check = [](const char *name, int32_t insertionDelay, uint8_t insertion, int32_t gating, uint8_t stored) {
    SCOPED_TRACE(name);
    if (insertionDelay >= 0) {
      EXPECT_EQ(SetDDGInsertionDelay(insertionDelay), RC_SUCCESS);
      EXPECT_EQ(Controller().insertionDelay, insertion);
    }
    EXPECT_EQ(SetMCPGating(gating), RC_SUCCESS);
    EXPECT_EQ(Controller().mcpGating, stored);
  };
  {
    test::IntensifiedPciHead head(true);
    ASSERT_EQ(head.result(), RC_SUCCESS);
    check("gate-timing PCI head, insertion delay off", 0, 255, 255, 255);
    check("gate-timing PCI head, insertion delay on", 1, 0, 0, 0);
  }
  {
    test::IntensifiedUsbHead head(test::HeadKind::kProduct15);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    check("ProductID 15, insertion delay off: the value", 0, 4, 255, 255);
    check("ProductID 15, insertion delay on", 1, 0, 0, 0);
  }
  {
    test::IntensifiedUsbHead head(test::HeadKind::kTypeC);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    EXPECT_EQ(SetDDGInsertionDelay(0), RC_NOT_SUPPORTED) << "ProductID 9 has no insertion delay";
    check("ProductID 9", -1, 0, 255, 255);
  }
  {
    HostUsbHead head({5, "", {}});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    check("ProductID 5", -1, 0, 255, 255);
  }
}

// The baseline clamp and its level (the head's "BaselineClampLevel") as the preparation writes
// them: to the FPGA of the USB group from FPGA version 3, or to the card by its firmware.
TEST(MicroBaseline, TheClampLevelGoesToTheFpgaFromVersion3OrToTheCardByItsFirmware) {
  struct Case {
    const char *name;
    int fpgaVersion;
    int32_t clamp;
    int r141, r142;  // -1: not written
  } cases[] = {
      {"clamp on", 3, 1, 0x03, 0xE8},
      {"clamp off writes 0", 4, 0, 0, 0},
      {"version 2 writes nothing", 2, 1, -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostUsbHead head({5, "", {{"BaselineClampLevel", "1000"}}});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    // The head's FPGA of another version, as the library reads it at initialisation.
    ASSERT_EQ(ShutDown(), RC_SUCCESS);
    ASSERT_EQ(SimControl::Get().set(0, "FpgaVersion", c.fpgaVersion), 0);
    ASSERT_EQ(Initialize((platform::TempFolder() + "host_5_library").c_str()), RC_SUCCESS) << head.log();
    // The clamp is a feature of these heads from FPGA version 3.
    EXPECT_EQ(SetBaselineClamp(c.clamp), c.fpgaVersion >= 3 ? RC_SUCCESS : RC_NOT_SUPPORTED);
    head.SetSingleImage();
    SimControl::Get().clearTrace(0);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    const std::vector<uint8_t> high = SimControl::Get().History(0, 141), low = SimControl::Get().History(0, 142);
    if (c.r141 < 0) {
      EXPECT_TRUE(high.empty());
      EXPECT_TRUE(low.empty());
      continue;
    }
    EXPECT_EQ(high, (std::vector<uint8_t>{static_cast<uint8_t>(c.r141)}));
    EXPECT_EQ(low, (std::vector<uint8_t>{static_cast<uint8_t>(c.r142)}));
  }

  struct CardCase {
    uint16_t minor;
    int64_t clamp, offset;  // what commands 36 and 38 carried (-1: not sent)
  } cards[] = {{145, -1, -1}, {146, 1, -1}, {162, 1, 700}};
  for (const CardCase &c : cards) {
    SCOPED_TRACE(c.minor);
    // A head with the FPGA register file behind the newer card, of no product of the USB group.
    test::DemoCamera camera({"baseline_card", {{"ProductID", "0"}}, {{"BaselineClampLevel", "700"}}, "SIMhead",
                             "BoardType = 2\nFirmwareMinor = " + std::to_string(c.minor) + "\n"});
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_TRUE(camera.controller().fpgaHead);
    ASSERT_EQ(SetBaselineClamp(1), RC_SUCCESS);
    ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
    testing::PciSimControl &card = testing::PciSimControl::Get();
    EXPECT_EQ(card.get(0, "BaselineClamp"), c.clamp);
    EXPECT_EQ(card.get(0, "BaselineOffset"), c.offset);
  }
}

TEST(MicroFrontEnd, OnlyTheProductID9HeadsWithTheirFrontEndTakeIt) {
  struct Case {
    const char *name;
    uint32_t productId;
    const char *code;  // the head board text of the head's EEPROM
    uint32_t value;
    uint32_t result;
  } cases[] = {
      {"type D", 9, "DA", 1, RC_SUCCESS},
      {"type z", 9, "z", 0, RC_SUCCESS},
      {"type C has none", 9, "C", 1, RC_NOT_SUPPORTED},
      {"value 2", 9, "D", 2, RC_P1_INVALID},
      {"another product", 5, "D", 1, RC_NOT_SUPPORTED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testing::HostUsbHeadOptions o{c.productId, "", {{"EPROMVersion", "23"}}};
    o.boardKeys["Headboard"] = c.code;
    HostUsbHead head(o);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    SimControl::Get().clearTrace(0);
    EXPECT_EQ(kvsys_I2CFrontEndControl(c.value), c.result);
    EXPECT_EQ(FpgaWrites(), c.result == RC_SUCCESS ? std::vector<Write>{R(198, static_cast<uint8_t>(c.value))}
                                                   : std::vector<Write>{});
  }
}

// The port command carries port and state; the initialisation selects the external delay
// generator (none).
TEST(MicroAuxPort, ThePortCommandCarriesPortAndState) {
  test::DemoCamera camera(test::PlainHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  testing::PciSimControl &card = testing::PciSimControl::Get();
  EXPECT_EQ(kvsys_OutAuxPort(8, 5), RC_SUCCESS);
  EXPECT_EQ(card.get(0, "AuxOut8"), 5);
  EXPECT_EQ(OutAuxPort(3, 1), RC_SUCCESS);
  EXPECT_EQ(card.get(0, "AuxOut3"), 1);
  EXPECT_EQ(camera.controller().delayGeneratorBoard, -1);
  EXPECT_EQ(camera.controller().delayGeneratorAddress, 0);
}

}  // namespace
}  // namespace qpcam
