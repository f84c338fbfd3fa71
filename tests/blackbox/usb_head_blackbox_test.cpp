// A simulated USB head as a new user meets it: the library beside the simulator, a detector ini
// without demo mode, and a host program that counts, selects, initialises and shuts down camera 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "host_fixture.h"
#include "platform/child_process.h"
#include "qpcam/qpcam.h"

namespace {

using blackbox::ConfigFolder;
using blackbox::ReadFile;
using blackbox::TempFolder;

// Runs the host helper over the configuration folder with the simulator's ini; its lines by name
// (a name printed twice keeps its values in order, space-separated).
std::map<std::string, std::string> RunHost(const std::string &dir, const std::string &simulator) {
  const std::string ini = TempFolder() + "simulator.ini";
  std::ofstream(ini) << simulator;
  setenv("QPCAM_SIM_CONFIG", ini.c_str(), 1);
  ChildProcess host;
  EXPECT_TRUE(host.Start("usb_host_helper", {dir, QPCAM_LIB_DIR}));
  std::map<std::string, std::string> lines;
  for (std::string line = host.ReadLine(60000); !line.empty(); line = host.ReadLine(60000)) {
    const size_t space = line.find(' ');
    std::string &value = lines[line.substr(0, space)];
    value += (value.empty() ? "" : " ") + (space == std::string::npos ? std::string() : line.substr(space + 1));
  }
  EXPECT_EQ(host.Wait(60000), 0);
  return lines;
}

class UsbHeadBlackBox : public ::testing::Test {
 protected:
  // The traffic logs go to the current folder.
  void SetUp() override { ASSERT_EQ(chdir(TempFolder().c_str()), 0); }
};

// Both controllers that come up without the camera's firmware: an FX2 that enumerates with the
// camera's ids, and the FX3 boot loader with its own product id.
TEST_F(UsbHeadBlackBox, IsCountedClaimedInitialisedAndShutDown) {
  for (const char *boot : {"FX2Camera", "FX3"}) {
    SCOPED_TRACE(boot);
    ASSERT_EQ(system(("rm -f " + TempFolder() + QPCAM_LOG_FILE_NAME + " " + TempFolder() + "VRLog0.txt").c_str()), 0);
    const std::string dir = ConfigFolder("usb", {{"DemoMode", "0"}, {"plogSeverity", "5"}, {"LogVR", "1"}});
    // The head's EEPROM holds the configuration's own head section.
    auto lines = RunHost(dir, "[Simulator]\nCameras = 1\n[Camera1]\nTransport = USB\nProductID = 5\nBoot = " +
                                  std::string(boot) + "\nHeadIni = " + dir + "/detector.ini\n");

    EXPECT_EQ(lines["cameras"], std::to_string(RC_SUCCESS) + " 1") << "the device list counts the head";
    EXPECT_EQ(lines["handle"].substr(0, 5), std::to_string(RC_SUCCESS));
    EXPECT_EQ(lines["select"], std::to_string(RC_SUCCESS));
    EXPECT_EQ(lines["release-before"], "0") << "the controller runs no firmware yet";
    EXPECT_EQ(lines["release-after"], std::to_string(0x80)) << "the firmware was loaded and the head came back";
    EXPECT_EQ(lines["productid"], "5");
    EXPECT_NE(lines["generation"], "1") << "through a re-enumeration";
    EXPECT_EQ(lines["initialize"], std::to_string(RC_SUCCESS));
    EXPECT_EQ(lines["capabilities"], std::to_string(RC_SUCCESS));
    EXPECT_EQ(lines["shutdown"], std::to_string(RC_SUCCESS) + " " + std::to_string(RC_SUCCESS));
    EXPECT_EQ(lines["again"], std::to_string(RC_SUCCESS)) << "a second Initialize meets the running firmware";

    const std::string log = ReadFile(TempFolder() + QPCAM_LOG_FILE_NAME);
    EXPECT_NE(log.find("New system = [ \""), std::string::npos) << "the head is claimed in the registry";
    EXPECT_NE(log.find(": U: 0"), std::string::npos) << "by its USB device id";
    EXPECT_NE(log.find("Loading USB Firmware..."), std::string::npos);
    EXPECT_EQ(log.find("is not part of this build; camera"), std::string::npos) << "no step was missing";

    const std::string vrLog = ReadFile(TempFolder() + "VRLog0.txt");
    EXPECT_NE(vrLog.find("=================== New Log "), std::string::npos) << "the controller opened its log";
    EXPECT_NE(vrLog.find("FW_UP/DNLD:"), std::string::npos) << "the firmware download went through it";
  }
}

TEST_F(UsbHeadBlackBox, WithoutAHeadTheCameraIsAPciCardThatDoesNotOpen) {
  const std::string dir = ConfigFolder("nousb", {{"DemoMode", "0"}});
  auto lines = RunHost(dir, "[Simulator]\nCameras = 0\n");
  EXPECT_EQ(lines["cameras"], std::to_string(RC_SUCCESS) + " 0");
  EXPECT_EQ(lines["initialize"], std::to_string(RC_DEVICE_NOT_OPEN));
}

}  // namespace
