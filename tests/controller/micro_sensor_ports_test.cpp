// Sensor ports and compensation of camera type 22 heads, set through the C interface: the port masks
// by port count, the registers a preparation writes for the ports the head's EEPROM describes, the
// compensation enables on the simulated head, and the image area each port mode keeps.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "controller/micro.h"

namespace qpcam {
namespace {

using testing::HostUsbHead;
using testing::SimControl;

constexpr uint8_t kFpga = 112;  // the head's FPGA register file

TEST(SensorPorts, MasksByModeSelectionAndPortCount) {
  struct Case {
    uint32_t mode, port, dual, count;
    uint8_t reg192, reg193;
  };
  const Case cases[] = {
      {1, 0, 0, 4, 15, 15}, {2, 0, 0, 4, 9, 0}, {2, 0, 1, 4, 0, 9}, {0, 0, 0, 4, 1, 0}, {0, 1, 0, 4, 8, 0},
      {0, 2, 0, 4, 0, 1},   {0, 3, 0, 4, 0, 8}, {0, 4, 0, 4, 0, 0}, {0, 1, 0, 2, 2, 0}, {1, 0, 0, 2, 3, 3},
      // A head that reports no ports has one.
      {1, 0, 0, 0, 1, 1},   {0, 1, 0, 0, 1, 0}, {3, 0, 0, 4, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " port " + std::to_string(c.port) + " dual " +
                 std::to_string(c.dual) + " of " + std::to_string(c.count));
    uint8_t a = 0xAA, b = 0xAA;
    Micro::SensorPortMasks(c.mode, c.port, c.dual, c.count, a, b);
    EXPECT_EQ(a, c.reg192);
    EXPECT_EQ(b, c.reg193);
  }
}

TEST(SensorPorts, PortRegistersOnCameraType22Only) {
  // Four ports per sensor half and the port configuration 0x5A, from the head's EEPROM.
  for (uint32_t productId : {22u, 5u}) {
    SCOPED_TRACE(productId);
    testing::HostUsbHeadOptions o{productId, "", {{"EPROMVersion", "41"}}};
    o.iniSections = "[General16]\nPortsAvailablePerSensorHalf=4\nPortsDirection=90\n";
    HostUsbHead head(o);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    const bool ported = productId == 22;
    EXPECT_EQ(SetSensorPortMode(0), ported ? RC_SUCCESS : RC_NOT_SUPPORTED);
    EXPECT_EQ(SelectSensorPort(3), ported ? RC_SUCCESS : RC_NOT_SUPPORTED);
    ASSERT_EQ(SimControl::Get().set(0, "ClearFpgaWrites", 1), 0);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    std::map<int, int> last;  // register: the last value the preparation wrote to it
    for (const std::vector<uint8_t> &w : SimControl::Get().FpgaWrites())
      if (w.size() == 2 && w[0] >= 192 && w[0] <= 195) last[w[0]] = w[1];
    if (!ported) {
      EXPECT_TRUE(last.empty()) << "port registers belong to camera type 22";
      continue;
    }
    ASSERT_EQ(last.size(), 4u) << "each port register written";
    EXPECT_EQ(last[194], 0x5A);
    EXPECT_EQ(last[195], 0x5A);
    EXPECT_EQ(last[192], 0);
    EXPECT_EQ(last[193], 8) << "port 3 of four";
    EXPECT_EQ(SimControl::Get().reg(0, kFpga, 193), 8);
  }
}

TEST(SensorPorts, CompensationEnablesAndARefusedFirstWrite) {
  HostUsbHead head({22, "", {}});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  auto fpga = [](uint8_t r) { return SimControl::Get().reg(0, kFpga, r); };
  EXPECT_EQ(EnableSensorCompensation(1), RC_SUCCESS);
  EXPECT_EQ(fpga(236), 255);
  EXPECT_EQ(fpga(237), 255);
  EXPECT_EQ(EnableSensorCompensation(0), RC_SUCCESS);
  EXPECT_EQ(fpga(236), 0);
  EXPECT_EQ(fpga(237), 0);
  ASSERT_EQ(SimControl::Get().set(0, "NakNextDevice", kFpga), 0);
  ASSERT_EQ(SimControl::Get().set(0, "NakNext", 1), 0);
  EXPECT_NE(EnableSensorCompensation(1), RC_SUCCESS);
  EXPECT_EQ(fpga(237), 0) << "register 237 is left alone after 236 failed";
}

TEST(SensorPorts, EachPortModeKeepsItsImageArea) {
  test::DemoCamera camera({"ports22", {{"ProductID", "22"}}, {}});
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const TCameraState &s = camera.state();
  ASSERT_EQ(SetSensorPortMode(0), RC_SUCCESS);
  ASSERT_EQ(SetImage(1, 1, 101, 200, 11, 20), RC_SUCCESS);
  ASSERT_EQ(SetSensorPortMode(1), RC_SUCCESS);
  EXPECT_TRUE(camera.controller().IsSensorPortMode1(s));
  ASSERT_EQ(SetImage(2, 2, 1, 1024, 1, 256), RC_SUCCESS) << "all ports read centred images only";
  ASSERT_EQ(SetSensorPortMode(0), RC_SUCCESS);
  EXPECT_EQ(s.ImageHStart, 101u);
  EXPECT_EQ(s.ImageHEnd, 200u);
  EXPECT_EQ(s.ImageHBin, 1u) << "mode 0's area, not the one set last";
  ASSERT_EQ(SetSensorPortMode(1), RC_SUCCESS);
  EXPECT_EQ(s.ImageHStart, 1u);
  EXPECT_EQ(s.ImageVEnd, 256u);
  EXPECT_EQ(s.ImageVBin, 2u);
}

TEST(SensorPorts, OnlyCameraType22HasPortModes) {
  test::DemoCamera camera({"ports5", {{"ProductID", "5"}}, {}});
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  EXPECT_EQ(SetSensorPortMode(1), RC_NOT_SUPPORTED);
  EXPECT_FALSE(camera.controller().IsSensorPortMode1(camera.state())) << "port modes belong to camera type 22";
}

}  // namespace
}  // namespace qpcam
