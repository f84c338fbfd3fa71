// The head-ini writer's channel read-out keys, answered from the pattern files beside the detector ini.
#include "head/readout_table_link.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "acq_data_fixture.h"
#include "core/camera_state.h"
#include "head/ee_tuma_data.h"
#include "head/hs_speed_tables.h"
#include "head/ini_text.h"
#include "platform/paths.h"
#include "qpcam/qpcam.h"

namespace qpcam {
namespace {

using namespace testing_ini;

// The 1C channel of the examples: 30 MHz above MaxLSSpeed and 5-HR above MaxHRSpeed, an inversion
// delay, and a fastest-first sort of what stays.
std::string ChannelOneC() {
  return testing_acq::PatternText("1C", 16, {30, 5, 1}, {5, 0.1f}) + "<NOID0.4-HR>\n1200\n<\\NOID0.4-HR>\n";
}

const test::Keys kLimits = {{"MaxLSSpeed", "10"}, {"MaxHRSpeed", "3.4"}, {"EPROMVersion", "20"}};

TEST(ReadoutTableLink, ChannelKeysCarryTheDepthAndSpeedsOfEachPatternFile) {
  const std::string shipped = std::string(QPCAM_SOURCE_DIR) + "/config/";
  test::DemoCamera camera(testing_acq::ChannelFileHead(
      "readoutlink",
      {{"1C", ChannelOneC()}, {"2A", ReadFile(shipped + "simhead_2B.txt")}, {"3Q", testing_acq::PatternText("3Q", 16, {1})}},
      kLimits, {}, "XY887", "PAT"));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  // 2A is built in (5 MHz, 14 bits, the file is not read); 3Q's file is gone by the time the head
  // ini is written.
  ASSERT_EQ(std::remove((platform::TempFolder() + "settings_readoutlink/PAT87_3Q.txt").c_str()), 0);
  const std::string path = TempPath("readout_link.ini");
  ASSERT_EQ(kvsys_EEPSV(path.c_str()), RC_SUCCESS);
  for (const char *line : {"AD1CBits=16", "AD1CDataHSSpeed=5,5,1,0.1", "AD1CDumpHSSpeed=5,5,1,0.1",
                           "AD1CBinHSSpeed=5,5,1,0.1", "AD2ABits=14", "AD2ADataHSSpeed=5,5", "AD3QBits=14",
                           "ADChannels=1C,1C,2A,3Q"})
    EXPECT_TRUE(HasLine(path, line)) << line;
  EXPECT_FALSE(HasKey(path, "AD3QDataHSSpeed")) << "no speeds, no speed keys";
}

// The writer reads the pattern files into a record of its own: the camera's slot tables, HR flag
// and inversion delays stay as the camera's last read of a file left them.
TEST(ReadoutTableLink, WritingLeavesTheCamerasSpeedTablesAsTheyWere) {
  test::DemoCamera camera(testing_acq::ChannelFileHead(
      "readoutkeep", {{"1C", ChannelOneC()}, {"2Z", testing_acq::PatternText("2Z", 16, {7})}}, kLimits, {}, "XY887",
      "PAT"));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  // A gain query reads channel 1C's file again: its speeds in the slots, HR speeds present. A read
  // of 2Z's file after it would leave 7 MHz in slot 0 and no HR speeds.
  int32_t status = -1;
  ASSERT_EQ(IsPreAmpGainAvailable(0, 0, 0, 0, &status), RC_SUCCESS);
  const TCameraState &s = test::State();
  ASSERT_EQ(s.PatternSpeedsSlot0[0], 5.0f);
  ASSERT_EQ(s.HRSpeedsPresent, 1);
  const std::vector<float> slot0(s.PatternSpeedsSlot0, s.PatternSpeedsSlot0 + kPatternSpeedSlots);
  const std::vector<float> slot1(s.PatternSpeedsSlot1, s.PatternSpeedsSlot1 + kPatternSpeedSlots);
  const int32_t delays[2] = {s.GateInversionDelays[0].Count, s.GateInversionDelays[1].Count};
  const std::string path = TempPath("readout_keep.ini");
  ASSERT_EQ(kvsys_EEPSV(path.c_str()), RC_SUCCESS);
  ASSERT_TRUE(HasLine(path, "AD2ZDataHSSpeed=7,7")) << "both files were read";
  EXPECT_EQ(std::vector<float>(s.PatternSpeedsSlot0, s.PatternSpeedsSlot0 + kPatternSpeedSlots), slot0);
  EXPECT_EQ(std::vector<float>(s.PatternSpeedsSlot1, s.PatternSpeedsSlot1 + kPatternSpeedSlots), slot1);
  EXPECT_EQ(s.HRSpeedsPresent, 1);
  EXPECT_EQ(s.GateInversionDelays[0].Count, delays[0]);
  EXPECT_EQ(s.GateInversionDelays[1].Count, delays[1]);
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
