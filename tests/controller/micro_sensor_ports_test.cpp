// Sensor ports and compensation of camera type 22 heads against the simulated head: the port masks
// by port count, the registers the port set-up writes, the compensation enables, and the image area
// each port mode keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/bringup_fixture.h"

namespace qpcam {
namespace {

using testing::AnalogHead;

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
  for (uint32_t productId : {22u, 5u}) {
    SCOPED_TRACE(productId);
    AnalogHead head(productId);
    head.state.FanBytes[2] = 4;     // ports
    head.state.FanBytes[3] = 0x5A;  // the port configuration
    head.state.SensorPortMode = 0;
    head.state.SelectedSensorPort = 3;
    for (uint8_t r : {192, 193, 194, 195}) head.Poke(r, 0xAA);
    head.micro().WriteSensorPortFPGARegisters(head.state);
    const bool written = productId == 22;
    EXPECT_EQ(head.Fpga(194), written ? 0x5A : 0xAA);
    EXPECT_EQ(head.Fpga(195), written ? 0x5A : 0xAA);
    EXPECT_EQ(head.Fpga(192), written ? 0 : 0xAA);
    EXPECT_EQ(head.Fpga(193), written ? 8 : 0xAA);
  }
}

TEST(SensorPorts, CompensationEnablesAndARefusedFirstWrite) {
  AnalogHead head(22);
  Micro &m = head.micro();
  EXPECT_EQ(m.EnableSensorCompensation(1), RC_SUCCESS);
  EXPECT_EQ(head.Fpga(236), 255);
  EXPECT_EQ(head.Fpga(237), 255);
  EXPECT_EQ(m.EnableSensorCompensation(0), RC_SUCCESS);
  EXPECT_EQ(head.Fpga(236), 0);
  EXPECT_EQ(head.Fpga(237), 0);
  head.Nak(testing::kFpga, 1);
  EXPECT_NE(m.EnableSensorCompensation(1), RC_SUCCESS);
  EXPECT_EQ(head.Fpga(237), 0) << "register 237 is left alone after 236 failed";
}

TEST(SensorPorts, EachPortModeKeepsItsImageArea) {
  AnalogHead head(22);
  Micro &m = head.micro();
  TCameraState &s = head.state;
  s.SensorPortMode = 0;
  m.SetImageArea(s, 1, 1, 1, 1024, 1, 1024);
  s.SensorPortMode = 1;
  m.SetImageArea(s, 2, 2, 101, 200, 11, 20);
  EXPECT_TRUE(m.IsSensorPortMode1(s));
  s.SensorPortMode = 0;
  m.SetSensorPortMode(s);
  EXPECT_EQ(s.ImageHStart, 1u);
  EXPECT_EQ(s.ImageHEnd, 1024u);
  EXPECT_EQ(s.ImageHBin, 1u) << "mode 0's area, not the one set last";
  s.SensorPortMode = 1;
  m.SetSensorPortMode(s);
  EXPECT_EQ(s.ImageHStart, 101u);
  EXPECT_EQ(s.ImageVEnd, 20u);
  EXPECT_EQ(s.ImageVBin, 2u);
  AnalogHead other(5);
  other.state.SensorPortMode = 1;
  EXPECT_FALSE(other.micro().IsSensorPortMode1(other.state)) << "port modes belong to camera type 22";
}

}  // namespace
}  // namespace qpcam
