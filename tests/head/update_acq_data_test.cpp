#include "head/update_acq_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acq_data_fixture.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/lifecycle.h"
#include "head/ee_tuma_data.h"
#include "head/ini_text.h"
#include "patterns/pattern_set.h"

namespace qpcam {
namespace {


using testing_acq::FlashedHead;
using testing::SimControl;
using testing_ini::SetText;

// The camera's own head record.
EETumaData &Record() { return *CameraTable().HeadRecords[CurrentCamera()]->Record; }

std::string Shipped(const std::string &name) {
  std::ifstream in(std::string(QPCAM_SOURCE_DIR) + "/config/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<float> VSSpeeds(const TCameraState &s) {
  return std::vector<float>(s.VSSpeedTable, s.VSSpeedTable + s.NumberVSSpeeds);
}

// A head whose EEPROM holds another maker's tag: the update stops at the tag, the camera keeps its
// state and the head is sent nothing.
TEST(UpdateAcqData, WrongMakerTagChangesNothing) {
  FlashedHead head(14);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  const TCameraState &s = head.state();
  const uint32_t channels = s.NumberADChannels, vsSpeeds = s.NumberVSSpeeds;
  for (const char *tag : {"", "Nivr", "Nivra2", "nivra"}) {
    SCOPED_TRACE(tag);
    // The maker tag starts the EEPROM's image.
    std::vector<uint8_t> bytes(tag, tag + std::strlen(tag) + 1);
    SimControl::Get().eeprom(0, 0x51, 8, bytes.data(), static_cast<uint32_t>(bytes.size()), 1);
    const char *model = s.HeadModel.get();
    const size_t fpgaWrites = SimControl::Get().FpgaWrites().size();
    EXPECT_EQ(Record().ReadFromEeprom(), kUpdateAcqDataBadMaker);
    EXPECT_STREQ(Record().MessageBuffer, "Error in EEPROM");
    EXPECT_EQ(static_cast<const void *>(s.HeadModel.get()), static_cast<const void *>(model));
    EXPECT_EQ(s.NumberADChannels, channels);
    EXPECT_EQ(s.NumberVSSpeeds, vsSpeeds);
    EXPECT_EQ(SimControl::Get().FpgaWrites().size(), fpgaWrites) << "the head was sent nothing";
  }
}

// The head's vertical speed limits and sensor height into the record, flashed.
void FlashVerticalLimits(FlashedHead &head, float crystal, float dummy, float data, uint32_t height) {
  EDIT_RECORD(38, CrystalSpeed, [&](auto &v) { v = crystal; });
  EDIT_RECORD(34, DummyVSSpeed, [&](auto &v) { v = dummy; });
  EDIT_RECORD(36, DataVSSpeed, [&](auto &v) { v = data; });
  uint32_t format[2] = {};  // width and height
  ASSERT_EQ(kvsys_EEPRD(24, format), RC_SUCCESS);
  format[1] = height;
  ASSERT_EQ(kvsys_EEPWR(24, format), RC_SUCCESS);
  head.Flash();
}

// The ladder of candidates (divisor + 1) x period x N between the head's limits (N: the shipped
// pattern files' "VS-all" setting, 8). The speed the host chose stays selected when the list is
// built again; one past a shorter list becomes the last.
TEST(UpdateAcqData, VerticalSpeedLadder) {
  struct Case {
    const char *what;
    float crystal, dummy, data;
    uint32_t height;
    int32_t chosen;  // SetVSSpeed before the update, -1 none
    std::vector<float> speeds;
    uint32_t selected;
  } cases[] = {
      {"example", 25, 1.8f, 13, 512, 2, {1.8f, 3.4f, 6.6f, 13.0f}, 2},
      {"the chosen speed past a shorter list", 25, 1.8f, 6.6f, 512, 3, {1.8f, 3.4f, 6.6f}, 2},
      {"one row", 25, 1.8f, 13, 1, 3, {1.8f}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FlashedHead head(5);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    if (c.chosen >= 0) {
      ASSERT_EQ(SetVSSpeed(c.chosen), RC_SUCCESS);
    }
    FlashVerticalLimits(head, c.crystal, c.dummy, c.data, c.height);
    const TCameraState &s = head.state();
    ASSERT_EQ(s.NumberVSSpeeds, c.speeds.size());
    for (size_t i = 0; i < c.speeds.size(); ++i) EXPECT_NEAR(s.VSSpeedTable[i], c.speeds[i], 1e-4) << i;
    EXPECT_EQ(s.VSSpeedIndex, c.selected);
    EXPECT_EQ(s.NumberFKVShiftSpeeds, c.speeds.size());
    EXPECT_NEAR(s.VSSpeed, c.speeds[c.selected] * 1e-6, 1e-10);
    EXPECT_EQ(s.VSSpeedCopy, s.VSSpeed);
    EXPECT_NEAR(s.FKVShiftSpeed, c.speeds.back() * 1e-6, 1e-10);
    int32_t n = 0;
    EXPECT_EQ(GetNumberVSSpeeds(&n), RC_SUCCESS);
    EXPECT_EQ(n, static_cast<int32_t>(c.speeds.size()));
  }
}

// No candidate between the limits: no speeds, and the selected speeds keep what they held.
TEST(UpdateAcqData, NoVerticalSpeedInRangeKeepsTheSpeeds) {
  FlashedHead head(5);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  const TCameraState &s = head.state();
  const float vs = s.VSSpeed, copy = s.VSSpeedCopy, fk = s.FKVShiftSpeed;
  FlashVerticalLimits(head, 25, 400, 450, 512);
  EXPECT_EQ(s.NumberVSSpeeds, 0u);
  EXPECT_EQ(s.NumberFKVShiftSpeeds, 0u);
  EXPECT_EQ(s.VSSpeed, vs);
  EXPECT_EQ(s.VSSpeedCopy, copy);
  EXPECT_EQ(s.FKVShiftSpeed, fk);
}

// Below 13 ns the first divisor step is taken one clock period at a time.
TEST(UpdateAcqData, FastClockStepsThroughTheFirstDivisor) {
  FlashedHead head(5);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  FlashVerticalLimits(head, 10, 0.085f, 0.2f, 512);
  const TCameraState &s = head.state();
  ASSERT_EQ(s.NumberVSSpeeds, 8u);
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
  for (uint32_t product : {5u, 15u}) {
    FlashedHead head(product);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    for (const Case &c : cases) {
      if (c.product != product) continue;
      SCOPED_TRACE(c.model);
      testing_acq::EditRecordText(7, c.prefix);
      testing_acq::EditRecordText(8, c.number);
      testing_acq::EditRecordText(9, c.suffix);
      testing_acq::EditRecordText(79, c.master);
      float pixel[2] = {};  // width and height
      ASSERT_EQ(kvsys_EEPRD(21, pixel), RC_SUCCESS);
      pixel[0] = c.pixelWidth;
      ASSERT_EQ(kvsys_EEPWR(21, pixel), RC_SUCCESS);
      uint32_t format[2] = {};  // width and height
      ASSERT_EQ(kvsys_EEPRD(24, format), RC_SUCCESS);
      format[0] = c.width;
      ASSERT_EQ(kvsys_EEPWR(24, format), RC_SUCCESS);
      if (product == 15) {
        // The intensifier tube: 18 mm, gate "F", no option.
        EDIT_RECORD(582, TubeDiameter, [](auto &v) { v = 18; });
        EDIT_RECORD(583, GateWidth, [](auto &v) { v = 'F'; });
        testing_acq::EditRecordText(1079, "");
      }
      head.Flash();
      const TCameraState &s = head.state();
      ASSERT_NE(s.HeadModel, nullptr);
      EXPECT_STREQ(s.HeadModel.get(), c.model);
      EXPECT_EQ(s.Operation, c.operation);
      EXPECT_EQ(s.InGaAs, c.ingaas);
    }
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
    SCOPED_TRACE(std::string(c.number) + c.board + " v" + std::to_string(c.version));
    // The head FPGA's version and revision (registers 0 and 255).
    FlashedHead head(5, "FpgaVersion = " + std::to_string(c.reg0) + "\nFpgaRevision = " + std::to_string(c.reg255) + "\n");
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    EDIT_RECORD(20, InternalShutter, [](auto &v) { v = 1; });
    EDIT_RECORD(2, EPROMVersion, [&](auto &v) { v = c.version; });
    testing_acq::EditRecordText(8, c.number);
    testing_acq::EditRecordText(13, c.board);
    head.Flash();
    EXPECT_EQ(head.state().HeadCapabilityFlags[3], c.shutter);
    EXPECT_EQ(head.state().HeadConfigurationWord, c.configuration);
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
      {1, "697", 528, 0, 0}, {7, "4240", 0, 0, 0}, {22, "627", 1, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.product) + " " + c.number);
    FlashedHead head(c.product);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    testing_acq::EditRecordText(7, "DU");
    testing_acq::EditRecordText(8, c.number);
    EDIT_RECORD(31, FTStorageRows, [&](auto &v) { v = c.storageRows; });
    head.Flash();
    EXPECT_EQ(head.state().HeadType, c.headType);
    EXPECT_EQ(head.state().EMSensor, c.emSensor);
    EXPECT_EQ(head.state().EMClockCompensation, c.product == 7 ? 0 : 1);
  }
  // A head of no product (a demo head's record): model number 897.
  test::DemoCamera camera(testing_acq::ChannelFileHead(
      "headtype0", {{"1A", Shipped("simhead_1A.txt")}, {"2B", Shipped("simhead_2B.txt")}}, {{"FTStorageRows", "0"}},
      {{"ProductID", "0"}}, "DUX897", "PAT"));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  EXPECT_EQ(test::State().HeadType, 1u);
  EXPECT_EQ(test::State().EMSensor, 1);
  EXPECT_EQ(test::State().EMClockCompensation, 1);
}

// The ramp a demo head's section gives (the EEPROM's image holds narrower fields than these).
TEST(UpdateAcqData, TemperatureRampSettings) {
  struct Case {
    const char *model;
    const char *enable, *rate, *period, *shutdown;
    int expectEnable, expectRate, expectPeriod, expectShutdown;
  } cases[] = {
      {"SIMhead_DF", "0", "3", "60", "20", 1, 4, 60, 10},    // Tuma "df" head without its own ramp
      {"SIMhead_XX", "1", "50", "1", "150", 1, 40, 5, 100},  // clamped
      {"SIMhead_XX", "1", "0", "900", "-150", 1, 1, 300, -100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.rate);
    test::DemoCamera camera({"ramp", {}, {{"TempRateControlEnable", c.enable}, {"TemperatureRate", c.rate},
                                          {"TemperatureCheckInterval", c.period}, {"TemperatureShutdown", c.shutdown}},
                             c.model});
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    const TCameraState &s = test::State();
    ASSERT_EQ(s.TumaHead, 1);
    EXPECT_EQ(s.TemperatureRateControl, c.expectEnable);
    EXPECT_EQ(s.TemperatureRate, c.expectRate);
    EXPECT_EQ(s.TemperatureRatePeriod, c.expectPeriod);
    EXPECT_EQ(s.TemperatureShutdown, c.expectShutdown);
  }
}

// A head outside the Tuma family (a legacy card's head) keeps the ramp its section gives.
TEST(UpdateAcqData, TemperatureRampOfAHeadOutsideTheTumaFamily) {
  test::DemoHead plain = test::PlainHead();
  plain.name = "ramp_plain";
  plain.model = "SIMhead_DF";
  plain.head.insert({{"TempRateControlEnable", "0"}, {"TemperatureRate", "3"}, {"TemperatureCheckInterval", "60"},
                     {"TemperatureShutdown", "5"}});
  test::DemoCamera camera(plain);
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const TCameraState &s = test::State();
  ASSERT_EQ(s.TumaHead, 0);
  EXPECT_EQ(s.TemperatureRateControl, 0);
  EXPECT_EQ(s.TemperatureRate, 3);
  EXPECT_EQ(s.TemperatureRatePeriod, 60);
  EXPECT_EQ(s.TemperatureShutdown, 5);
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
    SCOPED_TRACE(std::to_string(c.product) + " v" + std::to_string(c.version));
    FlashedHead head(c.product);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    EDIT_RECORD(2, EPROMVersion, [&](auto &v) { v = c.version; });
    EDIT_RECORD(77, PreAmpMult, [&](auto &v) { std::copy(c.mult, c.mult + 3, v); });
    head.Flash();
    EXPECT_EQ(head.state().NumberPreAmpGains, c.gains);
    for (uint32_t g = 0; g < c.gains; ++g) EXPECT_EQ(head.state().PreAmpGains[g], c.mult[g]);
  }
}

// The gain tables of a head section in their three-index form ("ChNormal<gain><channel><speed>").
template <class Value>
void GainTableKeys(test::Keys &head, const char *name, Value (*value)(int g, int n, int sp)) {
  for (int g = 0; g < 3; ++g)
    for (int n = 0; n < 4; ++n)
      for (int sp = 0; sp < 8; ++sp)
        head[name + std::to_string(g + 1) + std::to_string(n + 1) + std::to_string(sp + 1)] =
            std::to_string(value(g, n, sp));
}

// Channels 1 and 3 named: two records, the second built from row 2 of the head's tables. A
// ProductID 17 head's EEPROM keeps the first channel's tables only, so the head is a demo head
// whose section gives them.
TEST(UpdateAcqData, NamedChannelsGetRecordsFromTheirOwnRows) {
  test::Keys head = {{"ChVGA234", "99"}, {"PreAmpMult", "1,2,4"}};  // distinct gains: the three-index form
  GainTableKeys<int64_t>(head, "ChNormal", [](int g, int n, int sp) -> int64_t { return 100 * g + 10 * n + sp; });
  GainTableKeys<int64_t>(head, "ChHRRange",
                         [](int g, int n, int sp) -> int64_t { return uint16_t(-(100 * g + 10 * n + sp) - 1); });
  GainTableKeys<int64_t>(head, "ChNormalADC2",
                         [](int g, int n, int sp) -> int64_t { return 1000 + 100 * g + 10 * n + sp; });
  test::DemoHead description = testing_acq::ChannelFileHead(
      "namedchannels", {{"1B", Shipped("simhead_1A.txt")}, {"3B", Shipped("simhead_2B.txt")}}, head,
      {{"ProductID", "17"}}, "DVX897", "PAT");
  // The channel's own keys after the ones the channel list brings.
  description.head["AD3BPipeLine"] = "7,3,0";
  description.head["AD3BFilter"] = "49153";  // 0xC001: fields from bits 14-15 down to 0-1
  test::DemoCamera camera(description);
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const TCameraState &s = test::State();
  ASSERT_EQ(s.NumberADChannels, 2u);
  const TADChannelInfo &third = s.ADChannels[1];
  EXPECT_STREQ(s.ADChannels[0].ChannelName, "1B");
  EXPECT_STREQ(third.ChannelName, "3B");
  const std::string folder = platform::TempFolder() + "settings_namedchannels/";
  EXPECT_EQ(std::string(third.PatternFileName.get()), folder + "PAT897_3B.txt");
  EXPECT_EQ(std::string(s.MasterFileName.get()), folder + "master.txt");
  EXPECT_EQ(third.PipelineDepth, 7u);
  EXPECT_EQ(third.FilterFields[0], 3u);
  EXPECT_EQ(third.FilterFields[7], 1u);
  EXPECT_EQ(third.ChVGA[7], 99);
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

// A loop master ("HellLoop1" in place of "HellMaster") names one pattern file without a channel
// suffix, for the record's own channel.
TEST(UpdateAcqData, LoopMasterNamesOnePatternFile) {
  test::DemoHead description = testing_acq::ChannelFileHead("loopmaster", {}, {}, {}, "DVX897", "PAT");
  description.head.erase("ADChannels");
  description.head["HellMaster"] = "ERROR";
  description.head["HellLoop1"] = "master.TXT";
  const std::string folder = platform::TempFolder() + "settings_loopmaster/";
  testing_acq::WriteFile(folder + "PAT897.txt", Shipped("simhead_2B.txt"));
  test::DemoCamera camera(description);
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const TCameraState &s = test::State();
  ASSERT_EQ(s.NumberADChannels, 1u);
  EXPECT_STREQ(s.ADChannels[0].ChannelName, "2A");
  EXPECT_EQ(std::string(s.ADChannels[0].PatternFileName.get()), folder + "PAT897.txt");
  EXPECT_EQ(std::string(s.MasterFileName.get()), folder + "master.txt");
}

// A head that names no AD channel and a master file that is neither on disk nor in the archive:
// "Debug" keeps the camera, so what the update left shows.
TEST(UpdateAcqData, HeadWithoutChannelTables) {
  test::DemoCamera camera({"nochannels",
                           {{"Debug", "1"}, {"TryDir", "1"}},
                           {{"ADChannels", "1"}, {"HellMaster", "nomaster.txt"}, {"DataVSSpeed", "13,1"}}});
  EXPECT_EQ(camera.result(), RC_LOAD_ERROR);
  const std::string folder = platform::TempFolder() + "settings_nochannels/";
  EXPECT_EQ(std::string(Record().MessageBuffer), folder + "nomaster.txt");
  const TCameraState &s = test::State();
  EXPECT_EQ(s.NumberADChannels, 0u);
  EXPECT_EQ(s.NumberHSSpeeds, 0u);
  EXPECT_EQ(s.HSSpeedIndex, -1);
  EXPECT_EQ(s.HSSpeed, kDefaultShiftSpeed);
  EXPECT_EQ(s.NumberVSSpeeds, 5u) << "1.0 to 13.0 microseconds";
}

// The image the host set is fitted to the sensor the head record now describes (100 rows): the
// binning kept up to the largest the camera takes (the sensor's height), the rows within the
// sensor and a whole number of bins.
TEST(UpdateAcqData, ImageAreaFitsTheDetectorAndTheBinning) {
  struct Case {
    uint32_t vbin, start, end;
    uint32_t expectBin, expectStart, expectEnd;
  } cases[] = {
      {3, 1, 255, 3, 1, 99}, {200, 1, 200, 1, 1, 100}, {2, 150, 199, 2, 1, 100}, {4, 5, 8, 4, 5, 8}, {1, 1, 256, 1, 1, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end) + "/" + std::to_string(c.vbin));
    FlashedHead head(5);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ASSERT_EQ(head.state().DetectorHeight, 256u);
    ASSERT_EQ(SetImage(1, static_cast<int32_t>(c.vbin), 1, 1024, static_cast<int32_t>(c.start), static_cast<int32_t>(c.end)),
              RC_SUCCESS);
    uint32_t format[2] = {};  // width and height
    ASSERT_EQ(kvsys_EEPRD(24, format), RC_SUCCESS);
    format[1] = 100;
    ASSERT_EQ(kvsys_EEPWR(24, format), RC_SUCCESS);
    head.Flash();
    const TCameraState &s = head.state();
    ASSERT_EQ(s.DetectorHeight, 100u);
    EXPECT_EQ(s.HeadWords[1], 100u) << "the largest vertical binning";
    EXPECT_EQ(s.ImageVBin, c.expectBin);
    EXPECT_EQ(s.ImageVStart, c.expectStart);
    EXPECT_EQ(s.ImageVEnd, c.expectEnd);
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
// a second channel with built-in speeds, and the shipped master file, on a demo head "SIMSIM".
test::DemoHead FilesHead(const char *name, test::Keys system = {}) {
  system.emplace("ProductID", "14");
  return testing_acq::ChannelFileHead(name, {{"1A", Shipped("simhead_1A.txt")}, {"2C", Shipped("simhead_2B.txt")}},
                                      {{"DataVSSpeed", "13,1.8"}}, std::move(system), "SIMSIM", "PAT");
}

TEST(UpdateAcqDataFiles, ChannelsSpeedsAndTimingFiles) {
  test::DemoCamera camera(FilesHead("acqfiles"));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const TCameraState &s = test::State();
  EXPECT_EQ(std::vector<float>(s.HSSpeedTable, s.HSSpeedTable + s.NumberHSSpeeds), (std::vector<float>{1, 3, 5}));
  EXPECT_EQ(std::vector<int32_t>(s.HSSpeedChannel, s.HSSpeedChannel + s.NumberHSSpeeds),
            (std::vector<int32_t>{0, 0, 1}));
  EXPECT_EQ(s.ADChannels[0].BitDepth, 14);
  EXPECT_EQ(s.HRSpeedsPresent, 0);
  TPatternSet &patterns = *PatternSets(CurrentCamera());
  EXPECT_FALSE(patterns.patterns(0).empty());
  EXPECT_FALSE(patterns.patterns(1).empty());
  EXPECT_FALSE(patterns.modes().empty());
  EXPECT_EQ(patterns.GetVSAllSetting(), 8);
  EXPECT_EQ(VSSpeeds(s).size(), 4u);
}

// "Debug" keeps the camera whose channel file is missing, so what the update loaded shows.
TEST(UpdateAcqDataFiles, MissingChannelFileIsReportedAndLaterChannelsStillLoad) {
  const test::DemoHead head = FilesHead("acqmissing", {{"Debug", "1"}});
  ASSERT_EQ(std::remove((platform::TempFolder() + "settings_acqmissing/PATSIM_1A.txt").c_str()), 0);
  test::DemoCamera camera(head);
  EXPECT_EQ(camera.result(), RC_LOAD_ERROR);
  EXPECT_EQ(std::string(Record().MessageBuffer), platform::TempFolder() + "settings_acqmissing/PATSIM_1A.txt");
  TPatternSet &patterns = *PatternSets(CurrentCamera());
  EXPECT_TRUE(patterns.patterns(0).empty());
  EXPECT_FALSE(patterns.patterns(1).empty());
  EXPECT_TRUE(patterns.modes().empty()) << "the master file waits for every channel file";
  // And no vertical speed either: that failure is the one reported. The update runs on the
  // camera's own record, state, controller and pattern set.
  const float data = 0.5f;
  ASSERT_EQ(kvsys_EEPWR(36, &data), RC_SUCCESS);
  EXPECT_EQ(UpdateAcqData(Record(), test::State(), &test::Controller().HeadInterface(), &patterns),
            kUpdateAcqDataNoVSSpeed);
}

}  // namespace
}  // namespace qpcam
