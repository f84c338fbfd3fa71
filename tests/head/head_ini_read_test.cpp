// The reader against hand-written head inis: naming, gating and the keys with rules of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/camera_state.h"
#include "head/ee_tuma_data.h"
#include "head/head_ini.h"
#include "head/ini_text.h"

namespace qpcam {
namespace {

using namespace testing_ini;

// GoogleTest builds a new fixture for each test, so record_ starts with its defaults there.
// Several Read calls within one test share it, though, and what one call stored is still there for
// the next. Cases that depend on defaults use a record of their own.
class HeadIniRead : public ::testing::Test {
 protected:
  // A file whose "System" section names the head XY123 and whose head section holds the lines given.
  int Read(const std::string &headLines, uint32_t productId = 5, const std::string &more = "",
           const char *head = "XY123") {
    // The section is named by the same rule the reader applies to the head text, so the two agree
    // for whatever head is passed. The extra text comes last because it opens further sections;
    // head keys placed after it would belong to those.
    WriteFile(path_, std::string("[System]\r\nHead=") + head + "\r\n[" + SectionOf(head) + "]\r\n" + headLines + more);
    return EETumaData::ReadHeadIni(record_, path_.c_str(), state_, productId);
  }
  // The call needs a record to work on; a scratch one keeps record_ as the test left it.
  static std::string SectionOf(const char *head) {
    EETumaData scratch;
    return THeadIni::SectionFromHeadText(scratch, head);
  }

  std::string path_ = TempPath("read.ini");
  TCameraState state_;
  EETumaData record_;
};

// The prefix is the first three characters, the number runs up to the first underscore and the
// suffix up to the next one. "QJ3AB_BV_18mm" thus gives "QJ3", "AB" and "BV", while its section
// keeps the whole text. The three parts are filled in even where the read returns 1, because the
// head text is taken apart before the version is looked up.
TEST_F(HeadIniRead, HeadTextNamesTheSection) {
  struct Case {
    const char *head;
    const char *sectionInFile;  // nullptr: none
    int result;
    const char *prefix, *number, *suffix;
  };
  const Case cases[] = {
      {"QW687", nullptr, 1, "QW6", "87", ""},  // no section, so no EPROMVersion
      {"XY123_BV", "XY123_BV", 0, "XY1", "23", "BV"},
      {"XY123_X", "XY123", 0, "XY1", "23", "X"},  // a one-letter suffix is not part of the name
      {"XY123_BV", "XY123", 1, "XY1", "23", "BV"},
      {"QJ3AB_25mm", "QJ3AB_25mm", 0, "QJ3", "AB", "25mm"},
      {"QJ3AB_BV_18mm", "QJ3AB_BV_18mm", 0, "QJ3", "AB", "BV"},
      {"XY1", "XY1", 0, "XY1", "", ""},  // no model number at all
      {"", nullptr, 1, "", "", ""},       // "Head=" with nothing after it
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.head);
    std::string text = std::string("[System]\r\nHead=") + c.head + "\r\n";
    // Without a section there is no EPROMVersion to find, which is what makes the read return 1.
    if (c.sectionInFile) text += std::string("[") + c.sectionInFile + "]\r\nEPROMVersion=20\r\n";
    WriteFile(path_, text);
    EETumaData r;
    EXPECT_EQ(EETumaData::ReadHeadIni(r, path_.c_str(), state_, 5), c.result);
    EXPECT_STREQ(r.HeadModelPrefix, c.prefix);
    EXPECT_STREQ(r.HeadModelNumber, c.number);
    EXPECT_STREQ(r.HeadModelSuffix, c.suffix);
  }
}

// A version of 0 counts as no version. The read stops there with 1, so "Format=64,64" is not
// reached and the width keeps its default of 512.
TEST_F(HeadIniRead, MissingFileOrVersionFails) {
  EXPECT_EQ(EETumaData::ReadHeadIni(record_, TempPath("none.ini").c_str(), state_, 5), 1);
  EXPECT_EQ(Read("EPROMVersion=0\r\nFormat=64,64\r\n"), 1);
  EXPECT_EQ(record_.EPROMVersion, 0);
  EXPECT_EQ(record_.FormatWidth, 512u);  // nothing past the version was read
}

TEST_F(HeadIniRead, CoolingNamesCompareExactly) {
  struct Case {
    const char *line;
    uint32_t cooling;
  };
  // The codes do not follow the number in the name: "Three" is 1 while "Four" is 4. A missing key
  // gives 2, and so does "vacuum" in lower case.
  for (const Case &c : {Case{"Cooling=Single\r\n", 0}, Case{"Cooling=Unlimited\r\n", 5}, Case{"Cooling=Four\r\n", 4},
                        Case{"Cooling=vacuum\r\n", 2}, Case{"Cooling=Three\r\n", 1}, Case{"", 2}}) {
    // 9 is none of the expected codes, so a read that stores nothing cannot pass on what the
    // previous case left.
    record_.Cooling = 9;
    ASSERT_EQ(Read(std::string("EPROMVersion=20\r\n") + c.line), 0);
    EXPECT_EQ(record_.Cooling, c.cooling) << c.line;
  }
}

TEST_F(HeadIniRead, GateRowsOnlyForTwoToTwentyFivePoints) {
  std::string rows;
  // Row i starts with its own number, so column 0 shows which row was read. There are 26 rows for
  // each case; the point count alone decides whether they are used.
  for (int i = 1; i <= 26; ++i) rows += "GateParams" + std::to_string(i) + "=" + std::to_string(i) + ",2,3,4,5\r\n";
  struct Case {
    int points;
    uint8_t valid;
    float last;  // column 0 of the 25th row
  };
  for (const Case &c : {Case{26, 0, 0.0f}, Case{1, 0, 0.0f}, Case{25, 1, 25.0f}, Case{2, 1, 0.0f}}) {
    EETumaData fresh;
    // Puts an empty gate table into the shared record. Without it the two-point case, which
    // follows the one with 25 points, would still find 25 in the last row and fail.
    std::swap(record_.GateParams, fresh.GateParams);
    record_.GatingTableValid = 0;
    ASSERT_EQ(Read("EPROMVersion=20\r\nNumberGatePoints=" + std::to_string(c.points) + "\r\n" + rows), 0);
    EXPECT_EQ(record_.GatingTableValid, c.valid) << c.points;
    // The count is stored as the file gives it, even where it is out of range and the rows are
    // refused.
    EXPECT_EQ(record_.NumberGatePoints, static_cast<uint32_t>(c.points));
    // The first index is the column and the second the point, so row "25,2,3,4,5" puts 25 at
    // [0][24], and the fifth number of the first row lands at [4][0].
    EXPECT_EQ(record_.GateParams[0][24], c.last) << c.points;
    EXPECT_EQ(record_.GateParams[4][0], c.valid ? 5.0f : 0.0f) << c.points;
  }
}

// In a channel token the digit less one picks the slot and the letter becomes its name: "2B" puts
// "B" into ADChannelName[1], and the 7 of "AD2BPipeLine=7,3,0" goes to ADPipeLine[1]. The pattern
// prefix is the text ahead of "23_", so "ab23_2B.txt" gives "ab".
TEST_F(HeadIniRead, ChannelListAndMasterFile) {
  struct Case {
    const char *lines;
    const char *names[4];
    const char *master;
    uint8_t loop;
    uint8_t pipe2;
    const char *prefix2;
  };
  const Case cases[] = {
      {"ADChannels=1A,1A,2B\r\nAD2BPipeLine=7,3,0\r\nHellMaster=m.txt\r\nHellAD2B=ab23_2B.txt\r\n", {"A", "B", "", ""},
       "m.txt", 0, 7, "ab"},
      // The default list "2A,2A" and the default pipeline "4,3,0"; the default pattern name has no "23_".
      {"", {"", "A", "", ""}, "ERROR", 0, 4, "PAT"},
      // A token without a channel digit is ignored.
      {"ADChannels=2A,5Z,2A,Q\r\nHellMaster=m.txt\r\n", {"", "A", "", ""}, "m.txt", 0, 4, "PAT"},
      // "ERROR" counts as no master file.
      {"HellMaster=ERROR\r\nHellLoop1=loop.txt\r\n", {"", "A", "", ""}, "loop.txt", 1, 3, "PAT"},
      // A loop master keeps the channel names and takes channel 2's pattern from "HellFunction".
      {"HellLoop1=loop.txt\r\nHellFunction=zz23_2A.txt\r\nADChannels=1A,1A\r\n", {"", "A", "", ""}, "loop.txt", 1, 3,
       "zz"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines);
    // The loop master cases expect what the record held before the read: the name "A" for channel
    // 2 and pipeline 3. A record shared between cases would bring in the names of the case before.
    EETumaData r;
    WriteFile(path_, std::string("[System]\r\nHead=XY123\r\n[XY123]\r\nEPROMVersion=20\r\n") + c.lines);
    ASSERT_EQ(EETumaData::ReadHeadIni(r, path_.c_str(), state_, 5), 0);
    for (int n = 0; n < 4; ++n) EXPECT_STREQ(r.ADChannelName[n], c.names[n]) << n;
    EXPECT_STREQ(r.HellMaster, c.master);
    EXPECT_EQ(r.HellLoopMaster, c.loop);
    EXPECT_EQ(r.ADPipeLine[1], c.pipe2);
    EXPECT_EQ(r.ADPipeLine[0], c.names[0][0] ? 4 : 3);  // 3 unless channel 1 reads its own (default 4)
    EXPECT_STREQ(r.PatternPrefix[1], c.prefix2);
  }
}

TEST_F(HeadIniRead, EarlyVersionsTakeEveryPrefixFromThePrimaryChannel) {
  // The first entry of the list, "2A", is the primary channel. Its pattern "qq23x.txt" gives "qq"
  // to all channels, and the pattern named for 1B is not used. The prefix is found here although
  // the name has no underscore after "23".
  ASSERT_EQ(Read("EPROMVersion=3\r\nADChannels=2A,2A,1B\r\nHellAD2A=qq23x.txt\r\nHellAD1B=rr23_1B.txt\r\n"), 0);
  for (const auto &prefix : record_.PatternPrefix) EXPECT_STREQ(prefix, "qq");
}

// Multipliers that are all 1 select keys with two indices, and a 2 among them selects three. Key
// digits count from 1: "ChNormal12" is [0][0][1] in the first form, "ChNormal123" is [0][1][2] in
// the second. A key that is looked up but missing stores all ones, while an element the form does
// not reach keeps the record's default, such as 1000 or 77.
TEST_F(HeadIniRead, PreAmpMultChoosesTheAnalogueForm) {
  const std::string keys = "ChNormal12=7\r\nChNormal123=5\r\nChVGA11=9\r\nChVGA211=8\r\n";
  ASSERT_EQ(Read("EPROMVersion=20\r\nPreAmpMult=1,1,1\r\n" + keys), 0);
  EXPECT_EQ(record_.ChNormal[0][0][1], 7u);
  EXPECT_EQ(record_.ChNormal[0][1][2], 0xFFFFFFFFu);  // its two-index key is missing
  EXPECT_EQ(record_.ChNormal[1][0][0], 1000u);         // beyond the two-index form
  EXPECT_EQ(record_.ChVGA[0][0][0], 9);
  EXPECT_EQ(record_.ChVGA[1][0][0], 77);
  // A second record, because the first now holds the values of the two-index form and its
  // untouched elements could no longer be told from defaults.
  EETumaData three;
  WriteFile(path_, "[System]\r\nHead=XY123\r\n[XY123]\r\nEPROMVersion=20\r\nPreAmpMult=1,2,1\r\n" + keys);
  ASSERT_EQ(EETumaData::ReadHeadIni(three, path_.c_str(), state_, 5), 0);
  EXPECT_EQ(three.ChNormal[0][1][2], 5u);
  EXPECT_EQ(three.ChNormal[0][0][1], 0xFFFFFFFFu);
  EXPECT_EQ(three.ChHROffset[2][3][7], 0xFFFF);
  EXPECT_EQ(three.ChVGA[1][0][0], 8);
  EXPECT_EQ(three.PreAmpMult[1], 2.0f);
}

// EMCalWrites is read as hexadecimal without a prefix. A negative number wraps in its 16-bit
// field, so -2 becomes 65534, and DeltaX keeps 300 - 256 = 44. A flag for noise suppression that
// is missing stays set, so only bits 3 and 5 are cleared: 255 - 8 - 32 = 215.
TEST_F(HeadIniRead, KeysWithRulesOfTheirOwn) {
  ASSERT_EQ(Read("EPROMVersion=42\r\nEMCalWrites=0A1B\r\nKestelCDSSamples16_0=1000\r\nKestelCDSSamples16_1=-2\r\n"
                 "TempRateControlEnable=5\r\n",
                 5,
                 "[ColourChip]\r\nDeltaX=300\r\n[General16]\r\nInterfaceType=QX\r\nFanSpeedLow=99\r\n"
                 "[LowFreqNoiseSuppression]\r\nEnabled3=0\r\nEnabled5=2\r\n"),
            0);
  EXPECT_EQ(record_.EMCalWrites, 0x0A1B);
  EXPECT_EQ(record_.KestelCDSSamples16[0], 1000);  // the whole value, not its low byte
  EXPECT_EQ(record_.KestelCDSSamples16[1], 65534);
  EXPECT_EQ(record_.TempRateControlEnable, 1);
  EXPECT_EQ(record_.DeltaX, 44u);                  // low 8 bits
  EXPECT_EQ(record_.InterfaceType, 'Q');
  EXPECT_EQ(record_.FanSpeedLow, 99);
  EXPECT_EQ(record_.LowFreqNoiseSuppression, 255 & ~(1 << 3) & ~(1 << 5));  // only the lowest bit counts
  EXPECT_STREQ(record_.MakerTag, "Nivra");
  // The "General16" section is there but has no tick key, so the crystal speed takes its place.
  EXPECT_EQ(record_.MetadataTickInterval, record_.CrystalSpeed);
}

// The file text is the same for all cases apart from the version, so a changed result comes from
// the version or the product. Neighbouring versions pin down the limits: 38 and 39 for the
// capacity setting of product 22, 41 and 42 for that of product 26, 42 and 43 for the amplifier
// offsets, 11 and 12 for HighByteTempOffset. The type number is cut to the seven characters its
// field holds.
TEST_F(HeadIniRead, VersionAndProductGates) {
  const std::string sections =
      "[General16]\r\nTemperatureNumDecimalPoints=5\r\nFanSpeedLow=99\r\nSensorHighCapacityConfig=7\r\n"
      "PortsDirection=9\r\n[USBDravo]\r\nHighByteTempOffset=50\r\nTempTripHigh=9496\r\nIntensifierTypeNo=ABCDEFGHIJ\r\n"
      "[HighCapacityPAGOffset]\r\nStandard[0]=-3\r\n[LowFreqNoiseSuppression]\r\nEnabled0=0\r\n";
  struct Case {
    int version;
    uint32_t productId;
    uint8_t decimals, fanLow, highCapacity, portsDirection, highByte;
    uint16_t tripHigh;
    const char *typeNo;
    int16_t standard0;
    uint8_t noise;
  };
  const Case cases[] = {
      {29, 5, 2, 140, 3, 2, 32, 5120, "", 0, 255},           // before General16: nothing of it read
      {30, 5, 5, 140, 3, 2, 32, 5120, "", 0, 255},           // General16 with the fixed fallbacks
      {38, 22, 5, 99, 3, 9, 32, 5120, "", 0, 255},
      {39, 22, 5, 99, 7, 9, 32, 5120, "", 0, 255},
      {41, 26, 5, 99, 3, 2, 32, 5120, "", 0, 255},
      {42, 26, 5, 99, 7, 2, 32, 5120, "", 0, 254},
      {43, 26, 5, 99, 7, 2, 32, 5120, "", -3, 254},
      {11, 9, 2, 140, 3, 2, 32, 9496, "ABCDEFG", 0, 255},    // intensified, before HighByteTempOffset
      {12, 15, 2, 140, 3, 2, 50, 9496, "ABCDEFG", 0, 255},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "v" << c.version << " pid " << c.productId);
    EETumaData r;
    WriteFile(path_, "[System]\r\nHead=XY123\r\n[XY123]\r\nEPROMVersion=" + std::to_string(c.version) + "\r\n" + sections);
    ASSERT_EQ(EETumaData::ReadHeadIni(r, path_.c_str(), state_, c.productId), 0);
    EXPECT_EQ(r.TemperatureNumDecimalPoints, c.decimals);
    EXPECT_EQ(r.FanSpeedLow, c.fanLow);
    EXPECT_EQ(r.SensorHighCapacityConfig, c.highCapacity);
    EXPECT_EQ(r.PortsDirection, c.portsDirection);
    EXPECT_EQ(r.HighByteTempOffset, c.highByte);
    EXPECT_EQ(r.TempTripHigh, c.tripHigh);
    EXPECT_STREQ(r.IntensifierTypeNo, c.typeNo);
    EXPECT_EQ(r.HighCapacityPAGOffsetStandard[0], c.standard0);
    EXPECT_EQ(r.LowFreqNoiseSuppression, c.noise);
  }
}

// The fallbacks of the newer "General16" keys hold for every version they name, also for heads older
// than the section: a reused record must not keep another head's values.
TEST_F(HeadIniRead, NewerKeysFallBackForEveryOlderVersion) {
  struct Case {
    int version;
    uint32_t productId;
    float tick;
    uint8_t fanLow, fanHigh, ports, direction, highCapacity;
  };
  const Case cases[] = {
      {1, 5, 40, 140, 68, 2, 2, 3},     // the oldest heads
      {29, 22, 40, 140, 68, 2, 2, 3},   // the version before the section
      {30, 22, 40, 140, 68, 2, 2, 3},
      {35, 26, 40, 140, 68, 2, 2, 3},
      {36, 26, 12.5f, 140, 68, 2, 2, 3},  // the tick key from here on
      {38, 22, 12.5f, 99, 98, 5, 6, 3},
      {42, 26, 12.5f, 99, 98, 2, 2, 7},
  };
  // Written for the old versions too, so those cases show that the reader ignores a section its
  // version does not have.
  const std::string general16 =
      "[General16]\r\nMetadataTickInterval=12.5\r\nFanSpeedLow=99\r\nFanSpeedHigh=98\r\n"
      "PortsAvailablePerSensorHalf=5\r\nPortsDirection=6\r\nSensorHighCapacityConfig=7\r\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "v" << c.version << " pid " << c.productId);
    EETumaData r;
    // What the record held before: another head's values.
    r.MetadataTickInterval = 77.0f;
    // None of these values is expected in a case, so a field the reader fails to set is noticed.
    r.FanSpeedLow = r.FanSpeedHigh = 1;
    r.PortsAvailablePerSensorHalf = r.PortsDirection = r.SensorHighCapacityConfig = 9;
    // The crystal speed is in the head's own section, which the oldest versions read as well. It
    // is the fallback for the tick: 40 up to version 35, then the 12.5 of the tick key.
    WriteFile(path_, "[System]\r\nHead=XY123\r\n[XY123]\r\nEPROMVersion=" + std::to_string(c.version) +
                         "\r\nCrystalSpeed=40\r\n" + general16);
    ASSERT_EQ(EETumaData::ReadHeadIni(r, path_.c_str(), state_, c.productId), 0);
    EXPECT_EQ(r.MetadataTickInterval, c.tick);
    EXPECT_EQ(r.FanSpeedLow, c.fanLow);
    EXPECT_EQ(r.FanSpeedHigh, c.fanHigh);
    EXPECT_EQ(r.PortsAvailablePerSensorHalf, c.ports);
    EXPECT_EQ(r.PortsDirection, c.direction);
    EXPECT_EQ(r.SensorHighCapacityConfig, c.highCapacity);
  }
}

// When the tables are disabled the reader leaves them alone, so the 9s stay. When they are
// enabled, a row without a key is set to 0, 0, 0, and spaces after the commas do no harm.
TEST_F(HeadIniRead, PotTablesOnlyWhenEnabled) {
  for (int enabled : {1, 0}) {
    EETumaData r;
    // Only this table is filled; HighCapacity starts at 0, which is why its expected values differ
    // when disabled.
    std::memset(r.HighSensitivity, 9, sizeof r.HighSensitivity);
    WriteFile(path_, "[System]\r\nHead=XY123\r\n[XY123]\r\nEPROMVersion=41\r\n[PotsVoltages]\r\nEnabled=" +
                         std::to_string(enabled) + "\r\nHighSensitivity3=5, 6, 7\r\nHighCapacity0=1,2\r\n");
    ASSERT_EQ(EETumaData::ReadHeadIni(r, path_.c_str(), state_, 5), 0);
    const uint8_t want3[3] = {uint8_t(enabled ? 5 : 9), uint8_t(enabled ? 6 : 9), uint8_t(enabled ? 7 : 9)};
    const uint8_t want0[3] = {uint8_t(enabled ? 0 : 9), uint8_t(enabled ? 0 : 9), uint8_t(enabled ? 0 : 9)};
    EXPECT_EQ(std::memcmp(r.HighSensitivity[3], want3, 3), 0) << enabled;
    EXPECT_EQ(std::memcmp(r.HighSensitivity[0], want0, 3), 0) << enabled;
    // "1,2" stores two values; the third keeps the field's value.
    EXPECT_EQ(r.HighCapacity[0][0], enabled ? 1 : 0);
    EXPECT_EQ(r.HighCapacity[0][1], enabled ? 2 : 0);
  }
}

// The keys set or clear the lowest bit alone: 0x80 with 1 gives 0x81, and 0x81 with 0 gives 0x80.
TEST_F(HeadIniRead, IntensifierFlagsKeepTheirOtherBits) {
  record_.MorvalucentEnabled = 0x80;
  record_.DirectGateEnabled = 0x81;
  // This reader is called directly, so the file needs no head text and no head section with a
  // version.
  WriteFile(path_, "[USBDravo]\r\nMorvalucentEnabled=1\r\nDirectGateEnabled=0\r\nPhotoElectrons2=   1.50\r\n");
  EETumaData::ReadIntensifierIni(record_, path_.c_str(), 15);
  EXPECT_EQ(record_.MorvalucentEnabled, 0x81);
  EXPECT_EQ(record_.DirectGateEnabled, 0x80);
  EXPECT_EQ(record_.IntensifierPhotoElectrons[2], 1.5f);
  EETumaData other;
  EETumaData::ReadIntensifierIni(other, path_.c_str(), 5);  // not intensified: nothing read
  // The record's own default, as product 5 reads nothing from the section.
  EXPECT_EQ(other.MorvalucentEnabled, 1);
  EXPECT_EQ(other.IntensifierPhotoElectrons[2], 0.0f);
}

}  // namespace
}  // namespace qpcam
