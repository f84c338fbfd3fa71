#include "head/update_acq_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acq_data_fixture.h"
#include "core/camera_state.h"
#include "head/ee_tuma_data.h"
#include "head/ini_text.h"
#include "patterns/pattern_set.h"

namespace qpcam {
namespace {

using testing_acq::ConfigFolder;
using testing_acq::FakeController;

using testing_ini::SetText;

// A head record that passes the maker check, of the given product.
void MakeHead(EETumaData &r, uint32_t product) {
  SetText(r.MakerTag, "Nivra");
  r.ProductID = product;
  r.Links.DeviceProductID = [product] { return product; };
}

std::string Shipped(const std::string &name) {
  std::ifstream in(std::string(QPCAM_SOURCE_DIR) + "/config/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<float> VSSpeeds(const TCameraState &s) {
  return std::vector<float>(s.VSSpeedTable, s.VSSpeedTable + s.NumberVSSpeeds);
}

TEST(UpdateAcqData, WrongMakerTagChangesNothing) {
  for (const char *tag : {"", "Nivr", "Nivra2", "nivra"}) {
    EETumaData r;
    MakeHead(r, 14);
    SetText(r.MakerTag, tag);
    TCameraState s;
    FakeController c;
    EXPECT_EQ(UpdateAcqData(r, s, &c, nullptr), kUpdateAcqDataBadMaker) << tag;
    EXPECT_STREQ(r.MessageBuffer, "Error in EEPROM");
    EXPECT_EQ(s.HeadModel, nullptr);
    EXPECT_EQ(s.NumberADChannels, 4u);
    EXPECT_EQ(s.NumberVSSpeeds, 16u);
    EXPECT_EQ(c.Enable, -1) << "the controller was handed nothing";
  }
}

// The ladder of candidates (divisor + 1) x period x N between the head's limits.
TEST(UpdateAcqData, VerticalSpeedLadder) {
  struct Case {
    const char *what;
    float crystal, dummy, data;
    uint32_t height, index;
    std::vector<float> speeds;
    int32_t defaultIndex;
    uint32_t selected;
    int result;
  } cases[] = {
      {"example", 25, 1.8f, 13, 512, 2, {1.8f, 3.4f, 6.6f, 13.0f}, 6, 2, 0},
      {"index beyond the list", 25, 1.8f, 13, 512, 9, {1.8f, 3.4f, 6.6f, 13.0f}, 6, 3, 0},
      {"one row", 25, 1.8f, 13, 1, 3, {1.8f}, -1, 0, 0},
      {"nothing in range", 25, 400, 450, 512, 3, {}, -1, 0, kUpdateAcqDataNoVSSpeed},
  };
  for (const Case &c : cases) {
    EETumaData r;
    MakeHead(r, 5);
    SetText(r.ADChannelName[1], "");
    r.CrystalSpeed = c.crystal;
    r.DummyVSSpeed = c.dummy;
    r.DataVSSpeed = c.data;
    r.FormatHeight = c.height;
    TCameraState s;
    s.VSSpeedIndex = c.index;
    s.VSSpeed = s.VSSpeedCopy = s.FKVShiftSpeed = 0.5f;
    FakeController ctl;
    EXPECT_EQ(UpdateAcqData(r, s, &ctl, nullptr), c.result) << c.what;
    ASSERT_EQ(s.NumberVSSpeeds, c.speeds.size()) << c.what;
    for (size_t i = 0; i < c.speeds.size(); ++i) EXPECT_NEAR(s.VSSpeedTable[i], c.speeds[i], 1e-4) << c.what << i;
    EXPECT_EQ(ctl.DefaultVSIndex, c.defaultIndex) << c.what;
    EXPECT_EQ(s.VSSpeedIndex, c.selected) << c.what;
    EXPECT_EQ(s.NumberFKVShiftSpeeds, c.speeds.size());
    if (c.speeds.empty()) {
      // Nothing to select: the speeds keep what they held.
      EXPECT_EQ(s.VSSpeed, 0.5f);
      EXPECT_EQ(s.VSSpeedCopy, 0.5f);
      EXPECT_EQ(s.FKVShiftSpeed, 0.5f);
    } else {
      EXPECT_NEAR(s.VSSpeed, c.speeds[c.selected] * 1e-6, 1e-10) << c.what;
      EXPECT_EQ(s.VSSpeedCopy, s.VSSpeed);
      EXPECT_NEAR(s.FKVShiftSpeed, c.speeds.back() * 1e-6, 1e-10) << c.what;
    }
  }
}

// Below 13 ns the first divisor step is taken one clock period at a time.
TEST(UpdateAcqData, FastClockStepsThroughTheFirstDivisor) {
  TCameraState s;
  EETumaData r;
  r.CrystalSpeed = 10;
  r.DummyVSSpeed = 0.085f;
  r.DataVSSpeed = 0.2f;
  FakeController ctl;
  ASSERT_EQ(BuildVSSpeedTable(r, s, 8, ctl), 8u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_NEAR(s.VSSpeedTable[i], 0.09 + 0.01 * i, 1e-6) << i;
  EXPECT_EQ(s.VSSpeedIndexHead, 1u);
}

TEST(UpdateAcqData, HeadModelTextAndKind) {
  struct Case {
    uint32_t product;
    const char *prefix, *number, *suffix, *master;
    float pixelWidth;
    uint32_t width;
    const char *model;
    uint32_t operation;
    uint8_t ingaas;
  } cases[] = {
      {5, "DV", "897", "ECS", "master.txt", 16, 512, "DV897_ECS", 4, 0},
      {5, "DV", "897", "X", "master.txt", 16, 512, "DV897", 4, 0},
      {15, "DH", "734", "ECS", "master.txt", 16, 512, "DH734-18F-", 4, 0},
      {5, "DU", "abc", "", "Master_InGaAs.TXT", 16, 512, "DU92", 4, 1},
      {5, "DU", "abc", "", "ingaas.txt", 25, 512, "DU90", 4, 1},
      {5, "DU", "abc", "", "ingaas.txt", 25, 1024, "DU91", 4, 1},
      {5, "DV2", "x1", "", "m.txt", 16, 512, "DV2X1", 2, 0},
      {5, "DV7QG", "1", "", "m.txt", 16, 512, "DV7QG1", 5, 0},
      {5, "DV4QG", "1", "", "m.txt", 16, 512, "DV4QG1", 4, 0},
  };
  for (const Case &c : cases) {
    EETumaData r;
    MakeHead(r, c.product);
    SetText(r.HeadModelPrefix, c.prefix);
    SetText(r.HeadModelNumber, c.number);
    SetText(r.HeadModelSuffix, c.suffix);
    SetText(r.HellMaster, c.master);
    r.PixelWidth = c.pixelWidth;
    r.FormatWidth = c.width;
    TCameraState s;
    UpdateAcqData(r, s, nullptr, nullptr);
    ASSERT_NE(s.HeadModel, nullptr);
    EXPECT_STREQ(s.HeadModel.get(), c.model);
    EXPECT_EQ(s.Operation, c.operation) << c.model;
    EXPECT_EQ(s.InGaAs, c.ingaas) << c.model;
  }
}

TEST(UpdateAcqData, InternalShutterAndHeadConfiguration) {
  struct Case {
    const char *number, *board;
    int32_t version;
    uint8_t reg0, reg255;
    uint8_t shutter, configuration;
  } cases[] = {
      {"285", "A", 10, 2, 0, 1, 0},  {"285", "A", 10, 1, 6, 1, 0},  {"285", "A", 10, 1, 5, 0, 0},
      {"697", "D", 23, 0, 0, 1, 0},  {"697", "C", 23, 0, 0, 0, 0},  {"671", "S", 23, 0, 0, 1, 0},
      {"688", "B", 23, 0, 0, 1, 0},  {"697", "A", 24, 20, 1, 1, 1}, {"897", "Z", 24, 21, 0, 0, 1},
      {"897", "Z", 14, 21, 0, 0, 0},
  };
  for (const Case &c : cases) {
    EETumaData r;
    MakeHead(r, 5);
    r.InternalShutter = 1;
    r.EPROMVersion = c.version;
    SetText(r.HeadModelNumber, c.number);
    SetText(r.Headboard, c.board);
    TCameraState s;
    FakeController ctl;
    ctl.FpgaRegisters = {{0, c.reg0}, {255, c.reg255}};
    UpdateAcqData(r, s, &ctl, nullptr);
    EXPECT_EQ(s.HeadCapabilityFlags[3], c.shutter) << c.number << c.board << c.version;
    EXPECT_EQ(s.HeadConfigurationWord, c.configuration) << c.number << c.version;
  }
}

TEST(UpdateAcqData, HeadTypeAndEMSensor) {
  struct Case {
    uint32_t product;
    const char *number;
    uint32_t storageRows;
    uint32_t headType;
    uint8_t emSensor;
  } cases[] = {
      {5, "697", 528, 1, 1}, {5, "697", 0, 0, 1},  {5, "897", 528, 0, 0}, {7, "285", 0, 1, 1},
      {1, "697", 528, 0, 0}, {7, "4240", 0, 0, 0}, {0, "897", 0, 1, 1},   {22, "627", 1, 1, 1},
  };
  for (const Case &c : cases) {
    EETumaData r;
    MakeHead(r, c.product);
    SetText(r.HeadModelPrefix, "DU");
    SetText(r.HeadModelNumber, c.number);
    r.FTStorageRows = c.storageRows;
    TCameraState s;
    s.PhotonCountingCCD = 1;
    UpdateAcqData(r, s, nullptr, nullptr);
    EXPECT_EQ(s.HeadType, c.headType) << c.product << " " << c.number;
    EXPECT_EQ(s.EMSensor, c.emSensor) << c.product << " " << c.number;
    EXPECT_EQ(s.EMClockCompensation, c.product == 7 ? 0 : 1);
  }
}

TEST(UpdateAcqData, TemperatureRampSettings) {
  struct Case {
    const char *suffix;
    uint8_t tuma, enable;
    uint32_t rate, period;
    int32_t shutdown;
    int expectEnable, expectRate, expectPeriod, expectShutdown;
  } cases[] = {
      {"DF", 1, 0, 3, 60, 20, 1, 4, 60, 10},    // Tuma "df" head without its own ramp
      {"DF", 0, 0, 3, 60, 20, 0, 3, 60, 20},    // not a Tuma head
      {"XX", 0, 1, 50, 1, 150, 1, 40, 5, 100},  // clamped
      {"XX", 0, 1, 0, 900, -150, 1, 1, 300, -100},
  };
  for (const Case &c : cases) {
    EETumaData r;
    MakeHead(r, 5);
    SetText(r.HeadModelSuffix, c.suffix);
    r.TempRateControlEnable = c.enable;
    r.TemperatureRate = c.rate;
    r.TemperatureCheckInterval = c.period;
    r.TemperatureShutdown = c.shutdown;
    TCameraState s;
    s.TumaHead = c.tuma;
    FakeController ctl;
    UpdateAcqData(r, s, &ctl, nullptr);
    EXPECT_EQ(s.TemperatureRateControl, c.expectEnable) << c.suffix << c.rate;
    EXPECT_EQ(s.TemperatureRate, c.expectRate) << c.suffix << c.rate;
    EXPECT_EQ(s.TemperatureRatePeriod, c.expectPeriod) << c.suffix << c.rate;
    EXPECT_EQ(s.TemperatureShutdown, c.expectShutdown) << c.suffix << c.rate;
    EXPECT_FLOAT_EQ(ctl.Ramp, c.expectPeriod / 60.0f * c.expectRate);
    EXPECT_EQ(ctl.Enable, c.expectEnable);
  }
}

TEST(UpdateAcqData, PreAmpGainCount) {
  struct Case {
    uint32_t product;
    int32_t version;
    float mult[3];
    uint32_t gains;
  } cases[] = {
      {14, 10, {1, 2, 4}, 2}, {5, 10, {1, 2, 4}, 3}, {5, 4, {1, 2, 4}, 1}, {1, 10, {1, 2, 4}, 2}, {5, 10, {2, 2, 4}, 1},
  };
  for (const Case &c : cases) {
    EETumaData r;
    MakeHead(r, c.product);
    r.EPROMVersion = c.version;
    std::copy(c.mult, c.mult + 3, r.PreAmpMult);
    TCameraState s;
    UpdateAcqData(r, s, nullptr, nullptr);
    EXPECT_EQ(s.NumberPreAmpGains, c.gains) << c.product << " v" << c.version;
    for (uint32_t g = 0; g < c.gains; ++g) EXPECT_EQ(s.PreAmpGains[g], c.mult[g]);
  }
}

// Channels 1 and 3 named: two records, the second built from row 2 of the head's tables.
TEST(UpdateAcqData, NamedChannelsGetRecordsFromTheirOwnRows) {
  for (uint8_t loopMaster : {0, 1}) {
    EETumaData r;
    MakeHead(r, 17);
    SetText(r.HeadModelNumber, "897");
    SetText(r.ADChannelName[0], "B");  // 1B: 5.0, 16 bits
    SetText(r.ADChannelName[1], "");
    SetText(r.ADChannelName[2], "B");  // 3B: 5, 3, 1, 0.5, 16 bits
    r.HellLoopMaster = loopMaster;
    r.ADPipeLine[2] = 7;
    r.ADFilter[2] = 0xC001;  // fields from bits 14-15 down to 0-1
    for (int g = 0; g < 3; ++g)
      for (int n = 0; n < 4; ++n)
        for (int sp = 0; sp < 8; ++sp) {
          r.ChNormal[g][n][sp] = static_cast<uint32_t>(100 * g + 10 * n + sp);
          r.ChHRRange[g][n][sp] = static_cast<uint16_t>(-(100 * g + 10 * n + sp) - 1);
          r.ChNormalADC2[g][n][sp] = static_cast<uint32_t>(1000 + 100 * g + 10 * n + sp);
        }
    r.ChVGA[1][2][3] = 99;
    TCameraState s;
    std::snprintf(s.DetectorIniPath, sizeof s.DetectorIniPath, "/cfg/heads/detector.ini");
    UpdateAcqData(r, s, nullptr, nullptr);
    ASSERT_EQ(s.NumberADChannels, 2u);
    const TADChannelInfo &third = s.ADChannels[1];
    EXPECT_STREQ(s.ADChannels[0].ChannelName, "1B");
    EXPECT_STREQ(third.ChannelName, "3B");
    EXPECT_STREQ(third.PatternFileName.get(), loopMaster ? "/cfg/heads/PAT897.txt" : "/cfg/heads/PAT897_3B.txt");
    EXPECT_STREQ(s.MasterFileName.get(), "/cfg/heads/master.txt");
    EXPECT_EQ(third.PipelineDepth, 7u);
    EXPECT_EQ(third.FilterFields[0], 3u);
    EXPECT_EQ(third.FilterFields[7], 1u);
    EXPECT_EQ(third.ChVGA[7], 99);
    if (loopMaster) continue;  // without the channel suffix both files decode as 2A
    EXPECT_EQ(third.BitDepth, 16);
    ASSERT_EQ(third.SpeedCounts[0], 3) << "5.0 went to the first channel";
    for (int t = 0; t < 3; ++t) EXPECT_EQ(third.HSSpeeds[t][0], 3.0f);
    for (int g = 0; g < 3; ++g)
      for (int sp = 0; sp < 4; ++sp) {
        EXPECT_EQ(third.GainTables[kGainChNormal][g][sp], 100 * g + 20 + sp);
        EXPECT_EQ(third.GainTables[kGainChHRRange][g][sp], -(100 * g + 20 + sp) - 1) << "taken as signed";
        EXPECT_EQ(third.GainTables[kGainGainTable7][g][sp], 1000 + 100 * g + 20 + sp);
      }
    EXPECT_EQ(third.GainTables[kGainChNormal][0][4], 1000) << "past the channel's speeds";
    EXPECT_EQ(s.NumberHSSpeeds, 4u);
  }
}

TEST(UpdateAcqData, HeadWithoutChannelTables) {
  EETumaData r;
  MakeHead(r, 5);
  for (auto &name : r.ADChannelName) SetText(name, "");
  SetText(r.HellMaster, "nomaster.txt");  // neither on disk nor in the archive
  TCameraState s;
  TPatternSet patterns;
  ConfigFolder folder;
  std::snprintf(s.DetectorIniPath, sizeof s.DetectorIniPath, "%s", folder.IniPath().c_str());
  EXPECT_EQ(UpdateAcqData(r, s, nullptr, &patterns), kUpdateAcqDataMasterFile);
  EXPECT_EQ(std::string(r.MessageBuffer), folder.Dir() + "nomaster.txt");
  EXPECT_EQ(s.NumberADChannels, 0u);
  EXPECT_EQ(s.NumberHSSpeeds, 0u);
  EXPECT_EQ(s.HSSpeedIndex, -1);
  EXPECT_EQ(s.HSSpeed, kDefaultShiftSpeed);
  EXPECT_EQ(s.NumberVSSpeeds, 5u) << "1.0 to 13.0 microseconds";
}

TEST(UpdateAcqData, ImageAreaFitsTheDetectorAndTheBinning) {
  struct Case {
    uint32_t height, vbin, maxV, start, end;
    uint32_t expectBin, expectStart, expectEnd;
  } cases[] = {
      {100, 3, 4, 1, 512, 3, 1, 99}, {100, 3, 2, 1, 512, 1, 1, 100}, {100, 2, 4, 150, 10, 2, 1, 10},
      {100, 4, 4, 5, 6, 4, 5, 8},    {100, 1, 4, 1, 100, 1, 1, 100},
  };
  for (const Case &c : cases) {
    EETumaData r;
    MakeHead(r, 5);
    r.FormatHeight = c.height;
    TCameraState s;
    s.ImageVBin = c.vbin;
    s.ImageVStart = c.start;
    s.ImageVEnd = c.end;
    FakeController ctl;
    ctl.MaxBinning[1] = c.maxV;
    UpdateAcqData(r, s, &ctl, nullptr);
    EXPECT_EQ(s.ImageVBin, c.expectBin) << c.start << "-" << c.end << "/" << c.vbin;
    EXPECT_EQ(s.ImageVStart, c.expectStart) << c.start << "-" << c.end << "/" << c.vbin;
    EXPECT_EQ(s.ImageVEnd, c.expectEnd) << c.start << "-" << c.end << "/" << c.vbin;
    EXPECT_EQ(s.HeadWords[1], c.maxV);
  }
}

TEST(UpdateAcqData, PatternDirectoryIsTheDetectorIniFolder) {
  const std::string longFolder = "/" + std::string(300, 'd') + "/detector.ini";
  struct Case {
    std::string ini;
    const char *directory;
  } cases[] = {{"/cfg/heads/detector.ini", "/cfg/heads/"},
               {"C:\\cfg\\detector.ini", "C:\\cfg\\"},
               {"/detector.ini", "/"},
               {"detector.ini", ""},
               {longFolder, ""}};
  for (const Case &c : cases) {
    char directory[260];
    PatternDirectory(c.ini.c_str(), directory);
    EXPECT_STREQ(directory, c.directory) << c.ini.substr(0, 40);
  }
}

// The whole update against pattern files on disk: the shipped channel file under a channel name,
// a second channel with built-in speeds, and the shipped master file.
class UpdateAcqDataFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.Write("PATSIM_1A.txt", Shipped("simhead_1A.txt"));
    folder.Write("PATSIM_2C.txt", Shipped("simhead_2B.txt"));
    folder.Write("master.TXT", Shipped("master.TXT"));
    MakeHead(r, 14);
    SetText(r.HeadModelNumber, "SIM");
    SetText(r.ADChannelName[0], "A");
    SetText(r.ADChannelName[1], "C");
    SetText(r.HellMaster, "Master.txt");
    r.DummyVSSpeed = 1.8f;
    std::snprintf(s.DetectorIniPath, sizeof s.DetectorIniPath, "%s", folder.IniPath().c_str());
  }
  ConfigFolder folder;
  EETumaData r;
  TCameraState s;
  TPatternSet patterns;
  FakeController ctl;
};

TEST_F(UpdateAcqDataFiles, ChannelsSpeedsAndTimingFiles) {
  ASSERT_EQ(UpdateAcqData(r, s, &ctl, &patterns), kUpdateAcqDataOk) << r.MessageBuffer;
  EXPECT_EQ(std::vector<float>(s.HSSpeedTable, s.HSSpeedTable + s.NumberHSSpeeds), (std::vector<float>{1, 3, 5}));
  EXPECT_EQ(std::vector<int32_t>(s.HSSpeedChannel, s.HSSpeedChannel + s.NumberHSSpeeds),
            (std::vector<int32_t>{0, 0, 1}));
  EXPECT_EQ(s.ADChannels[0].BitDepth, 14);
  EXPECT_EQ(s.HRSpeedsPresent, 0);
  EXPECT_FALSE(patterns.patterns(0).empty());
  EXPECT_FALSE(patterns.patterns(1).empty());
  EXPECT_FALSE(patterns.modes().empty());
  EXPECT_EQ(patterns.GetVSAllSetting(), 8);
  EXPECT_EQ(VSSpeeds(s).size(), 4u);
  EXPECT_EQ(ctl.DefaultVSIndex, 6);
}

TEST_F(UpdateAcqDataFiles, MissingChannelFileIsReportedAndLaterChannelsStillLoad) {
  std::remove((folder.Dir() + "PATSIM_1A.txt").c_str());
  EXPECT_EQ(UpdateAcqData(r, s, &ctl, &patterns), kUpdateAcqDataPatternFile);
  EXPECT_EQ(std::string(r.MessageBuffer), folder.Dir() + "PATSIM_1A.txt");
  EXPECT_TRUE(patterns.patterns(0).empty());
  EXPECT_FALSE(patterns.patterns(1).empty());
  EXPECT_TRUE(patterns.modes().empty()) << "the master file waits for every channel file";
  r.DataVSSpeed = 0.5f;  // and no vertical speed either: 8 replaces 3
  EXPECT_EQ(UpdateAcqData(r, s, &ctl, &patterns), kUpdateAcqDataNoVSSpeed);
}

}  // namespace
}  // namespace qpcam
