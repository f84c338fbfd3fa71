// Initialize and ShutDown of an intensified head behind an older PCI card, whose record the head's
// own EEPROM pages carry: the camera's Morvalucent support and IOC limits come from the record
// Initialize reads, the camera keeps the record until ShutDown, and a head whose record cannot be
// read still initialises, without one.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "blackbox/host_fixture.h"
#include "controller/micro.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/guards.h"
#include "head/dravo_calibration.h"
#include "platform/paths.h"
#include "qpcam/qpcam.h"
#include "transport/pci_sim_fixture.h"

namespace qpcam {
namespace {

using testing::CardSection;
using testing::PciSimulator;

class DravoInitialize : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InitSemaphore()) InitSdkOnAttach();
  }
  void TearDown() override {
    if (CameraTable().CameraStatus[0].load() != kCameraNotInitialized) {
      SelectFirstCamera();
      ShutDown();
    }
  }
  // The card's camera as a host selects it.
  static void SelectFirstCamera() {
    int32_t handle = -1;
    ASSERT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
    ASSERT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
  }
  static std::string File(const std::string &name, const std::string &text) {
    const std::string path = platform::TempFolder() + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  testing::TickingClock clock_;  // the record's 10 ms pacing and the card's settling waits
  platform::ScopedClock scoped_{&clock_};
};

TEST_F(DravoInitialize, TheCameraTakesItsFactsFromTheHeadsRecord) {
  const std::string makers =
      File("makers.ini", "[General]\nIVERNO=PP017\n[CCD]\nHEAD=QJ7-X\n[ICCD]\nMORVALUCENT=1\nGENII=3\nFILMLESS=4\n");
  const std::string plain = File("plain.ini", "[ICCD]\nMORVALUCENT=0\nGENII=3\nFILMLESS=4\n");
  const std::string erased = File("erased.bin", std::string(1024, '\xFF'));
  const std::map<std::string, std::string> system = {{"DemoMode", "0"}, {"MeMeMe", "1"}};
  const std::map<std::string, std::string> head = {
      {"Tuma", "0"}, {"CodeFile", "pcii29k.cof"}, {"FlexFile", "pciifpga.rbf"}, {"Dravo", "1"}};
  struct Case {
    const char *name;
    std::string keys;
    bool kept;
    bool morvalucent;
    uint32_t ioc0, ioc1, version;
  } cases[] = {
      {"the maker's record with Morvalucent", "DravoIni = " + makers + "\n", true, true, 3, 4, 17},
      {"the maker's record without", "DravoIni = " + plain + "\n", true, false, 3, 4, 4},
      {"a head without a record", "DravoImage = " + erased + "\n", true, false, 0, 0, 0},
      {"a record that cannot be read", "DravoIni = " + makers + "\nNakDevice = 87\n", false, false, 1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PciSimulator sim(CardSection(1, "BoardType = 0\nByte69 = 0x41\n" + c.keys), 1);
    const std::string dir = blackbox::ConfigFolder("dravo", system, head);
    RefreshSystemCounts();
    SelectFirstCamera();
    ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
    ASSERT_NE(CameraTable().CameraStates[0], nullptr);
    const TCameraState &state = *CameraTable().CameraStates[0];
    ASSERT_EQ(state.DravoHead, 1u);

    Capabilities caps{};
    caps.Size = sizeof caps;
    ASSERT_EQ(GetCapabilities(&caps), RC_SUCCESS);
    ASSERT_NE(CameraTable().CameraTypeRecords[0], nullptr);
    EXPECT_EQ(CameraTable().CameraTypeRecords[0]->CameraTypeCode, 11u);
    EXPECT_EQ((caps.GetFunctions & 0x400) != 0, c.morvalucent);
    EXPECT_EQ((caps.SetFunctions & 0x80000) != 0, c.morvalucent);
    if (c.kept) {
      EXPECT_EQ(state.IOCFrequencyLimits[0], c.ioc0);
      EXPECT_EQ(state.IOCFrequencyLimits[1], c.ioc1);
    }
    if (!c.morvalucent) {
      EXPECT_EQ(state.DDGInsertionDelay, 1);
    }
    TDravoHeadEepromHolder *holder = CameraTable().DravoHeadEeproms[0];
    ASSERT_EQ(holder != nullptr, c.kept);
    EXPECT_EQ(CameraTable().Controllers[0]->intensifierVersion, c.version);
    if (c.version == 17) {
      EXPECT_STREQ(holder->Record.TextField(DravoHeadEeprom::HEAD), "QJ7-X");
    }

    ASSERT_EQ(ShutDown(), RC_SUCCESS);
    EXPECT_EQ(CameraTable().DravoHeadEeproms[0], nullptr) << "ShutDown frees the record";
  }
}

}  // namespace
}  // namespace qpcam

namespace qpcam {
namespace {

// kvsys_PrepareDravo writes the gate's end into the head's FPGA: with the optical-width flag the
// record's calibration turns a 20 ns optical width into the 25 ns TTL width (1 + 20 + 0.01 x 20^2).
TEST_F(DravoInitialize, TheGateWritersConvertAnOpticalWidthByTheRecord) {
  std::string ini = "[General]\nSVERNO=1.2\n[OPTICAL]\nPoints=5\n";
  const double xs[] = {3, 10, 20, 35, 50};
  for (int k = 0; k < 5; ++k) {
    const double x = xs[k];
    ini += std::to_string(k + 1) + "=" + std::to_string(1 + x + 0.01 * x * x) + "," + std::to_string(x) + ",0," +
           std::to_string(x) + ",0\n";
  }
  const std::string record = File("calibrated.ini", ini);
  // An intensified head (Operation 5): the classic delay generator takes the gate.
  const std::map<std::string, std::string> system = {{"DemoMode", "0"}, {"MeMeMe", "1"}, {"Operation", "5"}};
  const std::map<std::string, std::string> head = {
      {"Tuma", "0"}, {"CodeFile", "pcii29k.cof"}, {"FlexFile", "pciifpga.rbf"}, {"Dravo", "1"}};
  for (const uint8_t optical : {1, 0}) {
    SCOPED_TRACE(int(optical));
    PciSimulator sim(CardSection(1, "BoardType = 0\nByte69 = 0x41\nDravoIni = " + record + "\n"), 1);
    const std::string dir = blackbox::ConfigFolder("dravo_gate", system, head);
    RefreshSystemCounts();
    SelectFirstCamera();
    ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
    // The host's gate settings: the delay generator's gate sequence, timed by the head's FPGA.
    ASSERT_EQ(SetGateMode(5), RC_SUCCESS);
    ASSERT_EQ(SetDDGTimes(0.0, 0.0, 20000.0), RC_SUCCESS);
    ASSERT_EQ(SetDDGOpticalWidthEnabled(optical), RC_SUCCESS);
    sim.control().clearHistory(0);
    ASSERT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_SUCCESS);
    // The last value of the gate value's two low bytes: the end, in units of 25 ps.
    const std::vector<uint8_t> low = sim.control().History(0, 2), high = sim.control().History(0, 3);
    ASSERT_FALSE(low.empty());
    ASSERT_FALSE(high.empty());
    const uint32_t end = low.back() | uint32_t{high.back()} << 8;
    EXPECT_NEAR(end, optical ? 1000 : 800, 1);
    ASSERT_EQ(ShutDown(), RC_SUCCESS);
  }
}

}  // namespace
}  // namespace qpcam
