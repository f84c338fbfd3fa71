// The acquisition set-up on simulated heads (behind a PCI card or on USB) brought up and set through
// the C interface: the commands a real preparation sends word for word, the state back at the
// user's values on every exit, the image information, the dud list, the transfer blocks and the
// acquisition controls; over the mailbox fake, the cases no host setting or head description
// reaches (the accumulate-as-series switches, the composed spool name, transfer fields no host
// gives the controller).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "acquisition_rig.h"
#include "api/host_usb_head.h"
#include "api/readout_fixture.h"
#include "api/setting_fixture.h"
#include "patterns/acquisition_timings.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "transport/pci_sim_fixture.h"

namespace qpcam {
namespace {

using testing::ControllerRig;
using testing::HostUsbHead;

constexpr uint32_t kGeometry = 19, kRecord = 7, kGateStep = 25, kTracks = 9, kStartDMA = 8, kAbort = 21;

// A head on a simulated PCI card, brought up through the C interface: the card keeps every
// command its micro-controller took, so the set-up a real PrepareAcquisition makes is read back
// from it word for word.
constexpr uint32_t kOpRegister = 41;

struct SentCommand {
  uint32_t opcode, param1, param2, param3;
};

class CardCamera {
 public:
  explicit CardCamera(test::Keys system = {}, test::Keys head = {}, std::string card = "BoardType = 1\n",
                      std::string model = "SIMhead", std::string sections = "")
      : camera_({"acquisition_setup", std::move(system), std::move(head), std::move(model), std::move(card),
                 std::move(sections)}) {}

  uint32_t result() const { return camera_.result(); }
  const TCameraState &state() const { return camera_.state(); }
  Micro &micro() const { return camera_.controller(); }
  static testing::PciSimControl &card() { return testing::PciSimControl::Get(); }

  // PrepareAcquisition, remembering where the card's command log stood.
  uint32_t Prepare() {
    Mark();
    return ::PrepareAcquisition();
  }
  void Mark() { mark_ = card().get(0, "Commands"); }
  // The commands since the mark, without the register transfers between them.
  std::vector<SentCommand> Sent() const {
    const std::vector<uint32_t> log = Words("CommandLog");
    const size_t count = static_cast<size_t>(card().get(0, "Commands") - mark_);
    std::vector<SentCommand> out;
    for (size_t i = log.size() - std::min(log.size(), count * 4); i + 4 <= log.size(); i += 4) {
      const uint32_t op = log[i];
      if ((op >= kOpI2CWrite && op <= 31) || op == kOpRegister) continue;
      out.push_back({op, log[i + 1], log[i + 2], log[i + 3]});
    }
    return out;
  }
  std::vector<uint32_t> Opcodes() const {
    std::vector<uint32_t> out;
    for (const SentCommand &s : Sent()) out.push_back(s.opcode);
    return out;
  }
  // The opcodes of the set-up's own commands, in order.
  std::vector<uint32_t> SetupCommands() const {
    std::vector<uint32_t> out;
    for (uint32_t op : Opcodes())
      if (op == kGeometry || op == kRecord || op == kGateStep || op == kTracks) out.push_back(op);
    return out;
  }
  std::vector<SentCommand> Of(uint32_t opcode) const {
    std::vector<SentCommand> out;
    for (const SentCommand &s : Sent())
      if (s.opcode == opcode) out.push_back(s);
    return out;
  }
  // A block the card received ("Geometry", "Setup7", "Setup9"), as words.
  static std::vector<uint32_t> Words(const char *what) {
    const std::vector<uint8_t> bytes = card().Received(0, what);
    std::vector<uint32_t> words(bytes.size() / 4);
    if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
  }
  static std::vector<uint32_t> Record() { return Words("Setup7"); }

 private:
  test::DemoCamera camera_;
  int64_t mark_ = 0;
};

// A single scan of a 16 x 8 corner, one image.
void SmallImage() {
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetImage(1, 1, 1, 16, 1, 8), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(0.01f), RC_SUCCESS);
}

TEST(MicroSetupAcquisition, SendsGeometryRecordStepFlagAndTracksInOrder) {
  CardCamera camera({}, {{"NoDarkColumnsRight", "3"},
                         {"NoDarkColumnsLeft", "5"},
                         {"NoDarkRowsTop", "2"},
                         {"NoDarkRowsBottom", "4"},
                         {"SlowVerticalSpeedFactor", "2"}});
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  SmallImage();
  ASSERT_EQ(camera.Prepare(), RC_SUCCESS);
  const uint32_t width = camera.state().DetectorWidth, height = camera.state().DetectorHeight;
  EXPECT_EQ(camera.SetupCommands(), (std::vector<uint32_t>{kGeometry, kRecord, kGateStep, kTracks}));
  const auto geometry = camera.Of(kGeometry);
  ASSERT_EQ(geometry.size(), 1u);
  EXPECT_EQ(geometry[0].param1, 24u);
  EXPECT_EQ(CardCamera::Words("Geometry"), (std::vector<uint32_t>{8, height * 2, 4, 5, width, 3}))
      << "rows scaled by the row factor";
  ASSERT_EQ(camera.Of(kRecord).size(), 1u);
  EXPECT_EQ(camera.Of(kRecord)[0].param1, 120u);
  const auto tracks = camera.Of(kTracks);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].param1, CardCamera::Words("Setup9").size() * 4);
  EXPECT_EQ(tracks[0].param1, camera.micro().trackListBuffer.size() * 4);
  EXPECT_EQ(tracks[0].param2, 4u) << "the read mode";
  ASSERT_EQ(camera.Of(kGateStep).size(), 1u);
  EXPECT_EQ(camera.Of(kGateStep)[0].param1, 0u) << "no gate steps";
  EXPECT_EQ(camera.micro().imageWidth, 16u);
  EXPECT_EQ(camera.micro().imageInfo.imageFormat[1], static_cast<int32_t>(height))
      << "the head height over the row factor";
}

struct CardRecordCase {
  const char *name;
  std::function<void()> set;  // the host's settings after the small image
  std::map<int, uint32_t> words;
  // The state after the set-up: mode, accumulations, kinetics.
  uint32_t mode, accumulations, kinetics;
  std::string card = "BoardType = 1\n";
  test::Keys system = {};
  test::Keys head = {};
  std::string sections = {};
};

// Firmware the library does not treat as legacy: a newer card whose FPGA and micro-controller are
// recent enough.
const char kCurrentFirmware[] = "BoardType = 2\nFirmwareMinor = 437\nFpgaVersion = 20\n";
// A head outside the Tuma family on the older card, whose speeds its head section gives
// ("DataHShiftSpeed": the pixel time in use, then the times of the speeds, in microseconds), and
// the controller's pipeline words, two per speed (single and binned columns).
const char kOlderCard[] = "BoardType = 0\nByte69 = 0x41\n";
const test::Keys kOlderSystem = {{"ProductID", "0"}};
test::Keys OlderHead(const char *speeds) {
  return {{"Tuma", "0"}, {"CodeFile", "pcii29k.cof"}, {"FlexFile", "pciifpga.rbf"}, {"DataHShiftSpeed", speeds}};
}
const char kPipeLine[] = "[USB]\nReadOutSpeeds=1,1,1,1\nPipeLine=11,22,33,44,55,66,77,88\n";

TEST(MicroSetupAcquisition, AcquisitionRecordOverModes) {
  int32_t tracks[] = {1, 2, 5, 6};
  const CardRecordCase cases[] = {
      {"run till abort", [] { ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS); }, {{0, 3}, {10, 0x7FFFFFFF}}, 5, 1, 1,
       kCurrentFirmware},
      {"run till abort on legacy firmware", [] { ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS); },
       {{0, 3}, {10, 65000}}, 5, 1, 1},
      {"fast kinetics read as full vertical binning",
       [] {
         ASSERT_EQ(SetAcquisitionMode(4), RC_SUCCESS);
         ASSERT_EQ(SetFastKineticsEx(2, 3, 0.01f, 0, 1, 1, 10), RC_SUCCESS);
       },
       {{0, 4}, {1, 0}, {16, 2}, {17, 3}, {18, 1}}, 4, 1, 1},
      {"fast kinetics read as an image",
       [] {
         ASSERT_EQ(SetAcquisitionMode(4), RC_SUCCESS);
         ASSERT_EQ(SetFastKineticsEx(2, 3, 0.01f, 4, 1, 1, 10), RC_SUCCESS);
       },
       {{1, 4}}, 4, 1, 1},
      {"fast kinetics in a time scan",
       [] {
         ASSERT_EQ(SetAcquisitionMode(4), RC_SUCCESS);
         ASSERT_EQ(SetFastKineticsTimeScanMode(2, 3, 1), RC_SUCCESS);
       },
       {{1, 4}, {9, 3}, {10, 1}}, 4, 1, 1},
      {"frame transfer of full vertical binning",
       [] {
         ASSERT_EQ(SetReadMode(0), RC_SUCCESS);
         ASSERT_EQ(SetFrameTransferMode(1), RC_SUCCESS);
         ASSERT_EQ(SetAcquisitionMode(2), RC_SUCCESS);
       },
       {{0, 6}, {1, 3}, {6, 0}, {7, 0}, {8, 0}}, 6, 1, 1, kOlderCard, kOlderSystem, OlderHead("0.1,0.2,0.1")},
      {"random tracks send the multi-track code",
       [&] {
         ASSERT_EQ(SetReadMode(2), RC_SUCCESS);
         ASSERT_EQ(SetRandomTracks(2, tracks), RC_SUCCESS);
       },
       {{1, 1}}, 1, 1, 1},
      {"driver build 1048 counts prescans into the accumulations",
       [] {
         ASSERT_EQ(SetAcquisitionMode(2), RC_SUCCESS);
         ASSERT_EQ(SetNumberAccumulations(3), RC_SUCCESS);
         ASSERT_EQ(SetNumberPrescans(2), RC_SUCCESS);
       },
       {{9, 5}, {10, 1}}, 2, 3, 1, "BoardType = 1\nDriverVersion = 1048\n"},
      {"driver build 1047 takes no prescans",
       [] {
         ASSERT_EQ(SetAcquisitionMode(2), RC_SUCCESS);
         ASSERT_EQ(SetNumberAccumulations(3), RC_SUCCESS);
         ASSERT_EQ(SetNumberPrescans(2), RC_NOT_SUPPORTED);
       },
       {{9, 3}, {10, 1}}, 2, 3, 1, "BoardType = 1\nDriverVersion = 1047\n"},
      {"a kinetic series on build 1048 counts its frames and prescans",
       [] {
         ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
         ASSERT_EQ(SetNumberAccumulations(2), RC_SUCCESS);
         ASSERT_EQ(SetNumberKinetics(4), RC_SUCCESS);
         ASSERT_EQ(SetNumberPrescans(1), RC_SUCCESS);
       },
       {{9, 1}, {10, 9}}, 3, 2, 4, "BoardType = 1\nDriverVersion = 1048\n"},
      {"10 MHz selects the speed word of its entry", [] {}, {{22, 33}, {23, 1}, {15, 0}}, 1, 1, 1, kOlderCard,
       kOlderSystem, OlderHead("0.1,0.2,0.1,0.05"), kPipeLine},
      {"binned columns take the second word", [] { ASSERT_EQ(SetImage(2, 1, 1, 16, 1, 8), RC_SUCCESS); },
       {{22, 44}}, 1, 1, 1, kOlderCard, kOlderSystem, OlderHead("0.1,0.2,0.1"), kPipeLine},
      {"no equal speed gives word 22 = 0", [] {}, {{22, 0}, {23, 1}}, 1, 1, 1, kOlderCard, kOlderSystem,
       OlderHead("0.3,0.2,0.1"), kPipeLine},
      // A head without an FPGA reads an extra line: its pixels count in word 27.
      {"slow pixels and controller kind 2", [] {}, {{23, 0}, {15, 4}, {18, 100}, {27, 128 + 16}}, 1, 1, 1, kOlderCard,
       {{"ProductID", "0"}, {"Operation", "2"}}, OlderHead("4,4,1"), kPipeLine},
  };
  for (const CardRecordCase &c : cases) {
    SCOPED_TRACE(c.name);
    CardCamera camera(c.system, c.head, c.card, "SIMhead", c.sections);
    ASSERT_EQ(camera.result(), RC_SUCCESS) << blackbox::ReadFile(platform::TempFolder() + QPCAM_LOG_FILE_NAME);
    SmallImage();
    c.set();
    const uint32_t accumulations = camera.state().NumberAccumulations, kinetics = camera.state().NumberKinetics;
    ASSERT_EQ(camera.Prepare(), RC_SUCCESS);
    const std::vector<uint32_t> record = CardCamera::Record();
    ASSERT_EQ(record.size(), 30u);
    for (const auto &[word, value] : c.words) EXPECT_EQ(record[word], value) << "word " << word;
    EXPECT_EQ(record[2], 0u);
    EXPECT_EQ(record[4], 0u);
    EXPECT_EQ(record[29], 0u);
    EXPECT_EQ(camera.state().AcquisitionMode, c.mode);
    EXPECT_EQ(camera.state().NumberAccumulations, accumulations) << "the user's values";
    EXPECT_EQ(camera.state().NumberKinetics, kinetics);
    if (c.accumulations > 1) EXPECT_EQ(accumulations, c.accumulations);
    if (c.kinetics > 1) EXPECT_EQ(kinetics, c.kinetics);
    EXPECT_EQ(camera.micro().device()->value48(), static_cast<uint32_t>(camera.micro().accumulationCount));
    EXPECT_EQ(camera.micro().device()->value49(), static_cast<uint32_t>(camera.micro().seriesLength));
  }
}

TEST(MicroSetupAcquisition, AFailingCommandOfTheCardEndsTheSetUpWithTheUsersValues) {
  for (uint32_t failing : {kGeometry, kRecord, kGateStep}) {
    SCOPED_TRACE(failing);
    CardCamera camera;
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    SmallImage();
    ASSERT_EQ(SetAcquisitionMode(2), RC_SUCCESS);
    ASSERT_EQ(SetNumberAccumulations(5), RC_SUCCESS);
    ASSERT_EQ(SetNumberKinetics(7), RC_SUCCESS);
    ASSERT_EQ(SetAccumulationCycleTime(0.5f), RC_SUCCESS);
    ASSERT_EQ(SetKineticCycleTime(2.0f), RC_SUCCESS);
    const float accumulationCycle = camera.state().AccumulationCycleTime;
    const float kineticCycle = camera.state().KineticCycleTime;
    ASSERT_EQ(CardCamera::card().set(0, "ErrorOpcode", failing), 0);
    EXPECT_NE(camera.Prepare(), RC_SUCCESS);
    ASSERT_EQ(CardCamera::card().set(0, "ErrorOpcode", -1), 0);
    const std::vector<uint32_t> commands = camera.Opcodes();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), failing) << "nothing is sent after the failing command";
    EXPECT_EQ(camera.state().AcquisitionMode, 2);
    EXPECT_EQ(camera.state().NumberAccumulations, 5u);
    EXPECT_EQ(camera.state().NumberKinetics, 7u);
    EXPECT_EQ(camera.state().AccumulationCycleTime, accumulationCycle);
    EXPECT_EQ(camera.state().KineticCycleTime, kineticCycle);
  }
}

TEST(MicroSetupAcquisition, TheImageInformationAndTheDataPath) {
  CardCamera camera;
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  SmallImage();
  ASSERT_EQ(SetImage(2, 2, 1, 16, 5, 8), RC_SUCCESS);
  ASSERT_EQ(SetImageFlip(1, 0), RC_SUCCESS);
  ASSERT_EQ(SetNumberPrescans(3), RC_SUCCESS);
  const float temperature = camera.micro().imageInfo.temperature;
  ASSERT_EQ(camera.Prepare(), RC_SUCCESS);
  const TAcquisitionImageInfo &info = camera.micro().imageInfo;
  ASSERT_EQ(info.numberOfRegions, 1);
  ASSERT_EQ(info.regions.size(), 1u);
  EXPECT_EQ(info.regions[0].top, 8);
  EXPECT_EQ(info.regions[0].bottom, 5);
  EXPECT_EQ(info.verticalBinning, (std::vector<int32_t>{2}));
  EXPECT_EQ(info.horizontalBinning, (std::vector<int32_t>{2}));
  EXPECT_EQ(info.imageFormat, (std::array<int32_t, 4>{1, static_cast<int32_t>(camera.state().DetectorHeight),
                                                     static_cast<int32_t>(camera.state().DetectorWidth), 1}));
  EXPECT_EQ(info.flipX, 1);
  EXPECT_EQ(info.flipY, 0);
  EXPECT_EQ(info.readMode, 4);
  EXPECT_EQ(info.seriesLength, 1);
  EXPECT_EQ(info.calibrationType, 1);
  EXPECT_EQ(info.calibration, (std::array<float, 4>{0.0f, 1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(info.temperature, temperature) << "without spooling the temperature is not read";
  TAcquisitionMemoryStoreSettingsExchange settings{};
  camera.micro().storeManager()->GetManager()->GetSettings(&settings);
  EXPECT_EQ(settings.imageHeight, 2u);
  EXPECT_EQ(settings.imageWidth, 8u);
  EXPECT_EQ(settings.maxFileBytes, 0x1E00000u) << "a small image keeps the smallest buffer";
  EXPECT_EQ(camera.state().SpoolBufferBytes, 0x1E00000u);

  // Tracks: the rows of every region, the width of the first.
  int32_t tracks[] = {1, 3, 6, 6};
  ASSERT_EQ(SetReadMode(2), RC_SUCCESS);
  ASSERT_EQ(SetCustomTrackHBin(2), RC_SUCCESS);
  ASSERT_EQ(SetRandomTracks(2, tracks), RC_SUCCESS);
  ASSERT_EQ(camera.Prepare(), RC_SUCCESS);
  ASSERT_EQ(info.numberOfRegions, 2);
  ASSERT_EQ(info.regions.size(), 2u);
  EXPECT_EQ(info.regions[0].top, 3);
  EXPECT_EQ(info.regions[1].bottom, 6);
  EXPECT_EQ(info.horizontalBinning, (std::vector<int32_t>{2, 2}));
  camera.micro().storeManager()->GetManager()->GetSettings(&settings);
  EXPECT_EQ(settings.imageHeight, 2u);
  EXPECT_EQ(settings.imageWidth, camera.state().DetectorWidth / 2);
}

TEST(MicroSetupAcquisition, DudColumnsFromTheDetectorIni) {
  struct Case {
    const char *name;
    test::Keys system, head;
    std::string sections;
    std::vector<uint32_t> duds;
    uint8_t enabled;
    const char *width = "1024";
  } cases[] = {
      {"ranges, repeats and columns off the sensor", {{"Dud", "5-7,7,3,0-4,900-1100"}}, {}, "", {5, 6, 7, 3}, 0},
      {"a reversed range, switched on", {{"Dud", "9-8,12"}, {"DummyDud", "1"}}, {}, "", {8, 9, 12}, 1},
      {"the head's own list first", {{"Dud", "30"}}, {{"Dud", "20"}}, "", {20}, 0},
      {"another head's list is not this head's", {{"Dud", "30"}}, {}, "[SIMhead_698]\nDud=20\n", {30}, 0},
      {"no list", {}, {}, "", {}, 0},
      {"the sensor's last column", {{"Dud", "1024,1025"}}, {}, "", {1024}, 0},
      {"the list holds 1024 columns at most", {{"Dud", "1-2000"}}, {}, "", {}, 0, "4096"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::Keys head = c.head;
    head.emplace("Format", std::string(c.width) + ",256");
    test::DemoCamera camera({"duds", c.system, head, "SIMhead_697", "", c.sections});
    ASSERT_EQ(camera.result(), RC_SUCCESS) << blackbox::ReadFile(platform::TempFolder() + QPCAM_LOG_FILE_NAME);
    ASSERT_EQ(camera.state().DetectorWidth, static_cast<uint32_t>(std::atoi(c.width)));
    Micro &m = camera.controller();
    m.LoadDummyDudSettings(camera.state());
    if (std::string(c.width) == "4096") {
      EXPECT_EQ(m.dudColumns.size(), 1024u);
      continue;
    }
    EXPECT_EQ(m.dudColumns, c.duds);
    EXPECT_EQ(m.dudCount, static_cast<int32_t>(c.duds.size()));
    EXPECT_EQ(m.dudColumnCount, m.dudCount) << "kept by this camera's controller";
    EXPECT_EQ(m.dudEnabled, c.enabled);
  }
}

// The spool settings the set-up hands to the controller: the path as the host gave it, and nothing
// once spooling is off.
TEST(MicroSetupAcquisition, TheSpoolSettingsOfTheSetUp) {
  CardCamera camera;
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  SmallImage();
  const std::string stem = platform::TempFolder() + "setup_spool";
  ASSERT_EQ(SetSpool(1, 5, stem.c_str()), RC_SUCCESS);
  ASSERT_EQ(camera.Prepare(), RC_SUCCESS);
  Micro &m = camera.micro();
  EXPECT_EQ(m.spoolEnabled, 1);
  EXPECT_EQ(m.spoolMethod, 5u);
  EXPECT_EQ(m.spoolPath, stem) << "without a folder the stem stands alone";
  EXPECT_EQ(camera.state().SpoolFileCounter, 0) << "no composed name, no number";
  ASSERT_EQ(SetSpool(0, 5, stem.c_str()), RC_SUCCESS);
  ASSERT_EQ(camera.Prepare(), RC_SUCCESS);
  EXPECT_EQ(m.spoolEnabled, 0);
  EXPECT_EQ(m.spoolMethod, 1u);
  EXPECT_TRUE(m.spoolPath.empty());
}

// The pulses of the FPGA's acquisition reset (register 35) the head took since the mark.
std::vector<uint8_t> ResetPulses(size_t from) {
  const std::vector<uint8_t> history = CardCamera::card().History(0, 35);
  return std::vector<uint8_t>(history.begin() + std::min(from, history.size()), history.end());
}

TEST(MicroAcquisitionControl, AbortRestartAndResetOnAnFpgaHead) {
  struct Case {
    const char *name;
    std::function<void(Micro &)> run;
    std::vector<uint32_t> commands;
  } cases[] = {
      {"abort", [](Micro &) { EXPECT_EQ(::AbortAcquisition(), RC_SUCCESS); }, {kAbort}},
      {"restart of the transfer", [](Micro &m) { m.RestartAcquisitionTransfer(); }, {kAbort, kStartDMA}},
      {"FPGA acquisition reset", [](Micro &m) { m.ResetFPGAAcquisition(); }, {}},
  };
  for (bool fpga : {true, false}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (fpga ? " on an FPGA head" : " without an FPGA"));
      // Frames come only when asked for, so the acquisition runs until it is stopped.
      const test::DemoHead plain = test::PlainHead();
      CardCamera camera(fpga ? test::Keys{} : plain.system, fpga ? test::Keys{} : plain.head,
                        fpga ? "BoardType = 1\nManual = 1\n" : plain.card + "Manual = 1\n");
      ASSERT_EQ(camera.result(), RC_SUCCESS);
      ASSERT_EQ(camera.micro().fpgaHead, fpga ? 1 : 0);
      SmallImage();
      ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS);
      ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
      ASSERT_EQ(camera.micro().acquisitionRunning, 1);
      const size_t pulses = CardCamera::card().History(0, 35).size();
      camera.Mark();
      c.run(camera.micro());
      EXPECT_EQ(camera.Opcodes(), c.commands);
      EXPECT_EQ(ResetPulses(pulses), fpga ? (std::vector<uint8_t>{0, 1}) : std::vector<uint8_t>{});
      ::AbortAcquisition();
    }
  }
  CardCamera camera({}, {}, "BoardType = 1\nManual = 1\n");
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  SmallImage();
  ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  const int64_t stops = CardCamera::card().get(0, "Stops");
  EXPECT_EQ(::AbortAcquisition(), RC_SUCCESS);
  EXPECT_EQ(camera.micro().acquisitionRunning, 0);
  EXPECT_GT(CardCamera::card().get(0, "Stops"), stops) << "the device is stopped as well";
}


// The mailbox fake for the cases no host setting or head description reaches: a 16 x 8 sensor read
// as one image, on an FPGA head (no shutter step), one accumulation.
struct SetupRig : ControllerRig {
  SetupRig() {
    micro.fpgaHead = 1;
    state.DetectorWidth = 16;
    state.DetectorHeight = 8;
    state.ReadMode = 4;
    state.AcquisitionMode = 1;
    state.ReadoutRegions.assign({{1, 8, 16, 1, 1, 1}});
    micro.pixelsPerImage = 128;
  }
  uint32_t Setup(uint8_t changed = 0) {
    card->sent.clear();
    return micro.SetupAcquisition(state, changed);
  }
  // The words of a block command as the card received them (a closing checksum may follow).
  std::vector<uint32_t> Words(uint32_t opcode, size_t count) const {
    const auto sent = card->Of(opcode);
    if (sent.empty() || sent[0].elements.size() < count) return {};
    return std::vector<uint32_t>(sent[0].elements.begin(), sent[0].elements.begin() + count);
  }
  std::vector<uint32_t> Record() const { return Words(kRecord, 30); }
  // The acquisition's commands in order, without the register transfers between them.
  std::vector<uint32_t> Commands() const {
    std::vector<uint32_t> out;
    for (uint32_t op : card->Opcodes())
      if (op != kOpI2CWrite && op != kOpI2CBurstWrite && op != kOpI2CRead && op != kOpI2CBurstRead) out.push_back(op);
    return out;
  }
  TCameraState state;
};

struct RecordCase {
  const char *name;
  std::function<void(SetupRig &)> prepare;
  std::map<int, uint32_t> words;
  // The state after the set-up: mode, accumulations, kinetics.
  uint32_t mode, accumulations, kinetics;
};

// The accumulate-as-series switch (FlipRotateBytes[0]), controller kind 99 and the timing flag that
// converts accumulations into a series: no host setting and no head description sets them.
TEST(MicroSetupAcquisition, AcquisitionRecordOfTheUnreachableConversions) {
  const RecordCase cases[] = {
      {"accumulate converted into a series",
       [](SetupRig &r) {
         r.state.AcquisitionMode = 2;
         r.state.NumberAccumulations = 5;
         r.state.NumberKinetics = 7;
         r.state.TimingFlag = 1;
       },
       {{0, 3}, {9, 1}, {10, 5}},
       2, 5, 1},
      {"accumulate as a series of its accumulations (controller kind 99)",
       [](SetupRig &r) {
         r.state.Operation = 99;
         r.state.FlipRotateBytes[0] = 1;
         r.state.AcquisitionMode = 2;
         r.state.NumberAccumulations = 4;
         r.state.NumberKinetics = 7;
       },
       {{0, 3}, {9, 1}, {10, 4}},
       2, 4, 7},
      {"a converted accumulation of one on controller kind 99 keeps the user's series",
       [](SetupRig &r) {
         r.state.Operation = 99;
         r.state.FlipRotateBytes[0] = 1;
         r.state.TimingFlag = 1;
         r.state.AcquisitionMode = 2;
         r.state.NumberAccumulations = 1;
         r.state.NumberKinetics = 6;
       },
       {{0, 3}, {9, 1}, {10, 1}},
       2, 1, 6},
  };
  for (const RecordCase &c : cases) {
    SCOPED_TRACE(c.name);
    SetupRig rig;
    c.prepare(rig);
    ASSERT_EQ(rig.Setup(), RC_SUCCESS);
    const std::vector<uint32_t> record = rig.Record();
    ASSERT_EQ(record.size(), 30u);
    for (const auto &[word, value] : c.words) EXPECT_EQ(record[word], value) << "word " << word;
    EXPECT_EQ(record[2], 0u);
    EXPECT_EQ(record[4], 0u);
    EXPECT_EQ(record[29], 0u);
    EXPECT_EQ(rig.state.AcquisitionMode, c.mode);
    EXPECT_EQ(rig.state.NumberAccumulations, c.accumulations);
    EXPECT_EQ(rig.state.NumberKinetics, c.kinetics);
    EXPECT_EQ(rig.card->value48(), static_cast<uint32_t>(rig.micro.accumulationCount));
    EXPECT_EQ(rig.card->value49(), static_cast<uint32_t>(rig.micro.seriesLength));
  }
}

// The conversions a failing command must undo: no host setting makes them (see above).
TEST(MicroSetupAcquisition, AFailingCommandUndoesTheConversions) {
  for (uint32_t failing : {kGeometry, kRecord, kGateStep}) {
    SCOPED_TRACE(failing);
    for (bool kind99 : {false, true}) {
      SetupRig rig;
      rig.state.AcquisitionMode = 2;
      rig.state.NumberAccumulations = 5;
      rig.state.NumberKinetics = 7;
      rig.state.AccumulationCycleTime = 0.5f;
      rig.state.KineticCycleTime = 2.0f;
      if (kind99) {
        rig.state.Operation = 99;
        rig.state.FlipRotateBytes[0] = 1;
      } else {
        rig.state.TimingFlag = 1;
      }
      rig.card->failOpcode = failing;
      EXPECT_NE(rig.Setup(), RC_SUCCESS);
      const std::vector<uint32_t> commands = rig.Commands();
      ASSERT_FALSE(commands.empty());
      EXPECT_EQ(commands.back(), failing) << "nothing is sent after the failing command";
      EXPECT_EQ(rig.state.AcquisitionMode, 2);
      EXPECT_EQ(rig.state.NumberAccumulations, 5u);
      if (kind99) {
        EXPECT_EQ(rig.state.NumberKinetics, 7u);
        EXPECT_EQ(rig.state.KineticCycleTime, 2.0f);
      } else if (failing != kGeometry) {
        EXPECT_EQ(rig.state.NumberKinetics, 1u) << "the conversion leaves one kinetic";
        EXPECT_EQ(rig.state.KineticCycleTime, 2.0f);
        EXPECT_EQ(rig.state.AccumulationCycleTime, 0.5f);
      }
    }
  }
}

// A ProductID 22 head of one AD channel of the given depth (3, 1 and 0.05 MHz) whose head record
// (version 41) offers 18 bits at one speed and 20 at another; the channel's pattern file lies
// beside both inis.
testing::HostUsbHeadOptions BitDepthHead(int32_t bits) {
  const test::ChannelDescription channel{1, bits, {3.0f, 1.0f, 0.05f}};
  const test::DemoHead described =
      test::SpeedHead("bit_depth", 22, {channel}, 1, 100, 100, 100, {{"EPROMVersion", "41"}});
  testing::HostUsbHeadOptions o{22, "", described.head};
  o.headKeys["Format"] = "4096,2048";  // a whole image of 4-byte pixels outgrows the smallest buffer
  o.systemKeys = {{"TryDir", "1"}};
  o.configFiles.emplace("simhead_1Z.txt", test::ChannelPatternFile("1Z", channel));
  const uint16_t rows[3][4] = {{1, 0, 1, 1}, {1, 0, 0, 0}, {1, 1, 0, 1}};
  o.iniSections = "[General17]\n";
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 4; ++k)
      o.iniSections += "XDigitalPAGDivider[" + std::to_string(r * 4 + k) + "]=" + std::to_string(rows[r][k]) + "\n";
  return o;
}

TEST(MicroSetupAcquisition, BytesPerPixelAndTheBitDepthRegister) {
  struct Case {
    int32_t depth;  // the channel's
    int32_t bits;   // asked for at the first speed that offers them (0: the default)
    int reg241;
    uint32_t bytes;
  } cases[] = {{18, 18, 1, 4}, {18, 0, 0, 2}, {20, 20, 2, 4}, {16, 18, 1, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "depth " << c.depth << " bits " << c.bits);
    HostUsbHead head(BitDepthHead(c.depth));
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    const TCameraState &state = *CameraTable().CameraStates[CurrentCamera()];
    if (c.bits) {
      int32_t speeds = 0;
      ASSERT_EQ(GetNumberHSSpeeds(0, 0, &speeds), RC_SUCCESS);
      uint32_t set = RC_NOT_AVAILABLE;
      for (int32_t i = 0; i < speeds && set != RC_SUCCESS; ++i) {
        ASSERT_EQ(SetHSSpeed(0, i), RC_SUCCESS);
        set = SetBitsPerPixel(c.bits);
      }
      ASSERT_EQ(set, RC_SUCCESS);
    }
    head.SetSingleImage();
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    EXPECT_EQ(testing::SimControl::Get().reg(0, 0x70, 241), c.reg241);
    EXPECT_EQ(state.SpoolBufferBytes, 0x1E00000u) << "a small image keeps the smallest buffer";
    // The whole sensor needs more than the smallest buffer in 4-byte pixels only.
    const uint32_t pixels = state.DetectorWidth * state.DetectorHeight;
    ASSERT_GT(pixels * 4u, 0x1E00000u);
    ASSERT_LT(pixels * 2u, 0x1E00000u);
    ASSERT_EQ(SetImage(1, 1, 1, state.DetectorWidth, 1, state.DetectorHeight), RC_SUCCESS);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
    EXPECT_EQ(state.SpoolBufferBytes, c.bytes == 4 ? pixels * 4u : 0x1E00000u);
  }
}

TEST(MicroSetupAcquisition, FastKineticsSubAreasGoToTheImageSizeRegisters) {
  HostUsbHead head(testing::HostUsbHeadOptions{17});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  head.SetSingleImage();
  ASSERT_EQ(SetAcquisitionMode(4), RC_SUCCESS);
  ASSERT_EQ(SetFastKineticsEx(10, 4, 0.01f, 4, 1, 1, 50), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  const Micro &m = *CameraTable().Controllers[CurrentCamera()];
  std::vector<int> size;
  for (int r = 242; r < 246; ++r) size.push_back(testing::SimControl::Get().reg(0, 0x70, static_cast<uint8_t>(r)));
  const int width = static_cast<int>(CameraTable().CameraStates[CurrentCamera()]->DetectorWidth);
  EXPECT_EQ(size, (std::vector<int>{width & 255, width >> 8, 40, 0}))
      << "the sensor's width, four sub-areas of 10 rows";
  EXPECT_EQ(m.imageInfo.seriesLength, 4) << "the sub-areas";
  EXPECT_EQ(m.imageInfo.imageFormat[1], 10) << "one sub-area high";
}

TEST(MicroSetupAcquisition, SlotsPerRoundAreTheImagesTheCircularBufferHolds) {
  struct Case {
    const char *buffer;  // MiB
    int32_t width, height;
  } cases[] = {{"64", 16, 8}, {"64", 1024, 256}, {"100", 30, 7}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.buffer << " MiB, " << c.width << " x " << c.height);
    CardCamera camera(test::Keys{{"CircularBufferSize", c.buffer}});
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    SmallImage();
    ASSERT_EQ(SetImage(1, 1, 1, c.width, 1, c.height), RC_SUCCESS);
    ASSERT_EQ(camera.Prepare(), RC_SUCCESS);
    uint32_t mib = 0;
    ASSERT_EQ(camera.micro().device()->GetBufferSizeMB(&mib), RC_SUCCESS);
    EXPECT_EQ(mib, static_cast<uint32_t>(std::atoi(c.buffer)));
    EXPECT_EQ(camera.micro().slotsPerRound, (uint64_t{mib} << 20) / (uint64_t(c.width) * c.height * 4));
  }
}

// The device's buffer size is 32 bits of bytes and the host's image at least one pixel, so no host
// reaches these sizes; the computation is kept safe for them.
TEST(MicroSetupAcquisition, SlotsPerRoundInSixtyFourBits) {
  struct Case {
    uint32_t bufferMB, pixels, sixteen, slots;
  } cases[] = {
      {4096, 1024, 0, 1u << 20},  // 4096 MB would wrap to 0 in 32 bits
      {4096, 1024, 1, 1u << 21},
      {65536, 1, 0, 0xFFFFFFFFu},
      {48, 0, 0, 0},  // no image: no slots and no division
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bufferMB << " MB, " << c.pixels << " pixels");
    SetupRig rig;
    rig.card->bufferMB = c.bufferMB;
    rig.micro.pixelsPerImage = c.pixels;
    rig.micro.sixteenBitTransfer = c.sixteen;
    rig.Setup();
    EXPECT_EQ(rig.micro.slotsPerRound, c.slots);
    if (c.pixels == 0) {
      EXPECT_EQ(rig.micro.PrepareAcquisition(), RC_NO_IMAGE_SIZE);
    }
  }
}

// The composed spool name (SpoolComposeName, with the folder SpoolPath2) is no host setting.
TEST(MicroSetupAcquisition, TheSpoolNumberAdvancesOnlyWhenItsAcquisitionStarts) {
  SetupRig rig;
  const std::string folder = platform::TempFolder() + "spool_number_" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  rig.state.SpoolActive = 1;
  rig.state.SpoolMethod = 5;
  rig.state.SpoolComposeName = 1;
  rig.state.SpoolPath.reset(new char[8]);
  std::strcpy(rig.state.SpoolPath.get(), "run");
  rig.state.SpoolPath2.reset(new char[folder.size() + 1]);
  std::strcpy(rig.state.SpoolPath2.get(), folder.c_str());
  // Timing queries refresh through the set-up: they compose the name but use no number.
  for (int query = 0; query < 3; ++query) rig.Setup();
  EXPECT_EQ(rig.state.SpoolFileCounter, 0);
  EXPECT_EQ(rig.micro.spoolPath, folder + "\\run0");
  rig.card->startResult = RC_ERROR;
  EXPECT_EQ(rig.micro.StartAcquisition(), RC_ERROR);
  EXPECT_EQ(rig.state.SpoolFileCounter, 0) << "a start that failed spooled nothing";
  rig.Setup();
  rig.card->startResult = RC_SUCCESS;
  EXPECT_EQ(rig.micro.StartAcquisition(), RC_SUCCESS);
  EXPECT_EQ(rig.state.SpoolFileCounter, 1);
  EXPECT_TRUE(std::filesystem::exists(folder + "/run0.fits")) << "the series went to its composed name";
  rig.Setup();
  EXPECT_EQ(rig.micro.spoolPath, folder + "\\run1");

  // Without a folder the stem stands alone; without spooling nothing is composed.
  rig.state.SpoolPath2.reset();
  rig.Setup();
  EXPECT_EQ(rig.micro.spoolPath, "run1");
  rig.state.SpoolActive = 0;
  rig.Setup();
  EXPECT_EQ(rig.micro.spoolEnabled, 0);
  EXPECT_EQ(rig.micro.spoolMethod, 1u);
  EXPECT_EQ(rig.micro.StartAcquisition(), RC_SUCCESS);
  EXPECT_EQ(rig.state.SpoolFileCounter, 1);
  rig.micro.AbortAcquisition();
  std::filesystem::remove_all(folder);
}

TEST(MicroStartAcquisition, PreparesStartsAndAbortsAFailedStart) {
  // Frames come only when asked for, so the acquisition runs until it is stopped.
  CardCamera camera({}, {}, "BoardType = 1\nManual = 1\n");
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  SmallImage();
  ASSERT_EQ(camera.Prepare(), RC_SUCCESS);
  camera.Mark();
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  EXPECT_EQ(camera.Opcodes(), (std::vector<uint32_t>{kStartDMA}));
  EXPECT_EQ(CardCamera::card().get(0, "Acquiring"), 1);
  EXPECT_EQ(camera.micro().acquisitionRunning, 1);
  EXPECT_EQ(camera.micro().acquisitionPrepared, 0) << "the next start prepares again";
  EXPECT_EQ(CardCamera::card().get(0, "Parameter0"), 1);
  EXPECT_EQ(CardCamera::card().get(0, "Parameter1"), 1);
  EXPECT_EQ(CardCamera::card().get(0, "Parameter2"), 1);
  EXPECT_EQ(CardCamera::card().get(0, "Parameter3"), 1) << "ring flag";
  EXPECT_GT(CardCamera::card().get(0, "Parameter4"), 0) << "ring slots";
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);

  // The card refuses the transfer's start: the acquisition is stopped again.
  ASSERT_EQ(camera.Prepare(), RC_SUCCESS);
  ASSERT_EQ(CardCamera::card().set(0, "ErrorOpcode", kStartDMA), 0);
  camera.Mark();
  EXPECT_NE(StartAcquisition(), RC_SUCCESS);
  EXPECT_EQ(camera.micro().acquisitionRunning, 0);
  EXPECT_EQ(camera.Opcodes(), (std::vector<uint32_t>{kStartDMA, kAbort}));

  // A preparation that fails is returned, and nothing starts.
  ASSERT_EQ(CardCamera::card().set(0, "ErrorOpcode", kRecord), 0);
  camera.Mark();
  const uint32_t code = StartAcquisition();
  EXPECT_NE(code, RC_SUCCESS);
  EXPECT_EQ(code, static_cast<uint32_t>(camera.Prepare())) << "the preparation's own failure";
  ASSERT_EQ(CardCamera::card().set(0, "ErrorOpcode", -1), 0);
  EXPECT_TRUE(camera.Of(kStartDMA).empty());
  EXPECT_EQ(camera.micro().acquisitionRunning, 0);
}

// The bytes of the last burst to the USB head's FPGA register file that started at `first`.
std::vector<uint8_t> UsbFpgaBlock(uint8_t first) {
  uint8_t out[64] = {};
  const uint32_t n = testing::SimControl::Get().fpgaBlock(0, first, out, sizeof out);
  return std::vector<uint8_t>(out, out + std::min<uint32_t>(n, sizeof out));
}

// The block registers of a head of the FPGA group with the extended register file (ProductID 22):
// the images per transfer with their 512-byte flags, and the images of the acquisition.
TEST(MicroConfigureReadoutTiming, TheExtendedBlockRegistersOfTheFpgaGroup) {
  struct Case {
    const char *name;
    int32_t mode, accumulations, kinetics;
    bool fast;  // a small sensor whose frames take well under 2 ms; otherwise 50 ms exposures
    int32_t width, height, cap;
    uint32_t b;  // 0: the frames of the 10 ms of a transfer, rounded up
    uint32_t total, flags;
    const char *fpga = "";
  } cases[] = {
      {"frames of 10 ms per transfer", 3, 1, 500, true, 16, 16, 0, 0, 500, 3},
      {"slow frames go one by one", 3, 1, 7, false, 16, 16, 0, 1, 7, 3},
      {"blocks that miss 512 bytes", 3, 1, 7, false, 20, 15, 0, 1, 7, 0},
      {"a cap of three", 3, 1, 7, true, 16, 16, 3, 3, 7, 3},
      {"a remainder of whole 512-byte blocks after blocks that are not", 3, 1, 7, true, 8, 16, 5, 5, 7, 1},
      {"accumulations", 2, 4, 1, true, 16, 16, 0, 4, 4, 3},
      {"run till abort", 5, 1, 1, true, 16, 16, 0, 0, 0, 3},
      {"run till abort on legacy firmware", 5, 1, 1, true, 16, 16, 0, 1, 0, 3, "FpgaVersion = 5\n"},
      {"single scan", 1, 1, 1, true, 16, 16, 0, 1, 1, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testing::HostUsbHeadOptions options{22, c.fpga};
    if (c.fast) options.headKeys["Format"] = "32,16";
    HostUsbHead head(options);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    head.SetSingleImage();
    ASSERT_EQ(SetImage(1, 1, 1, c.width, 1, c.height), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(c.mode), RC_SUCCESS);
    ASSERT_EQ(SetExposureTime(c.fast ? 0.0f : 0.05f), RC_SUCCESS);
    if (c.mode == 2 || c.mode == 3) ASSERT_EQ(SetNumberAccumulations(c.accumulations), RC_SUCCESS);
    if (c.mode == 3) ASSERT_EQ(SetNumberKinetics(c.kinetics), RC_SUCCESS);
    if (c.cap) ASSERT_EQ(SetDMAParameters(c.cap, 0.01f), RC_SUCCESS);
    // Without the metadata the frames' bytes are their pixels'.
    ASSERT_EQ(SetMetaData(0), RC_SUCCESS);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    const Micro &m = *CameraTable().Controllers[CurrentCamera()];
    EXPECT_EQ(m.legacyFirmware, *c.fpga ? 1 : 0);
    float exposure = 0, accumulate = 0, kinetic = 0;
    ASSERT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), RC_SUCCESS);
    if (c.fast) ASSERT_LT(accumulate, 0.002f) << "frames short enough to share a transfer";
    const uint32_t b = m.imagesPerSlot;
    if (c.b) {
      EXPECT_EQ(b, c.b);
    } else {
      EXPECT_GT(b, 5u);
      EXPECT_GE(b * accumulate, 0.01f * 0.999f) << "the frames of 10 ms";
      EXPECT_LT((b - 1) * accumulate, 0.01f);
    }
    const std::vector<uint8_t> size = UsbFpgaBlock(144), count = UsbFpgaBlock(146);
    EXPECT_EQ(size, (std::vector<uint8_t>{uint8_t(b), uint8_t(b >> 8), uint8_t(b >> 16), uint8_t(c.flags * 64)}));
    EXPECT_EQ(count, (std::vector<uint8_t>{uint8_t(c.total), uint8_t(c.total >> 8), 0, 0}));
  }
}

// ConfigureReadoutTiming on a PCI card of the FPGA group (the blocks of the extended registers): no
// host setting gives the controller a frame time of 0, and a PCI card's head has no product of the
// group, so this case stays on the mailbox fake.
struct TimingCase {
  const char *name;
  uint32_t mode, accumulations, series;
  float frame;
  uint32_t pixels, maxImages;
  uint8_t legacy;
  uint32_t b, total, flags;
};

TEST(MicroConfigureReadoutTiming, BlockTotalAndFlags) {
  const TimingCase cases[] = {
      {"no frame time sets no limit", 3, 1, 7, 0.0f, 256, 0, 0, 1, 7, 3},
  };
  for (const TimingCase &c : cases) {
    SCOPED_TRACE(c.name);
    ControllerRig rig;
    Micro &m = rig.micro;
    rig.card->productId = 17;
    m.fpgaVersion = 5;
    m.firmwareVersion[1] = 150;
    m.setupAcquisitionMode = c.mode;
    m.accumulationCount = static_cast<int32_t>(c.accumulations);
    m.seriesLength = static_cast<int32_t>(c.series);
    m.pixelsPerImage = c.pixels;
    m.maxImagesPerDMA = c.maxImages;
    m.legacyFirmware = c.legacy;
    m.driverVersion = 0x3020000u;  // build 0: the driver sets no block size
    TCameraState state;
    TAcquisitionTimings timings;
    timings.AccumulateCycle = c.frame;
    EXPECT_EQ(m.ConfigureReadoutTiming(timings, state), c.b);
    EXPECT_EQ(m.totalTransferImages, c.total);
    const auto blocks = rig.card->Of(kOpI2CBurstWrite);
    ASSERT_EQ(blocks.size(), 2u);
    const std::vector<uint32_t> size(blocks[0].elements.begin(), blocks[0].elements.begin() + 5);
    const std::vector<uint32_t> count(blocks[1].elements.begin(), blocks[1].elements.begin() + 5);
    EXPECT_EQ(size, (std::vector<uint32_t>{144, c.b & 255, c.b >> 8, 0, c.flags * 64}));
    EXPECT_EQ(count, (std::vector<uint32_t>{146, c.total & 255, c.total >> 8, 0, 0}));
  }
}

// A card outside the FPGA group: the driver's rule alone, over the driver's DMA size (4 MiB:
// 1024 images of 1024 pixels) and the host's transfer parameters.
TEST(MicroConfigureReadoutTiming, TheDriverRuleOnACardOutsideTheFpgaGroup) {
  platform::Registry &registry = platform::Registry::Instance();
  struct Case {
    const char *name;
    int32_t kinetics;
    float seconds;  // per transfer
    int32_t cap;
    uint32_t b;  // 0: the frames of the transfer's time
    const char *card = "BoardType = 1\nDriverVersion = 1040\n";
  } cases[] = {
      {"no time limit: the fit and the series", 100, 1000.0f, 0, 100},
      {"no time limit: the fit", 5000, 1000.0f, 0, 1024},
      {"a cap", 5000, 1000.0f, 3, 3},
      {"10 ms per transfer", 5000, 0.01f, 0, 0},
      {"older cards take one image per transfer", 5000, 1000.0f, 0, 1,
       "BoardType = 1\nDriverVersion = 1040\nFirmwareMinor = 148\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    registry.Clear();
    registry.SetDword("SYSTEM\\CurrentControlSet\\Services\\NivraWDM\\Parameters", "DMASizeBYTES", 4u << 20);
    // A small sensor reads out in well under a millisecond.
    CardCamera camera({}, {{"Format", "32,32"}}, c.card);
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    SmallImage();
    ASSERT_EQ(SetImage(1, 1, 1, 32, 1, 32), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
    ASSERT_EQ(SetExposureTime(0.001f), RC_SUCCESS);
    ASSERT_EQ(SetNumberKinetics(c.kinetics), RC_SUCCESS);
    ASSERT_EQ(SetDMAParameters(c.cap, c.seconds), RC_SUCCESS);
    ASSERT_EQ(camera.Prepare(), RC_SUCCESS);
    const uint32_t b = camera.micro().imagesPerSlot;
    if (c.b) {
      EXPECT_EQ(b, c.b);
    } else {
      float exposure = 0, accumulate = 0, kinetic = 0;
      ASSERT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), RC_SUCCESS);
      ASSERT_LT(accumulate, 0.005f);
      EXPECT_LE(b * accumulate, 0.01f * 1.001f) << "the frames of 10 ms";
      EXPECT_GT((b + 1) * accumulate, 0.01f);
    }
    EXPECT_EQ(CardCamera::Record()[28], b) << "the record carries it";
    for (int r = 144; r < 148; ++r)
      EXPECT_TRUE(CardCamera::card().History(0, static_cast<uint8_t>(r)).empty()) << "no block registers outside the group";
  }
  registry.Clear();
}

// A frame time of 0, no pixels and 16-bit transfers: no host setting gives a controller these.
TEST(MicroConfigureReadoutTiming, TheDriverRuleWithoutAFrameTimeOrPixels) {
  struct Case {
    const char *name;
    uint32_t pixels, sixteen, series;
    float frame;
    uint32_t b;
  } cases[] = {
      {"no frame time: the fit and the series", 1024, 0, 100, 0.0f, 100},
      {"no frame time: the fit", 1024, 0, 5000, 0.0f, 1024},
      {"16-bit pixels fit twice as many", 1024, 1, 5000, 0.0f, 2048},
      {"no pixels: one image", 0, 0, 5000, 0.0f, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ControllerRig rig;
    Micro &m = rig.micro;
    rig.card->productId = 0;  // outside the FPGA group: the driver rule alone
    m.firmwareVersion[1] = 150;
    m.driverVersion = 0x3020000u + 1040;
    m.dmaSizeBytes = 4 << 20;
    m.secondsPerDMA = 0.01f;
    m.setupAcquisitionMode = 3;
    m.accumulationCount = 1;
    m.seriesLength = static_cast<int32_t>(c.series);
    m.pixelsPerImage = c.pixels;
    m.sixteenBitTransfer = c.sixteen;
    TCameraState state;
    TAcquisitionTimings timings;
    timings.AccumulateCycle = c.frame;
    EXPECT_EQ(m.ConfigureReadoutTiming(timings, state), c.b);
    EXPECT_TRUE(rig.card->Of(kOpI2CBurstWrite).empty()) << "no block registers outside the group";
  }
}

TEST(MicroConfigureReadoutTiming, SingleRegistersOnAUsbHeadWithoutTheExtendedFile) {
  // FPGA version 3: the group's block registers, written one by one.
  testing::HostUsbHeadOptions options{5, "FpgaVersion = 3\n"};
  struct Case {
    const char *name;
    int32_t mode, accumulations, kinetics;
    float exposure;
    int32_t width, height;
    int total, flags;  // b is 1 unless fast: then its frames fill the 10 ms of a transfer
    bool fast = false;
  } cases[] = {
      {"slow frames go one by one", 3, 1, 7, 0.05f, 16, 16, 7, 3},
      {"blocks that miss 512 bytes", 3, 1, 7, 0.05f, 20, 15, 7, 0},
      {"accumulations", 2, 4, 1, 0.05f, 16, 16, 4, 3},
      {"run till abort", 5, 1, 1, 0.05f, 16, 16, 0, 3},
      {"single scan", 1, 1, 1, 0.05f, 16, 16, 1, 3},
      {"fast frames share a transfer", 3, 1, 500, 0.0f, 16, 16, 500, 3, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A small sensor reads out in well under a millisecond.
    if (c.fast) options.headKeys["Format"] = "32,16";
    HostUsbHead head(options);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    head.SetSingleImage();
    ASSERT_EQ(SetImage(1, 1, 1, c.width, 1, c.height), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(c.mode), RC_SUCCESS);
    ASSERT_EQ(SetExposureTime(c.exposure), RC_SUCCESS);
    if (c.mode == 2 || c.mode == 3) ASSERT_EQ(SetNumberAccumulations(c.accumulations), RC_SUCCESS);
    if (c.mode == 3) ASSERT_EQ(SetNumberKinetics(c.kinetics), RC_SUCCESS);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    float exposure = 0, accumulate = 0, kinetic = 0;
    ASSERT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), RC_SUCCESS);
    const Micro &m = *CameraTable().Controllers[CurrentCamera()];
    const uint32_t b = m.imagesPerSlot;
    if (c.fast) {
      ASSERT_LT(accumulate, 0.005f) << "frames short enough to share a transfer";
      EXPECT_GT(b, 1u);
      EXPECT_GE(b * accumulate, 0.01f * 0.999f) << "the frames of 10 ms";
      EXPECT_LT((b - 1) * accumulate, 0.01f);
    } else {
      EXPECT_EQ(b, 1u);
    }
    auto reg = [](int r) { return testing::SimControl::Get().reg(0, 0x70, static_cast<uint8_t>(r)); };
    EXPECT_EQ(reg(144), c.flags * 64 + static_cast<int>((b >> 8) & 63));
    EXPECT_EQ(reg(145), static_cast<int>(b & 255));
    EXPECT_EQ(reg(146), (c.total >> 8) & 255);
    EXPECT_EQ(reg(147), c.total & 255);
  }
}

}  // namespace
}  // namespace qpcam
