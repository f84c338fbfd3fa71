// Initialize outside demo mode reads the simulated USB head's record from its EEPROM, which the
// simulator built from a head ini; the identity exports then show the EEPROM's values. The helper
// process runs the whole Initialize (see usb_head_eeprom_helper.cpp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "blackbox/host_fixture.h"
#include "platform/child_process.h"
#include "qpcam/qpcam.h"

namespace {

using blackbox::ConfigFolder;
using blackbox::ReadFile;
using blackbox::TempFolder;

// headSections: further sections of the head ini (its temperature circuit); productId: the head's.
std::map<std::string, std::string> RunHelper(const std::string &simulatorKeys, const std::string &mode = "",
                                             const std::string &headSections = "", uint32_t productId = 5) {
  const std::string head = ConfigFolder("head_ini", {{"InstrumentVersionInfo", "00042ABC"}},
                                        {{"nSerialNumber", "31337"}, {"Pixel", "13,14"}});
  std::ofstream(head + "/detector.ini", std::ios::app) << headSections;
  const std::string library = ConfigFolder("usb_library", {{"DemoMode", "0"}});
  const std::string ini = TempFolder() + "simulator.ini";
  std::ofstream(ini) << "[Simulator]\nCameras = 1\n[Camera1]\nTransport = USB\nProductID = " << productId
                     << "\nHeadIni = " << head
                     << "/detector.ini\nFpgaVersion = 21\nFpgaRevision = 3\n"
                     << simulatorKeys;
  setenv("QPCAM_SIM_CONFIG", ini.c_str(), 1);
  EXPECT_EQ(chdir(TempFolder().c_str()), 0);
  ChildProcess helper;
  std::vector<std::string> arguments = {library, QPCAM_LIB_DIR};
  if (!mode.empty()) arguments.push_back(mode);
  EXPECT_TRUE(helper.Start("usb_head_eeprom_helper", arguments));
  std::map<std::string, std::string> lines;
  for (std::string line = helper.ReadLine(60000); !line.empty(); line = helper.ReadLine(60000)) {
    const size_t space = line.find(' ');
    lines[line.substr(0, space)] = space == std::string::npos ? std::string() : line.substr(space + 1);
  }
  EXPECT_EQ(helper.Wait(60000), 0);
  return lines;
}

std::string Code(uint32_t code) { return std::to_string(code); }

TEST(UsbHeadEeprom, InitializeReadsTheHeadFromItsEeprom) {
  auto lines = RunHelper("");
  ASSERT_EQ(lines["initialize"], Code(RC_SUCCESS)) << ReadFile(TempFolder() + QPCAM_LOG_FILE_NAME);
  EXPECT_EQ(lines["serial"], Code(RC_SUCCESS) + " 42") << "the first digits of the EEPROM's serial text";
  EXPECT_EQ(lines["model"], Code(RC_SUCCESS) + " SIMHEAD");
  EXPECT_EQ(lines["pixel"], Code(RC_SUCCESS) + " 13 14") << "the EEPROM's, not the detector ini's";
  EXPECT_EQ(lines["info"], Code(RC_SUCCESS) + " 31337");
  EXPECT_EQ(lines["information"], Code(RC_SUCCESS) + " 7") << "USB, library loaded, 512-byte packets";
  EXPECT_EQ(lines["usb"], Code(RC_SUCCESS) + " " + std::to_string(0x51C0) + " 5 128 512");
  EXPECT_EQ(lines["card"], Code(RC_SUCCESS) + " USB");
  EXPECT_EQ(lines["hardware"], Code(RC_SUCCESS) + " 21 3") << "the head FPGA's version and revision";
  EXPECT_EQ(lines["shutdown"], Code(RC_SUCCESS));
}

TEST(UsbHeadEeprom, UnreadableHeadsFailInitialize) {
  struct Case {
    const char *name;
    std::string keys;
    std::string mode;
    uint32_t code;
    const char *logged;
  } cases[] = {
      {"unknown structure version", "", "version44", RC_LOAD_ERROR, "Structure 44 Not Recognised"},
      // An erased EEPROM claims a temperature circuit no head has: InitializeDevice stops there.
      {"erased", "HeadIni =\n", "", RC_NOT_SUPPORTED, "temperature circuit"},
      // The frame buffer is not made for a side the image-size registers cannot hold.
      {"a detector width beyond 16 bits", "", "wide", RC_HEAD_SETUP_ERROR, "detector size 70000 x 256 is not usable"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = RunHelper(c.keys, c.mode);
    EXPECT_EQ(lines["initialize"], Code(c.code));
    EXPECT_EQ(lines["model"], Code(RC_NOT_INITIALIZED) + " ") << "shut down";
    EXPECT_NE(ReadFile(TempFolder() + QPCAM_LOG_FILE_NAME).find(c.logged), std::string::npos);
  }
}

}  // namespace

namespace {

// Initialize after InitializeDevice keeps the controller, and the temperature device it made.
TEST(UsbHeadEeprom, InitializeAfterInitializeDeviceOnAHeadWithATemperatureCircuit) {
  auto lines = RunHelper("TemperatureCircuit = 1\n", "device-first", "[General16]\nTemperatureCircuitVersion=1\n", 21);
  EXPECT_EQ(lines["device"], Code(RC_SUCCESS));
  EXPECT_EQ(lines["initialize"], Code(RC_SUCCESS)) << ReadFile(TempFolder() + QPCAM_LOG_FILE_NAME);
  EXPECT_EQ(lines["shutdown"], Code(RC_SUCCESS));
}

}  // namespace
