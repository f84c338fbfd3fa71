// The read-out chain exports that reach the camera, through the C interface on a simulated USB head
// and a simulated PCI card initialised as a host does: raw I2C on both buses with their length
// bound and injected faults, the transfer settings as the simulated driver keeps them, the card's
// mode and bus-reset commands, and the metadata switch Initialize and ShutDown set. The steps
// Initialize takes that this build lacks are stand-ins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/host_acquisition.h"
#include "api/setting_fixture.h"
#include "api/simulated_pci_camera.h"
#include "api/setting_seams.h"
#include "core/guards.h"
#include "core/lifecycle.h"
#include "transport/pci_sim_fixture.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam {
namespace {

using testing::Libraries;
using testing::SimControl;
using testing::SimSwitch;

// Looks the controller up through the current camera's index at each call, so a test must have
// selected and initialised a camera first. It returns the live object: tests read its fields and
// also set them by hand.
Micro &Controller() { return *CameraTable().Controllers[CurrentCamera()]; }
// Sets the bus choice straight in the camera table, with no export involved. The flag stays as it
// was left, so a test that turns it off relies on TearDown to turn it back on.
void SelectExternalBus(bool on) { CameraTable().ExternalI2CBusEnabled[CurrentCamera()] = on ? 1 : 0; }

int64_t Get(const char *key) { return SimControl::Get().get(0, key); }
void Set(const char *key, int64_t value) { ASSERT_EQ(SimControl::Get().set(0, key, value), 0) << key; }
// Looks into the simulated head's internal register file without using the I2C exports, so it can
// confirm or refute what they report. A device that the head lacks on that bus reads as -1.
int Register(uint8_t device, uint8_t reg) { return SimControl::Get().reg(0, device, reg); }

constexpr uint8_t kFpga = 0x70;
constexpr uint8_t kMetadataRegister = 100;

// A ProductID 5 head whose FPGA appends metadata (version 20, revision 25).
class SimulatedUsbReadout : public ::testing::Test {
 protected:
  // The order matters: the simulator is loaded with its one camera before the counts are
  // refreshed, and the handle is made current before Initialize. Two ini folders are in play: the
  // head's reaches the simulator through HeadIni, the library's goes to Initialize.
  void SetUp() override {
    ASSERT_EQ(chdir(platform::TempFolder().c_str()), 0);
    const std::string head = blackbox::ConfigFolder("readout_head_ini", {}, {});
    library_ = blackbox::ConfigFolder("readout_library", {{"DemoMode", "0"}});
    testing::LoadSimulator("[Camera1]\nTransport = USB\nProductID = 5\nHeadIni = " + head +
                               "/detector.ini\nFpgaVersion = 20\nFpgaRevision = 25\n",
                           1);
    sim_.emplace(Libraries::kCyUserOnly);
    if (!InitSemaphore()) InitSdkOnAttach();
    RefreshSystemCounts();
    int32_t cameras = 0, handle = 0;
    ASSERT_EQ(GetAvailableCameras(&cameras), RC_SUCCESS);
    ASSERT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
    ASSERT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
    ASSERT_EQ(Initialize(library_.c_str()), RC_SUCCESS) << blackbox::ReadFile(platform::TempFolder() + QPCAM_LOG_FILE_NAME);
    ASSERT_EQ(Controller().isUSB, 1);
  }
  // The bus flag goes back to 1 because some tests leave it at 0 and others count on 1 at the
  // start. ShutDown comes before sim_.reset() since it still writes to the head (it clears the
  // metadata register); the last refresh then counts the cameras without the simulator.
  void TearDown() override {
    SelectExternalBus(true);
    ShutDown();
    sim_.reset();
    RefreshSystemCounts();
  }

  std::string library_;
  std::optional<SimSwitch> sim_;
};

TEST_F(SimulatedUsbReadout, InitializeSwitchesMetadataOnAndShutDownOff) {
  EXPECT_EQ(Register(kFpga, kMetadataRegister), 1);
  EXPECT_EQ(Controller().metadataState, 1u);
  EXPECT_EQ(SetMetaData(2), RC_P1_INVALID);
  EXPECT_EQ(Controller().metadataState, 1u);
  EXPECT_EQ(SetMetaData(0), RC_SUCCESS);
  EXPECT_EQ(Register(kFpga, kMetadataRegister), 0);
  EXPECT_EQ(SetMetaData(1), RC_SUCCESS);
  // With the FPGA refusing its writes, switching off fails at the head but the controller's state
  // still becomes 0, so state and register can disagree after an error.
  Set("NakDevice", kFpga);
  EXPECT_EQ(SetMetaData(0), RC_I2C_TRANSFER_ERROR) << "the head's write decides";
  EXPECT_EQ(Controller().metadataState, 0u) << "the state is kept as asked";
  Set("NakDevice", -1);
  // Brings the state and the register back to 1 together, so that the 0 read after ShutDown can be
  // credited to ShutDown.
  EXPECT_EQ(SetMetaData(1), RC_SUCCESS);
  ShutDown();
  EXPECT_EQ(Register(kFpga, kMetadataRegister), 0);
}

TEST_F(SimulatedUsbReadout, TheInternalBus) {
  SelectExternalBus(false);
  EXPECT_EQ(I2CWrite(kFpga, 60, 0x5A), RC_SUCCESS);
  EXPECT_EQ(Register(kFpga, 60), 0x5A);
  uint8_t value = 0;
  EXPECT_EQ(I2CRead(kFpga, 60, &value), RC_SUCCESS);
  EXPECT_EQ(value, 0x5A);
  EXPECT_EQ(I2CRead(kFpga, 60, nullptr), RC_P3_INVALID);
  // A burst writes the FPGA register file from the register its first byte names.
  uint8_t burst[3] = {61, 7, 8};
  // The length counts the register byte too: the 3 bytes are the register number 61 and the values
  // 7 and 8 for registers 61 and 62.
  EXPECT_EQ(I2CBurstWrite(kFpga, 3, burst), RC_SUCCESS);
  EXPECT_EQ(Register(kFpga, 61), 7);
  EXPECT_EQ(Register(kFpga, 62), 8);
  // The reads of a USB head also run during an acquisition (the refusals are the demo camera's test).
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetImage(1, 1, 1, 16, 1, 8), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(30.0f), RC_SUCCESS);  // a single scan that outlasts the read
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << blackbox::ReadFile(platform::TempFolder() + QPCAM_LOG_FILE_NAME);
  value = 0;
  EXPECT_EQ(I2CRead(kFpga, 61, &value), RC_SUCCESS);
  EXPECT_EQ(value, Register(kFpga, 61)) << "the register as the head holds it after the start's set-up";
  // The exposure lasts 30 s, so the scan has to be stopped here; the I2CReset that follows would
  // otherwise be refused with RC_ACQUIRING.
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
  EXPECT_EQ(I2CReset(), RC_SUCCESS) << "nothing to reset on a USB head";
}

TEST_F(SimulatedUsbReadout, TheExternalBusIsSelectedAtLoad) {
  // The flag starts at 1: a fresh write goes to the accessory bus, where the head has no FPGA.
  EXPECT_EQ(I2CWrite(kFpga, 63, 0x11), RC_SUCCESS);
  // Register sees the internal bus, so a different value there, together with 0x11 from the read
  // below, shows that write and read both went to the accessory bus.
  EXPECT_NE(Register(kFpga, 63), 0x11) << "the internal FPGA register file is untouched";
  uint8_t value = 0;
  EXPECT_EQ(I2CRead(kFpga, 63, &value), RC_SUCCESS);
  EXPECT_EQ(value, 0x11);
  uint8_t burst[4] = {10, 1, 2, 3};
  EXPECT_EQ(I2CBurstWrite(0x21, 4, burst), RC_SUCCESS);
  // A burst read names no register, so a one-byte burst write first sets the device's pointer back
  // to 10. Without it the read would start wherever the previous burst left the pointer.
  uint8_t pointer[1] = {10};
  ASSERT_EQ(I2CBurstWrite(0x21, 1, pointer), RC_SUCCESS);
  uint8_t back[3] = {};
  EXPECT_EQ(I2CBurstRead(0x21, 3, back), RC_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(Register(0x21, 10), -1) << "no such device on the internal bus";
  // Without the feature the external calls take the internal bus.
  Set("FeatureByte", 0);
  // The flag is still 1 here. Clearing the feature byte alone redirects the write, so the bus
  // follows from both the flag and what the head reports.
  EXPECT_EQ(I2CWrite(kFpga, 63, 0x22), RC_SUCCESS);
  EXPECT_EQ(Register(kFpga, 63), 0x22);
}

TEST_F(SimulatedUsbReadout, FailedTransfersAnswerTheirCodes) {
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t value = 0;
  for (bool external : {false, true}) {
    SCOPED_TRACE(external ? "external bus" : "internal bus");
    SelectExternalBus(external);
    Set("NakDevice", 0x22);
    EXPECT_EQ(I2CWrite(0x22, 1, 2), RC_I2C_TRANSFER_ERROR);
    EXPECT_EQ(I2CBurstWrite(0x22, 4, bytes), RC_I2C_TRANSFER_ERROR);
    EXPECT_EQ(I2CRead(0x22, 1, &value), RC_I2C_DEVICE_ERROR);
    EXPECT_EQ(I2CBurstRead(0x22, 4, bytes), RC_I2C_DEVICE_ERROR);
    Set("NakDevice", -1);
    // The external read asks for the head's feature byte first; the transfer after it times out.
    Set("FaultAfter", external ? 1 : 0);
    // One transfer is lost, after as many good ones as FaultAfter says: 0 hits the internal burst
    // itself, 1 spares the feature-byte request and hits the external burst behind it.
    Set("Timeouts", 1);
    EXPECT_EQ(I2CBurstRead(kFpga, 4, bytes), RC_I2C_DEVICE_ERROR);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>(4, 0)) << "a lost transfer reads as zeros";
    Set("Timeouts", 0);
  }
}

TEST_F(SimulatedUsbReadout, BurstLengthsAreBounded) {
  // A null buffer is accepted when the length is 0, since no byte is touched, and refused as the
  // third argument when it is 2. 65536 is the first length past 65535, and INT32_MIN has no
  // positive counterpart, so code that negated it would overflow.
  const struct {
    const char *name;
    int32_t length;
    bool null;
    uint32_t code;
  } cases[] = {
      {"nothing to send", 0, true, RC_SUCCESS},
      {"a null buffer with bytes to send", 2, true, RC_P3_INVALID},
      {"a negative length", -1, false, RC_P2_INVALID},
      {"beyond a request's 16-bit length", 65536, false, RC_P2_INVALID},
      {"beyond every int", INT32_MIN, false, RC_P2_INVALID},
  };
  std::vector<uint8_t> buffer(70000, 0xAB);
  for (bool external : {false, true}) {
    SelectExternalBus(external);
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (external ? " (external)" : " (internal)"));
      // Taken before the pair of calls. Equality afterwards also rules out the external path's
      // feature-byte request, so the arguments are checked before anything is sent.
      const int64_t requests = Get("TraceCount");
      uint8_t *data = c.null ? nullptr : buffer.data();
      EXPECT_EQ(I2CBurstWrite(0x23, c.length, data), c.code);
      EXPECT_EQ(I2CBurstRead(0x23, c.length, data), c.code);
      EXPECT_EQ(Get("TraceCount"), requests) << "nothing reaches the head";
    }
  }
  // The longest burst goes out whole.
  SelectExternalBus(true);
  EXPECT_EQ(I2CBurstRead(0x23, 65535, buffer.data()), RC_SUCCESS);
}

TEST_F(SimulatedUsbReadout, TransferSettingsOfAUsbHead) {
  // Set by hand, with no real preparation, to see which calls clear it. SetStorageMode(1) clears
  // it when the mode changes to 1 and leaves it alone when 1 is set again.
  Controller().acquisitionPrepared = 1;
  EXPECT_EQ(SetStorageMode(1), RC_SUCCESS);
  EXPECT_EQ(Controller().storageMode, 1u);
  EXPECT_EQ(Controller().acquisitionPrepared, 0) << "a changed mode prepares the stores again";
  Controller().acquisitionPrepared = 1;
  EXPECT_EQ(SetStorageMode(1), RC_SUCCESS);
  EXPECT_EQ(Controller().acquisitionPrepared, 1) << "the mode in use changes nothing";
  EXPECT_EQ(SetStorageMode(2), RC_P1_INVALID);
  EXPECT_EQ(SetStorageMode(-1), RC_P1_INVALID);
  uint32_t buffer[4] = {};
  EXPECT_EQ(SetNextAddress(buffer, 1, 2, 16, 1), RC_SUCCESS);
  EXPECT_EQ(SetNextAddress16(buffer, 1, 2, 16, 1), RC_SUCCESS);
  EXPECT_EQ(SetNextAddress(nullptr, 1, 2, 16, 1), RC_P1_INVALID);
  EXPECT_EQ(UnMapPhysicalAddress(), RC_SUCCESS);
  EXPECT_EQ(SetPCIMode(1, 1), RC_NOT_SUPPORTED);
  EXPECT_EQ(SetMCPGating(255), RC_SUCCESS);
  EXPECT_EQ(Controller().mcpGating, 255) << "the controller stores the gating";
  EXPECT_EQ(SetMCPGating(1), RC_P1_INVALID);
  EXPECT_EQ(SetDelayGenerator(0, 12, 7), RC_SUCCESS);
  EXPECT_EQ(CameraTable().DelayGeneratorBoards[0], 0);
  EXPECT_EQ(CameraTable().DelayGeneratorAddresses[0], 12);
}

// ---- The PCI card ----

class SimulatedPciReadout : public ::testing::Test {
 public:
  // Stands in for SetUp because the tests pass different card and head keys. The card has to be
  // simulated before RefreshSystemCounts, and its handle must be current before Initialize.
  void Start(const std::string &cardKeys, const std::map<std::string, std::string> &headKeys = {}) {
    if (!InitSemaphore()) InitSdkOnAttach();
    sim_.emplace(testing::CardSection(1, cardKeys), 1);
    const std::string dir = blackbox::ConfigFolder("readout_pci", {{"DemoMode", "0"}, {"MeMeMe", "1"}}, headKeys);
    RefreshSystemCounts();
    int32_t handle = -1;
    ASSERT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
    ASSERT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
    ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS) << blackbox::ReadFile(platform::TempFolder() + QPCAM_LOG_FILE_NAME);
    ASSERT_EQ(Controller().isUSB, 0);
  }
  void TearDown() override {
    // Skips ShutDown when Start failed before the camera was initialised. The simulator goes after
    // it, so that ShutDown still has a card to talk to.
    if (CameraTable().CameraStatus[0].load() != kCameraNotInitialized) ShutDown();
    sim_.reset();
    RefreshSystemCounts();
  }
  testing::PciSimControl &card() { return sim_->control(); }
  // Counts how often the card has received a command, refused ones included. Initialisation and
  // preparation may send some as well, so most checks compare with an earlier count. The tests tie
  // 27 to I2C writes, 31 to the bus reset and 37 to SetPCIMode.
  int64_t Opcodes(int opcode) { return card().get(0, ("Opcode" + std::to_string(opcode)).c_str()); }
  // Reads the recorded bytes as whole 32-bit words in the host's byte order: 12 bytes give 3
  // words, and a remainder under 4 bytes is dropped.
  std::vector<uint32_t> Words(const char *what) {
    const std::vector<uint8_t> bytes = card().Received(0, what);
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
  }

  testing::TickingClock clock_;  // the card's time-outs pass at once
  // Members are destroyed in reverse order, so the simulator goes first, then this scope, and the
  // clock it points to last. Keep that order when adding members.
  platform::ScopedClock scoped_{&clock_};
  std::optional<testing::PciSimulator> sim_;
};

// An older timing engine on a PCI card takes the recompiled program at once (through the card's
// I2C commands); a download that fails leaves the settings marked changed, so that the next
// preparation sends the program; a newer engine waits for the preparation.
void ExposureDownloads(SimulatedPciReadout &t, bool olderEngine) {
  // Each case has its own exposure time, so SetExposureTime meets a new value in each pass.
  // changedAfter is 0 in one situation alone: settings in force, an older engine and a download
  // that went through.
  const struct {
    const char *name;
    float time;
    bool prepared;  // the settings are in force
    bool fail;      // the card refuses its I2C writes
    bool downloads;
    uint8_t changedAfter;
  } cases[] = {
      {"settings in force, download succeeds", 0.1f, true, false, olderEngine, uint8_t(olderEngine ? 0 : 1)},
      {"download fails", 0.2f, true, true, olderEngine, 1},
      {"settings already changed: the preparation will send it", 0.3f, false, false, false, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.prepared) {
      ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
      ASSERT_EQ(CameraTable().SettingsChanged[0].load(), 0);
    } else {
      ASSERT_EQ(SetNumberKinetics(3), RC_SUCCESS);
      ASSERT_EQ(CameraTable().SettingsChanged[0].load(), 1);
    }
    // Read after the preparation, whose own I2C writes must not be taken for the exposure's
    // download.
    const int64_t writes = t.Opcodes(27);
    if (c.fail) ASSERT_EQ(t.card().set(0, "ErrorOpcode", 27), 0);
    EXPECT_EQ(SetExposureTime(c.time), RC_SUCCESS);
    ASSERT_EQ(t.card().set(0, "ErrorOpcode", -1), 0);
    // Any rise counts as a download. In the failing case the refused writes count too, which is
    // why an older engine expects a rise there as well.
    EXPECT_EQ(t.Opcodes(27) > writes, c.downloads);
    EXPECT_EQ(CameraTable().SettingsChanged[0].load(), c.changedAfter);
    float exposure = 0, accumulate = 0, kinetic = 0;
    EXPECT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), RC_SUCCESS);
    EXPECT_NEAR(exposure, c.time, 1e-6f);
  }
}

TEST_F(SimulatedPciReadout, AnExposureOfAnOlderEngineIsDownloadedAtOnce) {
  Start("BoardType = 1\n", {{"EngineVersion", "1"}});
  ExposureDownloads(*this, true);
}

TEST_F(SimulatedPciReadout, AnExposureOfANewerEngineWaitsForThePreparation) {
  Start("BoardType = 1\n", {{"EngineVersion", "101"}});
  ExposureDownloads(*this, false);
}

TEST_F(SimulatedPciReadout, I2CGoesThroughTheCardsCommands) {
  Start("BoardType = 1\n");
  const int64_t writes = Opcodes(27);
  // 0 and 128 lie just outside the range; the unchanged count of command 27 shows that they are
  // refused before the card is asked.
  EXPECT_EQ(I2CWrite(0, 1, 2), RC_P1_INVALID) << "a PCI address outside 1 .. 127";
  EXPECT_EQ(I2CWrite(128, 1, 2), RC_P1_INVALID);
  EXPECT_EQ(Opcodes(27), writes);
  // The external bus is selected at load; the card has one bus.
  EXPECT_EQ(I2CWrite(kFpga, 60, 0x33), RC_SUCCESS);
  EXPECT_EQ(Opcodes(27), writes + 1);
  uint8_t value = 0;
  EXPECT_EQ(I2CRead(kFpga, 60, &value), RC_SUCCESS);
  EXPECT_EQ(value, 0x33);
  uint8_t burst[3] = {61, 4, 5}, back[2] = {};
  EXPECT_EQ(I2CBurstWrite(kFpga, 3, burst), RC_SUCCESS);
  uint8_t pointer[1] = {61};
  ASSERT_EQ(I2CBurstWrite(kFpga, 1, pointer), RC_SUCCESS);
  EXPECT_EQ(I2CBurstRead(kFpga, 2, back), RC_SUCCESS);
  EXPECT_EQ(back[0], 4);
  EXPECT_EQ(back[1], 5);
  EXPECT_EQ(I2CReset(), RC_SUCCESS);
  // Compared with 1 and not with an earlier count: initialisation is expected to send no bus reset
  // of its own.
  EXPECT_EQ(Opcodes(31), 1);
  EXPECT_EQ(Words("BusReset"), (std::vector<uint32_t>{0, 0, 0}));
  // A device that does not answer gives the card's error.
  EXPECT_NE(I2CRead(0x2A, 1, &value), RC_SUCCESS);
  // The variable held 0x33 from the earlier read, so the failed read has overwritten it with 0.
  EXPECT_EQ(value, 0);
}

TEST_F(SimulatedPciReadout, ABurstReadEndsAtItsFirstMissingByte) {
  Start("BoardType = 1\n");
  uint8_t pointer[1] = {0};
  ASSERT_EQ(I2CBurstWrite(kFpga, 1, pointer), RC_SUCCESS);
  // Bytes 0 to 2 arrive and byte 3 does not, so the read of 4096 must give up at index 3. The
  // ticking clock lets the wait run out without a real delay.
  ASSERT_EQ(card().set(0, "BurstReadStall", 3), 0);
  std::vector<uint8_t> bytes(4096, 0xEE);
  EXPECT_EQ(I2CBurstRead(kFpga, static_cast<int32_t>(bytes.size()), bytes.data()), RC_CAMERA_ERROR_STATE);
  EXPECT_EQ(bytes[3], 0xEE) << "nothing is read after the first byte that did not come";
  ASSERT_EQ(card().set(0, "BurstReadStall", -1), 0);
  uint8_t value = 0;
  EXPECT_EQ(I2CRead(kFpga, 0, &value), RC_SUCCESS) << "the card answers again after the mailbox reset";
}

TEST_F(SimulatedPciReadout, TransferSettingsReachTheDriver) {
  Start("BoardType = 1\n");
  EXPECT_EQ(SetStorageMode(1), RC_SUCCESS);
  EXPECT_EQ(card().get(0, "StorageMode"), 1);
  EXPECT_EQ(SetStorageMode(0), RC_SUCCESS);
  EXPECT_EQ(card().get(0, "StorageMode"), 0);
  uint32_t buffer[16] = {};
  // The fifth argument reaches the driver as a flag: -5 becomes 0, 7 becomes 1. The last word
  // tells the exports apart: 0 from SetNextAddress, 1 from SetNextAddress16.
  const struct {
    const char *name;
    uint32_t (*call)(void *, uint32_t, uint32_t, int32_t, int32_t);
    int32_t fifth;
    uint32_t flag, width;
  } cases[] = {{"a negative fifth argument", SetNextAddress, -5, 0, 0},
               {"a positive one", SetNextAddress, 7, 1, 0},
               {"16-bit pixels", SetNextAddress16, 1, 1, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.call(buffer, 0x1000, 0x2000, 64, c.fifth), RC_SUCCESS);
    const std::vector<uint8_t> record = card().Received(0, "NextAddress");
    // 28 bytes are an 8-byte address and five 32-bit words, 8 + 5 * 4.
    ASSERT_EQ(record.size(), 28u);
    uint64_t address = 0;
    uint32_t words[5] = {};
    std::memcpy(&address, record.data(), 8);
    std::memcpy(words, record.data() + 8, 20);
    EXPECT_EQ(address, reinterpret_cast<uintptr_t>(buffer));
    EXPECT_EQ(words[0], 0x1000u);
    EXPECT_EQ(words[1], 0x2000u);
    EXPECT_EQ(words[2], 64u);
    EXPECT_EQ(words[3], c.flag);
    EXPECT_EQ(words[4], c.width);
  }
  EXPECT_EQ(std::vector<uint32_t>(buffer, buffer + 16), std::vector<uint32_t>(16, 0)) << "the driver never writes there";
  EXPECT_EQ(SetNextAddress(nullptr, 0, 0, 0, 0), RC_P1_INVALID);
  EXPECT_EQ(UnMapPhysicalAddress(), RC_SUCCESS);
  EXPECT_EQ(SetMetaData(1), RC_NOT_AVAILABLE) << "no PCI camera appends metadata";
  EXPECT_EQ(SetPCIMode(2, 5), RC_P1_INVALID);
  EXPECT_EQ(SetPCIMode(1, 5), RC_SUCCESS);
  EXPECT_EQ(Words("PCIMode"), (std::vector<uint32_t>{1, 5, 0}));
  // One command for two calls: the refused SetPCIMode(2, 5) sent nothing.
  EXPECT_EQ(Opcodes(37), 1);
}

TEST_F(SimulatedPciReadout, AnOlderCardHasNoModeCommand) {
  Start("BoardType = 0\n");
  EXPECT_EQ(SetPCIMode(1, 5), RC_NOT_SUPPORTED);
  EXPECT_EQ(Opcodes(37), 0);
}

// The refusals of a running acquisition, on the simulated head and the simulated card, each in an
// acquisition that lasts: a USB head's reads run, every other transfer and setting is refused and
// changes nothing.
TEST(ReadoutDuringAnAcquisition, TransfersAndSettingsAreRefused) {
  for (const bool usb : {true, false}) {
    SCOPED_TRACE(usb ? "a USB head" : "a PCI head");
    std::optional<testing::AcquiringHead> head;
    std::optional<test::SimulatedPciCamera> card;
    if (usb) {
      head.emplace(16, 8);
      ASSERT_EQ(head->result(), RC_SUCCESS) << head->log();
      ASSERT_EQ(SetExposureTime(30.0f), RC_SUCCESS);  // outlasts the calls
    } else {
      // The card runs only what a test injects; its head is the shipped one.
      card.emplace("Manual = 1\nHeadIni = " QPCAM_SOURCE_DIR "/config/detector.ini\n");
      ASSERT_EQ(card->result(), RC_SUCCESS);
    }
    const TCameraState &state = *CameraTable().CameraStates[CurrentCamera()];
    const Micro &controller = *CameraTable().Controllers[CurrentCamera()];
    ASSERT_EQ(state.USBCamera, usb ? 1 : 0);
    ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
    ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
    // Taken after the start, so the start's own changes do not count. Difference answering -1
    // further down means that the calls in between left the state as it was.
    const test::StateSnapshot before(state);
    uint8_t value = 0, bytes[2] = {};
    EXPECT_EQ(I2CWrite(kFpga, 1, 2), RC_ACQUIRING);
    EXPECT_EQ(I2CBurstWrite(kFpga, 2, bytes), RC_ACQUIRING);
    EXPECT_EQ(I2CRead(kFpga, 1, &value), usb ? RC_SUCCESS : RC_ACQUIRING);
    EXPECT_EQ(I2CBurstRead(kFpga, 2, bytes), usb ? RC_SUCCESS : RC_ACQUIRING);
    EXPECT_EQ(I2CReset(), RC_ACQUIRING);
    EXPECT_EQ(SetMetaData(0), RC_ACQUIRING);
    // On a USB head the missing feature outranks the running acquisition, so the code is the same
    // as when the head is idle.
    EXPECT_EQ(SetPCIMode(1, 1), usb ? RC_NOT_SUPPORTED : RC_ACQUIRING) << "only the newer cards have PCI modes";
    EXPECT_EQ(SetStorageMode(1), RC_ACQUIRING);
    EXPECT_EQ(SetMCPGating(0), RC_ACQUIRING);
    EXPECT_EQ(SetDelayGenerator(-1, 0, 0), RC_ACQUIRING);
    // Checked on its own because storageMode is kept in the controller, outside the compared
    // camera state.
    EXPECT_EQ(controller.storageMode, 0u);
    EXPECT_EQ(before.Difference(state), -1);
    EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
  }
}

}  // namespace
}  // namespace qpcam
