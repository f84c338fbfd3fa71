// The read-out chain's writers against a simulated head: what each leaves in the FPGA register file
// and the DACs by product and settings, the caches that send nothing for an unchanged value, and
// the ADC start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "controller/analog_head_fixture.h"
#include "patterns/pattern_fixture.h"
#include "patterns/pattern_set.h"
#include "head/pre_amp_gain_pairs.h"

namespace qpcam {
namespace {

using testing::AnalogHead;
using testing::SimControl;

constexpr uint8_t kUntouched = 0xAA;
const uint8_t kBits[16] = {1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0};

TEST(MicroReadout, RegisterBitsGoWhereTheProductKeepsThem) {
  struct Case {
    const char *name;
    uint32_t productId;
    uint32_t extended;
    uint32_t testPattern;
    int32_t channel;
    float mhz;
    int reg138, reg140, reg250;
  };
  // Speed entry 2 of a list of four; kBits[2] x 64 = 192, kBits[c] x 64 (+ 40) for class c.
  const Case cases[] = {
      {"13: the speed's entry", 13, 0, 0, 0, 3.0f, 192, kUntouched, kUntouched},
      {"15: the speed's entry", 15, 0, 0, 0, 3.0f, 192, kUntouched, kUntouched},
      {"17: 138 and 140", 17, 0, 0, 0, 3.0f, 192, 192, kUntouched},
      {"26: 138 and 140", 26, 0, 0, 0, 3.0f, 192, 192, kUntouched},
      {"14, channel 0", 14, 0, 0, 0, 3.0f, 192, kUntouched, 0},
      {"14, channel 1", 14, 0, 0, 1, 3.0f, 255, kUntouched, 3},
      {"5 extended, below 0.101", 5, 1, 0, 0, 0.1f, 64 + 40, kUntouched, kUntouched},
      {"5 extended, 0.101", 5, 1, 0, 0, 0.101f, 128 + 40, kUntouched, kUntouched},
      {"5 extended, 1.01", 5, 1, 0, 0, 1.01f, 192 + 40, kUntouched, kUntouched},
      {"5 extended, 3.01", 5, 1, 0, 0, 3.01f, 0 + 40, kUntouched, kUntouched},
      {"5 extended, test pattern", 5, 1, 1, 0, 3.0f, kUntouched, kUntouched, kUntouched},
      {"5, channel 1 at 1 MHz", 5, 0, 0, 1, 1.0f, 128 | 40, kUntouched, kUntouched},
      {"5, channel 1 at 3 MHz", 5, 0, 0, 1, 3.0f, 192 | 40, kUntouched, kUntouched},
      {"5, channel 0", 5, 0, 0, 0, 3.0f, kUntouched, kUntouched, kUntouched},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(c.productId);
    head.Speeds({{c.channel, 0.05f}, {c.channel, 0.07f}, {c.channel, c.mhz}, {c.channel, 10.0f}}, 2);
    head.state.HeadConfigurationWord = c.extended;
    head.state.TestPattern = c.testPattern;
    for (uint8_t r : {138, 140, 250}) head.Poke(r, kUntouched);
    head.micro().SetRegisterBits(kBits, head.state);
    EXPECT_EQ(head.Fpga(138), c.reg138);
    EXPECT_EQ(head.Fpga(140), c.reg140);
    EXPECT_EQ(head.Fpga(250), c.reg250);
    EXPECT_EQ(std::memcmp(head.micro().registerBits, kBits, 16), 0);
  }
}

TEST(MicroReadout, AmplifierSelectOfProduct14IsWrittenOnChangeAndAgainAfterARefusal) {
  AnalogHead head(14);
  head.Speeds({{0, 1.0f}, {1, 3.0f}}, 1);
  head.micro().SetRegisterBits(kBits, head.state);
  EXPECT_EQ(head.Fpga(250), 3);
  head.Poke(250, kUntouched);
  head.micro().SetRegisterBits(kBits, head.state);
  EXPECT_EQ(head.Fpga(250), kUntouched) << "the channel did not change";
  head.state.HSSpeedIndex = 0;
  head.Nak(testing::kFpga, 1);
  head.micro().SetRegisterBits(kBits, head.state);
  EXPECT_EQ(head.Fpga(250), kUntouched) << "the head refused the select";
  head.micro().SetRegisterBits(kBits, head.state);
  EXPECT_EQ(head.Fpga(250), 0) << "the refused select is written again";
}

TEST(MicroReadout, ReferenceOffsetFollowsTheSpeedClass) {
  struct Case {
    float mhz;
    uint32_t extended;
    int expected;
  };
  const uint8_t offsets[4] = {11, 22, 33, 44};
  const Case cases[] = {{0.1f, 0, 11}, {0.101f, 0, 22}, {1.0f, 0, 22}, {1.01f, 0, 33},
                        {3.01f, 0, 33}, {3.01f, 1, 44},  {3.0f, 1, 33}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mhz);
    AnalogHead head(5);
    head.Speeds({{0, c.mhz}, {0, 20.0f}, {0, 30.0f}, {0, 40.0f}}, 0);
    head.state.HeadConfigurationWord = c.extended;
    head.micro().SetReferenceOffset(offsets, head.state);
    EXPECT_EQ(head.Fpga(139), c.expected);
  }
}

TEST(MicroReadout, CdsSamplesByHeadAndFpgaVersion) {
  struct Case {
    const char *name;
    uint32_t headVersion;
    uint32_t extended;
    int fpgaVersion;
    int reg140, reg160, reg161;
  };
  const uint8_t bytes[4] = {5, 6, 7, 8};
  const uint16_t words[4] = {0x1111, 0x2222, 0x3344, 0x4444};
  const Case cases[] = {
      {"head version 13 writes nothing", 13, 1, 30, kUntouched, kUntouched, kUntouched},
      {"without the extended registers", 14, 0, 30, 7, kUntouched, kUntouched},
      {"FPGA below 21", 16, 1, 20, 7, kUntouched, kUntouched},
      {"head below 16", 15, 1, 21, kUntouched, 0, 7},
      {"16-bit samples", 16, 1, 21, kUntouched, 0x33, 0x44},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(5, "FpgaVersion = " + std::to_string(c.fpgaVersion) + "\n");
    head.Speeds({{0, 1.0f}, {0, 3.0f}, {0, 5.0f}, {0, 10.0f}}, 2);
    head.state.HeadVersion = c.headVersion;
    head.state.HeadConfigurationWord = c.extended;
    for (uint8_t r : {140, 160, 161}) head.Poke(r, kUntouched);
    head.micro().SetCDSSamples(bytes, head.state, words);
    EXPECT_EQ(head.Fpga(140), c.reg140);
    EXPECT_EQ(head.Fpga(160), c.reg160);
    EXPECT_EQ(head.Fpga(161), c.reg161);
  }
}

TEST(MicroReadout, PreAmpGainBitsByProductAndGain) {
  struct Case {
    const char *name;
    uint32_t productId;
    float gains[3];
    uint32_t gainIndex;
    int r55, r56, r57, r58;
  };
  const Case cases[] = {
      {"equal gains write nothing", 5, {1, 1, 1}, 1, kUntouched, kUntouched, kUntouched, kUntouched},
      {"gain 0", 5, {1, 2, 4}, 0, 1, kUntouched, kUntouched, 1},
      {"gain 1", 5, {1, 2, 4}, 1, 2, kUntouched, kUntouched, 1},
      {"gain 2", 5, {1, 2, 4}, 2, 2, kUntouched, kUntouched, 2},
      {"another index", 5, {1, 2, 4}, 5, 1, kUntouched, kUntouched, 1},
      {"26 from the mode bits (2)", 26, {1, 2, 4}, 1, 1, 1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(c.productId);
    head.Speeds({{0, 1.0f}, {0, 3.0f}}, 0);
    std::memcpy(head.state.PreAmpGains, c.gains, sizeof c.gains);
    head.state.PreAmpGainIndex = c.gainIndex;
    // Slot 1 of amplifier 0 at speed position 0 carries mode bits 2.
    head.state.PreAmpGainOffsetIndex = 1;
    head.state.PreAmpGainModeBits[1] = 2;
    head.micro().CreatePreAmpGainList(head.state);
    for (uint8_t r : {55, 56, 57, 58}) head.Poke(r, kUntouched);
    head.micro().WritePreAmpGainBits(head.state);
    EXPECT_EQ(head.Fpga(55), c.r55);
    EXPECT_EQ(head.Fpga(56), c.r56);
    EXPECT_EQ(head.Fpga(57), c.r57);
    EXPECT_EQ(head.Fpga(58), c.r58);
  }
}

TEST(MicroReadout, ReadoutOptionBitsFromTheSpeedOrTheChannelsOptionWords) {
  struct Case {
    const char *name;
    uint32_t extended;
    float mhz;
    uint32_t amplifier;
    int r43, r44;
  };
  // Channel 0's speeds are 10, 5, 3, 1 MHz: 5 MHz is position 1 of four. Option words: position 1
  // holds bit 1, position 5 (four further, the second amplifier's) bit 0.
  const Case cases[] = {
      {"1 MHz without the extended registers", 0, 1.0f, 0, 0, 1},
      {"5 MHz without the extended registers", 0, 5.0f, 0, 0, 0},
      {"option word of the first amplifier", 1, 5.0f, 0, 0, 1},
      {"option word of the second amplifier", 1, 5.0f, 1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(5);
    head.Speeds({{0, 1.0f}, {0, 3.0f}, {0, 5.0f}, {0, 10.0f}}, c.mhz == 1.0f ? 0 : 2);
    head.state.HeadConfigurationWord = c.extended;
    head.state.HeadVersion = 20;
    head.state.OutputAmplifier = c.amplifier;
    head.state.ADChannels[0].FilterFields[1] = 2;
    head.state.ADChannels[0].FilterFields[5] = 1;
    for (uint8_t r : {43, 44}) head.Poke(r, kUntouched);
    head.micro().WriteReadoutTableI2C(head.state);
    EXPECT_EQ(head.Fpga(43), c.r43);
    EXPECT_EQ(head.Fpga(44), c.r44);
  }
}

TEST(MicroReadout, CdsSettingsAndDividersByProduct) {
  struct Case {
    const char *name;
    uint32_t productId;
    uint32_t headVersion;
    bool second;  // the copies in 159/160 and 161/162
  };
  const Case cases[] = {{"5", 5, 15, false}, {"17 writes both copies", 17, 15, true}, {"version 14 writes nothing", 5, 14, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(c.productId);
    head.Speeds({{0, 1.0f}, {0, 3.0f}}, 1);
    head.state.HeadVersion = c.headVersion;
    uint16_t words[64];
    for (int i = 0; i < 64; ++i) words[i] = static_cast<uint16_t>(0x1000 * (i % 16) + i);
    for (uint8_t r = 155; r <= 162; ++r) head.Poke(r, kUntouched);
    head.micro().AdjustCDSSamples(words, head.state);
    head.micro().AdjustPAGDivider(words, head.state);
    if (c.headVersion < 15) {
      for (uint8_t r = 155; r <= 158; ++r) EXPECT_EQ(head.Fpga(r), kUntouched) << int(r);
      continue;
    }
    // Speed index 1: CDS word 1; the divider of entry 1 (the speed index, ProductID 5) or of the
    // pre-amp gain's position in the pair table built from the same words (ProductID 17).
    EXPECT_EQ(head.Fpga(155), 0x01);
    EXPECT_EQ(head.Fpga(156), 0x10);
    EXPECT_EQ(head.Fpga(159), c.second ? 0x01 : kUntouched);
    EXPECT_EQ(head.Fpga(160), c.second ? 0x10 : kUntouched);
    const int32_t entry = c.productId == 5 ? 1 : head.micro().preAmpGainPairs()->FindPreAmpGainIndex(1, 0);
    ASSERT_GE(entry, 0);
    EXPECT_EQ(head.Fpga(157), words[entry] & 0xFF);
    EXPECT_EQ(head.Fpga(158), words[entry] >> 8);
    EXPECT_EQ(head.Fpga(161), c.second ? words[entry] & 0xFF : kUntouched);
    EXPECT_EQ(head.Fpga(162), c.second ? words[entry] >> 8 : kUntouched);
  }
}

TEST(MicroReadout, DigitalOffsetIsWrittenOnceUntilItChangesAndAgainAfterAFailedWrite) {
  AnalogHead head(17);
  head.Speeds({{0, 1.0f}, {0, 3.0f}}, 1);
  head.state.HeadVersion = 20;
  head.state.PreAmpGainOffsetIndex = 2;
  int16_t table[64] = {};
  table[2 + 4 * 1] = 0x1234;
  head.micro().AdjustDigitalPAGOffset(table, head.state);
  EXPECT_EQ(head.FpgaBlock(139), (std::vector<uint8_t>{0x34, 0x12}));
  EXPECT_EQ(head.FpgaBlock(148), (std::vector<uint8_t>{0x34, 0x12})) << "ProductIDs 17 and 18 keep a second copy";

  head.Poke(139, kUntouched);
  head.micro().AdjustDigitalPAGOffset(table, head.state);
  EXPECT_EQ(head.Fpga(139), kUntouched) << "an unchanged value is not sent";

  table[6] = 0x0102;
  head.Nak(testing::kFpga, 1);
  head.micro().AdjustDigitalPAGOffset(table, head.state);
  EXPECT_EQ(head.Fpga(139), kUntouched) << "the head refused the block";
  head.micro().AdjustDigitalPAGOffset(table, head.state);
  EXPECT_EQ(head.FpgaBlock(139), (std::vector<uint8_t>{0x02, 0x01})) << "the refused value is sent again";
}

TEST(MicroReadout, VoltageDacsTakeTheChannelsTableOfTheAmplifier) {
  struct Case {
    uint32_t productId;
    uint32_t amplifier;
    int32_t expected;  // DAC 13 command 1
  };
  // Channel 0 at 5 MHz: position 1; head version 5 uses the pre-amp gain (1).
  const Case cases[] = {{5, 0, 0x2000 | 0x123}, {12, 1, 0x2000 | 0x456}, {15, 0, 0x2000 | 0x123}, {7, 0, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.productId);
    AnalogHead head(c.productId);
    head.Speeds({{0, 1.0f}, {0, 5.0f}}, 1);
    head.state.HeadVersion = 5;
    head.state.PreAmpGainIndex = 1;
    head.state.OutputAmplifier = c.amplifier;
    head.state.ADChannels[0].GainTables[kGainChNormal][1][1] = 0x123;
    head.state.ADChannels[0].GainTables[kGainChHROffset][1][1] = 0x456;
    head.state.VoltageDACs[2] = 0x0ABC;
    head.state.VoltageDACs[3] = 0x2DEF;
    head.micro().WriteVoltageDACs(head.state);
    EXPECT_EQ(head.Dac(13, 1), c.expected);
    if (c.expected < 0) continue;
    EXPECT_EQ(head.Dac(13, 2), 0x2000);
    EXPECT_EQ(head.Dac(13, 4), 0x2FFF);
    EXPECT_EQ(head.Dac(12, 4), 0x0ABC);
    EXPECT_EQ(head.Dac(13, 8), 0x2DEF);
  }
}

// The camera's timing program: the ADC calibration's sequences call pattern CAL, the normal
// read-out's pattern RUN, so the head's pattern memory shows which program went last; the head's
// sequencer takes each program as one block image.
constexpr uint64_t kCalibrationWord = 0x800000000001ull;
constexpr uint64_t kReadoutWord = 0x000000000003ull;
constexpr int64_t kBlockImageBytes = 5632;
struct TTimingProgram {
  explicit TTimingProgram(bool present = true) {
    PatternSets(0)->Clear();
    if (!present) return;
    const auto mode = [](const char *key, const char *pattern) {
      return test::Mode(key, test::Level(1, test::Block("B", test::Row(pattern, "1"))));
    };
    const std::string patterns = test::PatternText("CAL", {kCalibrationWord}) + test::PatternText("RUN", {kReadoutWord});
    test::Load(*PatternSets(0), patterns,
               mode("CANSIN", "CAL") + mode("CABSIN", "CAL") + mode("SIHSIN", "RUN") + mode("SINSIN", "RUN"));
    // The current speed may be on any AD channel.
    for (uint32_t channel = 1; channel < 4; ++channel) {
      std::istringstream in(patterns);
      PatternSets(0)->LoadPatternStream(channel, in);
    }
  }
  ~TTimingProgram() { PatternSets(0)->Clear(); }
  static int Downloads() { return static_cast<int>(SimControl::Get().get(0, "SequencerBlockBytes") / kBlockImageBytes); }
  // The first word of the head's pattern memory.
  static uint64_t FirstWord() {
    const std::vector<uint8_t> memory = SimControl::Get().Sequencer(0, 0);
    uint64_t word = 0;
    for (size_t i = 0; i < 6 && i < memory.size(); ++i) word = word << 8 | memory[i];
    return word;
  }
};

TEST(MicroReadout, AdcStartUpWaitsForTheCalibrationBitOrGivesUpAfterAHundredPolls) {
  struct Case {
    int polls;  // before bit 7 rises; -1 never
    uint32_t status;
    int reads;
  };
  const Case cases[] = {{0, 0, 1}, {5, 0, 6}, {99, 0, 100}, {100, 2, 100}, {-1, 2, 100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.polls);
    TTimingProgram program;
    AnalogHead head(5, "CalibrationPolls = " + std::to_string(c.polls) + "\n");
    head.Speeds({{1, 1.0f}, {1, 3.0f}}, 1);
    head.state.HeadVersion = 20;
    head.micro().CheckHeadVersion(head.state, 0);
    EXPECT_EQ(head.micro().headStartupStatus, c.status);
    EXPECT_EQ(head.Polls(128), c.reads);
    EXPECT_EQ(head.Fpga(138), 40);
    EXPECT_EQ(TTimingProgram::Downloads(), 2) << "the calibration program, then the read-out's";
    EXPECT_EQ(TTimingProgram::FirstWord(), kReadoutWord) << "the read-out's program is the one left running";
    EXPECT_EQ(head.state.FPGAResetFlag, 0u);
  }
}

TEST(MicroReadout, AdcStartUpRunsOnceForTheSameSettings) {
  TTimingProgram program;
  AnalogHead head(12);
  head.Speeds({{1, 1.0f}, {1, 3.0f}}, 1);
  head.state.HeadVersion = 20;
  head.micro().CheckHeadVersion(head.state, 0);
  head.Poke(138, kUntouched);
  head.micro().CheckHeadVersion(head.state, 0);
  EXPECT_EQ(head.Fpga(138), kUntouched) << "the same settings do not run it again";
  EXPECT_EQ(TTimingProgram::Downloads(), 2);
  head.state.ImageHBin = 2;
  head.micro().CheckHeadVersion(head.state, 0);
  EXPECT_EQ(head.Fpga(138), 40) << "a new binning runs it again";
}

TEST(MicroReadout, AdcStartUpThatCouldNotRunIsReportedAndTriedAgain) {
  struct Case {
    const char *name;
    bool compiler;
    int nak;  // FPGA transfers refused at the start
  };
  const Case cases[] = {{"the head refuses the register writes", true, 1000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TTimingProgram program(c.compiler);
    AnalogHead head(5);
    head.Speeds({{1, 1.0f}, {1, 3.0f}}, 1);
    head.state.HeadVersion = 20;
    head.Nak(testing::kFpga, c.nak);
    head.micro().CheckHeadVersion(head.state, 0);
    EXPECT_EQ(head.micro().headStartupStatus, 2u);
    head.Nak(testing::kFpga, 0);
    head.Poke(138, kUntouched);
    head.micro().CheckHeadVersion(head.state, 0);
    EXPECT_EQ(head.Fpga(138), 40) << "the sequence runs again";
  }
}

TEST(MicroReadout, AdcStartUpPathsByChannelAndTestPattern) {
  struct Case {
    const char *name;
    uint32_t productId;
    int32_t channel;
    uint32_t extended, testPattern, testPatternReset, headVersion;
    int reg138, reg135, reg128;
    uint32_t status;
  };
  const Case cases[] = {
      {"channel 0 starts the ADC", 5, 0, 0, 0, 0, 20, 0, 89, kUntouched, 0},
      {"channel 0 with the extended registers calibrates", 5, 0, 1, 0, 0, 20, 40, kUntouched, kUntouched, 0},
      {"test pattern", 5, 1, 0, 1, 0, 20, 24, kUntouched, kUntouched, 0},
      {"test pattern restart pulses bit 3", 5, 1, 0, 1, 1, 20, 24, kUntouched, kUntouched & ~0x08, 0},
      {"head version 10 on another product", 7, 1, 0, 0, 0, 10, kUntouched, kUntouched, kUntouched, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // No timing program: its download would set register 128 itself.
    TTimingProgram program(false);
    AnalogHead head(c.productId);
    head.Speeds({{c.channel, 1.0f}, {c.channel, 3.0f}}, 1);
    head.state.HeadVersion = c.headVersion;
    head.state.HeadConfigurationWord = c.extended;
    head.state.TestPattern = c.testPattern;
    head.state.TestPatternReset = c.testPatternReset;
    for (uint8_t r : {128, 135, 138}) head.Poke(r, kUntouched);
    head.micro().CheckHeadVersion(head.state, 0);
    EXPECT_EQ(head.Fpga(138), c.reg138);
    EXPECT_EQ(head.Fpga(135), c.reg135);
    EXPECT_EQ(head.Fpga(128) & 0x7F, c.reg128 & 0x7F);
    EXPECT_EQ(head.micro().headStartupStatus, c.status);
    EXPECT_EQ(head.state.TestPatternReset, 0u);
  }
}

}  // namespace
}  // namespace qpcam
