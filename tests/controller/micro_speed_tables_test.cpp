// The speed-dependent register tables against simulated heads brought up through the C interface:
// the entry the current amplifier, speed and gain select (all taken through the exports), where
// each of the head's tables goes, and what a speed the amplifier does not offer or a table the head
// does not enable leaves alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "controller/readout_head_fixture.h"

namespace qpcam {
namespace {

using test::AllSpeeds;
using test::AmplifierSpeeds;
using testing::ReadoutHead;
using testing::ReadoutHeadOptions;
using testing::SimControl;

TEST(MicroSpeedTables, AllAmplifierSpeedsRiseAndStopAtEight) {
  // Channel 1 of 16 bits, channels 2 and 3 of 14; both amplifiers use every speed, and the head's
  // EEPROM (version 40) leaves all twelve speeds available.
  ReadoutHead head({5,
                    {{1, 16, {10.0f, 5.0f, 3.0f, 1.0f}}, {2, 14, {7.0f, 4.0f, 2.5f, 0.5f}},
                     {3, 14, {6.0f, 2.0f, 1.5f, 0.25f}}},
                    {{"EPROMVersion", "40"}},
                    "",
                    "",
                    2});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  const AllSpeeds all = AmplifierSpeeds(0);
  EXPECT_EQ(all.code, RC_SUCCESS);
  EXPECT_EQ(all.speeds, (std::vector<float>{0.5f, 1.0f, 2.5f, 3.0f, 4.0f, 5.0f, 7.0f, 10.0f}))
      << "the third channel's speeds do not fit";
  EXPECT_EQ(all.depths, (std::vector<int32_t>{14, 16, 14, 16, 14, 16, 14, 16}));
  const AllSpeeds none = AmplifierSpeeds(2);
  EXPECT_EQ(none.code, RC_SUCCESS);
  EXPECT_TRUE(none.speeds.empty()) << "the head has two amplifiers";
}

// Head-record sections of the speed-dependent tables at amplifier a, speed position s (of the
// amplifier's rising speeds) and gain slot g, enabled or not. The register entries are bytes from
// 0xA1 (timing-chip shortening, registers 89 to 93) and 0xB1 (R2HV, 85 to 88), which the vertical
// clock verniers that share those registers do not hold.
std::string SpeedTableSections(int a, int s, int g, bool enabled) {
  const std::string at = "Amp" + std::to_string(a) + "Speed" + std::to_string(s);
  const std::string entry = at + "PAG" + std::to_string(g);
  const std::string on = enabled ? "1" : "0";
  std::string out = "[TimingChipShortenConfig]\n";
  for (int i = 0; i < 5; ++i) out += entry + "ShortenConfig" + std::to_string(i) + "=" + std::to_string(0xA1 + i) + "\n";
  out += "[TimingChipRegister]\nTimingChipEnabled=" + on + "\n";
  for (int row = 0; row < 9; ++row)
    out += entry + "Register" + std::to_string(row) + "=" + std::to_string(0x11223300u + row) + "\n";
  out += "[R2HVConfig]\nR2HVEnabled=" + on + "\n";
  for (int i = 0; i < 4; ++i) out += entry + "Config" + std::to_string(i) + "=" + std::to_string(0xB1 + i) + "\n";
  out += "[PreHClockConfig]\nPreHClockEnabled=" + on + "\n";
  for (int i = 0; i < 12; ++i) out += at + "Config" + std::to_string(i) + "=" + std::to_string(0x0100 * i + 0x40 + i) + "\n";
  return out;
}

// A ProductID 26 head (whose EEPROM holds the tables) with one channel of 10, 5, 3 and 1 MHz for
// both amplifiers and the head's three gain pairs.
ReadoutHeadOptions TableHead(const std::string &sections, float limit = 100.0f) {
  ReadoutHeadOptions o{26, {{1, 16, {10.0f, 5.0f, 3.0f, 1.0f}}}, {{"EPROMVersion", "37"}}, sections + test::GainPairSections(), "", 2};
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(limit));
  o.headKeys["MaxHSSpeed"] = text;
  return o;
}

TEST(MicroSpeedTables, TablesOfTheCurrentAmplifierSpeedAndGain) {
  // 3 MHz is position 1 of 1, 3, 5 and 10; the second amplifier, the third gain.
  ReadoutHead head(TableHead(SpeedTableSections(1, 1, 2, true)));
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(SetOutputAmplifier(1), RC_SUCCESS);
  ReadoutHead::Speed(0, 3.0f, 1);
  ASSERT_EQ(SetPreAmpGain(2), RC_SUCCESS);
  const int64_t triggers = ReadoutHead::Get("TimingChipTriggers");
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();

  for (int i = 0; i < 5; ++i) EXPECT_EQ(ReadoutHead::Fpga(static_cast<uint8_t>(89 + i)), 0xA1 + i);
  for (uint8_t row = 0; row < 9; ++row) {
    uint8_t bytes[4] = {};
    ASSERT_EQ(SimControl::Get().timingRow(0, row, bytes), 0);
    EXPECT_EQ(bytes[0], row);
    EXPECT_EQ(bytes[1], 0x33);
    EXPECT_EQ(bytes[3], 0x11);
  }
  EXPECT_EQ(ReadoutHead::Get("TimingChipTriggers"), triggers + 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadoutHead::Fpga(static_cast<uint8_t>(85 + i)), 0xB1 + i);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(ReadoutHead::FpgaBlock(static_cast<uint8_t>(201 + i)),
              (std::vector<uint8_t>{uint8_t(0x40 + i), uint8_t(i)}));
}

TEST(MicroSpeedTables, ATableTheHeadDoesNotEnableWritesNothing) {
  // Every entry of the first amplifier's tables, so that any entry taken would show.
  std::string sections;
  for (int s = 0; s < 4; ++s)
    for (int g = 0; g < 3; ++g) sections += SpeedTableSections(0, s, g, false);
  ReadoutHead head(TableHead(sections));
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ReadoutHead::Speed(0, 3.0f);
  const int64_t triggers = ReadoutHead::Get("TimingChipTriggers");
  ReadoutHead::Clear();
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  for (uint8_t r = 85; r <= 93; ++r)
    for (uint8_t v : ReadoutHead::History(r)) EXPECT_LT(v, 0xA1) << "register " << int(r) << " took a table entry";
  EXPECT_TRUE(ReadoutHead::FpgaBlock(201).empty());
  EXPECT_EQ(ReadoutHead::Get("TimingChipTriggers"), triggers);
}

TEST(MicroSpeedTables, ASpeedTheAmplifierDoesNotOfferWritesNothing) {
  ReadoutHead head(TableHead(SpeedTableSections(0, 3, 0, true), 5.0f));
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  // Through the exports the second amplifier, limited to 5 MHz, never keeps the first one's 10 MHz.
  ReadoutHead::Speed(0, 10.0f);
  ASSERT_EQ(SetOutputAmplifier(1), RC_SUCCESS);
  EXPECT_EQ(ReadoutHead::state().HSSpeedTable[ReadoutHead::state().HSSpeedIndex], 5.0f);
  // So a current speed that the amplifier's list lacks is a record of the test's own (not the
  // camera's): 16.999999 MHz where the channel offers 17.
  TCameraState s;
  s.TumaHead = 1;
  s.NumberADChannels = 1;
  s.NumberAmplifiers = 2;
  s.HSSpeedLimits[0] = s.HSSpeedLimits[1] = s.HSSpeedLimits[2] = 20.0f;
  s.ADChannels[0].SpeedCounts[0] = 4;
  const float speeds[4] = {17.0f, 5.0f, 3.0f, 1.0f};
  std::memcpy(s.ADChannels[0].HSSpeeds[0], speeds, sizeof speeds);
  s.ADChannels[0].BitDepth = 16;
  s.NumberHSSpeeds = 1;
  s.HSSpeedTable[0] = 16.999999f;
  TRegisterTables &t = s.RegisterTables;
  t.TimingChipEnabled = t.R2HVEnabled = t.PreHClockEnabled = 1;
  std::memset(t.TimingChipShortenConfig, 7, sizeof t.TimingChipShortenConfig);
  std::memset(t.R2HVConfig, 7, sizeof t.R2HVConfig);
  std::memset(t.PreHClockConfig, 7, sizeof t.PreHClockConfig);
  const int64_t triggers = ReadoutHead::Get("TimingChipTriggers");
  ReadoutHead::Clear();
  Micro &controller = ReadoutHead::controller();
  controller.WriteSpeedSettings(s);
  controller.WriteSpeedDependentFPGARegisters(s);
  controller.WriteSpeedDependentBlock(s);
  EXPECT_EQ(ReadoutHead::Get("FpgaWriteCount"), 0);
  EXPECT_EQ(ReadoutHead::Get("TimingChipTriggers"), triggers);
}

TEST(MicroSpeedTables, PotentiometerSetByCapacityOrAmplifierSkipsEntriesWithoutADevice) {
  struct Case {
    const char *name;
    uint32_t amplifiers;
    int32_t highCapacity, amplifier;
    int expected;  // device 114 register 7
  };
  const Case cases[] = {{"one amplifier: by capacity", 1, 1, 0, 2},
                        {"two amplifiers: by amplifier", 2, 1, 0, 1},
                        {"two amplifiers, the second", 2, 0, 1, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Entry 3 of the high-sensitivity set and entry 15 of the high-capacity one name a device; the
    // entries without one are skipped.
    ReadoutHeadOptions o{26, {{1, 16, {3.0f, 1.0f}}}, {{"EPROMVersion", "41"}},
                         "[PotsVoltages]\nEnabled=1\nHighSensitivity3=114, 7, 1\nHighCapacity15=114, 7, 2\n", "",
                         c.amplifiers};
    ReadoutHead head(o);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ASSERT_EQ(SetHighCapacity(c.highCapacity), RC_SUCCESS);
    ASSERT_EQ(SetOutputAmplifier(c.amplifier), RC_SUCCESS);
    ReadoutHead::Speed(0, 3.0f, c.amplifier);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    EXPECT_EQ(ReadoutHead::Register(114, 7), c.expected);
  }
}

TEST(MicroSpeedTables, NoiseSuppressionOnlyOnProduct26) {
  for (uint32_t productId : {26u, 22u}) {
    SCOPED_TRACE(productId);
    ReadoutHead head({productId});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ASSERT_EQ(kvsys_AdjustLowFreqNoiseSuppression(1), RC_SUCCESS);
    EXPECT_EQ(ReadoutHead::Register(114, 93), productId == 26 ? 1 : 0);
    EXPECT_EQ(ReadoutHead::Register(114, 255), productId == 26 ? 15 : 0);
  }
}

}  // namespace
}  // namespace qpcam
