// The shadowed FPGA register writers and the status and alarm queries against the simulated head,
// on both transports: what each writes, what a shadow keeps from being written again, what a
// read-back that differs or a refused transfer answers and leaves for the next call.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controller/bringup_fixture.h"

namespace qpcam {
namespace {

using testing::BringUpHead;
using testing::Transport;

constexpr uint8_t kUntouched = 0xAA;
constexpr Transport kBoth[] = {Transport::kUsb, Transport::kPci};

TEST(FpgaRegisters, WritersSkipUnchangedValuesAndCheckTheirReadBacks) {
  struct Case {
    const char *name;
    std::function<uint32_t(Micro &)> write;
    uint8_t first;                 // the block's first register
    std::vector<uint8_t> values;   // what the block holds after the write; empty: nothing written
  };
  const Case cases[] = {
      {"199 with 0 on a new controller", [](Micro &m) { return m.WriteFPGARegister199(0); }, 199, {}},
      {"199 with 0x1234", [](Micro &m) { return m.WriteFPGARegister199(0x1234); }, 199, {0x34, 0x12}},
      {"image size 1024 x 255", [](Micro &m) { return m.writeImageSizeToFPGA(1024, 255); }, 242, {0x00, 0x04, 0xFF, 0x00}},
      {"image size 0 x 0 on a new controller", [](Micro &m) { return m.writeImageSizeToFPGA(0, 0); }, 242, {}},
      {"amplifier 1", [](Micro &m) { return m.writeAmplifierTypeToFPGA(1); }, 46, {1}},
      {"amplifier 0 on a new controller", [](Micro &m) { return m.writeAmplifierTypeToFPGA(0); }, 46, {}},
      {"ADC multiplexer 0 on a new controller", [](Micro &m) { return m.WriteADCMuxSelectToFPGA(); }, 120, {0}},
  };
  for (Transport transport : kBoth) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(Name(transport)) + ": " + c.name);
      BringUpHead head(transport, 5);
      head.Poke(c.first, kUntouched);
      EXPECT_EQ(c.write(head.micro()), RC_SUCCESS);
      const std::vector<uint8_t> expected = c.values.empty() ? std::vector<uint8_t>{kUntouched} : c.values;
      EXPECT_EQ(head.FpgaBlock(c.first), expected);
      // The shadow now holds the value: the same call writes nothing.
      head.Poke(c.first, kUntouched);
      EXPECT_EQ(c.write(head.micro()), RC_SUCCESS);
      EXPECT_EQ(head.FpgaBlock(c.first), std::vector<uint8_t>{kUntouched});
    }
  }
}

TEST(FpgaRegisters, AReadBackThatDiffersOrARefusedWriteLeavesTheShadow) {
  for (Transport transport : kBoth) {
    SCOPED_TRACE(Name(transport));
    BringUpHead head(transport, 5);
    Micro &m = head.micro();
    // Register 200 reads back with an alarm bit the value does not have.
    head.Set("StatusAlarm", 0x40);
    EXPECT_EQ(m.WriteFPGARegister199(0x1234), RC_I2C_DEVICE_ERROR);
    EXPECT_EQ(m.register199Shadow, 0u);
    head.Set("StatusAlarm", 0);
    EXPECT_EQ(m.WriteFPGARegister199(0x1234), RC_SUCCESS) << "written again, now read back right";
    EXPECT_EQ(m.register199Shadow, 0x1234u);

    head.Refuse(true);
    EXPECT_NE(m.writeImageSizeToFPGA(640, 480), RC_SUCCESS);
    EXPECT_NE(m.writeAmplifierTypeToFPGA(1), RC_SUCCESS);
    m.adcMuxStatus = 2;
    EXPECT_NE(m.WriteADCMuxSelectToFPGA(), RC_SUCCESS);
    head.Refuse(false);
    EXPECT_EQ(m.imageSizeShadow[0], 0u);
    EXPECT_EQ(m.amplifierTypeShadow, 0u);
    EXPECT_EQ(m.adcMuxShadow, 0xFFFFFFFFu);
    EXPECT_EQ(m.writeImageSizeToFPGA(640, 480), RC_SUCCESS);
    EXPECT_EQ(head.FpgaBlock(242), (std::vector<uint8_t>{0x80, 0x02, 0xE0, 0x01}));
    EXPECT_EQ(m.writeAmplifierTypeToFPGA(1), RC_SUCCESS);
    EXPECT_EQ(head.FpgaBlock(46), std::vector<uint8_t>{1});
    EXPECT_EQ(m.WriteADCMuxSelectToFPGA(), RC_SUCCESS);
    EXPECT_EQ(head.FpgaBlock(120), std::vector<uint8_t>{2});

    // A selection the multiplexer does not have is refused before the head is touched.
    m.adcMuxStatus = 3;
    head.Poke(120, kUntouched);
    EXPECT_EQ(m.WriteADCMuxSelectToFPGA(), RC_P1_INVALID);
    EXPECT_EQ(head.FpgaBlock(120), std::vector<uint8_t>{kUntouched});
  }
}

TEST(StatusQueries, PhosphorAlarmAndFpgaStatusByte) {
  struct Case {
    uint8_t status;
    int32_t flag;
  };
  const Case cases[] = {{0x10, 1}, {0xEF, 0}, {0x00, 0}};
  for (Transport transport : kBoth) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(Name(transport)) + " " + std::to_string(c.status));
      BringUpHead head(transport, 9);
      head.Set("StatusAlarm", c.status);
      int32_t flag = -1;
      EXPECT_EQ(head.micro().GetPhosphorStatus(flag), RC_SUCCESS);
      EXPECT_EQ(flag, c.flag);
      uint8_t value = 0;
      EXPECT_EQ(head.micro().ReadFPGAStatus(value), RC_SUCCESS);
      EXPECT_EQ(value & 0x10, c.status & 0x10);
    }
    BringUpHead head(transport, 9);
    head.Refuse(true);
    int32_t flag = -1;
    EXPECT_NE(head.micro().GetPhosphorStatus(flag), RC_SUCCESS);
    EXPECT_EQ(flag, 0) << "the flag keeps its cleared value";
    uint8_t value = 7;
    EXPECT_NE(head.micro().ReadFPGAStatus(value), RC_SUCCESS);
    EXPECT_EQ(value, 0);
  }
}

TEST(StatusQueries, McpVoltageOfTheTwelveAndEightBitConverters) {
  struct Case {
    const char *name;
    uint32_t productId;
    const char *key;
    int64_t reading;
    int32_t dac;
    uint8_t device;  // refused in the second round
  };
  const Case cases[] = {{"12 bits, 0x0A then 0x3C", 15, "Mcp12", 0x0A3C, 2620, 77},
                        {"8 bits through channel B", 9, "Mcp8", 77, 77, 72}};
  for (Transport transport : kBoth) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(Name(transport)) + ": " + c.name);
      BringUpHead head(transport, c.productId);
      if (transport == Transport::kPci && head.micro().GetMCPGainDACBits() != (c.productId == 15 ? 12u : 8u)) {
        continue;  // the bit width comes from the ProductID, which a PCI card's head does not report
      }
      head.Set(c.key, c.reading);
      int32_t dac = -1;
      EXPECT_EQ(head.micro().GetMCPVoltage(dac), RC_SUCCESS);
      EXPECT_EQ(dac, c.dac);
      head.Set("NakDevice", c.device);
      dac = -1;
      // A converter that does not answer is reported on both transports, the value left alone.
      const uint32_t refused = head.micro().GetMCPVoltage(dac);
      EXPECT_NE(refused, RC_SUCCESS);
      // The 12-bit read on USB reports its failure as the other USB reads do.
      if (transport == Transport::kUsb && c.productId == 15) EXPECT_EQ(refused, RC_I2C_DEVICE_ERROR);
      EXPECT_EQ(dac, -1);
    }
  }
}

TEST(StatusQueries, CoolerRegisterByProduct) {
  struct Case {
    uint32_t productId;
    bool enable, status, overTemperature;  // which of the three reach register 176
  };
  const Case cases[] = {{5, false, false, false}, {13, true, true, true}, {14, true, true, false},
                        {17, true, false, false}, {22, true, true, true}, {26, true, true, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.productId);
    BringUpHead head(Transport::kUsb, c.productId, "OverTemperature = 1\n");
    Micro &m = head.micro();
    head.Poke(176, 0x01);
    EXPECT_EQ(m.WriteCoolerEnableRegister(1), RC_SUCCESS);
    EXPECT_EQ(head.Fpga(176) & 1, c.enable ? 0 : 1) << "off writes 0";
    head.Poke(176, 0x01);
    uint32_t coolerOff = 7, flag = 7;
    EXPECT_EQ(m.ReadCoolerStatusByte(coolerOff), RC_SUCCESS);
    EXPECT_EQ(coolerOff, 0u) << "0x81 has its bit 0 set";
    EXPECT_EQ(m.ReadOverTemperatureFlag(flag), RC_SUCCESS);
    EXPECT_EQ(flag, c.overTemperature ? 1u : 0u) << "0x81 has its bit 7 set";
    head.Poke(176, 0x00);
    EXPECT_EQ(m.ReadCoolerStatusByte(coolerOff), RC_SUCCESS);
    EXPECT_EQ(coolerOff, c.status ? 1u : 0u);
    head.Refuse(true);
    EXPECT_EQ(m.ReadCoolerStatusByte(coolerOff), c.status ? RC_I2C_DEVICE_ERROR : RC_SUCCESS);
    EXPECT_EQ(coolerOff, 0u);
  }
}

}  // namespace
}  // namespace qpcam
