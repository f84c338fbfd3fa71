/*
 * Checks what TCommLog writes for I2C traffic, vendor requests and metadata by comparing log files
 * with expected lines. Most tests write an ini file with Ini(), open a log from it, feed it fixed
 * entries, close it and read the file back with Entries(), which removes the header and the time
 * stamps. The logs have relative names, so the current directory set by the fixture is what ties a
 * log to its check. The last test goes through a controller on a simulated USB head, where the
 * library opens and closes the log itself.
 */
#include "transport/comm_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "controller/micro.h"
#include "core/camera_table.h"
#include "core/config_file.h"
#include "core/lifecycle.h"
#include "platform/paths.h"
#include "transport/device_usb.h"
#include "usb_sim_fixture.h"

namespace qpcam {
namespace {

// Logs are written to the current directory: each test works in its own temporary folder.
class CommLogTest : public ::testing::Test {
 protected:
  // getcwd() returns the buffer it was given, or null on failure, hence the comparison with
  // previous_. Naming the folder after the test keeps files such as VRLog0.txt of different tests
  // apart, and mkdir -p accepts a folder that already exists.
  void SetUp() override {
    ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
    folder_ = platform::TempFolder() + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    ASSERT_EQ(system(("mkdir -p " + folder_).c_str()), 0);
    ASSERT_EQ(chdir(folder_.c_str()), 0);
  }
  // Without the way back, the next test's SetUp() would record this test's folder as the directory
  // to return to.
  void TearDown() override { ASSERT_EQ(chdir(previous_), 0); }

  // The unnamed stream is destroyed at the end of its statement, so the file is complete and
  // closed before the path is returned. Each call replaces the previous content. The path starts
  // at folder_, which must be absolute because one test changes directory again before it uses the
  // path.
  std::string Ini(const std::string &system) {
    std::string path = folder_ + "commlog.ini";
    std::ofstream(path) << "[System]\n" << system;
    return path;
  }

  // The file's lines after the header, with each entry's time stamp cut off.
  static std::vector<std::string> Entries(const std::string &file) {
    // A file that does not exist gives an empty list, just like one that holds only a header. The
    // row with LogI2C=0 therefore passes in either case.
    std::ifstream in(file);
    std::vector<std::string> lines;
    std::string line;
    // The pattern is anchored to the line's start, and the text after the milliseconds stays,
    // including its colon. Continuation lines of a data dump start with a tab, do not match and
    // pass unchanged.
    const std::regex stamp(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3})");
    while (std::getline(in, line)) {
      if (line.empty() || line.find("=================== New Log ") == 0) continue;
      lines.push_back(std::regex_replace(line, stamp, "", std::regex_constants::format_first_only));
    }
    return lines;
  }

  char previous_[4096];
  std::string folder_;
};

TEST_F(CommLogTest, I2CEntriesInBothNumberForms) {
  // The rows take the same four calls. In the hexadecimal form 80 becomes 0x50 and 31 becomes
  // 0x1F, but a burst's length stays decimal, padded to four digits: 17 prints as 0017.
  // LogI2CDevices=80,81 drops the burst read of device 82 and keeps the rest.
  const struct {
    const char *keys;
    std::vector<std::string> lines;
  } cases[] = {
      {"LogI2C=1\nHexI2C=1\n",
       {":  I2C_WR:0x50-0x00-0x1F", ":  I2C_RD:0x51-0x10-0xFF", ": I2C_BWR:0x50-0017-[0x00, 0x01, 0x02, 0x03, 0x04, "
                                                                "0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, "
                                                                "0x0E, 0x0F, 0x10]",
        ": I2C_BRD:0x52-0002-[0x00, 0x01]"}},
      {"LogI2C=1\n",
       {":  I2C_WR:80-0-31", ":  I2C_RD:81-16-255",
        ": I2C_BWR:80-17-[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]", ": I2C_BRD:82-2-[0, 1]"}},
      {"LogI2C=1\nLogI2CDevices=80,81\n", {":  I2C_WR:80-0-31", ":  I2C_RD:81-16-255",
                                           ": I2C_BWR:80-17-[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]"}},
      {"LogI2C=0\n", {}},
  };
  uint8_t bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<uint8_t>(i);
  // The number goes up with each row, so a row writes its own file, I2CLog0.txt to I2CLog3.txt,
  // and never sees the entries of the row before.
  int camera = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keys);
    std::string ini = Ini(c.keys);
    auto log = TCommLog::OpenI2CLog(ini.c_str(), camera);
    // The calls must report success in every row, even where the device filter or LogI2C=0 keeps
    // the entry out of the file.
    EXPECT_EQ(log->LogI2CWrite(80, 0, 31), RC_SUCCESS);
    EXPECT_EQ(log->LogI2CRead(81, 16, 255), RC_SUCCESS);
    EXPECT_EQ(log->LogI2CBurstWrite(80, 17, bytes), RC_SUCCESS);
    EXPECT_EQ(log->LogI2CBurstRead(82, 2, bytes), RC_SUCCESS);
    log->Close();
    EXPECT_EQ(Entries("I2CLog" + std::to_string(camera) + ".txt"), c.lines);
    ++camera;
  }
}

TEST_F(CommLogTest, VendorRequestEntriesAndFilters) {
  uint8_t data[30];
  for (int i = 0; i < 30; ++i) data[i] = static_cast<uint8_t>(i + 1);
  // Data is printed ten bytes to a line, so the 30 bytes 0x01 to 0x1E take three lines. Entries()
  // returns single lines, and the text is split in the same way to match.
  const std::string thirty =
      "\t[0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,\n"
      "\t0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14,\n"
      "\t0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E]";
  std::vector<std::string> thirtyLines;
  std::istringstream split(thirty);
  for (std::string l; std::getline(split, l);) thirtyLines.push_back(l);

  // The request list holds hexadecimal numbers without a prefix: B2 is request 178. Without
  // VRLogFilterMode the listed requests are the ones logged; with mode 1 they are the ones left
  // out. Request 172 prints its number alone, without a name. VRLogIncludeData=0 removes the data
  // lines but keeps the length in the entry.
  const struct {
    const char *keys;
    std::vector<std::string> lines;
  } cases[] = {
      {"LogVR=1\n",
       {": VR(3):OUT: {RW_EEPROM:0xB2, 0x0008, 0x0051, 0030}: Ret=20002", thirtyLines[0], thirtyLines[1],
        thirtyLines[2], ": VR(3): IN: {GET_REGS:0xB8, 0x0000, 0x0070, 0000}: Ret=20003",
        ": VR(3):OUT: {0xAC, 0x0000, 0x0000, 0000}: Ret=20002"}},
      {"LogVR=1\nVRLogRequests=B2\nVRLogFilterMode=1\n",
       {": VR(3): IN: {GET_REGS:0xB8, 0x0000, 0x0070, 0000}: Ret=20003",
        ": VR(3):OUT: {0xAC, 0x0000, 0x0000, 0000}: Ret=20002"}},
      {"LogVR=1\nVRLogRequests=B2,B8\nVRLogIncludeData=0\n",
       {": VR(3):OUT: {RW_EEPROM:0xB2, 0x0008, 0x0051, 0030}: Ret=20002",
        ": VR(3): IN: {GET_REGS:0xB8, 0x0000, 0x0070, 0000}: Ret=20003"}},
      {"LogVR=1\nHexVR=0\nVRLogRequests=B2\nVRLogIncludeData=0\n",
       {": VR(3):OUT: {RW_EEPROM:178, 8, 81, 30}: Ret=20002"}},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keys);
    // Every row logs for camera 3 and so to the same file name. Since a log keeps what an existing
    // file holds, each row needs a directory of its own.
    std::string dir = folder_ + "vr" + std::to_string(n++);
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    auto log = TCommLog::OpenVRLog(Ini(c.keys).c_str(), 3);
    log->LogVendorRequest(3, 178, 8, 0x51, 30, 0, 0, data, 20002);
    log->LogVendorRequest(3, 184, 0, 0x70, 0, 1, 0, nullptr, 20003);
    log->LogVendorRequest(3, 172, 0, 0, 0, 0, 0, nullptr, 20002);
    log->Close();
    EXPECT_EQ(Entries("VRLog3.txt"), c.lines);
  }
}

// The factory unlock text never reaches the log, though request data is logged.
TEST_F(CommLogTest, UnlockRequestsShowMaskedData) {
  // Requests 193 and 194 are 0xC1 and 0xC2. Only their data bytes are masked: name, length and
  // result stay readable, and the 16 bytes still wrap after ten.
  std::string ini = Ini("LogVR=1\n");
  auto log = TCommLog::OpenVRLog(ini.c_str(), 0);
  const std::string text = EepromUnlockText(nullptr);
  for (uint32_t request : {193u, 194u}) {
    log->LogVendorRequest(0, request, 0, 0, 16, 0, 0, reinterpret_cast<const uint8_t *>(text.data()), 20002);
  }
  log->Close();
  const std::string masked10 = "\t[0x**, 0x**, 0x**, 0x**, 0x**, 0x**, 0x**, 0x**, 0x**, 0x**,";
  const std::string masked6 = "\t0x**, 0x**, 0x**, 0x**, 0x**, 0x**]";
  EXPECT_EQ(Entries("VRLog0.txt"),
            (std::vector<std::string>{": VR(0):OUT: {EEP_WRON:0xC1, 0x0000, 0x0000, 0016}: Ret=20002", masked10,
                                      masked6, ": VR(0):OUT: {EEP_WROFF:0xC2, 0x0000, 0x0000, 0016}: Ret=20002",
                                      masked10, masked6}));
}

TEST_F(CommLogTest, MetadataEntries) {
  MetadataLogFields m;
  m.version = 4;
  m.frameCount = 0x1234;
  m.tickCount = 0xABCDEF;
  m.controlData = 3;
  m.fifoLevel = 0x42;
  m.missedTriggerCount = 1;
  // The bytes run from 0x00 to 0xFF in steps of 0x11, which makes the order visible: the log
  // prints irig[15] first and irig[0] last, and a zero byte as a single 0.
  for (int i = 0; i < 16; ++i) m.irig[i] = static_cast<uint8_t>(i * 17);
  {
    // The log gets the address of m, and LogMetadata() takes no argument: it reads the fields at
    // the time of the call. That is why changing m.version between two calls changes the second
    // entry, and why m must outlive the log.
    auto log = TCommLog::OpenMetadataLog(Ini("LogMetadata=1\n").c_str(), 2, &m);
    log->LogMetadata();
    m.version = 0;
    log->LogMetadata();
    log->Close();
  }
  // The version selects the fields. Version 4 prints them all, version 1 leaves out
  // MissedTriggerCount, and version 0 also leaves out ControlData and FIFOLevel.
  m.version = 1;
  auto decimal = TCommLog::OpenMetadataLog(Ini("LogMetadata=1\nHexMetadata=0\n").c_str(), 5, &m);
  decimal->LogMetadata();
  decimal->Close();
  EXPECT_EQ(Entries("MetadataLog2.txt"),
            (std::vector<std::string>{
                ": Camera(2): {Version = 0x04, FrameCount = 0x00001234, TickCount = 0x00ABCDEF, ControlData = 0x03, "
                "FIFOLevel = 0x0042, MissedTriggerCount = 0x01, IRIG = 0x FF EE DD CC BB AA 99 88 77 66 55 44 33 22 "
                "11 0}",
                ": Camera(2): {Version = 0x00, FrameCount = 0x00001234, TickCount = 0x00ABCDEF, IRIG = 0x FF EE DD CC "
                "BB AA 99 88 77 66 55 44 33 22 11 0}"}));
  EXPECT_EQ(Entries("MetadataLog5.txt"),
            (std::vector<std::string>{": Camera(5): {Version = 1, FrameCount = 4660, TickCount = 11259375, "
                                      "ControlData = 3, FIFOLevel = 66, IRIG = 255 238 221 204 187 170 153 136 119 "
                                      "102 85 68 51 34 17 0}"}));
}

TEST_F(CommLogTest, OversizedLogIsCutToItsLastTenMiB) {
  {
    std::ofstream big("VRLog1.txt", std::ios::binary);
    // Each 1 MiB block starts with its own letter, so the first byte of the shortened file tells
    // where the cut fell. Block 40 gives 40 % 26 = 14, the letter O.
    std::string block(1 << 20, 'a');
    for (int i = 0; i < 50; ++i) {
      block[0] = static_cast<char>('A' + i % 26);
      big << block;
    }
  }
  // Opening and closing is enough to shorten the file. The new header goes behind the kept 10 MiB,
  // so the size must be above that mark, by less than 200 bytes.
  auto log = TCommLog::OpenVRLog(Ini("LogVR=1\n").c_str(), 1);
  log->Close();
  std::ifstream in("VRLog1.txt", std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(content.size(), 10u << 20);
  EXPECT_LT(content.size(), (10u << 20) + 200);
  EXPECT_EQ(content[0], 'A' + 40 % 26);  // the 41st block starts the kept part
  EXPECT_NE(content.find("=================== New Log ", 10u << 20), std::string::npos);
}

// Through the transport of a controller that the library makes over the simulated head: every
// request of the request block and of the controller goes to the controller's log.
TEST_F(CommLogTest, TransportLogsEveryVendorRequest) {
  testing::LoadSimulator("[Camera1]\nProductID = 5\n", 1);
  testing::SimSwitch sim(testing::Libraries::kCyUserOnly);
  InstallDetachCameraHandler();
  // The ini path has to be set before the controller is made, as the requests are expected in the
  // log from the first one on.
  GetDetectorIniPath(Ini("LogVR=1\n").c_str());
  {
    CameraTable().CurrentCameraIndex = 0;
    Micro controller;
    ASSERT_EQ(controller.isUSB, 1);
    Device &device = *controller.device();
    // The write appears as two data bytes, the register 35 as 0x23 and then the value 1, with the
    // device address 0x70 as the request's index. A four-byte read at the same address follows it.
    EXPECT_EQ(device.I2CWrite(0x70, 35, 1), RC_SUCCESS);
    std::string text = EepromUnlockText(nullptr);
    // The cast relies on the isUSB check above, which ends the test if the controller has no USB
    // transport.
    auto &usb = static_cast<DeviceUSB &>(device);
    EXPECT_EQ(usb.NivraVendorRequest(193, 0, 0, 16, 0, reinterpret_cast<uint8_t *>(text.data())), RC_SUCCESS);
  }
  std::vector<std::string> lines = Entries("VRLog0.txt");
  // Nine is the sum of the five lines checked from the front, the two masked data lines of request
  // 193 and the two lines checked from the back. It also keeps the index size() - 2 in range.
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0], ": VR(0):OUT: {RW_I2C:0xB1, 0x0000, 0x0070, 0002}: Ret=20002");
  EXPECT_EQ(lines[1], "\t[0x23, 0x01]");
  EXPECT_EQ(lines[2], ": VR(0): IN: {GET_REGS:0xB8, 0x0000, 0x0070, 0004}: Ret=20002");
  EXPECT_EQ(lines[3], "\t[0x02, 0x00, 0x00, 0x00]");
  EXPECT_EQ(lines[4], ": VR(0):OUT: {EEP_WRON:0xC1, 0x0000, 0x0000, 0016}: Ret=20002");
  // The controller's reset and the transport's closing request follow, the closing one last.
  EXPECT_EQ(lines[lines.size() - 2], ": VR(0):OUT: {USR_CMD:0xC4, 0x0000, 0x0000, 0001}: Ret=20002");
  EXPECT_EQ(lines.back(), "\t[0x01]");
}

}  // namespace
}  // namespace qpcam
