// The writer: what it refuses, the text forms of its keys, and the objects that write their own keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/camera_state.h"
#include "head/ee_tuma_data.h"
#include "head/ini_text.h"

namespace qpcam {
namespace {

using namespace testing_ini;

template <size_t N>
void Set(char (&field)[N], const char *text) {
  SetText(field, text);
}

class HeadIniWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.USBCamera = 1;
    Set(record_.MakerTag, "Nivra");
    Set(record_.HeadModelPrefix, "XY8");
    Set(record_.HeadModelNumber, "87");
    record_.EPROMVersion = 42;
  }
  int Write(uint32_t productId = 9) { return EETumaData::WriteHeadIni(record_, path_.c_str(), state_, productId); }

  std::string path_ = TempPath("write.ini");
  TCameraState state_;
  EETumaData record_;
};

TEST_F(HeadIniWrite, RefusalLeavesTheExistingFileAsItWas) {
  const std::string before = "[System]\r\nHead=XY887\r\n[XY887]\r\nEPROMVersion=7\r\n";
  for (const char *tag : {"", "nivra", "Nivra2"}) {
    WriteFile(path_, before);
    Set(record_.MakerTag, tag);
    EXPECT_EQ(Write(), 1) << tag;
    EXPECT_EQ(ReadFile(path_), before) << tag;
  }
}

TEST_F(HeadIniWrite, StaleKeysDoNotSurvive) {
  WriteFile(path_, "[Junk]\r\nOld=1\r\n[XY887]\r\nHellLoop1=old.txt\r\n");
  record_.EPROMVersion = 20;
  ASSERT_EQ(Write(), 0);
  EXPECT_FALSE(HasKey(path_, "Old"));
  EXPECT_FALSE(HasKey(path_, "HellLoop1"));
  EXPECT_TRUE(HasLine(path_, "[XY887]"));
}

TEST_F(HeadIniWrite, UnwritableFileGivesTwo) {
  const std::string missingFolder = TempPath("no/such/folder/head.ini");
  EXPECT_EQ(EETumaData::WriteHeadIni(record_, missingFolder.c_str(), state_, 9), 2);
}

TEST_F(HeadIniWrite, GoldenLines) {
  record_.EMCalWrites = 0x0A1B;
  record_.PreAmpMult[1] = 2.5f;
  record_.PreAmpMult[2] = 0.125f;
  record_.ChNormal[0][0][0] = 0xFFFFFFFFu;
  record_.ChHROffset[1][2][3] = 0xFFFF;
  record_.TimingChipRegister[1][7][2][8] = 4000000000u;
  record_.MaxRepRate = 4000000000u;
  record_.IntensifierPhotoElectrons[0] = 1.5f;
  record_.IntensifierGain[1] = -3;
  record_.PotsVoltagesEnabled = 1;
  const uint8_t pots[3] = {5, 6, 7};
  std::memcpy(record_.HighSensitivity[3], pots, 3);
  record_.HighSensitivity[4][1] = 8;  // first value 0: not written
  record_.LowFreqNoiseSuppression = 0x08;
  record_.InterfaceType = 'Q';
  record_.Cooling = 7;
  record_.NoDarkColumnsLeft = 3;
  record_.NoDarkColumnsRight = 4;
  record_.NoDarkRowsTop = 5;
  record_.NoDarkRowsBottom = 6;
  record_.PixelWidth = 6.5f;
  record_.DataVSSpeed = 12.5f;
  record_.DummyVSSpeed = 1.8f;
  record_.MorvalucentEnabled = 0xFE;
  record_.GateParams[0][1] = 0.5f;
  record_.NumberGatePoints = 2;
  Set(record_.ADChannelName[0], "A");
  Set(record_.ADChannelName[1], "B");
  record_.ADPipeLine[1] = 4;
  record_.SpeedPAGState[0][0][0] = 2.5f;  // the first slot holds state 1
  record_.SpeedPAGState[0][0][1] = 0.75f;
  record_.KestelCDSSamples16[2] = 1000;
  ASSERT_EQ(Write(9), 0);
  const char *lines[] = {
      "Head=XY887",
      "Controller=USB",
      "Operation=4",
      "EMCalWrites=0A1B",
      "PreAmpMult=1,2.5,0.125",
      "ChNormal111=-1",              // 32-bit tables signed
      "ChHROffset234=65535",         // 16-bit tables unsigned
      "Amp1Speed7PAG2Register8=4000000000",
      "MaxRepRate=4000000000",
      "PhotoElectrons0=   1.50",
      "Gain1=-3",
      "HighSensitivity3=5, 6, 7",
      "Enabled3=1",
      "Enabled2=0",
      "InterfaceType=Q",
      "Cooling=Vacuum",              // beyond the names
      "DummyPixels=4,3,5,6",
      "Pixel=6.5,16",
      "DataVSSpeed=12.5,1.8",
      "FKVSSpeed=12.5,1.8",
      "MorvalucentEnabled=0",
      "GateParams2=0.5,0,0,0",
      "ADChannels=1A,1A,2B",
      "AD2BPipeLine=4,3,0",
      "HellAD2B=PAT87_2B.txt",
      "Single=28,-30,28,-100",
      "Speed1PAG1State1=2.5",
      "Speed1PAG1State0=0.75",
      "Speed4PAG3State0=0",
      "KestelCDSSamples16_2=1000",
      "TemperatureNumDecimalPoints=2",
  };
  for (const char *line : lines) EXPECT_TRUE(HasLine(path_, line)) << line;
  EXPECT_FALSE(HasKey(path_, "HighSensitivity4"));
  EXPECT_FALSE(HasKey(path_, "ReadOutSpeeds"));  // a USB camera has no controller card section
  EXPECT_FALSE(HasKey(path_, "AD2BBits"));       // no read-out tables without a pattern reader
}

TEST_F(HeadIniWrite, QJ3HeadsCarryTheTubeDiameter) {
  struct Case {
    const char *prefix, *suffix;
    uint8_t diameter;
    const char *head;
  };
  record_.EPROMVersion = 20;  // a short file: only the head's name matters here
  for (const Case &c : {Case{"QJ3", "", 18, "QJ387_18mm"}, Case{"qj3", "BV", 25, "qj387_BV_25mm"},
                        Case{"QJ3", "X", 100, "QJ387_100m"}, Case{"QW3", "BV", 18, "QW387_BV"}}) {
    Set(record_.HeadModelPrefix, c.prefix);
    Set(record_.HeadModelSuffix, c.suffix);
    record_.TubeDiameter = c.diameter;
    ASSERT_EQ(Write(5), 0);
    EXPECT_TRUE(HasLine(path_, std::string("Head=") + c.head)) << c.head;
    EXPECT_TRUE(HasLine(path_, std::string("[") + c.head + "]")) << c.head;
  }
}

TEST_F(HeadIniWrite, ReadoutTablesOfThePatternFiles) {
  std::vector<std::string> asked;
  record_.Links.ReadoutTable = [&](const char *pattern, THeadReadoutTable &table) {
    asked.push_back(pattern);
    table.Bits = 16;
    table.Speeds = {3.0f, 1.0f, 0.05f};
    return true;
  };
  record_.EPROMVersion = 20;
  ASSERT_EQ(Write(5), 0);
  EXPECT_EQ(asked, std::vector<std::string>{"PAT87_2A.txt"});
  for (const char *line : {"AD2ABits=16", "AD2ADataHSSpeed=3,3,1,0.05", "AD2ADumpHSSpeed=3,3,1,0.05",
                           "AD2ABinHSSpeed=3,3,1,0.05", "HellAD2A=PAT87_2A.txt", "AD2AFilter=0"})
    EXPECT_TRUE(HasLine(path_, line)) << line;
}

TEST_F(HeadIniWrite, PciCamerasGetTheControllerSection) {
  state_.USBCamera = 0;
  record_.EPROMVersion = 20;
  ASSERT_EQ(Write(5), 0);
  for (const char *line : {"Controller=WQP-20", "[WQP-20]", "ReadOutSpeeds=0.2,0,0,0", "PipeLine=3,3,0,0,0,0,0,0",
                           "Type=PCI-tuma"})
    EXPECT_TRUE(HasLine(path_, line)) << line;
}

// The voltage-adjust object and the count converter write and read their own keys in the head section.
TEST_F(HeadIniWrite, OwnKeysOfTheLinkedObjectsUseTheHeadSection) {
  struct TStandIn {
    int unused = 0;
  } voltage, counts;
  // Stand-ins for objects of other subsystems: the seams only pass them on, and nothing deletes them.
  record_.VoltageAdjust = TOwned<TCCDVoltageAdjust>(reinterpret_cast<TCCDVoltageAdjust *>(&voltage));
  state_.CountConverter = TOwned<TCountConvert>(reinterpret_cast<TCountConvert *>(&counts));
  std::vector<std::string> calls;
  auto log = [&](const char *what, const void *object, const char *section, const char *path) {
    EXPECT_EQ(path, path_);
    calls.push_back(std::string(what) + (object == &voltage ? " voltage " : " counts ") + section);
  };
  record_.Links.SaveVoltageAdjust = [&](TCCDVoltageAdjust &o, const char *s, const char *p) { log("save", &o, s, p); };
  record_.Links.LoadVoltageAdjust = [&](TCCDVoltageAdjust &o, const char *s, const char *p) { log("load", &o, s, p); };
  record_.Links.WriteSensitivityIni = [&](TCountConvert &o, const char *s, const char *p) { log("write", &o, s, p); };
  record_.Links.ReadSensitivityIni = [&](TCountConvert &o, const char *s, const char *p) { log("read", &o, s, p); };
  record_.EPROMVersion = 20;
  ASSERT_EQ(Write(5), 0);
  ASSERT_EQ(EETumaData::ReadHeadIni(record_, path_.c_str(), state_, 5), 0);
  const std::vector<std::string> expected = {"save voltage XY887", "write counts XY887", "load voltage XY887",
                                             "read counts XY887"};
  EXPECT_EQ(calls, expected);
  (void)record_.VoltageAdjust.release();
  (void)state_.CountConverter.release();
}

}  // namespace
}  // namespace qpcam
