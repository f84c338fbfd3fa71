// The controller's shutter, gate-timing, integrate-on-chip, FPGA control and baseline writers:
// the bytes a simulated USB head takes (FPGA register file, device 112; the gate controller at 43)
// and the commands a PCI card is sent.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "api/host_usb_head.h"
#include "api/setting_fixture.h"
#include "controller/analog_head_fixture.h"
#include "controller/answering_card.h"
#include "controller/micro_configure.h"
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

std::vector<Write> FpgaWrites(size_t first = 0) {
  std::vector<Write> out;
  for (Write &w : SimControl::Get().I2CWrites(0, static_cast<uint32_t>(first)))
    if (w.device == testing::kFpga) out.push_back(w);
  return out;
}
size_t TraceCount() { return static_cast<size_t>(SimControl::Get().get(0, "TraceCount")); }
Write R(uint8_t reg, uint8_t value) { return {testing::kFpga, {reg, value}}; }

// The command a PCI card was last sent with an opcode.
const AnsweringCard::Sent *Last(const AnsweringCard &card, uint32_t opcode) {
  for (auto it = card.sent.rbegin(); it != card.sent.rend(); ++it)
    if (it->opcode == opcode) return &*it;
  return nullptr;
}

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

TEST(MicroGateTimes, TheThreeBlocksGoOutBetweenTheirSelectsAndTheCommit) {
  AnalogHead head(5);
  head.micro().fpgaGateControl = 1;
  // The delay is cut so that delay and width end at 2.5e13 ps.
  EXPECT_EQ(head.micro().SetFPGAGateTimes(10.0, 2.4e13, 2e12, 0), RC_SUCCESS);
  const auto value = [](uint64_t v) {
    std::vector<Write> out;
    for (uint8_t i = 0; i < 5; ++i) out.push_back(R(static_cast<uint8_t>(2 + i), static_cast<uint8_t>(v >> (8 * i))));
    out.push_back(R(7, 0));
    return out;
  };
  std::vector<Write> expected = {R(1, 18), R(1, 18)};
  for (const auto &block : {value(400), std::vector<Write>{R(1, 16)}, value(uint64_t(2.3e13 / 25)),
                            std::vector<Write>{R(1, 17)}, value(uint64_t(1e12)), std::vector<Write>{R(1, 4), R(7, 0)}})
    expected.insert(expected.end(), block.begin(), block.end());
  EXPECT_EQ(FpgaWrites(), expected);

  // Without a start offset its block is left out.
  size_t first = TraceCount();
  EXPECT_EQ(head.micro().SetFPGAGateTimes(-9999.0, 100.0, 50.0, 0), RC_SUCCESS);
  std::vector<Write> noOffset = {R(1, 18), R(1, 18), R(1, 16)};
  for (const auto &block : {value(4), std::vector<Write>{R(1, 17)}, value(6), std::vector<Write>{R(1, 4), R(7, 0)}})
    noOffset.insert(noOffset.end(), block.begin(), block.end());
  EXPECT_EQ(FpgaWrites(first), noOffset);

  // A second select that fails ends the method with its status.
  head.Set("FailRegister", 1);
  first = TraceCount();
  EXPECT_NE(head.micro().SetFPGAGateTimes(10.0, 100.0, 50.0, 0), RC_SUCCESS);
  EXPECT_EQ(FpgaWrites(first), (std::vector<Write>{R(1, 18), R(1, 18)}));
  head.Set("FailRegister", -1);

  head.micro().fpgaGateControl = 0;
  first = TraceCount();
  EXPECT_EQ(head.micro().SetFPGAGateTimes(10.0, 100.0, 50.0, 0), RC_SUCCESS);
  EXPECT_TRUE(FpgaWrites(first).empty()) << "no gate-timing registers";
}

TEST(MicroGateTimes, ProductID15KeepsItsOwnGateTiming) {
  AnalogHead head(15);
  head.micro().fpgaGateControl = 1;
  EXPECT_EQ(head.micro().SetFPGAGateTimes(10.0, 100.0, 50.0, 0), RC_SUCCESS);
  EXPECT_TRUE(FpgaWrites().empty());
}

TEST(MicroIOC, ThePulseTrainFitsTheExposureAndTheCounter) {
  struct Case {
    const char *name;
    double requestedHz;
    uint32_t requestedPulses;
    uint32_t n;           // period in time-base units, minus 1
    uint64_t periodPs;
    int64_t pulses;       // -1: not checked (it depends on the exposure the timing gives)
  } cases[] = {
      {"a frequency the exposure takes", 1000.0, 5, 249, 1000000000, 5},
      {"above the achievable: the shortest period", 1e9, 5, 2, 8000000, 5},
      {"too slow for the counter: its longest period; one pulse at least", 0.01, 0, 0x7FFFFF, 33554428000000, 1},
      {"a frequency that is not positive: the longest period", -5.0, 0, 0x7FFFFF, 33554428000000, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(5);
    head.state.ReadMode = 4;
    head.state.ShutterClosingTime = 0.0f;
    head.state.ExposureTime = 1.0f;
    head.state.DDGSettings.IOCEnabled = 1;
    head.state.DDGSettings.IOCRequestedPulses = c.requestedPulses;
    head.micro().WriteIOCTimings(c.requestedHz, head.state);
    EXPECT_EQ(head.Fpga(10), static_cast<int>(c.n & 0xFF));
    EXPECT_EQ(head.Fpga(9), static_cast<int>((c.n >> 8) & 0xFF));
    EXPECT_EQ(head.Fpga(17), static_cast<int>((c.n >> 16) & 0xFF));
    EXPECT_NEAR(static_cast<double>(head.state.DDGSettings.IOCPeriod), static_cast<double>(c.periodPs), 2.0);
    if (c.pulses >= 0) {
      EXPECT_EQ(head.state.DDGSettings.IOCPulses, static_cast<uint32_t>(c.pulses));
      const uint32_t count = static_cast<uint32_t>(c.pulses - 1);
      EXPECT_EQ(head.Fpga(8), static_cast<int>(count & 0xFF));
      EXPECT_EQ(head.Fpga(11), static_cast<int>((count >> 8) & 0xFF));
    }
  }
}

TEST(MicroIOC, NothingIsWrittenWithoutTheTrainOrOnAnExternalTriggerOfTheOlderFpga) {
  struct Case {
    const char *name;
    uint32_t productId;
    uint8_t enabled;
    uint8_t trigger;
    uint32_t modeVersion;
    bool written;
  } cases[] = {
      {"off", 5, 0, 0, 0, false},
      {"external trigger", 5, 1, 1, 0, false},
      {"external trigger, 1 us time base", 5, 1, 1, 101, true},
      {"external trigger on ProductID 15", 15, 1, 1, 0, true},
      {"internal trigger", 5, 1, 0, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(c.productId);
    head.state.ReadMode = 4;
    head.state.ExposureTime = 1.0f;
    head.state.DDGSettings.IOCEnabled = c.enabled;
    head.state.TriggerMode = c.trigger;
    head.micro().fpgaModeVersion = c.modeVersion;
    head.micro().WriteIOCTimings(1000.0, head.state);
    EXPECT_EQ(FpgaWrites().size(), c.written ? 5u : 0u);
  }
}

TEST(MicroFpgaControl, StrobeControlModeAndTheModeVersionReadBack) {
  struct Strobe {
    uint32_t modeVersion;
    uint8_t flag;
    uint32_t value;
    uint8_t reg;
  } strobes[] = {{101, 1, 0, 12}, {101, 0, 1, 13}, {5, 1, 1, 13}, {5, 0, 0, 13}, {5, 1, 0, 12}, {5, 0, 1, 12}};
  AnalogHead head(5);
  for (const Strobe &s : strobes) {
    SCOPED_TRACE(s.modeVersion * 100 + s.flag * 10 + s.value);
    head.micro().fpgaModeVersion = s.modeVersion;
    const size_t first = TraceCount();
    head.micro().StrobeFPGAGateRegister(s.flag, s.value);
    EXPECT_EQ(FpgaWrites(first), (std::vector<Write>{R(s.reg, 0)}));
  }

  // The control set-up reads the mode version back from register 1.
  head.state.DravoHead = 1;
  head.Set("ModeVersion", 101);
  size_t first = TraceCount();
  head.micro().InitFPGAControlRegisters(head.state);
  EXPECT_EQ(head.micro().fpgaGateControl, 1u);
  EXPECT_EQ(head.micro().fpgaModeVersion, 101u);
  EXPECT_EQ(FpgaWrites(first), (std::vector<Write>{R(1, 5), R(7, 0)}));
  head.state.TriggerMode = 1;
  first = TraceCount();
  head.micro().SetFPGAControlMode(head.state);
  EXPECT_EQ(FpgaWrites(first), (std::vector<Write>{R(1, 3), R(7, 0)})) << "the 1 us FPGA has one control mode";
  head.Set("ModeVersion", -1);
  head.micro().InitFPGAControlRegisters(head.state);
  EXPECT_EQ(head.micro().fpgaModeVersion, 5u) << "what register 1 took";
  first = TraceCount();
  head.micro().SetFPGAControlMode(head.state);
  EXPECT_EQ(FpgaWrites(first), (std::vector<Write>{R(1, 2), R(7, 0)}));
  head.Set("NakDevice", 0x70);
  head.micro().InitFPGAControlRegisters(head.state);
  EXPECT_EQ(head.micro().fpgaModeVersion, 1u) << "a failed read";
  head.Set("NakDevice", -1);
}

TEST(MicroFpgaControl, ProductID15AndHeadsWithoutGateTimingKeepTheirControlRegister) {
  for (uint32_t id : {5u, 15u}) {
    SCOPED_TRACE(id);
    AnalogHead head(id);
    head.state.DravoHead = id == 15 ? 1 : 0;
    head.micro().InitFPGAControlRegisters(head.state);
    head.micro().SetFPGAControlMode(head.state);
    head.micro().StrobeFPGAGateRegister(1, 1);
    EXPECT_EQ(FpgaWrites().size(), id == 15 ? 0u : 1u) << "only the strobe, and not on 15";
    EXPECT_EQ(head.micro().fpgaGateControl, head.state.DravoHead);
  }
}

TEST(MicroGateMode, OnlyTheChangedGateBytesAreWrittenAndTheShadowsFollowThem) {
  AnalogHead head(9);
  Micro &m = head.micro();
  m.SetInsertionDelay(1);
  m.SetMCPGating(0);
  EXPECT_EQ(m.SetGateMode(3), RC_SUCCESS);
  const std::vector<Write> first = SimControl::Get().I2CWrites();
  EXPECT_EQ(first, (std::vector<Write>{{43, {2, 255}}, {43, {3, 0}}, {43, {4, 0}}, {43, {5, 0}}, {43, {6, 255}},
                                       {43, {7, 255}}}));
  EXPECT_EQ(SimControl::Get().get(0, "GateMode"), 3);
  size_t mark = TraceCount();
  EXPECT_EQ(m.SetGateMode(3), RC_SUCCESS);
  EXPECT_TRUE(SimControl::Get().I2CWrites(0, static_cast<uint32_t>(mark)).empty()) << "nothing changed";
  mark = TraceCount();
  EXPECT_EQ(m.SetGateMode(5), RC_SUCCESS);
  EXPECT_EQ(SimControl::Get().I2CWrites(0, static_cast<uint32_t>(mark)),
            (std::vector<Write>{{43, {3, 255}}, {43, {6, 0}}, {43, {7, 0}}}));
  EXPECT_EQ(m.GateShadow(1), 255);
  mark = TraceCount();
  EXPECT_EQ(m.SetGateMode(6), RC_P1_INVALID);
  EXPECT_TRUE(SimControl::Get().I2CWrites(0, static_cast<uint32_t>(mark)).empty());
  // A byte the device did not take is written again.
  head.Set("NakDevice", 43);
  EXPECT_NE(m.SetGateMode(4), RC_SUCCESS);
  head.Set("NakDevice", -1);
  mark = TraceCount();
  EXPECT_EQ(m.SetGateMode(4), RC_SUCCESS);
  EXPECT_EQ(SimControl::Get().I2CWrites(0, static_cast<uint32_t>(mark)),
            (std::vector<Write>{{43, {3, 0}}, {43, {4, 255}}}));
  EXPECT_EQ(SimControl::Get().get(0, "GateMode"), 4);
}

TEST(MicroGateMode, GatingAndInsertionDelayAreSwitchesExceptOnProductID15) {
  struct Case {
    uint32_t productId;
    uint32_t value;
    uint8_t stored;
  } cases[] = {{9, 7, 255}, {9, 0, 0}, {15, 7, 7}, {15, 0, 0}, {5, 1, 255}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.productId * 1000 + c.value);
    AnalogHead head(c.productId);
    EXPECT_EQ(head.micro().SetMCPGating(c.value), RC_SUCCESS);
    EXPECT_EQ(head.micro().SetInsertionDelay(c.value), RC_SUCCESS);
    EXPECT_EQ(head.micro().mcpGating, c.stored);
    EXPECT_EQ(head.micro().insertionDelay, c.stored);
  }
}

TEST(MicroBaseline, TheClampLevelGoesToTheFpgaFromVersion3OrToTheCardByItsFirmware) {
  struct Case {
    const char *name;
    int fpgaVersion;
    uint32_t clamp;
    int r141, r142;  // -1: not written
  } cases[] = {
      {"clamp on", 3, 1, 0x03, 0xE8},
      {"clamp off writes 0", 4, 0, 0, 0},
      {"version 2 writes nothing", 2, 1, -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(13, "FpgaVersion = " + std::to_string(c.fpgaVersion) + "\n");
    head.micro().ReadFPGAVersion();
    EXPECT_EQ(head.micro().WriteFPGAModeForProduct(c.clamp, 1000), RC_SUCCESS);
    std::vector<Write> expected;
    if (c.r141 >= 0) expected = {R(141, static_cast<uint8_t>(c.r141)), R(142, static_cast<uint8_t>(c.r142))};
    EXPECT_EQ(FpgaWrites(), expected);
  }

  struct CardCase {
    uint16_t minor;
    std::vector<uint32_t> opcodes;
  } cards[] = {{145, {}}, {146, {36}}, {162, {36, 38}}};
  for (const CardCase &c : cards) {
    SCOPED_TRACE(c.minor);
    PciController pci;
    pci.micro.firmwareVersion[1] = c.minor;
    EXPECT_EQ(pci.micro.WriteFPGAModeForProduct(1, 700), RC_SUCCESS);
    std::vector<uint32_t> opcodes;
    for (const auto &s : pci.card->sent) opcodes.push_back(s.opcode);
    EXPECT_EQ(opcodes, c.opcodes);
    if (const auto *clamp = Last(*pci.card, 36)) {
      EXPECT_EQ(clamp->param1, 1u);
    }
    if (const auto *offset = Last(*pci.card, 38)) {
      EXPECT_EQ(offset->param1, 700u);
    }
  }
}

TEST(MicroFrontEnd, OnlyTheProductID9HeadsWithTheirFrontEndTakeIt) {
  struct Case {
    const char *name;
    uint32_t productId;
    const char *code;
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
    AnalogHead head(c.productId);
    std::snprintf(head.micro().headTypeCode, sizeof head.micro().headTypeCode, "%s", c.code);
    EXPECT_EQ(head.micro().I2CFrontEndControl(c.value), c.result);
    EXPECT_EQ(FpgaWrites(), c.result == RC_SUCCESS ? std::vector<Write>{R(198, static_cast<uint8_t>(c.value))}
                                                   : std::vector<Write>{});
  }
}

TEST(MicroAuxPort, ThePortCommandCarriesPortAndState) {
  PciController pci;
  EXPECT_EQ(pci.micro.OutAuxPort(8, 5), RC_SUCCESS);
  const AnsweringCard::Sent *sent = Last(*pci.card, 12);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->param1, 8u);
  EXPECT_EQ(sent->param2, 5u);
  pci.micro.delayGeneratorBoard = 2;
  pci.micro.SelectExternalDDG();
  EXPECT_EQ(pci.micro.delayGeneratorBoard, -1);
  EXPECT_EQ(pci.micro.delayGeneratorAddress, 0);
}

}  // namespace
}  // namespace qpcam
