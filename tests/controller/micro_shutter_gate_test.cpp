// The controller's shutter, gate-timing, integrate-on-chip, FPGA control and baseline writers:
// the bytes a simulated USB head takes (FPGA register file, device 112; the gate controller at 43)
// and the commands a PCI card is sent.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "controller/analog_head_fixture.h"
#include "controller/answering_card.h"
#include "controller/micro_configure.h"
#include "patterns/acquisition_timings.h"
#include "patterns/pattern_set.h"

namespace qpcam {
namespace {

using testing::AnalogHead;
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

TEST(MicroShutter, TheShutterByteAndTheTimingProgramsWaitsFollowBothShutters) {
  struct Case {
    const char *name;
    ShutterSettings s;
    int byte;
    bool waits;  // the program waits the opening and closing times
  } cases[] = {
      {"automatic, low level, image", {0, 0, 4, 0, 0, 0}, 4, true},
      {"automatic, high level, image", {1, 0, 4, 0, 0, 0}, 0, true},
      {"automatic, low level, full vertical binning", {0, 0, 0, 0, 0, 0}, 1, true},
      {"automatic, high level, full vertical binning", {1, 0, 0, 0, 0, 0}, 2, true},
      {"open", {0, 2, 4, 0, 0, 0}, 1, false},
      {"the exports' mode 3", {1, 1, 4, 0, 0, 0}, 2, false},
      {"closed, high level", {1, 3, 4, 0, 0, 0}, 1, false},
      {"series, low level", {0, 4, 4, 0, 0, 0}, 2, false},
      {"external closed with a high level", {0, 2, 4, 1, 3, 1}, 0x91, false},
      {"external automatic brings the waits", {0, 2, 4, 1, 0, 0}, 0x80 | 0x40 | 1, true},
      {"external flag clear: the external shutter counts for nothing", {0, 2, 4, 0, 0, 1}, 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(5);
    TPatternSet &set = *PatternSets(0);
    set.settings.ExpWaitTime = 9.0f;
    set.vars.ExpWaitTime2 = 9.0f;
    Store(head.state, c.s);
    head.state.ShutterOpeningTime = 0.0625f;
    head.state.ShutterClosingTime = 0.03125f;
    EXPECT_EQ(head.micro().ApplyShutterSettings(head.state), RC_SUCCESS);
    EXPECT_EQ(FpgaWrites(), (std::vector<Write>{R(54, static_cast<uint8_t>(c.byte))}));
    EXPECT_EQ(set.settings.ExpWaitTime, c.waits ? 0.0625f : 0.0f);
    EXPECT_EQ(set.vars.ExpWaitTime2, c.waits ? 0.03125f : 0.0f);
    EXPECT_EQ(head.micro().shutterReadMode, c.s.readMode);
  }
}

// Command 22 carries the mode word and both times in whole milliseconds; a head without the FPGA
// register file gets no shutter byte.
TEST(MicroShutter, CommandTwentyTwoCarriesTheModeWordAndTheTimes) {
  struct Case {
    const char *name;
    uint8_t mode, ttl, option5, option6, readMode;
    uint32_t setupMode;
    uint32_t word;
  } cases[] = {
      {"automatic, full vertical binning", 0, 0, 0, 0, 0, 1, 5},
      {"automatic, image", 0, 0, 0, 0, 4, 1, 1},
      {"automatic, image, fast kinetics", 0, 0, 0, 0, 4, 4, 5},
      {"series, image, mode 10", 4, 0, 0, 0, 4, 10, 5},
      {"series 5, image", 5, 0, 0, 0, 4, 3, 1},
      {"open", 2, 0, 0, 0, 4, 1, 7},
      {"closed", 3, 0, 0, 0, 4, 1, 0},
      {"closed, high level", 3, 1, 0, 0, 4, 1, 8},
      {"mode 1, both options 2", 1, 0, 2, 2, 4, 1, 7},
      {"mode 1, options 0, image", 1, 0, 0, 0, 4, 1, 1},
      {"mode 1, option 5 at 2, full vertical binning", 1, 0, 2, 0, 0, 1, 7},
      {"mode 1, option 6 at 1", 1, 0, 2, 1, 4, 1, 2},
      {"mode 1, options 3 and 2 as the exports set them", 1, 1, 3, 2, 4, 1, 13},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PciController pci;
    TCameraState state;
    state.ShutterMode = c.mode;
    state.ShutterType = c.ttl;
    state.ShutterState[1] = c.option5;
    state.ShutterState[2] = c.option6;
    state.ReadMode = c.readMode;
    state.ShutterOpeningTime = 0.0125f;
    state.ShutterClosingTime = 0.0204f;
    pci.micro.setupAcquisitionMode = c.setupMode;
    EXPECT_EQ(pci.micro.ApplyShutterSettings(state), RC_SUCCESS);
    const AnsweringCard::Sent *sent = Last(*pci.card, 22);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->param1, c.word);
    EXPECT_EQ(sent->param2, 13u) << "12.5 ms rounds up";
    EXPECT_EQ(sent->param3, 20u) << "20.4 ms rounds down";
    EXPECT_EQ(Last(*pci.card, kOpI2CWrite), nullptr) << "no shutter byte without the FPGA register file";
  }
}

TEST(MicroShutter, DriveShutterWritesTheSeriesBytesAroundItsWaits) {
  struct Case {
    const char *name;
    ShutterSettings s;
    uint32_t open;
    int byte;  // -1: nothing written
  } cases[] = {
      {"modes 0 to 3 write nothing", {0, 0, 4, 1, 3, 0}, 1, -1},
      {"closed and open write nothing", {1, 3, 4, 1, 2, 1}, 0, -1},
      {"series 4 opens, image", {0, 4, 4, 0, 0, 0}, 1, 4},
      {"series 4 opens, high level", {1, 4, 4, 0, 0, 0}, 1, 0},
      {"series 4 closes, image", {0, 4, 4, 0, 0, 0}, 0, 2},
      {"series 4 in full vertical binning opens", {0, 4, 0, 0, 0, 0}, 1, 1},
      {"series 5 opens, high level", {1, 5, 4, 0, 0, 0}, 1, 2},
      {"series 5 closes, high level", {1, 5, 4, 0, 0, 0}, 0, 1},
      {"external series 4 opens", {0, 0, 4, 1, 4, 0}, 1, 0x80 | 0x40 | 4},
      {"external series 4 closes", {0, 0, 4, 1, 4, 0}, 0, 0x80 | 0x20 | 4},
      {"external series 4 closes, main high level", {1, 0, 4, 1, 4, 0}, 0, 0x80 | 0x10 | 0},
      {"external series 5 opens, its level high", {0, 0, 4, 1, 5, 1}, 1, 0x80 | 0x20 | 4},
      {"external series 5 opens, its level low", {0, 0, 4, 1, 5, 0}, 1, 0x80 | 0x10 | 4},
      {"main series, external closed", {0, 5, 4, 1, 3, 1}, 1, 0x80 | 0x10 | 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(5);
    Store(head.state, c.s);
    head.micro().ApplyShutterSettings(head.state);
    const size_t first = TraceCount();
    EXPECT_EQ(head.micro().DriveShutter(c.open), RC_SUCCESS);
    const std::vector<Write> expected =
        c.byte < 0 ? std::vector<Write>{} : std::vector<Write>{R(54, static_cast<uint8_t>(c.byte))};
    EXPECT_EQ(FpgaWrites(first), expected);
  }
}

// The opening wait gives way to the head's start-up time, the closing wait to the time the
// read-out leaves after the exposure. The start-up time comes from the camera's compiled timing
// program; a controller of a camera that is not initialised has none and waits the whole time.
TEST(MicroShutter, DriveShutterWaitsTheShutterTimesLessWhatTheHeadAlreadyTakes) {
  struct Case {
    const char *name;
    uint32_t setupReadMode;
    bool timings;
    uint32_t open;
    uint64_t waitMs;
  } cases[] = {
      // 62.5 ms, rounded up.
      {"open", 4, false, 1, 63},
      {"open without a start-up time, full vertical binning", 0, false, 1, 63},
      {"open without a start-up time, with the sequence's timings", 4, true, 1, 63},
      {"close", 4, false, 0, 63},
      // Less the 31.25 ms that the scan cycle leaves after the exposure.
      {"close after the read-out's share", 4, true, 0, 32},
      {"close, full vertical binning keeps the whole time", 0, true, 0, 63},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(5);
    Store(head.state, {0, 4, 4, 0, 0, 0});
    head.state.ShutterOpeningTime = 0.0625f;
    head.state.ShutterClosingTime = 0.0625f;
    head.micro().ApplyShutterSettings(head.state);
    head.micro().setupReadMode = c.setupReadMode;
    if (c.timings) {
      head.micro().acquisitionTimings = std::make_unique<TAcquisitionTimings>();
      head.micro().acquisitionTimings->Exposure = 0.25f;
      head.micro().acquisitionTimings->ScanCycle = 0.28125f;
    }
    const uint64_t before = head.clock.NowMicroseconds();
    head.micro().DriveShutter(c.open);
    EXPECT_EQ((head.clock.NowMicroseconds() - before) / 1000, c.waitMs);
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
