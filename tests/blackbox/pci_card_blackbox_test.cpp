// Simulated PCI cards as a new user meets them: the library beside the simulator's driver module, a
// detector ini without demo mode, and a host program that initialises one camera behind a card.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "host_fixture.h"
#include "platform/child_process.h"
#include "qpcam/qpcam.h"

namespace {

using blackbox::ConfigFolder;
using blackbox::ReadFile;
using blackbox::TempFolder;

std::map<std::string, std::string> RunHost(const std::string &dir, const std::string &simulator, int camera) {
  const std::string ini = TempFolder() + "simulator.ini";
  std::ofstream(ini) << simulator;
  setenv("QPCAM_SIM_CONFIG", ini.c_str(), 1);
  ChildProcess host;
  EXPECT_TRUE(host.Start("pci_host_helper", {dir, QPCAM_LIB_DIR, std::to_string(camera)}));
  std::map<std::string, std::string> lines;
  for (std::string line = host.ReadLine(60000); !line.empty(); line = host.ReadLine(60000)) {
    const size_t space = line.find(' ');
    std::string &value = lines[line.substr(0, space)];
    value += (value.empty() ? "" : " ") + (space == std::string::npos ? std::string() : line.substr(space + 1));
  }
  EXPECT_EQ(host.Wait(60000), 0);
  return lines;
}

class PciCardBlackBox : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(chdir(TempFolder().c_str()), 0); }
};

// The cards follow the USB head; the camera's card is opened, configured and initialised, held
// while the camera is, and closed again by ShutDown.
TEST_F(PciCardBlackBox, IsOpenedAfterTheUsbHeadsInitialisedAndClosedByShutDown) {
  const std::string dir = ConfigFolder("pci", {{"DemoMode", "0"}});
  auto lines = RunHost(dir,
                       "[Simulator]\nCameras = 3\n[Camera1]\nTransport = USB\nProductID = 5\n"
                       "[Camera2]\nTransport = PCI\n[Camera3]\nTransport = PCI\n",
                       2);
  EXPECT_EQ(lines["cameras"], std::to_string(RC_SUCCESS) + " 3") << "one USB head and two cards";
  EXPECT_EQ(lines["handle"], std::to_string(RC_SUCCESS));
  EXPECT_EQ(lines["select"], std::to_string(RC_SUCCESS));
  EXPECT_EQ(lines["initialize"], std::to_string(RC_SUCCESS));
  EXPECT_EQ(lines["Configured"], "0 1") << "camera 2 is the second card";
  EXPECT_EQ(lines["Held"], "0 1 0 0") << "held while the camera is initialised, closed by ShutDown";
  EXPECT_EQ(lines["Opcode1"], "0 1") << "camera 2's card took its program";
  EXPECT_EQ(lines["shutdown"], std::to_string(RC_SUCCESS));

  const std::string log = ReadFile(TempFolder() + QPCAM_LOG_FILE_NAME);
  EXPECT_NE(log.find("\\\\.\\QPCAM2 opened for camera 2"), std::string::npos);
  EXPECT_EQ(log.find("is not part of this build; camera"), std::string::npos) << "no step was missing";
}

TEST_F(PciCardBlackBox, ACardHeldByAnotherProcessDoesNotOpen) {
  const std::string dir = ConfigFolder("pci_busy", {{"DemoMode", "0"}});
  auto lines = RunHost(dir, "[Simulator]\nCameras = 1\n[Camera1]\nTransport = PCI\nBusy = 1\n", 0);
  EXPECT_EQ(lines["cameras"], std::to_string(RC_SUCCESS) + " 1") << "a card that is held still counts";
  EXPECT_EQ(lines["initialize"], std::to_string(RC_DEVICE_NOT_OPEN));
  EXPECT_EQ(lines["Configured"], "0");
}

}  // namespace
