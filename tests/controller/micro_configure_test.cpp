// The camera configuration on simulated heads brought up through the C interface, the head
// described by its keys and record and the settings taken through the exports: the writes it makes
// itself, in step order, for a few products and modes; its edge cases; the state it leaves. The few
// cases no host reaches (values the exports refuse, tables no head record fills that far) keep a
// controller and record of their own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "api/setting_fixture.h"
#include "controller/analog_head_fixture.h"
#include "controller/bringup_fixture.h"
#include "controller/answering_card.h"
#include "controller/head_feature_flags.h"
#include "controller/micro_configure.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "patterns/pattern_set.h"
#include "platform/paths.h"

namespace qpcam {
namespace {

using testing::AnalogHead;
using testing::HostUsbHead;
using testing::SimControl;
using Write = SimControl::I2CWriteRecord;
constexpr uint8_t kFpga = testing::kFpga;

Write F(uint8_t reg, uint8_t value) { return {kFpga, {reg, value}}; }

// The FPGA registers and devices only the configuration's own steps write (the writers of other
// parts it calls keep to other registers).
bool OwnWrite(const Write &w) {
  if (w.device >= 44 && w.device <= 47) return true;
  if (w.device != kFpga || w.bytes.empty()) return false;
  static const std::set<uint8_t> registers = {250, 109, 107, 108, 54,  61,  249, 244, 245, 246,
                                              247, 60,  47,  254, 248, 196, 46,  43,  44};
  const uint8_t r = w.bytes[0];
  return registers.count(r) != 0 || (r >= 64 && r <= 90) || (r >= 228 && r <= 233);
}
std::vector<Write> OwnWrites() {
  std::vector<Write> out;
  for (Write &w : SimControl::Get().I2CWrites())
    if (OwnWrite(w)) out.push_back(w);
  return out;
}
void Append(std::vector<Write> &to, const std::vector<Write> &more) { to.insert(to.end(), more.begin(), more.end()); }
std::vector<Write> Consecutive(uint8_t first, const uint8_t *bytes, size_t n) {
  std::vector<Write> out;
  for (size_t i = 0; i < n; ++i) out.push_back(F(static_cast<uint8_t>(first + i), bytes[i]));
  return out;
}

// The camera a test brought up through the C interface.
TCameraState &State() { return *CameraTable().CameraStates[CurrentCamera()]; }
Micro &Controller() { return *CameraTable().Controllers[CurrentCamera()]; }
// The library's configuration folder of a simulated head, for a second Initialize.
std::string LibraryFolder(uint32_t productId) {
  return platform::TempFolder() + "host_" + std::to_string(productId) + "_library";
}

// The configuration of the camera's settings, as the preparation runs it after a change; the head's
// trace then holds what it wrote.
void Configure() {
  SimControl::Get().clearTrace(0);
  Controller().ConfigureCamera(State());
}

// A simulated head of a model of the test's own: the channels' pattern files under the names the
// model's head record gives them (the model's text, the channel), copies of the shipped ones, which
// the library reads beside its configuration.
testing::HostUsbHeadOptions ModelHead(uint32_t productId, const std::string &model) {
  testing::HostUsbHeadOptions o{productId, "", {}};
  o.model = model;
  o.systemKeys["TryDir"] = "1";
  for (const char *channel : {"1A", "2B"}) {
    const std::string file = model + "_" + channel + ".txt";
    o.headKeys[std::string("HellAD") + channel] = file;
    o.configFiles[file] = blackbox::ReadFile(std::string(QPCAM_SOURCE_DIR) + "/config/simhead_" + channel + ".txt");
  }
  return o;
}

// The shutter exports' mode for a stored mode code (the codes are the exports' 0, 3, 1, 2, 4, 5).
int32_t ExportMode(uint8_t code) {
  constexpr int32_t kModes[6] = {0, 3, 1, 2, 4, 5};
  return code < 6 ? kModes[code] : 0;
}

// A timing program in camera 0's pattern set under every sequence key the configuration can pick
// for these heads, so that the configuration's own compile finds it.
void LoadProgramForEveryKey() {
  const std::string patterns = test::PatternText("P", {0x0300000000A1, 0x0300000000A2, 0x0300000000A3});
  std::string levels;
  for (int n = 1; n <= 5; ++n) {
    const std::string below = n == 1 ? "P" : "L" + std::to_string(n - 1);
    levels += test::Level(n, test::Block("L" + std::to_string(n), test::Row(below, n == 1 ? "1" : "2")));
  }
  std::string master;
  for (char first : {'S', 'K'})
    for (char trigger : {'I', 'E', 'S', 'B', 'R'})
      for (char binning : {'N', 'H'})
        for (char fourth : {'S', 'P', 'V', 'L', 'M'}) master += test::Mode({first, trigger, binning, fourth, 'I', 'N'}, levels);
  test::Load(*PatternSets(0), patterns, master);
}

// For the cases no host reaches: a controller of its own whose feature probe has run already, so
// that the configuration's writes are its own, and whose camera has a timing program: the
// configuration's download is seen in the head's sequencer.
struct ConfiguredHead : AnalogHead {
  explicit ConfiguredHead(uint32_t productId, const std::string &keys = "") : AnalogHead(productId, keys) {
    micro().headFeatureFlags = Own(new THeadFeatureFlags(nullptr, false, 0, false, "", ""));
    Speeds({{0, 1.0f}, {0, 3.0f}}, 1);
    std::strcpy(state.ADChannels[0].ChannelName, "AB");
    state.HeadVersion = 20;
    LoadProgramForEveryKey();
  }
  ~ConfiguredHead() { PatternSets(0)->Clear(); }
  void Configure() {
    SimControl::Get().clearTrace(0);
    micro().ConfigureCamera(state);
  }
  // Whether the compiled program's pattern memory reached the head since the last Configure.
  bool Downloaded() {
    if (!PatternSets(0)->savedPatternMemory() || SimControl::Get().History(0, 35).empty()) return false;
    const std::vector<uint8_t> words = testing::TimingProgram::Bytes(0);
    const std::vector<uint8_t> held = SimControl::Get().Sequencer(0, 0);
    return !words.empty() && held.size() >= words.size() && std::equal(words.begin(), words.end(), held.begin());
  }
};

// The ProductID 13 head's configuration, step by step, with the settings a host gives and the
// head's verniers from its record (the speed sections of its description, written to its EEPROM
// with the service load). The amplitude export takes no index on this head: amplitude 0.
TEST(MicroConfigure, ProductID13WritesItsStepsInOrder) {
  testing::HostUsbHeadOptions o{13, "VoltageReference = 200\n", {{"EdgeChange", "100"}}};
  // The verniers of the 10 MHz speed of channel 2B, the head's third speed entry.
  o.iniSections = "[2B10]\n";
  for (int i = 0; i < 12; ++i) o.iniSections += std::to_string(64 + i) + "=" + std::to_string(100 + i) + "\n";
  o.systemKeys["Debug"] = "1";  // the service exports' switch
  HostUsbHead head(o);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(LoadEEPROM((LibraryFolder(13) + "/detector.ini").c_str()), RC_SUCCESS) << head.log();
  ASSERT_EQ(ShutDown(), RC_SUCCESS);
  ASSERT_EQ(Initialize(LibraryFolder(13).c_str()), RC_SUCCESS) << head.log();
  head.SetSingleImage();
  ASSERT_EQ(SetShutters(1, 0, 0, 0, 0, 0), RC_SUCCESS);  // automatic, high level
  ASSERT_EQ(State().HSSpeedIndex, 2);
  ASSERT_LT(static_cast<double>(State().VSSpeed) * 1e6, 100.0) << "a row shift below the edge change";
  Configure();
  std::vector<Write> expected = {
      F(54, 0),  // automatic, high level, image
      F(61, 0),  F(249, 0), F(244, 0), F(245, 0), F(246, 0), F(247, 0), F(60, 0), F(61, 1),
      F(47, 1),  // the row shift is below the edge change
      {47, {0x20}}, {47, {0, 200}},  // the reference asked, less no step
  };
  uint8_t verniers[12];
  for (int i = 0; i < 12; ++i) verniers[i] = static_cast<uint8_t>(100 + i);
  Append(expected, Consecutive(64, verniers, 12));
  Append(expected, {F(43, 0), F(44, 0), F(46, 1)});
  EXPECT_EQ(OwnWrites(), expected);
  EXPECT_FALSE(SimControl::Get().History(0, 35).empty()) << "the timing program downloaded";
  EXPECT_FALSE(SimControl::Get().Sequencer(0, 0).empty());
  EXPECT_EQ(Controller().configurationState, 0u);
  EXPECT_EQ(Controller().adChannelTableIndex, 1u) << "channel 2B";
  EXPECT_EQ(State().HeadModelCopied, 1) << "the group's amplifier flip";
}

// The ProductID 17 head (an EM model, three pre-amp gains of 21 verniers each per speed entry):
// trigger 7, the amplitude on device 44, the read-out options of its channel's filter word.
TEST(MicroConfigure, ProductID17WritesItsStepsInOrder) {
  testing::HostUsbHeadOptions o{
      17, "AmplitudeReference = 10\n", {{"EdgeChange", "1"}, {"AD1AFilter", "65535"}, {"PreAmpMult", "1,2,4"}}};
  o.model = "SIMhead_697";
  // The verniers of the 3 MHz speed of channel 1A, the head's second speed entry: 21 per gain.
  o.iniSections = "[1A3]\n";
  for (int i = 0; i < 63; ++i) o.iniSections += std::to_string(64 + i) + "=" + std::to_string(100 + i) + "\n";
  o.systemKeys["Debug"] = "1";  // the service exports' switch
  HostUsbHead head(o);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(LoadEEPROM((LibraryFolder(17) + "/detector.ini").c_str()), RC_SUCCESS) << head.log();
  ASSERT_EQ(ShutDown(), RC_SUCCESS);
  ASSERT_EQ(Initialize(LibraryFolder(17).c_str()), RC_SUCCESS) << head.log();
  head.SetSingleImage();
  ASSERT_EQ(SetShutters(0, 0, 0, 0, 0, 0), RC_SUCCESS);  // automatic, low level
  ASSERT_EQ(SetTriggerMode(7), RC_SUCCESS);
  ASSERT_EQ(SetVSAmplitude(1), RC_SUCCESS);
  ASSERT_EQ(State().HSSpeedIndex, 1);
  ASSERT_GT(static_cast<double>(State().VSSpeed) * 1e6, 1.0) << "a row shift above the edge change";
  Configure();
  std::vector<Write> expected = {
      F(250, 0), F(109, 0),  // the test-pattern registers
      F(54, 4),              // automatic, low level, image
      F(61, 0),  F(249, 0), F(244, 0), F(245, 0), F(246, 0), F(247, 0),
      F(60, 2),  F(249, 1),  // trigger mode 7
      F(47, 0),              // the row shift is above the edge change
      {44, {3, 0}},          // reference 10 less 27 clamps to 0
  };
  uint8_t verniers[21];
  for (int i = 0; i < 21; ++i) verniers[i] = static_cast<uint8_t>(100 + i);
  Append(expected, Consecutive(64, verniers, 21));  // entry 1 (stride 63), the first gain's block
  Append(expected, {F(43, 1), F(44, 1), F(46, 0)});  // the filter word's options; the EM model's amplifier
  EXPECT_EQ(OwnWrites(), expected);
  EXPECT_EQ(Controller().gateControlAddress, 65);
  EXPECT_EQ(Controller().mcpGainDacAddress, 97);
}

// The ProductID 15 head: its test pattern, the reference asked with the head's step of -50 (which
// raises it), its 16 verniers and its pre-amp gain byte, written once for a gain and speed entry.
TEST(MicroConfigure, ProductID15WritesItsPreAmpGainByteOnceAndAsksTheReference) {
  testing::HostUsbHeadOptions o{15, "VoltageReference = 100\n", {{"EdgeChange", "100"}, {"PreAmpMult", "1,2,4"}}};
  o.iniSections = "[USBDravo]\n";
  for (int i = 0; i < 12; ++i) o.iniSections += "PAGAmpRst[" + std::to_string(i) + "]=" + std::to_string(0xA0 + i) + "\n";
  // The verniers of the 10 MHz speed of channel 2B, the head's third speed entry.
  o.iniSections += "[2B10]\n";
  for (int i = 0; i < 16; ++i) o.iniSections += std::to_string(64 + i) + "=" + std::to_string(50 + i) + "\n";
  o.systemKeys["Debug"] = "1";  // the service exports' switch
  HostUsbHead head(o);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(LoadEEPROM((LibraryFolder(15) + "/detector.ini").c_str()), RC_SUCCESS) << head.log();
  ASSERT_EQ(ShutDown(), RC_SUCCESS);
  ASSERT_EQ(Initialize(LibraryFolder(15).c_str()), RC_SUCCESS) << head.log();
  head.SetSingleImage();
  ASSERT_EQ(SetShutters(1, 0, 0, 0, 0, 0), RC_SUCCESS);  // automatic, high level
  ASSERT_EQ(SetVSAmplitude(1), RC_SUCCESS);
  ASSERT_EQ(kvsys_SetTestPattern(2), RC_SUCCESS);
  ASSERT_EQ(SetPreAmpGain(1), RC_SUCCESS);
  ASSERT_EQ(State().HSSpeedIndex, 2);
  Configure();
  std::vector<Write> expected = {F(250, 2), F(109, 0), F(54, 0),  F(61, 0),  F(249, 0), F(244, 0),
                                 F(245, 0), F(246, 0), F(247, 0), F(60, 0),  F(61, 2),  F(47, 1),
                                 {47, {0x20}}, {47, {0, 150}}};  // a step of -50 raises the reference
  uint8_t verniers[16];
  for (int i = 0; i < 16; ++i) verniers[i] = static_cast<uint8_t>(50 + i);
  Append(expected, Consecutive(64, verniers, 16));
  Append(expected, {F(46, 1), {46, {3, 0xA7}}});  // speed entry 2, gain 1: byte 2 x 3 + 1
  EXPECT_EQ(OwnWrites(), expected);
  Configure();
  size_t gainWrites = 0;
  for (const Write &w : OwnWrites()) gainWrites += w.device == 46 && w.bytes[0] == 3;
  EXPECT_EQ(gainWrites, 0u) << "the same gain and speed entry are not written again";
}

// The ProductID 15 head's pre-amp gain byte (device 46, register 3) from its record's table, three
// bytes per speed entry: written once for a gain and speed entry, again when either changes.
TEST(MicroConfigure, ProductID15WritesItsPreAmpGainByteOncePerGainAndSpeed) {
  std::string section = "[USBDravo]\n";
  for (int i = 0; i < 12; ++i) section += "PAGAmpRst[" + std::to_string(i) + "]=" + std::to_string(0xA0 + i) + "\n";
  // Three pre-amp gains: the head's gain factors differ.
  testing::HostUsbHeadOptions o{15, "", {{"PreAmpMult", "1,2,4"}}};
  o.iniSections = section;
  HostUsbHead head(o);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  head.SetSingleImage();
  const auto gainWrites = [] {
    std::vector<Write> out;
    for (const Write &w : OwnWrites())
      if (w.device == 46 && !w.bytes.empty() && w.bytes[0] == 3) out.push_back(w);
    return out;
  };
  int32_t gains = 0;
  ASSERT_EQ(GetNumberPreAmpGains(&gains), RC_SUCCESS);
  ASSERT_GE(gains, 2);
  for (int32_t gain : {1, 0}) {
    SCOPED_TRACE(gain);
    ASSERT_EQ(SetPreAmpGain(gain), RC_SUCCESS);
    Configure();
    const int32_t entry = State().HSSpeedIndex;
    ASSERT_GE(entry, 0);
    ASSERT_LT(entry * 3 + gain, 12);
    EXPECT_EQ(gainWrites(), (std::vector<Write>{{46, {3, static_cast<uint8_t>(0xA0 + entry * 3 + gain)}}}));
    Configure();
    EXPECT_TRUE(gainWrites().empty()) << "the same gain and speed entry are not written again";
  }
}

TEST(MicroConfigure, AHeadWithoutTheRegisterFileGetsItsTestPatternAndCompensationOnly) {
  ConfiguredHead head(15);
  head.micro().fpgaHead = 0;
  head.state.TestPattern = 3;
  head.Configure();
  EXPECT_EQ(SimControl::Get().I2CWrites(), (std::vector<Write>{F(250, 3), F(109, 0)}));
  EXPECT_FALSE(head.Downloaded()) << "no sequencer behind a head without the register file";
}

TEST(MicroConfigure, TheShutterByteFollowsTheAcquisitionType) {
  struct Case {
    const char *name;
    int32_t type;
    uint8_t mode, ttl, readMode;
    uint8_t separate, externalMode, externalTtl;
    int byte;
    bool waits;
  } cases[] = {
      {"type 1, mode 0, high level", 1, 0, 1, 4, 0, 0, 0, 1, false},
      {"type 1, mode 2, high level", 1, 2, 1, 4, 0, 0, 0, 2, false},
      {"type 1, mode 2, low level", 1, 2, 0, 4, 0, 0, 0, 1, false},
      {"type 0, read mode 4, mode 0, low level", 0, 0, 0, 4, 0, 0, 0, 4, true},
      {"type 0, read mode 0, mode 0, low level", 0, 0, 0, 0, 0, 0, 0, 1, false},
      {"type 2, closed, high level", 2, 3, 1, 4, 0, 0, 0, 1, false},
      {"external closed with a high level adds 0x90", 0, 0, 0, 4, 1, 3, 1, 0x94, true},
      {"external series clears the waits", 0, 0, 0, 4, 1, 4, 0, 0x80 | 0x20 | 4, false},
      {"type 3", 3, 0, 0, 4, 0, 0, 0, 0, false},
      {"type 3 with the external shutter", 3, 0, 0, 4, 1, 0, 0, 0x80, false},
  };
  constexpr int32_t kOpeningMs = 63, kClosingMs = 31;
  const float opening = static_cast<float>(kOpeningMs * 0.001), closing = static_cast<float>(kClosingMs * 0.001);
  HostUsbHead head({13, "", {}});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  head.SetSingleImage();
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(5), RC_SUCCESS);
  TPatternSet &set = *PatternSets(CurrentCamera());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetReadMode(c.readMode), RC_SUCCESS);
    ASSERT_EQ(SetShutters(c.ttl, ExportMode(c.mode), kClosingMs, kOpeningMs, c.externalTtl, ExportMode(c.externalMode)),
              RC_SUCCESS);
    if (c.separate) {
      // No head set-up sets the separate-external-shutter flag: the controller is handed a record
      // of the test's own that has it.
      TCameraState record;
      record.ShutterMode = c.mode;
      record.ShutterType = c.ttl;
      record.ReadMode = c.readMode;
      record.SeparateExternalShutter = 1;
      record.ExternalShutterMode = c.externalMode;
      record.ExternalShutterType = c.externalTtl;
      record.ShutterOpeningTime = opening;
      record.ShutterClosingTime = closing;
      ASSERT_EQ(Controller().ApplyShutterSettings(record), RC_SUCCESS);
    }
    ASSERT_EQ(SetAcquisitionType(c.type), RC_SUCCESS);
    // What the shutter settings left in the timing program.
    const float openingBefore = set.settings.ExpWaitTime, closingBefore = set.vars.ExpWaitTime2;
    Configure();
    int byte = -1;
    for (const Write &w : OwnWrites())
      if (w.device == kFpga && w.bytes.size() == 2 && w.bytes[0] == 54) byte = w.bytes[1];
    EXPECT_EQ(byte, c.byte);
    if (c.type == 0 || c.type == 2) {
      EXPECT_EQ(set.settings.ExpWaitTime, c.waits ? opening : 0.0f);
      EXPECT_EQ(set.vars.ExpWaitTime2, c.waits ? closing : 0.0f);
    } else {
      EXPECT_EQ(set.settings.ExpWaitTime, openingBefore) << "the other types leave the waits";
      EXPECT_EQ(set.vars.ExpWaitTime2, closingBefore);
    }
    EXPECT_EQ(State().NumberKinetics, 5u) << "restored";
  }
}

// The exposure control by what the head's sequencer runs: these heads' FPGA (version 21) has the
// exposure sequencer with one ring slot and Brix, as the feature probe finds them; an FPGA before
// version 2.7 has no Brix.
TEST(MicroConfigure, TheExposureControlFollowsTheHeadsSequencer) {
  struct Case {
    const char *name;
    uint32_t productId;
    int32_t acquisitionMode, triggerMode;
    bool ioc;  // the integrate-on-chip trigger put in force by a preparation
    int fpgaVersion;  // 0: the simulated head's
    // Registers 60, 61 and 249 after the first register-61 write; where the exposure table goes out,
    // its own control writes follow the first.
    std::vector<Write> control;
    bool tablesSent;
  } cases[] = {
      {"trigger 7 with the sequencer and Brix", 13, 1, 7, false, 0, {F(249, 0), F(60, 2), F(249, 1)}, false},
      {"external start of a Brix sequence", 13, 1, 1, false, 0, {F(60, 1)}, true},
      {"ring of video", 13, 5, 1, false, 0, {F(60, 1)}, true},
      {"internal trigger", 13, 1, 0, false, 0, {F(249, 0), F(60, 0), F(61, 1)}, false},
      {"internal trigger on ProductID 15", 15, 1, 0, false, 0, {F(249, 0), F(60, 0), F(61, 2)}, false},
      {"external trigger, IOC on ProductID 15 without Brix", 15, 1, 1, true, 2, {F(249, 0), F(60, 3)}, false},
      {"trigger 6 on ProductID 15", 15, 1, 6, false, 0, {F(249, 0), F(60, 1), F(61, 2)}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostUsbHead head({c.productId, "", {}});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    if (c.fpgaVersion) {
      // The head's FPGA of another version, as the library reads it at initialisation.
      ASSERT_EQ(ShutDown(), RC_SUCCESS);
      ASSERT_EQ(SimControl::Get().set(0, "FpgaVersion", c.fpgaVersion), 0);
      ASSERT_EQ(SimControl::Get().set(0, "FpgaRevision", 0), 0);
      ASSERT_EQ(Initialize(LibraryFolder(c.productId).c_str()), RC_SUCCESS) << head.log();
    }
    head.SetSingleImage();
    ASSERT_EQ(SetAcquisitionMode(c.acquisitionMode), RC_SUCCESS);
    ASSERT_EQ(SetTriggerMode(c.triggerMode), RC_SUCCESS);
    if (c.ioc) {
      ASSERT_EQ(SetDDGIOC(1), RC_SUCCESS);
      ASSERT_EQ(SetDDGIOCTrigger(1), RC_SUCCESS);
      ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    }
    Configure();
    ASSERT_EQ(State().MaxRingExposureTimes, 1u);
    ASSERT_EQ(State().BrixAvailable, c.fpgaVersion == 0 ? 1 : 0);
    std::vector<Write> control;
    bool tables = false, afterFirst61 = false;
    for (const Write &w : SimControl::Get().I2CWrites()) {
      if (w.device != kFpga || w.bytes.empty()) continue;
      const uint8_t r = w.bytes[0];
      tables |= r >= 243 && r <= 247 && w.bytes.size() > 2;
      if (!afterFirst61) {
        afterFirst61 = r == 61;
        continue;
      }
      if (w.bytes.size() == 2 && (r == 60 || r == 61 || r == 249)) control.push_back(w);
    }
    if (c.tablesSent && control.size() > c.control.size()) control.resize(c.control.size());
    EXPECT_EQ(control, c.control);
    EXPECT_EQ(tables, c.tablesSent);
    if (!c.ioc) {
      EXPECT_EQ(Controller().acquisitionTimings != nullptr, c.productId == 13 && c.triggerMode == 1 && c.acquisitionMode == 1)
          << "the sequence's timings";
    }
  }
}

// The head's feature probe at the first configuration after the initialisation: the exposure
// sequencer's ring (the master file's), Brix from FPGA version 2.7 with a ring, and the later
// firmware of ProductIDs 17 and 18 by their FPGA version and revision.
TEST(MicroConfigure, TheFeatureProbeRunsOnceAndDecidesBrixAndTheLaterFirmware) {
  struct Case {
    uint32_t productId;
    int version, revision;
    bool brixVersion;  // the FPGA is recent enough for Brix
    uint8_t later;
  } cases[] = {{13, 3, 0, true, 0},   {13, 2, 6, false, 0}, {13, 2, 7, true, 0},   {17, 9, 128, true, 1},
               {17, 9, 127, true, 0}, {18, 10, 128, true, 1}, {18, 10, 0, true, 0}, {18, 11, 0, true, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.productId * 1000 + c.version * 100 + c.revision);
    HostUsbHead head({c.productId, "", {}});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    // The head's FPGA of this version, taken at the next initialisation.
    ASSERT_EQ(ShutDown(), RC_SUCCESS);
    ASSERT_EQ(SimControl::Get().set(0, "FpgaVersion", c.version), 0);
    ASSERT_EQ(SimControl::Get().set(0, "FpgaRevision", c.revision), 0);
    ASSERT_EQ(Initialize(LibraryFolder(c.productId).c_str()), RC_SUCCESS) << head.log();
    head.SetSingleImage();
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    ASSERT_TRUE(Controller().headFeatureFlags);
    const uint32_t ring = State().MaxRingExposureTimes;
    EXPECT_EQ(ring, Controller().headFeatureFlags->ringExposureCount);
    EXPECT_EQ(State().BrixAvailable, c.brixVersion && ring != 0 ? 1 : 0);
    EXPECT_EQ(State().LaterFirmware, c.later);
    // Another FPGA behind the camera's back: a second configuration does not probe again.
    ASSERT_EQ(SimControl::Get().set(0, "FpgaVersion", c.later ? 1 : 12), 0);
    Configure();
    EXPECT_EQ(State().LaterFirmware, c.later) << "the probe ran once";
  }
}

TEST(MicroConfigure, AFailedRegister47WriteLeavesTheReadOutRegistersAlone) {
  HostUsbHead head({13, "FailRegister = 47\n", {}});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  head.SetSingleImage();
  Configure();
  bool tried = false;
  for (const Write &w : OwnWrites()) {
    if (w.device != kFpga) continue;
    const uint8_t r = w.bytes[0];
    tried |= r == 47;
    EXPECT_FALSE((r >= 64 && r <= 90) || r == 43 || r == 44 || r == 46) << int(r);
  }
  EXPECT_TRUE(tried);
  EXPECT_FALSE(SimControl::Get().History(0, 35).empty()) << "the configuration goes on to the download";
  EXPECT_FALSE(SimControl::Get().Sequencer(0, 0).empty());
}

// The amplitude in use as the configuration writes it: the amplitude export takes its index on the
// heads of types 5, 12 and 17 only, so the other heads show the writes of amplitude 0.
TEST(MicroConfigure, TheVerticalClockAmplitudeByHead) {
  struct Case {
    const char *name;
    uint32_t productId;
    const char *model;
    int32_t amplitude;  // -1: not set (0)
    int32_t writesDisabled;
    std::vector<Write> writes;  // to devices 12, 44 and 47
  } cases[] = {
      {"outside the group: the code of amplitude 0", 1, "DU420", -1, 0, {{12, {2, 0x20, 0x00}}}},
      {"outside the group: 4240 heads take none", 1, "DU4240", -1, 0, {}},
      {"outside the group: writes disabled", 1, "DU420", -1, 1, {}},
      {"ProductID 17: reference less 27 per step", 17, "DU888", 2, 0, {{44, {3, 6}}}},
      {"ProductID 17, writes disabled", 17, "DU888", 2, 1, {}},
      {"ProductID 26: its reference", 26, "DU888", -1, 0, {{44, {3, 60}}}},
      {"ProductID 26, writes disabled", 26, "DU888", -1, 1, {}},
      {"ProductID 22 has none", 22, "DU888", -1, 0, {}},
      {"ProductID 5: the reference asked, less 25 per step", 5, "DU888", 2, 0, {{47, {0x20}}, {47, {0, 10}}}},
      {"ProductID 13: the reference asked", 13, "DU888", -1, 0, {{47, {0x20}}, {47, {0, 60}}}},
      {"ProductID 13, writes disabled", 13, "DU888", -1, 1, {{47, {0x20}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testing::HostUsbHeadOptions o = ModelHead(c.productId, c.model);
    o.simKeys = "AmplitudeReference = 60\nVoltageReference = 60\n";
    if (c.productId == 1) o.headKeys["EPROMVersion"] = "30";  // the smaller EEPROM of ProductID 1
    o.systemKeys["Debug"] = "1";  // the service exports' switch
    HostUsbHead head(o);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    if (c.amplitude >= 0) {
      ASSERT_EQ(SetVSAmplitude(c.amplitude), RC_SUCCESS);
    }
    if (c.writesDisabled) {
      ASSERT_EQ(kvsys_DisableI2CWritingToVertClockVoltAmp(1), RC_SUCCESS);
    }
    head.SetSingleImage();
    Configure();
    std::vector<Write> writes;
    for (Write &w : SimControl::Get().I2CWrites())
      if ((w.device == 12 && w.bytes.size() == 3 && w.bytes[0] == 2) || w.device == 44 || w.device == 47)
        writes.push_back(w);
    EXPECT_EQ(writes, c.writes);
  }
}

// Amplitudes of heads outside the group, which no export takes there (it refuses the amplitude on
// those types): the code of amplitude 1, and an unknown amplitude's first code. These cases keep a
// controller and record of their own.
TEST(MicroConfigure, AmplitudesOutsideTheGroupTakeTheirCodes) {
  for (const auto &[amplitude, code] : {std::pair<uint32_t, uint8_t>{1, 0x24}, {9, 0x20}}) {
    SCOPED_TRACE(amplitude);
    ConfiguredHead head(1, "AmplitudeReference = 60\nVoltageReference = 60\n");
    const char model[] = "DU420";
    head.state.HeadModel = std::make_unique<char[]>(sizeof model);
    std::memcpy(head.state.HeadModel.get(), model, sizeof model);
    head.state.VSAmplitude = amplitude;
    head.Configure();
    std::vector<Write> writes;
    for (Write &w : SimControl::Get().I2CWrites())
      if ((w.device == 12 && w.bytes.size() == 3 && w.bytes[0] == 2) || w.device == 44 || w.device == 47)
        writes.push_back(w);
    EXPECT_EQ(writes, (std::vector<Write>{{12, {2, code, 0x00}}}));
  }
}

// The amplitudes in use after the configuration: ProductIDs 5 and 12 keep those their vertical
// clock reference (device 47) allows in steps of 25; the others keep all.
TEST(MicroConfigure, ProductIDs5And12LimitTheAmplitudesByTheirReference) {
  struct Case {
    const char *name;
    uint32_t productId;
    int reference;
    uint32_t inUse;
  } cases[] = {
      {"ProductID 5: 60 / 25 + 1", 5, 60, 3},
      {"ProductID 5 without a reference: the first only", 5, 0, 1},
      {"ProductID 12: all five", 12, 200, 5},
      {"ProductID 13: the count, not limited", 13, 0, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostUsbHead head({c.productId, "VoltageReference = " + std::to_string(c.reference) + "\n", {}});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    head.SetSingleImage();
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    EXPECT_EQ(State().VSAmplitudeLimits[2], c.inUse);
  }
}

// The J and K channels of PCI cards: the read-out rate through the auxiliary port and register
// 254, the amplitude on device 44's registers 160 to 163. The head's channel is 2J or 2K, whose
// speeds its code gives; the head is of the newer card (board type 2) with the FPGA register file.
TEST(MicroConfigure, JAndKChannelsOfPciCardsTakeTheirRateCodeAndAmplitude) {
  struct Case {
    const char *name;
    const char *channel;
    float mhz;
    int32_t amplitude;
    uint32_t code;
    int amplitudeByte;  // registers 160 to 163 (-1: register 16 takes 0 instead)
  } cases[] = {
      {"54 MHz, amplitude 2", "2K", 54.0f, 2, 5, 150},
      {"35 MHz, amplitude 4", "2J", 35.0f, 4, 3, 250},
      {"27 MHz, amplitude 0", "2K", 27.0f, 0, 1, -1},
      {"13 MHz", "2J", 13.0f, 0, 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string token = c.channel;
    // The channel's pattern file under the name the head record gives it, read beside the
    // configuration.
    const std::string folder = platform::TempFolder() + "settings_jk_card";
    mkdir(folder.c_str(), 0700);
    std::ofstream(folder + "/simhead_" + token + ".txt", std::ios::binary)
        << blackbox::ReadFile(std::string(QPCAM_SOURCE_DIR) + "/config/simhead_2B.txt");
    test::DemoCamera camera({"jk_card", {{"ProductID", "0"}, {"TryDir", "1"}},
                             {{"ADChannels", "2," + token}, {"AD" + token + "PipeLine", "3,3,0"},
                              {"AD" + token + "Filter", "0"}, {"HellAD" + token, "simhead_" + token + ".txt"},
                              // Amplifier limits above the channel's fastest speed.
                              {"MaxHSSpeed", "100"}, {"MaxLSSpeed", "100"}, {"MaxHRSpeed", "100"}},
                             "SIMhead", "BoardType = 2\n"});
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_TRUE(camera.controller().fpgaHead);
    int32_t channels = 0, speeds = 0, channel = -1, index = -1;
    ASSERT_EQ(GetNumberADChannels(&channels), RC_SUCCESS);
    for (int32_t ch = 0; ch < channels; ++ch) {
      if (GetNumberHSSpeeds(ch, 0, &speeds) != RC_SUCCESS) continue;
      for (int32_t i = 0; i < speeds; ++i) {
        float speed = 0.0f;
        if (GetHSSpeed(ch, 0, i, &speed) == RC_SUCCESS && speed == c.mhz) channel = ch, index = i;
      }
    }
    ASSERT_GE(channel, 0);
    ASSERT_EQ(SetADChannel(channel), RC_SUCCESS);
    ASSERT_GE(index, 0);
    ASSERT_EQ(SetHSSpeed(0, index), RC_SUCCESS);
    if (c.amplitude) {
      ASSERT_EQ(SetVSAmplitude(c.amplitude), RC_SUCCESS);
    }
    testing::PciSimControl &card = testing::PciSimControl::Get();
    card.clearHistory(0);
    camera.controller().ConfigureCamera(camera.state());
    EXPECT_EQ(card.get(0, "AuxOut8"), c.code);
    const std::vector<uint8_t> rate = card.History(0, 254);
    EXPECT_EQ(rate, (std::vector<uint8_t>{static_cast<uint8_t>(c.code)}));
    if (c.amplitudeByte >= 0) {
      for (uint8_t r = 160; r <= 163; ++r) EXPECT_EQ(card.headRegister(0, 44, r), c.amplitudeByte) << int(r);
    } else {
      EXPECT_EQ(card.headRegister(0, 44, 16), 0);
    }
  }
}

// Amplitude 5, whose byte wraps ((5 + 1) x 50 is 300), lies beyond the amplitudes the export takes
// (the head's count of five, 0 to 4), and a lower-case channel letter names no speed code of the
// head's description; this case keeps a controller of its own over the card's mailbox fake.
TEST(MicroConfigure, AnAmplitudeByteThatWrapsOnALowerCaseKChannel) {
  PciController pci;
  pci.micro.fpgaHead = 1;
  pci.micro.headFeatureFlags = Own(new THeadFeatureFlags(nullptr, false, 0, true, "", ""));
  TCameraState state;
  state.NumberHSSpeeds = 1;
  state.HSSpeedTable[0] = 35.0f;
  state.HSSpeedChannel[0] = 0;
  std::strcpy(state.ADChannels[0].ChannelName, "2k");
  state.VSAmplitude = 5;
  pci.micro.ConfigureCamera(state);
  std::vector<std::vector<uint32_t>> amplitude;
  bool port = false, reg254 = false;
  for (const auto &s : pci.card->sent) {
    if (s.opcode == 12) port = s.param1 == 8 && s.param2 == 3;
    if (s.opcode == kOpI2CWrite && s.param1 == 112 && s.param2 == 254) reg254 = s.param3 == 3;
    if (s.opcode == kOpI2CWrite && s.param1 == 44) amplitude.push_back({s.param1, s.param2, s.param3});
  }
  EXPECT_TRUE(port);
  EXPECT_TRUE(reg254);
  EXPECT_EQ(amplitude, (std::vector<std::vector<uint32_t>>{{44, 160, 44}, {44, 161, 44}, {44, 162, 44}, {44, 163, 44}}));
}

// Tables the head's EEPROM filled are read only inside their bounds; an entry beyond one writes
// nothing rather than the bytes that follow it in memory.
TEST(MicroConfigure, VernierAndPreAmpGainEntriesBeyondTheirTablesWriteNothing) {
  struct Vernier {
    const char *name;
    uint32_t speeds;
    int32_t entry;
    uint32_t amplifier;
    bool written;
  } verniers[] = {
      {"entry 15 of 16, gain block 1", 16, 15, 0, true},      // 15 x 63 + 21 + 21 = 987 bytes
      {"entry 15 of the second amplifier", 16, 15, 1, false},  // (16 + 15) x 63 lies beyond 1008
      {"entry 63 of 64", 64, 63, 0, false},
  };
  for (const Vernier &v : verniers) {
    SCOPED_TRACE(v.name);
    ConfiguredHead head(17);
    std::vector<std::pair<int32_t, float>> list;
    for (uint32_t i = 0; i < v.speeds; ++i) list.push_back({0, 1.0f + i});
    head.Speeds(list, v.entry);
    head.state.OutputAmplifier = v.amplifier;
    head.state.PreAmpGainOffsetIndex = 1;
    head.Configure();
    size_t n = 0;
    for (const Write &w : OwnWrites()) n += w.device == kFpga && w.bytes[0] >= 64 && w.bytes[0] <= 84;
    EXPECT_EQ(n, v.written ? 21u : 0u);
  }

  struct Gain {
    int32_t entry;
    uint32_t gain;
    bool written;
  } gains[] = {{3, 2, true}, {4, 0, false}, {1, 9, false}};
  for (const Gain &g : gains) {
    SCOPED_TRACE(g.entry * 10 + g.gain);
    ConfiguredHead head(15);
    head.Speeds({{0, 1.0f}, {0, 2.0f}, {0, 3.0f}, {0, 4.0f}, {0, 5.0f}}, g.entry);
    head.state.PreAmpGainIndex = g.gain;
    head.state.PAGAmpRst[11] = 0x77;
    head.Configure();
    std::vector<Write> device46;
    for (const Write &w : OwnWrites())
      if (w.device == 46) device46.push_back(w);
    const std::vector<Write> expected = g.written ? std::vector<Write>{{46, {3, 0x77}}} : std::vector<Write>{};
    EXPECT_EQ(device46, expected);
  }
}

TEST(MicroConfigure, HeadVoltageRowsGoToTheirDacsAndRows15To19Nowhere) {
  // Rows of 20 voltages for each capacity, from the head's description.
  std::map<std::string, std::string> keys;
  for (uint32_t i = 0; i < 40; ++i) keys["KestelVoltages" + std::to_string(i)] = std::to_string(i + 1);
  HostUsbHead head({5, "", keys});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  for (int32_t highCapacity : {0, 1}) {
    SCOPED_TRACE(highCapacity);
    ASSERT_EQ(SetHighCapacity(highCapacity), RC_SUCCESS);
    SimControl::Get().clearTrace(0);
    EXPECT_EQ(Controller().WriteHeadVoltages(State()), RC_SUCCESS);
    const uint8_t b = static_cast<uint8_t>(highCapacity * 20 + 1);
    const std::vector<Write> expected = {
        {44, {0, b}},       {44, {1, uint8_t(b + 1)}},  {44, {2, uint8_t(b + 2)}},  {45, {0, uint8_t(b + 3)}},
        {45, {1, uint8_t(b + 4)}},  {45, {2, uint8_t(b + 5)}},  {45, {3, uint8_t(b + 6)}},  {46, {0, uint8_t(b + 7)}},
        {46, {1, uint8_t(b + 8)}},  {46, {3, uint8_t(b + 9)}},  {46, {2, uint8_t(b + 10)}}, {47, {0, uint8_t(b + 11)}},
        {47, {1, uint8_t(b + 12)}}, {47, {2, uint8_t(b + 13)}}, {47, {3, uint8_t(b + 14)}}};
    EXPECT_EQ(SimControl::Get().I2CWrites(), expected);
  }
}

TEST(MicroConfigure, The378HeadsSwitchTheirGainWithTheCapacityWhenAsked) {
  struct Case {
    const char *name;
    uint32_t productId;
    int headVersion;
    uint32_t autoGain;
    int32_t highCapacity;
    std::vector<Write> device46;  // writes to device 46 of the gain step
  } cases[] = {
      {"before version 14: the capacity's gain byte", 5, 13, 1, 1, {{46, {3, 0x22}}}},
      {"before version 14, normal capacity", 12, 13, 1, 0, {{46, {3, 0x11}}}},
      {"from version 14: the head voltages", 5, 14, 1, 0, {{46, {0, 8}}, {46, {1, 9}}, {46, {3, 10}}, {46, {2, 11}}}},
      {"not asked", 5, 14, 0, 0, {}},
      {"another product", 13, 14, 1, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testing::HostUsbHeadOptions o = ModelHead(c.productId, "DU378");
    o.headKeys["EPROMVersion"] = std::to_string(c.headVersion);
    o.headKeys["KestelHCGLow"] = "17";   // 0x11
    o.headKeys["KestelHCGHigh"] = "34";  // 0x22
    for (uint32_t i = 0; i < 40; ++i) o.headKeys["KestelVoltages" + std::to_string(i)] = std::to_string(i + 1);
    HostUsbHead head(o);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ASSERT_EQ(SetHighCapacity(c.highCapacity), RC_SUCCESS);
    ASSERT_EQ(kvsys_SetEnableAutoHighCapacityGain(c.autoGain), RC_SUCCESS);
    head.SetSingleImage();
    Configure();
    std::vector<Write> device46;
    for (const Write &w : OwnWrites())
      if (w.device == 46) device46.push_back(w);
    EXPECT_EQ(device46, c.device46);
  }
}

// The head's facts the configuration copies into the controller and the state record, from a head
// whose EEPROM gives them; from head version 24 the type code is no longer the head board text.
TEST(MicroConfigure, TheCopiesTheConfigurationMakes) {
  for (int version : {23, 24}) {
    SCOPED_TRACE(version);
    testing::HostUsbHeadOptions o = ModelHead(13, "DH734");
    o.headKeys["EPROMVersion"] = std::to_string(version);
    o.headKeys["EngineVersion"] = "52";
    o.headKeys["EngineRevision"] = "86";
    o.boardKeys["Headboard"] = "DXQ";
    HostUsbHead head(o);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    Configure();
    EXPECT_STREQ(State().ProductName, "Nivra Tolk");
    EXPECT_EQ(Controller().engineVersionCopy, 52);
    EXPECT_EQ(Controller().engineRevisionCopy, 86);
    EXPECT_EQ(Controller().headVersion, version);
    EXPECT_EQ(Controller().headModelCopy, "DH734");
    EXPECT_STREQ(State().ExposureHeadText, "DH734");
    EXPECT_STREQ(Controller().headTypeCode, version < 24 ? "DXQ" : "");
  }
}
}  // namespace
}  // namespace qpcam
