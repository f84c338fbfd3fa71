// The read-out chain's writers against simulated heads brought up through the C interface: what
// each leaves in the FPGA register file and the DACs by product, head and the settings taken
// through the exports, the caches that send nothing for an unchanged value, and the ADC start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "controller/readout_head_fixture.h"
#include "head/pre_amp_gain_pairs.h"

namespace qpcam {
namespace {

using testing::ReadoutHead;
using testing::ReadoutHeadOptions;

constexpr int kNone = -1;  // the register was not written
constexpr uint8_t kFpga = ReadoutHead::kFpgaRegisterFile;
const uint8_t kBits[16] = {1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0};

// An FPGA that has no extended registers (before version 20.1): the head configuration word the
// library works out is 0.
const char *const kOlderFpga = "FpgaVersion = 20\nFpgaRevision = 0\n";

// Channel `channel` (from 0) offers `speeds` (fastest first), the other of the two a single 20 MHz
// speed that sorts last in the merged list; both 16 bits.
std::vector<test::ChannelDescription> TwoChannels(int32_t channel, std::vector<float> speeds) {
  std::vector<test::ChannelDescription> out = {{1, 16, {20.0f}}, {2, 16, {20.0f}}};
  out[channel].speeds = std::move(speeds);
  return out;
}

// The head's pre-amp gain factors and read-out value tables of its channel 1 that make every gain
// usable at the first four speed positions (the three-gain form of the tables when the factors
// differ), with the keys given over them.
std::map<std::string, std::string> GainKeys(const std::string &factors, std::map<std::string, std::string> keys = {}) {
  const bool three = factors != "1,1,1";
  keys.emplace("PreAmpMult", factors);
  for (const char *table : {"ChNormal", "ChMin", "ChMax", "ChRange", "ChHROffset", "ChHRRange"})
    for (int g = 1; g <= (three ? 3 : 1); ++g)
      for (int s = 1; s <= 4; ++s)
        keys.emplace(std::string(table) + (three ? std::to_string(g) : "") + "1" + std::to_string(s), "1000");
  return keys;
}

TEST(MicroReadout, RegisterBitsGoWhereTheProductKeepsThem) {
  struct Case {
    const char *name;
    uint32_t productId;
    bool olderFpga;  // no extended registers
    uint32_t testPattern;
    int32_t channel;
    float mhz;
    int reg138, reg140, reg250;
  };
  // The speed is entry 2 of the merged list 0.05, 0.07, the speed, 10 and 20 MHz; kBits[2] x 64 =
  // 192, kBits[c] x 64 (+ 40) for class c.
  const Case cases[] = {
      {"13: the speed's entry", 13, false, 0, 0, 3.0f, 192, kNone, kNone},
      {"15: the speed's entry", 15, false, 0, 0, 3.0f, 192, kNone, kNone},
      {"17: 138 and 140", 17, false, 0, 0, 3.0f, 192, 192, kNone},
      {"26: 138 and 140", 26, false, 0, 0, 3.0f, 192, 192, kNone},
      {"14, channel 0", 14, false, 0, 0, 3.0f, 192, kNone, 0},
      {"14, channel 1", 14, false, 0, 1, 3.0f, 255, kNone, 3},
      {"5 extended, below 0.101", 5, false, 0, 0, 0.1f, 64 + 40, kNone, kNone},
      {"5 extended, 0.101", 5, false, 0, 0, 0.101f, 128 + 40, kNone, kNone},
      {"5 extended, 1.01", 5, false, 0, 0, 1.01f, 192 + 40, kNone, kNone},
      {"5 extended, 3.01", 5, false, 0, 0, 3.01f, 0 + 40, kNone, kNone},
      {"5 extended, test pattern", 5, false, 1, 0, 3.0f, kNone, kNone, kNone},
      {"5, channel 1 at 1 MHz", 5, true, 0, 1, 1.0f, 128 | 40, kNone, kNone},
      {"5, channel 1 at 3 MHz", 5, true, 0, 1, 3.0f, 192 | 40, kNone, kNone},
      {"5, channel 0", 5, true, 0, 0, 3.0f, kNone, kNone, kNone},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadoutHead head({c.productId, TwoChannels(c.channel, {10.0f, c.mhz, 0.07f, 0.05f}), {}, "",
                      c.olderFpga ? kOlderFpga : ""});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ReadoutHead::Speed(c.channel, c.mhz);
    ASSERT_EQ(ReadoutHead::state().HSSpeedIndex, 2);
    ASSERT_EQ(kvsys_SetTestPattern(c.testPattern), RC_SUCCESS);
    ReadoutHead::Clear();
    ASSERT_EQ(kvsys_SetRegisterBits(kBits), RC_SUCCESS);
    EXPECT_EQ(ReadoutHead::Written(138), c.reg138);
    EXPECT_EQ(ReadoutHead::Written(140), c.reg140);
    EXPECT_EQ(ReadoutHead::Written(250), c.reg250);
    EXPECT_EQ(std::memcmp(ReadoutHead::controller().registerBits, kBits, 16), 0) << "the bits are kept";
  }
}

TEST(MicroReadout, AmplifierSelectOfProduct14IsWrittenOnChangeAndAgainAfterARefusal) {
  ReadoutHead head({14, {{1, 16, {1.0f}}, {2, 16, {3.0f}}}});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ReadoutHead::Speed(1, 3.0f);
  ASSERT_EQ(kvsys_SetRegisterBits(kBits), RC_SUCCESS);
  EXPECT_EQ(ReadoutHead::Fpga(250), 3);
  ReadoutHead::Clear();
  ASSERT_EQ(kvsys_SetRegisterBits(kBits), RC_SUCCESS);
  EXPECT_EQ(ReadoutHead::Written(250), kNone) << "the channel did not change";
  ReadoutHead::Speed(0, 1.0f);
  ReadoutHead::Nak(kFpga, 1);
  ASSERT_EQ(kvsys_SetRegisterBits(kBits), RC_SUCCESS);
  EXPECT_EQ(ReadoutHead::Fpga(250), 3) << "the head refused the select";
  ASSERT_EQ(kvsys_SetRegisterBits(kBits), RC_SUCCESS);
  EXPECT_EQ(ReadoutHead::Fpga(250), 0) << "the refused select is written again";
}

TEST(MicroReadout, ReferenceOffsetFollowsTheSpeedClass) {
  struct Case {
    float mhz;
    bool extended;
    int expected;
  };
  const uint8_t offsets[4] = {11, 22, 33, 44};
  const Case cases[] = {{0.1f, false, 11}, {0.101f, false, 22}, {1.0f, false, 22}, {1.01f, false, 33},
                        {3.01f, false, 33}, {3.01f, true, 44},  {3.0f, true, 33}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.mhz) + (c.extended ? " extended" : ""));
    // The speed is the slowest of four.
    ReadoutHead head({5, {{1, 16, {40.0f, 30.0f, 20.0f, c.mhz}}}, {}, "", c.extended ? "" : kOlderFpga});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ReadoutHead::Speed(0, c.mhz);
    ReadoutHead::Clear();
    ASSERT_EQ(kvsys_SetKestelReferenceOffset(offsets), RC_SUCCESS);
    EXPECT_EQ(ReadoutHead::Written(139), c.expected);
  }
}

TEST(MicroReadout, CdsSamplesByHeadAndFpgaVersion) {
  struct Case {
    const char *name;
    int headVersion;  // the head EEPROM's version
    const char *fpga;
    int reg140, reg160, reg161;
  };
  const uint8_t bytes[4] = {5, 6, 7, 8};
  const uint16_t words[4] = {0x1111, 0x2222, 0x3344, 0x4444};
  // Version 20.1 and later have the extended registers when the head's EEPROM is version 15 or later.
  const Case cases[] = {
      {"head version 13 writes nothing", 13, "FpgaVersion = 30\n", kNone, kNone, kNone},
      {"without the extended registers", 14, "FpgaVersion = 30\n", 7, kNone, kNone},
      {"FPGA below 21", 16, "FpgaVersion = 20\nFpgaRevision = 1\n", 7, kNone, kNone},
      {"head below 16", 15, "FpgaVersion = 21\n", kNone, 0, 7},
      {"16-bit samples", 16, "FpgaVersion = 21\n", kNone, 0x33, 0x44},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadoutHead head({5, {{1, 16, {10.0f, 5.0f, 3.0f, 1.0f}}}, {{"EPROMVersion", std::to_string(c.headVersion)}}, "",
                      c.fpga});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ReadoutHead::Speed(0, 5.0f);  // entry 2 of 1, 3, 5 and 10 MHz
    ReadoutHead::Clear();
    ASSERT_EQ(kvsys_SetKestelCDSSamples(bytes, words), RC_SUCCESS);
    EXPECT_EQ(ReadoutHead::Written(140), c.reg140);
    EXPECT_EQ(ReadoutHead::Written(160), c.reg160);
    EXPECT_EQ(ReadoutHead::Written(161), c.reg161);
  }
}

TEST(MicroReadout, PreAmpGainBitsByProductAndGain) {
  struct Case {
    const char *name;
    uint32_t productId;
    const char *factors;  // the head's pre-amp gain factors
    int32_t gain;
    int r55, r56, r57, r58;
  };
  const Case cases[] = {
      {"equal gains write nothing", 5, "1,1,1", 0, kNone, kNone, kNone, kNone},
      {"gain 0", 5, "1,2,4", 0, 1, kNone, kNone, 1},
      {"gain 1", 5, "1,2,4", 1, 2, kNone, kNone, 1},
      {"gain 2", 5, "1,2,4", 2, 2, kNone, kNone, 2},
      {"26 from the mode bits (2)", 26, "1,2,4", 1, 1, 1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Slot 1 of amplifier 0 at speed position 0 carries mode bits 2; ProductID 26 takes its gains
    // from the head's gain pairs.
    ReadoutHead head({c.productId, {{1, 16, {3.0f, 1.0f}}}, GainKeys(c.factors),
                      c.productId == 26 ? test::GainPairSections() + "[General19]\nAnaloguePreAmpSetting[1]=2\n" : ""});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ReadoutHead::Speed(0, 3.0f);
    ASSERT_EQ(SetPreAmpGain(c.gain), RC_SUCCESS);
    ReadoutHead::Clear();
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    EXPECT_EQ(ReadoutHead::Written(55), c.r55);
    EXPECT_EQ(ReadoutHead::Written(56), c.r56);
    EXPECT_EQ(ReadoutHead::Written(57), c.r57);
    EXPECT_EQ(ReadoutHead::Written(58), c.r58);
  }
}

TEST(MicroReadout, PreAmpGainBitsOfAnIndexOutsideTheThreeGains) {
  ReadoutHead head({5, {{1, 16, {3.0f, 1.0f}}}, GainKeys("1,2,4")});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  EXPECT_EQ(SetPreAmpGain(5), RC_P1_INVALID) << "the export takes none";
  // A record of the test's own (not the camera's) with a gain index the exports never store.
  TCameraState record;
  const float gains[3] = {1, 2, 4};
  std::memcpy(record.PreAmpGains, gains, sizeof gains);
  record.PreAmpGainIndex = 5;
  ReadoutHead::Clear();
  ReadoutHead::controller().WritePreAmpGainBits(record);
  EXPECT_EQ(ReadoutHead::Written(55), 1);
  EXPECT_EQ(ReadoutHead::Written(58), 1);
}

TEST(MicroReadout, ReadoutOptionBitsFromTheSpeedOrTheChannelsOptionWords) {
  struct Case {
    const char *name;
    bool extended;
    float mhz;
    int32_t amplifier;
    int r43, r44;
  };
  // Channel 0's speeds are 10, 5, 3, 1 MHz: 5 MHz is position 1 of four. Option words (two bits
  // each from the top of the channel's filter word): position 1 holds bit 1, position 5 (four
  // further, the second amplifier's) bit 0.
  const std::string filter = std::to_string(2 << 12 | 1 << 4);
  const Case cases[] = {
      {"1 MHz without the extended registers", false, 1.0f, 0, 0, 1},
      {"5 MHz without the extended registers", false, 5.0f, 0, 0, 0},
      {"option word of the first amplifier", true, 5.0f, 0, 0, 1},
      {"option word of the second amplifier", true, 5.0f, 1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadoutHeadOptions o{5, {{1, 16, {10.0f, 5.0f, 3.0f, 1.0f}}}, {{"EPROMVersion", "20"}, {"AD1ZFilter", filter}}, "",
                         c.extended ? "" : kOlderFpga, 2};
    ReadoutHead head(o);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ASSERT_EQ(SetOutputAmplifier(c.amplifier), RC_SUCCESS);
    ReadoutHead::Speed(0, c.mhz, c.amplifier);
    ReadoutHead::Clear();
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    EXPECT_EQ(ReadoutHead::Written(43), c.r43);
    EXPECT_EQ(ReadoutHead::Written(44), c.r44);
  }
}

TEST(MicroReadout, CdsSettingsAndDividersByProduct) {
  struct Case {
    const char *name;
    uint32_t productId;
    int headVersion;
    bool second;  // the copies in 159/160 and 161/162
  };
  const Case cases[] = {{"5", 5, 15, false}, {"17 writes both copies", 17, 15, true}, {"version 14 writes nothing", 5, 14, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadoutHead head({c.productId, {{1, 16, {3.0f, 1.0f}}}, {{"EPROMVersion", std::to_string(c.headVersion)}}});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ReadoutHead::Speed(0, 3.0f);  // entry 1
    uint16_t words[64];
    for (int i = 0; i < 64; ++i) words[i] = static_cast<uint16_t>(0x1000 * (i % 16) + i);
    ReadoutHead::Clear();
    ASSERT_EQ(kvsys_AdjustCDSSamples(words), RC_SUCCESS);
    ASSERT_EQ(kvsys_AdjustPAGDivider(words), RC_SUCCESS);
    if (c.headVersion < 15) {
      for (uint8_t r = 155; r <= 162; ++r) EXPECT_EQ(ReadoutHead::Written(r), kNone) << int(r);
      continue;
    }
    // Speed index 1: CDS word 1; the divider of entry 1 (the speed index, ProductID 5) or of the
    // pre-amp gain's position in the head's pair table (ProductID 17).
    EXPECT_EQ(ReadoutHead::Written(155), 0x01);
    EXPECT_EQ(ReadoutHead::Written(156), 0x10);
    EXPECT_EQ(ReadoutHead::Written(159), c.second ? 0x01 : kNone);
    EXPECT_EQ(ReadoutHead::Written(160), c.second ? 0x10 : kNone);
    const int32_t entry =
        c.productId == 5 ? 1
                         : ReadoutHead::controller().preAmpGainPairs()->FindPreAmpGainIndex(
                               1, static_cast<int32_t>(ReadoutHead::state().PreAmpGainSetting));
    ASSERT_GE(entry, 0);
    EXPECT_EQ(ReadoutHead::Written(157), words[entry] & 0xFF);
    EXPECT_EQ(ReadoutHead::Written(158), words[entry] >> 8);
    EXPECT_EQ(ReadoutHead::Written(161), c.second ? words[entry] & 0xFF : kNone);
    EXPECT_EQ(ReadoutHead::Written(162), c.second ? words[entry] >> 8 : kNone);
  }
}

TEST(MicroReadout, DigitalOffsetIsWrittenOnceUntilItChangesAndAgainAfterAFailedWrite) {
  ReadoutHead head({17, {{1, 16, {3.0f, 1.0f}}}, {}, test::GainPairSections()});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ReadoutHead::Speed(0, 3.0f);  // entry 1
  ASSERT_EQ(SetPreAmpGain(2), RC_SUCCESS);
  ASSERT_EQ(ReadoutHead::state().PreAmpGainOffsetIndex, 2u);
  int16_t table[64] = {};
  table[2 + 4 * 1] = 0x1234;
  ASSERT_EQ(kvsys_AdjustDigitalPAGOffset(table), RC_SUCCESS);
  EXPECT_EQ(ReadoutHead::FpgaBlock(139), (std::vector<uint8_t>{0x34, 0x12}));
  EXPECT_EQ(ReadoutHead::FpgaBlock(148), (std::vector<uint8_t>{0x34, 0x12})) << "ProductIDs 17 and 18 keep a second copy";

  ReadoutHead::Clear();
  ASSERT_EQ(kvsys_AdjustDigitalPAGOffset(table), RC_SUCCESS);
  EXPECT_EQ(ReadoutHead::Get("FpgaWriteCount"), 0) << "an unchanged value is not sent";

  table[6] = 0x0102;
  ReadoutHead::Nak(kFpga, 1);
  ASSERT_EQ(kvsys_AdjustDigitalPAGOffset(table), RC_SUCCESS);
  EXPECT_EQ(ReadoutHead::FpgaBlock(139), (std::vector<uint8_t>{0x34, 0x12})) << "the head refused the block";
  ASSERT_EQ(kvsys_AdjustDigitalPAGOffset(table), RC_SUCCESS);
  EXPECT_EQ(ReadoutHead::FpgaBlock(139), (std::vector<uint8_t>{0x02, 0x01})) << "the refused value is sent again";
}

TEST(MicroReadout, VoltageDacsTakeTheChannelsTableOfTheAmplifier) {
  struct Case {
    uint32_t productId;
    int32_t amplifier;
    int32_t expected;  // DAC 13 command 1
  };
  // Channel 0 at 5 MHz: position 1; the pre-amp gain is 1. The head's tables: the conventional
  // amplifier's value 0x123, the EM one's 0x456 at that gain and position; its reference DAC words.
  const Case cases[] = {{5, 0, 0x2000 | 0x123}, {12, 1, 0x2000 | 0x456}, {15, 0, 0x2000 | 0x123}, {7, 0, kNone}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.productId);
    ReadoutHeadOptions o{c.productId, {{1, 16, {10.0f, 5.0f, 3.0f, 1.0f}}},
                         GainKeys("1,2,4", {{"ChNormal212", std::to_string(0x123)},
                                            {"ChHROffset212", std::to_string(0x456)},
                                            {"r2hv_dr_v", std::to_string(0x0ABC)}, {"TempCal", std::to_string(0x2DEF)}}),
                         "", "", 2};
    ReadoutHead head(o);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ASSERT_EQ(SetOutputAmplifier(c.amplifier), RC_SUCCESS);
    ReadoutHead::Speed(0, 5.0f, c.amplifier);
    ASSERT_EQ(SetPreAmpGain(1), RC_SUCCESS);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    EXPECT_EQ(ReadoutHead::Dac(13, 1), c.expected);
    if (c.expected < 0) continue;
    EXPECT_EQ(ReadoutHead::Dac(13, 2), 0x2000);
    EXPECT_EQ(ReadoutHead::Dac(13, 4), 0x2FFF);
    EXPECT_EQ(ReadoutHead::Dac(12, 4), 0x0ABC);
    EXPECT_EQ(ReadoutHead::Dac(13, 8), 0x2DEF);
  }
}

// Register 35 names the section a block load of the sequencer fills; a whole timing program ends
// with the last loop level's (18).
int ProgramLoads() {
  const std::vector<uint8_t> h = ReadoutHead::History(35);
  return static_cast<int>(std::count(h.begin(), h.end(), uint8_t{18}));
}

// Register 138's writes begin with the start-up's 8, then the value of its path.
bool StartUpWrote(int value) {
  const std::vector<uint8_t> h = ReadoutHead::History(138);
  return h.size() >= 2 && h[0] == 8 && h[1] == value;
}

// Register 128 was written with bit 3 set and at once again with it clear (the test pattern's
// restart).
bool RestartPulsed() {
  const std::vector<uint8_t> h = ReadoutHead::History(128);
  for (size_t i = 0; i + 1 < h.size(); ++i)
    if ((h[i] & 0x08) && h[i + 1] == (h[i] & ~0x08)) return true;
  return false;
}

// A head whose current speed is on AD channel 1, the channel the start-up calibrates.
ReadoutHeadOptions CalibratedChannel(uint32_t productId, const std::string &simKeys = "") {
  return {productId, TwoChannels(1, {3.0f, 1.0f}), {{"EPROMVersion", "20"}}, "", simKeys};
}

TEST(MicroReadout, AdcStartUpWaitsForTheCalibrationBitOrGivesUpAfterAHundredPolls) {
  struct Case {
    int polls;  // before bit 7 rises; -1 never
    uint32_t status;
    int reads;
  };
  const Case cases[] = {{0, 0, 1}, {5, 0, 6}, {99, 0, 100}, {100, 2, 100}, {-1, 2, 100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.polls);
    ReadoutHead head(CalibratedChannel(5, "CalibrationPolls = " + std::to_string(c.polls) + "\n"));
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ReadoutHead::Speed(1, 3.0f);
    ReadoutHead::Clear();
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    EXPECT_EQ(ReadoutHead::controller().headStartupStatus, c.status);
    EXPECT_EQ(ReadoutHead::Polls(128), c.reads);
    EXPECT_TRUE(StartUpWrote(40));
    EXPECT_EQ(ProgramLoads(), 2) << "the calibration program, then the read-out's";
    EXPECT_EQ(ReadoutHead::state().FPGAResetFlag, 0u);
    // The read-out's program is the one left running: a later preparation loads the same.
    const std::vector<uint8_t> left = testing::SimControl::Get().Sequencer(0, 0);
    ASSERT_EQ(SetExposureTime(0.5f), RC_SUCCESS);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    EXPECT_EQ(testing::SimControl::Get().Sequencer(0, 0), left);
  }
}

TEST(MicroReadout, AdcStartUpRunsOnceForTheSameSettings) {
  ReadoutHead head(CalibratedChannel(12));
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ReadoutHead::Speed(1, 3.0f);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  ReadoutHead::Clear();
  // Another exposure configures the head again, with the same read-out settings.
  ASSERT_EQ(SetExposureTime(0.5f), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  EXPECT_FALSE(StartUpWrote(40)) << "the same settings do not run it again";
  EXPECT_EQ(ProgramLoads(), 0);
  ReadoutHead::Clear();
  ASSERT_EQ(SetImage(2, 1, 1, 1024, 1, 256), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  EXPECT_TRUE(StartUpWrote(40)) << "a new binning runs it again";
  EXPECT_EQ(ProgramLoads(), 2);
}

TEST(MicroReadout, AdcStartUpThatCouldNotRunIsReportedAndTriedAgain) {
  ReadoutHead head(CalibratedChannel(5));
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ReadoutHead::Speed(1, 3.0f);
  // The head refuses every write of register 138.
  ReadoutHead::Set("FailRegister", 138);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  EXPECT_EQ(ReadoutHead::controller().headStartupStatus, 2u);
  ReadoutHead::Set("FailRegister", -1);
  ReadoutHead::Clear();
  // The next configuration, with the same read-out settings, runs the sequence again.
  ASSERT_EQ(SetExposureTime(0.5f), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  EXPECT_TRUE(StartUpWrote(40)) << "the sequence runs again";
  EXPECT_EQ(ReadoutHead::controller().headStartupStatus, 0u);
}

TEST(MicroReadout, AdcStartUpPathsByChannelAndTestPattern) {
  struct Case {
    const char *name;
    int32_t channel;
    bool extended;
    uint32_t testPattern;
    bool testPatternReset;
    int reg138;               // the start-up's value after its 8
    std::vector<uint8_t> reg135;
    bool pulse;               // register 128's bit 3 pulsed
  };
  const std::vector<Case> cases = {
      {"channel 0 starts the ADC", 0, false, 0, false, 0, {73, 89, 73, 89}, false},
      {"channel 0 with the extended registers calibrates", 0, true, 0, false, 40, {}, false},
      {"test pattern", 1, false, 1, false, 24, {}, false},
      {"test pattern restart pulses bit 3", 1, false, 1, true, 24, {}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadoutHead head({5, TwoChannels(c.channel, {3.0f, 1.0f}), {{"EPROMVersion", "20"}}, "",
                      c.extended ? "" : kOlderFpga});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ReadoutHead::Speed(c.channel, 3.0f);
    ASSERT_EQ(kvsys_SetTestPattern(c.testPattern), RC_SUCCESS);
    if (c.testPatternReset) {
      ASSERT_EQ(kvsys_ResetTestPattern(), RC_SUCCESS);
    }
    ReadoutHead::Clear();
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    EXPECT_TRUE(StartUpWrote(c.reg138));
    EXPECT_EQ(ReadoutHead::History(135), c.reg135);
    EXPECT_EQ(RestartPulsed(), c.pulse);
    EXPECT_EQ(ReadoutHead::controller().headStartupStatus, 0u);
    EXPECT_EQ(ReadoutHead::state().TestPatternReset, 0u);
  }
}

TEST(MicroReadout, AdcStartUpOfAnOlderHeadOnAnotherProductOnlyReportsItsVersion) {
  // The preparation runs the start-up on ProductIDs 5 and 12 only; on the head of another product
  // it is called here with the record the head's bring-up made.
  ReadoutHead head({7, TwoChannels(1, {3.0f, 1.0f}), {{"EPROMVersion", "10"}}});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ReadoutHead::Speed(1, 3.0f);
  ReadoutHead::Clear();
  ReadoutHead::controller().CheckHeadVersion(ReadoutHead::record(), 0);
  EXPECT_EQ(ReadoutHead::controller().headStartupStatus, 1u);
  for (uint8_t r : {128, 135, 138}) EXPECT_TRUE(ReadoutHead::History(r).empty()) << int(r);
  EXPECT_EQ(ProgramLoads(), 0);
}

}  // namespace
}  // namespace qpcam
