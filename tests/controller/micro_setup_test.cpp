// What a controller builds around its device: the traffic logs of its buses, the acquired-data
// path whose ring is the device's frame listener, and what its destruction clears.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "controller/micro.h"
#include "datapath/camera_data_stores.h"
#include "patterns/pattern_set.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "transport/comm_log.h"
#include "transport/device_records.h"
#include "transport/device_usb.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam {
namespace {

using testing::Libraries;
using testing::LoadSimulator;
using testing::SimSwitch;

// Each call overwrites the same setup.ini, so a test holds one configuration at a time. The
// temporary stream closes at the end of its statement, which puts the text on disk before the path
// is handed on.
std::string Ini(const std::string &system) {
  const std::string path = platform::TempFolder() + "setup.ini";
  std::ofstream(path) << "[System]\n" << system;
  return path;
}

// The I2C entries of a traffic log from their tags on (without the time stamps).
std::vector<std::string> Entries(const std::string &file) {
  // A log that does not exist yields an empty list, so the caller's size check is what fails.
  std::ifstream in(platform::TempFolder() + file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    const size_t tag = line.find("I2C_");
    if (tag != std::string::npos) lines.push_back(line.substr(tag));
  }
  return lines;
}

class MicroSetup : public ::testing::Test {
 protected:
  // Entries looks in the temp folder while the ini names no folder for the log, so the working
  // directory is moved there before a controller exists.
  void SetUp() override { ASSERT_EQ(chdir(platform::TempFolder().c_str()), 0); }
};

TEST_F(MicroSetup, EveryTransferOfTheHeadBusGoesToTheI2CLog) {
  LoadSimulator("[Camera1]\nProductID = 5\n", 1);
  SimSwitch sim(Libraries::kCyUserOnly);
  const std::string ini = Ini("LogI2C=1\n");
  {
    // The inner scope ends the controller before the log is read.
    Micro micro(0, ini.c_str(), new DeviceUSB(nullptr, 0, ini.c_str()), true);
    ASSERT_NE(micro.i2cLog(), nullptr);
    ASSERT_NE(micro.vrLog(), nullptr);
    EXPECT_EQ(micro.I2CWrite(0x70, 35, 31), RC_SUCCESS);
    uint8_t value = 0;
    EXPECT_EQ(micro.I2CRead(0x70, 35, &value), RC_SUCCESS);
    const uint8_t block[2] = {36, 7};
    EXPECT_EQ(micro.I2CBurstWrite(0x70, 2, block), RC_SUCCESS);
    // Four transfers are called but three lines are expected: a zero count succeeds and leaves no
    // entry.
    EXPECT_EQ(micro.I2CBurstWrite(0x70, 0, block), RC_SUCCESS) << "an empty block is no transfer";
  }
  const std::vector<std::string> lines = Entries("I2CLog0.txt");
  ASSERT_EQ(lines.size(), 3u);
  // The log prints decimal, so device 0x70 appears as 112, followed by register and value; a burst
  // shows its byte count and then the bytes.
  EXPECT_EQ(lines[0], "I2C_WR:112-35-31");
  EXPECT_EQ(lines[1], "I2C_RD:112-35-31");
  EXPECT_EQ(lines[2], "I2C_BWR:112-2-[36, 7]");
}

TEST_F(MicroSetup, TheDataPathRingListensToTheDeviceForTheControllersLife) {
  LoadSimulator("[Camera1]\nProductID = 5\n", 1);
  SimSwitch sim(Libraries::kCyUserOnly);
  const std::string ini = Ini("");
  {
    Micro micro(0, ini.c_str(), new DeviceUSB(nullptr, 0, ini.c_str()), true);
    ASSERT_NE(micro.storeManager(), nullptr);
    ASSERT_NE(micro.storeManager()->GetManager(), nullptr);
    // The record is looked up by camera index, not through the controller, so it can still be
    // checked after the controller is gone.
    EXPECT_EQ(FrameThreadRecords(0).circularBuffer.load(), micro.storeManager()->GetRingProxy());
  }
  EXPECT_EQ(FrameThreadRecords(0).circularBuffer.load(), nullptr) << "no listener outlives the controller";
}

TEST_F(MicroSetup, DestroyingAnFpgaHeadClearsItsTimingProgram) {
  // Declared ahead of the controller, the virtual clock is still installed while the destructor
  // runs.
  platform::VirtualClock clock;
  platform::ScopedClock scoped(&clock);
  LoadSimulator("[Camera1]\nProductID = 5\n", 1);
  SimSwitch sim(Libraries::kCyUserOnly);
  const std::string ini = Ini("");
  TPatternSet &set = *PatternSets(0);
  // The lists must exist beforehand, or the final check would pass without anything having been
  // cleared.
  set.EnsureLists();
  {
    Micro micro(0, ini.c_str(), new DeviceUSB(nullptr, 0, ini.c_str()), true);
    // Set by hand just before the scope closes, so the destructor sees an FPGA head.
    micro.fpgaHead = 1;
  }
  EXPECT_FALSE(set.listsPresent());
}

}  // namespace
}  // namespace qpcam
