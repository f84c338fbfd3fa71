// Initialize and ShutDown of PCI cameras against the simulated cards, with the head record read
// from the detector ini: the card receives its program and FPGA image by the card table, the
// versions are read, the driver is checked, the DMA memory and the page tables are set up, the
// camera is configured and the event thread runs; each failure answers its code and leaves
// nothing behind.
#include <gtest/gtest.h>

#include <chrono>

#include <map>
#include <string>

#include "blackbox/host_fixture.h"
#include "controller/micro.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "core/lifecycle.h"
#include "qpcam/qpcam.h"
#include "transport/pci_sim_fixture.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam {
namespace {

using testing::CardSection;
using testing::PciSimulator;

// Not in demo mode; the head record comes from the detector ini's head section ("MeMeMe"), as the
// simulated card's head has no page EEPROMs.
const std::map<std::string, std::string> kSystem = {{"DemoMode", "0"}, {"MeMeMe", "1"}};

// Makes camera `index` the current one, as a host does; without cameras there is none to choose.
void SelectCamera(uint32_t index) {
  int32_t handle = -1;
  if (GetCameraHandle(static_cast<int32_t>(index), &handle) == RC_SUCCESS)
    EXPECT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
}

class PciInitialize : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InitSemaphore()) InitSdkOnAttach();
  }
  void TearDown() override {
    for (uint32_t i = 0; i < MaxCameras; ++i) {
      if (CameraTable().CameraStatus[i].load() != kCameraNotInitialized) {
        SelectCamera(i);
        ShutDown();
      }
    }
  }
  // Counts the cameras and initialises camera `index` from the configuration folder.
  uint32_t InitializeCamera(uint32_t index, const std::string &dir) {
    RefreshSystemCounts();
    SelectCamera(index);
    return Initialize(dir.c_str());
  }

  testing::TickingClock clock_;  // the head's and the FPGA's settling waits, and a dead card's time-outs
  platform::ScopedClock scoped_{&clock_};
};

TEST_F(PciInitialize, TheCardTableChoosesWhatTheCardReceives) {
  struct Row {
    const char *name;
    const char *card;  // the card's keys
    std::map<std::string, std::string> head;
    const char *program, *image;
    uint32_t clock;
    uint32_t height;  // of the DMA memory and the page tables
  } rows[] = {
      {"the 10 MHz card", "BoardType = 1\n", {}, "tuma.cof", "tuma.rbf", 10000000, 256},
      {"the 27 MHz card", "BoardType = 2\nDecodeVersion = 38\n", {}, "tuma.cof", "tuma40.rbf", 27000000, 256},
      {"the older card", "BoardType = 0\nByte69 = 0x41\n",
       {{"Tuma", "0"}, {"CodeFile", "pcii29k.cof"}, {"FlexFile", "pciifpga.rbf"}}, "pcii29k.cof", "pciifpga.rbf",
       1000000, 257},
      {"the older card at 66 MHz", "BoardType = 0\nByte69 = 0x42\n",
       {{"Tuma", "0"}, {"CodeFile", "pcii29k.cof"}, {"FlexFile", "pciifpga.rbf"}}, "pcii29k.cof",
       "pciifpga_66.rbf", 1000000, 257},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    PciSimulator sim(CardSection(1, row.card), 1);
    const std::string dir = blackbox::ConfigFolder("pci", kSystem, row.head);
    ASSERT_EQ(InitializeCamera(0, dir), RC_SUCCESS);
    EXPECT_EQ(CameraTable().CameraStatus[0].load(), kCameraIdle);
    testing::PciSimControl &card = sim.control();
    EXPECT_EQ(card.get(0, "Held"), 1);
    EXPECT_EQ(card.get(0, "Configured"), 1);
    EXPECT_EQ(card.Text(0, "ProgramName"), row.program);
    EXPECT_EQ(card.Text(0, "ImageName"), row.image);
    EXPECT_GE(card.get(0, "Opcode2"), 2) << "the hardware version for the card table and again after it";
    EXPECT_GE(card.get(0, "Opcode3"), 1);
    Micro *controller = CameraTable().Controllers[0];
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->controllerClock, row.clock);
    EXPECT_EQ(card.get(0, "DmaSize"), int64_t{1024} * row.height * 4);
    const std::vector<uint8_t> geometry = card.Received(0, "Geometry");
    ASSERT_EQ(geometry.size(), 24u);
    EXPECT_EQ(geometry[16] | geometry[17] << 8, 1024) << "the detector width";
    EXPECT_EQ(card.get(0, "HeadValue"), 4) << "command 24 carries the Operation";
    for (const char *table : {"TableValid0", "TableValid1"}) EXPECT_EQ(card.get(0, table), 1) << table;
    EXPECT_EQ(card.get(0, "TableEntries0"), (1024 * row.height * 4 + 4095) / 4096);
    EXPECT_EQ(card.get(0, "EventsRegistered"), 10) << "the event thread runs";

    ASSERT_EQ(ShutDown(), RC_SUCCESS);
    EXPECT_EQ(CameraTable().CameraStatus[0].load(), kCameraNotInitialized);
    EXPECT_EQ(CameraTable().Controllers[0], nullptr);
    EXPECT_EQ(card.get(0, "Held"), 0) << "the card is closed";
    EXPECT_EQ(card.get(0, "DmaSize"), 0) << "its DMA memory freed";
    EXPECT_EQ(card.get(0, "EventsRegistered"), 0) << "and its events dropped";
  }
}

TEST_F(PciInitialize, EveryFailureAnswersItsCodeAndLeavesNothingBehind) {
  const std::map<std::string, std::string> older = {{"Tuma", "0"}, {"CodeFile", "pcii29k.cof"}, {"FlexFile", "pciifpga.rbf"}};
  struct Row {
    const char *name;
    const char *card;
    std::map<std::string, std::string> head;
    uint32_t result;
    double seconds = 60;  // the longest the failure may take
  } rows[] = {
      {"no card", nullptr, {}, RC_DEVICE_NOT_OPEN},
      {"the program file is missing", "BoardType = 0\nByte69 = 0x41\n",
       {{"Tuma", "0"}, {"CodeFile", "missing.cof"}, {"FlexFile", "pciifpga.rbf"}}, RC_LOAD_ERROR},
      {"the FPGA image is missing", "BoardType = 0\nByte69 = 0x41\n",
       {{"Tuma", "0"}, {"CodeFile", "pcii29k.cof"}, {"FlexFile", "missing.rbf"}}, RC_FPGA_FILE_ERROR},
      {"the card rejects the FPGA image", "RefuseImage = 1\n", {}, RC_FPGA_PROGRAMMING_ERROR},
      {"a driver too old for the firmware", "DriverVersion = 1000\nFirmwareMinor = 30\n", {}, RC_FILE_OR_SETUP_ERROR},
      {"no DMA memory", "RefuseDma = 1\n", {}, RC_FILE_OR_SETUP_ERROR},
      {"an image of 2^30 pixels: DMA bytes beyond 32 bits", "", {{"Format", "32768,32768"}}, RC_FILE_OR_SETUP_ERROR},
      // The device refuses a frame buffer for it before the DMA memory is asked for.
      {"an image of 2^32 pixels", "", {{"Format", "65536,65536"}}, RC_HEAD_SETUP_ERROR},
      {"a locked chunk shorter than the image", "LockShort = 4\n", {}, RC_CONTROLLER_SETUP_ERROR},
      {"the card rejects a page table", "RefuseTable = 1\n", {}, RC_CONTROLLER_SETUP_ERROR},
      {"a mailbox that never frees", "BoardType = 0\nMailboxStuck = 1\n", older, RC_CAMERA_ERROR_STATE},
      // The card's own code is no status code: the command failed on the card.
      {"the card answers the geometry command with its error code", "ErrorOpcode = 19\nErrorCode = 7\n", {},
       RC_CAMERA_ERROR_STATE},
      {"the card answers with an error code that looks like a status", "ErrorOpcode = 19\nErrorCode = 20002\n", {},
       RC_CAMERA_ERROR_STATE},
      // The first element the card does not take ends the command, not a wait per word.
      {"a handshake that sticks", "HandshakeStuck = 1\n", {}, RC_CAMERA_ERROR_STATE, 5},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    PciSimulator sim(row.card ? CardSection(1, row.card) : std::string(), row.card ? 1 : 0);
    const std::string dir = blackbox::ConfigFolder("pci_fail", kSystem, row.head);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(InitializeCamera(0, dir), row.result);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), row.seconds);
    EXPECT_EQ(CameraTable().CameraStatus[0].load(), kCameraNotInitialized) << "shut down";
    EXPECT_EQ(CameraTable().Controllers[0], nullptr);
    EXPECT_EQ(CameraTable().CameraStates[0], nullptr);
    if (row.card) {
      EXPECT_EQ(sim.control().get(0, "Held"), 0);
      EXPECT_EQ(sim.control().get(0, "DmaSize"), 0);
    }
  }
}

TEST_F(PciInitialize, CardsFollowAUsbHeadInIndexOrder) {
  PciSimulator sim("[Camera1]\nTransport = USB\nProductID = 5\n" + CardSection(2, "Bus = 4\n") +
                       CardSection(3, "Bus = 7\n"),
                   3);
  testing::SimSwitch usb(testing::Libraries::kCyUserOnly);
  const std::string dir = blackbox::ConfigFolder("pci_usb", kSystem);
  ASSERT_EQ(InitializeCamera(2, dir), RC_SUCCESS);
  EXPECT_EQ(sim.control().get(1, "Held"), 1) << "camera 2 is the second card, \\\\.\\QPCAM2";
  EXPECT_EQ(sim.control().get(0, "Held"), 0);
  ASSERT_EQ(InitializeCamera(1, dir), RC_SUCCESS);
  EXPECT_EQ(sim.control().get(0, "Held"), 1);
  EXPECT_EQ(CameraTable().Controllers[1]->cardResources[1], 4u) << "the first card's bus";
  EXPECT_EQ(CameraTable().Controllers[2]->cardResources[1], 7u) << "the second card's bus";

  for (uint32_t index : {1u, 2u}) {
    SelectCamera(index);
    EXPECT_EQ(ShutDown(), RC_SUCCESS);
  }
  EXPECT_EQ(sim.control().get(0, "Held"), 0);
  EXPECT_EQ(sim.control().get(1, "Held"), 0);
}

}  // namespace
}  // namespace qpcam
