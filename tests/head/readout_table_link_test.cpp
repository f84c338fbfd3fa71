// The head-ini writer's channel read-out keys, answered from the pattern files beside the detector ini.
#include "head/readout_table_link.h"

#include <gtest/gtest.h>

#include <string>

#include "acq_data_fixture.h"
#include "core/camera_state.h"
#include "head/ee_tuma_data.h"
#include "head/ini_text.h"

namespace qpcam {
namespace {

using namespace testing_ini;
using testing_acq::ConfigFolder;

class ReadoutTableLink : public ::testing::Test {
 protected:
  void SetUp() override {
    std::snprintf(state_.DetectorIniPath, sizeof state_.DetectorIniPath, "%s", folder_.IniPath().c_str());
    state_.HSSpeedLimits[0] = 10.0f;  // MaxLSSpeed
    state_.HSSpeedLimits[1] = 3.4f;   // MaxHRSpeed
    state_.USBCamera = 1;
    SetText(record_.MakerTag, "Nivra");
    SetText(record_.HeadModelPrefix, "XY8");
    SetText(record_.HeadModelNumber, "87");
    record_.EPROMVersion = 20;
    for (auto &prefix : record_.PatternPrefix) SetText(prefix, "PAT");
    for (auto &name : record_.ADChannelName) SetText(name, "");
    record_.Links.ReadoutTable = MakeReadoutTableLink(&state_);
  }
  int Write() { return EETumaData::WriteHeadIni(record_, path_.c_str(), state_, 5); }

  ConfigFolder folder_;
  std::string path_ = TempPath("readout_link.ini");
  TCameraState state_;
  EETumaData record_;
};

TEST_F(ReadoutTableLink, ChannelKeysCarryTheDepthAndSpeedsOfEachPatternFile) {
  // 1C reads its file with the HR tags and sorts them fastest first; 30 MHz is above MaxLSSpeed and 5-HR above MaxHRSpeed.
  folder_.Write("PAT87_1C.txt",
                "<HS-EXP1C30>\nrow\n<\\HS-EXP1C30>\n<HS-EXP1C5>\nrow\n<\\HS-EXP1C5>\n<HS-EXP1C1>\nrow\n"
                "<\\HS-EXP1C1>\n<HS-EXP1C5-HR>\nrow\n<\\HS-EXP1C5-HR>\n<HS-EXP1C0.1-HR>\nrow\n<\\HS-EXP1C0.1-HR>\n"
                "<NOID0.4-HR>\n1200\n<\\NOID0.4-HR>\nDigitization=16\n");
  SetText(record_.ADChannelName[0], "C");
  SetText(record_.ADChannelName[1], "A");  // built-in: 5 MHz, 14 bits, no file
  SetText(record_.ADChannelName[2], "Q");  // read from a file that is not there: no speeds
  ASSERT_EQ(Write(), 0);
  struct Line {
    const char *text;
    bool present;
  };
  const Line lines[] = {
      {"AD1CBits=16", true},
      {"AD1CDataHSSpeed=5,5,1,0.1", true},
      {"AD1CDumpHSSpeed=5,5,1,0.1", true},
      {"AD1CBinHSSpeed=5,5,1,0.1", true},
      {"AD2ABits=14", true},
      {"AD2ADataHSSpeed=5,5", true},
      {"AD3QBits=14", true},
      {"ADChannels=1C,1C,2A,3Q", true},
  };
  for (const Line &l : lines) EXPECT_EQ(HasLine(path_, l.text), l.present) << l.text;
  EXPECT_FALSE(HasKey(path_, "AD3QDataHSSpeed")) << "no speeds, no speed keys";
}

TEST_F(ReadoutTableLink, WritingLeavesTheCamerasSpeedTablesAsTheyWere) {
  folder_.Write("PAT87_1C.txt", "<HS-EXP1C1-HR>\nrow\n<\\HS-EXP1C1-HR>\n<NOID0.4-HR>\n1200\n<\\NOID0.4-HR>\n");
  SetText(record_.ADChannelName[0], "C");
  state_.PatternSpeedsSlot0[0] = 7.0f;
  state_.PatternSpeedsSlot1[0] = 8.0f;
  state_.HRSpeedsPresent = 0;
  ASSERT_EQ(Write(), 0);
  ASSERT_TRUE(HasLine(path_, "AD1CDataHSSpeed=1,1")) << "the file was read";
  EXPECT_EQ(state_.PatternSpeedsSlot0[0], 7.0f);
  EXPECT_EQ(state_.PatternSpeedsSlot1[0], 8.0f);
  EXPECT_EQ(state_.HRSpeedsPresent, 0);
  EXPECT_EQ(state_.GateInversionDelays[0].Count, TCameraState().GateInversionDelays[0].Count);
}

TEST(ReadoutTableLinkAlone, NoNameNoTable) {
  THeadReadoutTable table;
  EXPECT_FALSE(MakeReadoutTableLink(nullptr)(nullptr, table));
  // Without a camera the built-in codes still answer.
  ASSERT_TRUE(MakeReadoutTableLink(nullptr)("PAT87_4C.txt", table));
  EXPECT_EQ(table.Bits, 16u);
  EXPECT_EQ(table.Speeds, (std::vector<float>{0.1f, 0.05f, 0.033f}));
}

}  // namespace
}  // namespace qpcam
