// The speed-dependent register tables against a simulated head: the entry the current amplifier,
// speed and gain select, where each table goes, and what a speed the amplifier does not offer
// leaves alone.
#include <gtest/gtest.h>

#include <cstring>

#include "controller/amplifier_speeds.h"
#include "controller/analog_head_fixture.h"

namespace qpcam {
namespace {

using testing::AnalogHead;
using testing::SimControl;

// One channel whose table offers 10, 5, 3 and 1 MHz to both amplifiers; the merged list holds the
// current speed.
void OneChannel(AnalogHead &head, float current) {
  TCameraState &s = head.state;
  s.TumaHead = 1;
  s.NumberADChannels = 1;
  s.NumberAmplifiers = 2;
  s.HSSpeedLimits[0] = s.HSSpeedLimits[1] = s.HSSpeedLimits[2] = 20.0f;
  s.ADChannels[0].SpeedCounts[0] = 4;
  const float speeds[4] = {10.0f, 5.0f, 3.0f, 1.0f};
  std::memcpy(s.ADChannels[0].HSSpeeds[0], speeds, sizeof speeds);
  s.ADChannels[0].BitDepth = 16;
  s.NumberHSSpeeds = 1;
  s.HSSpeedTable[0] = current;
  s.HSSpeedChannel[0] = 0;
  s.HSSpeedIndex = 0;
}

TEST(MicroSpeedTables, AllAmplifierSpeedsRiseAndStopAtEight) {
  AnalogHead head(5);
  OneChannel(head, 3.0f);
  TCameraState &s = head.state;
  s.NumberADChannels = 3;
  for (int ch = 1; ch < 3; ++ch) {
    s.ADChannels[ch].SpeedCounts[0] = 4;
    const float speeds[4] = {8.0f - ch, 4.0f - ch, 2.5f, 0.5f};
    std::memcpy(s.ADChannels[ch].HSSpeeds[0], speeds, sizeof speeds);
    s.ADChannels[ch].BitDepth = 14;
  }
  float speeds[kAmplifierSpeedEntries];
  int32_t depths[kAmplifierSpeedEntries];
  int32_t count = 0;
  GetAllAmplifierHSSpeeds(s, 5, 0, speeds, depths, count);
  ASSERT_EQ(count, 8) << "the third channel's speeds do not fit";
  const float expected[8] = {0.5f, 1.0f, 2.5f, 3.0f, 3.0f, 5.0f, 7.0f, 10.0f};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(speeds[i], expected[i]) << i;
  EXPECT_EQ(depths[0], 14);
  EXPECT_EQ(depths[7], 16);
  GetAllAmplifierHSSpeeds(s, 5, 2, speeds, depths, count);
  EXPECT_EQ(count, 0) << "the head has two amplifiers";
}

TEST(MicroSpeedTables, TablesOfTheCurrentAmplifierSpeedAndGain) {
  AnalogHead head(5);
  OneChannel(head, 3.0f);  // position 1 of 1, 3, 5, 10
  TCameraState &s = head.state;
  s.HeadVersion = 20;
  s.OutputAmplifier = 1;
  s.PreAmpGainIndex = 2;
  TRegisterTables &t = s.RegisterTables;
  t.TimingChipEnabled = t.R2HVEnabled = t.PreHClockEnabled = 1;
  const uint8_t entry[5] = {1, 2, 3, 4, 5};
  std::memcpy(t.TimingChipShortenConfig[1][1][2], entry, 5);
  for (uint32_t row = 0; row < 9; ++row) t.TimingChipRegister[1][1][2][row] = 0x11223300u + row;
  const uint8_t fpga[4] = {6, 7, 8, 9};
  std::memcpy(t.R2HVConfig[1][1][2], fpga, 4);
  for (int i = 0; i < 12; ++i) t.PreHClockConfig[1][1][i] = static_cast<uint16_t>(0x0100 * i + 0x40 + i);

  head.micro().WriteSpeedSettings(s);
  head.micro().WriteSpeedDependentFPGARegisters(s);
  head.micro().WriteSpeedDependentBlock(s);

  for (int i = 0; i < 5; ++i) EXPECT_EQ(head.Fpga(static_cast<uint8_t>(89 + i)), entry[i]);
  for (uint8_t row = 0; row < 9; ++row) {
    uint8_t bytes[4] = {};
    ASSERT_EQ(SimControl::Get().timingRow(0, row, bytes), 0);
    EXPECT_EQ(bytes[0], row);
    EXPECT_EQ(bytes[1], 0x33);
    EXPECT_EQ(bytes[3], 0x11);
  }
  EXPECT_EQ(head.Get("TimingChipTriggers"), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(head.Fpga(static_cast<uint8_t>(85 + i)), fpga[i]);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(head.FpgaBlock(static_cast<uint8_t>(201 + i)), (std::vector<uint8_t>{uint8_t(0x40 + i), uint8_t(i)}));
}

TEST(MicroSpeedTables, ASpeedTheAmplifierDoesNotOfferOrAMissingTableWritesNothing) {
  struct Case {
    const char *name;
    float current;
    uint16_t present;
  };
  const Case cases[] = {{"16.999999 is not 17", 16.999999f, 1}, {"no tables", 3.0f, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(5);
    OneChannel(head, c.current);
    head.state.ADChannels[0].HSSpeeds[0][0] = 17.0f;
    TRegisterTables &t = head.state.RegisterTables;
    t.TimingChipEnabled = t.R2HVEnabled = t.PreHClockEnabled = c.present;
    std::memset(t.TimingChipShortenConfig, 7, sizeof t.TimingChipShortenConfig);
    std::memset(t.R2HVConfig, 7, sizeof t.R2HVConfig);
    head.micro().WriteSpeedSettings(head.state);
    head.micro().WriteSpeedDependentFPGARegisters(head.state);
    head.micro().WriteSpeedDependentBlock(head.state);
    EXPECT_EQ(head.Fpga(89), 0);
    EXPECT_EQ(head.Fpga(85), 0);
    EXPECT_TRUE(head.FpgaBlock(201).empty());
    EXPECT_EQ(head.Get("TimingChipTriggers"), 0);
  }
}

TEST(MicroSpeedTables, PotentiometerSetByCapacityOrAmplifierSkipsEntriesWithoutADevice) {
  struct Case {
    const char *name;
    uint32_t amplifiers, highCapacity, amplifier;
    int expected;  // device 114 register 7
  };
  const Case cases[] = {{"one amplifier: by capacity", 1, 1, 0, 2},
                        {"two amplifiers: by amplifier", 2, 1, 0, 1},
                        {"two amplifiers, the second", 2, 0, 1, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(26);
    TCameraState &s = head.state;
    s.HeadVersion = 41;
    s.PotsVoltagesEnabled = 1;
    s.NumberAmplifiers = c.amplifiers;
    s.HighCapacity = c.highCapacity;
    s.OutputAmplifier = c.amplifier;
    for (auto &entry : s.HighSensitivityPots) entry[0] = 0;  // no device: skipped
    s.HighSensitivityPots[3][0] = 114, s.HighSensitivityPots[3][1] = 7, s.HighSensitivityPots[3][2] = 1;
    s.HighCapacityPots[15][0] = 114, s.HighCapacityPots[15][1] = 7, s.HighCapacityPots[15][2] = 2;
    head.micro().WriteAmplifierRegisterTable(s);
    EXPECT_EQ(head.Register(114, 7), c.expected);
  }
}

TEST(MicroSpeedTables, NoiseSuppressionOnlyOnProduct26) {
  for (uint32_t productId : {26u, 22u}) {
    SCOPED_TRACE(productId);
    AnalogHead head(productId);
    head.micro().AdjustLowFreqNoiseSuppression(true);
    EXPECT_EQ(head.Register(114, 93), productId == 26 ? 1 : 0);
    EXPECT_EQ(head.Register(114, 255), productId == 26 ? 15 : 0);
  }
}

}  // namespace
}  // namespace qpcam
