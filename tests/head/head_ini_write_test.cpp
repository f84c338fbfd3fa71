// The writer: what it refuses, the text forms of its keys, and the objects that write their own keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "acq_data_fixture.h"
#include "api/simulated_pci_camera.h"
#include "core/camera_state.h"
#include "head/ee_tuma_data.h"
#include "head/ini_text.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "qpcam/qpcam.h"

namespace qpcam {
namespace {

using namespace testing_ini;

#define EDIT EDIT_RECORD
using testing_acq::EditRecord;

void EditText(uint32_t id, const char *text) { testing_acq::EditRecordText(id, text); }

// The record of a demo head "XY887" (prefix XY8, number 87) of structure version 42, whose channels
// 1A and 2B read the shipped pattern files; the head ini the service export writes of it.
class HeadIniWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string shipped = std::string(QPCAM_SOURCE_DIR) + "/config/";
    camera_.emplace(testing_acq::ChannelFileHead(
        "iniwrite",
        {{"1A", ReadFile(shipped + "simhead_1A.txt")}, {"2B", ReadFile(shipped + "simhead_2B.txt")}},
        {{"EPROMVersion", "42"}}, {{"ProductID", std::to_string(productId_)}}, "XY887", "PAT"));
    ASSERT_EQ(camera_->result(), RC_SUCCESS);
  }
  uint32_t Write() { return kvsys_EEPSV(path_.c_str()); }

  uint32_t productId_ = 5;
  std::string path_ = TempPath("write.ini");
  std::optional<test::DemoCamera> camera_;
};

// The same head as ProductID 9, whose head ini carries the intensifier's keys.
class HeadIniWriteIntensified : public HeadIniWrite {
 protected:
  HeadIniWriteIntensified() { productId_ = 9; }
};

TEST_F(HeadIniWrite, RefusalLeavesTheExistingFileAsItWas) {
  const std::string before = "[System]\r\nHead=XY887\r\n[XY887]\r\nEPROMVersion=7\r\n";
  for (const char *tag : {"", "nivra", "Nivra2"}) {
    WriteFile(path_, before);
    EditText(1, tag);  // the maker tag
    EXPECT_EQ(Write(), RC_P1_INVALID) << tag;
    EXPECT_EQ(ReadFile(path_), before) << tag;
  }
}

TEST_F(HeadIniWrite, StaleKeysDoNotSurvive) {
  WriteFile(path_, "[Junk]\r\nOld=1\r\n[XY887]\r\nHellLoop1=old.txt\r\n");
  EDIT(2, EPROMVersion, [](auto &v) { v = 20; });
  ASSERT_EQ(Write(), RC_SUCCESS);
  EXPECT_FALSE(HasKey(path_, "Old"));
  EXPECT_FALSE(HasKey(path_, "HellLoop1"));
  EXPECT_TRUE(HasLine(path_, "[XY887]"));
}

TEST_F(HeadIniWrite, UnwritableFileIsRefused) {
  const std::string missingFolder = TempPath("no/such/folder/head.ini");
  EXPECT_EQ(kvsys_EEPSV(missingFolder.c_str()), RC_P1_INVALID);
  EXPECT_FALSE(platform::FileExists(missingFolder));
}

TEST_F(HeadIniWriteIntensified, GoldenLines) {
  const uint8_t calibrations = 0x0A;
  ASSERT_EQ(kvsys_EEPWR(542, &calibrations), RC_SUCCESS);  // the EM calibration count behind its marker
  EDIT(77, PreAmpMult, [](auto &v) {
    v[1] = 2.5f;
    v[2] = 0.125f;
  });
  EDIT(50, ChNormal, [](auto &v) { v[0][0][0] = 0xFFFFFFFFu; });
  EDIT(54, ChHROffset, [](auto &v) { v[1][2][3] = 0xFFFF; });
  EDIT(1091, TimingChipRegister, [](auto &v) { v[1][7][2][8] = 4000000000u; });
  EDIT(578, MaxRepRate, [](auto &v) { v = 4000000000u; });
  EDIT(102, IntensifierPhotoElectrons, [](auto &v) { v[0] = 1.5f; });
  EDIT(101, IntensifierGain, [](auto &v) { v[1] = -3; });
  EDIT(1107, PotsVoltagesEnabled, [](auto &v) { v = 1; });
  {
    // The pots tables are one parameter, both tables one after the other.
    struct {
      decltype(EETumaData::HighSensitivity) sensitivity;
      decltype(EETumaData::HighCapacity) capacity;
    } pots{};
    ASSERT_EQ(kvsys_EEPRD(1106, &pots), RC_SUCCESS);
    const uint8_t values[3] = {5, 6, 7};
    std::memcpy(pots.sensitivity[3], values, 3);
    pots.sensitivity[4][0] = 0;
    pots.sensitivity[4][1] = 8;  // first value 0: not written
    ASSERT_EQ(kvsys_EEPWR(1106, &pots), RC_SUCCESS);
  }
  EDIT(1108, LowFreqNoiseSuppression, [](auto &v) { v = 0x08; });
  EDIT(628, InterfaceType, [](auto &v) { v = 'Q'; });
  EDIT(16, Cooling, [](auto &v) { v = 7; });
  EDIT(25, NoDarkColumnsLeft, [](auto &v) { v = 3; });
  EDIT(26, NoDarkColumnsRight, [](auto &v) { v = 4; });
  EDIT(27, NoDarkRowsTop, [](auto &v) { v = 5; });
  EDIT(28, NoDarkRowsBottom, [](auto &v) { v = 6; });
  {
    float pixel[2] = {6.5f, 16.0f};
    ASSERT_EQ(kvsys_EEPWR(21, pixel), RC_SUCCESS);
  }
  EDIT(36, DataVSSpeed, [](auto &v) { v = 12.5f; });
  EDIT(34, DummyVSSpeed, [](auto &v) { v = 1.8f; });
  EDIT(580, MorvalucentEnabled, [](auto &v) { v = 0xFE; });
  const uint8_t points = 2;
  ASSERT_EQ(kvsys_EEPWR(604, &points), RC_SUCCESS);
  EDIT(48, ADPipeLine, [](auto &v) { v[1] = 4; });
  EDIT(109, SpeedPAGState, [](auto &v) {
    v[0][0][0] = 2.5f;  // the first slot holds state 1
    v[0][0][1] = 0.75f;
  });
  EDIT(564, KestelCDSSamples16, [](auto &v) { v[2] = 1000; });
  EDIT(630, TemperatureNumDecimalPoints, [](auto &v) { v = 2; });
  ASSERT_EQ(Write(), RC_SUCCESS);
  const char *lines[] = {
      "Head=XY887",
      "Controller=USB",
      "Operation=4",
      "EMCalWrites=0AEB",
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
}

// The gate parameters: a column per gate point, the points the record counts.
TEST_F(HeadIniWrite, GateColumnsFollowTheGatePointCount) {
  const uint8_t points = 2;
  ASSERT_EQ(kvsys_EEPWR(604, &points), RC_SUCCESS);
  std::vector<float> column(2, 0.0f);
  column[0] = 0.5f;
  ASSERT_EQ(kvsys_EEPWR(605, column.data()), RC_SUCCESS);
  ASSERT_EQ(Write(), RC_SUCCESS);
  EXPECT_TRUE(HasLine(path_, "GateParams1=0.5,0,0,0"));
}

TEST_F(HeadIniWrite, QJ3HeadsCarryTheTubeDiameter) {
  struct Case {
    const char *prefix, *suffix;
    uint8_t diameter;
    const char *head;
  };
  EDIT(2, EPROMVersion, [](auto &v) { v = 20; });  // a short file: only the head's name matters here
  for (const Case &c : {Case{"QJ3", "", 18, "QJ387_18mm"}, Case{"qj3", "BV", 25, "qj387_BV_25mm"},
                        Case{"QJ3", "X", 100, "QJ387_100m"}, Case{"QW3", "BV", 18, "QW387_BV"}}) {
    EditText(7, c.prefix);
    EditText(9, c.suffix);
    EDIT(582, TubeDiameter, [&](auto &v) { v = c.diameter; });
    ASSERT_EQ(Write(), RC_SUCCESS);
    EXPECT_TRUE(HasLine(path_, std::string("Head=") + c.head)) << c.head;
    EXPECT_TRUE(HasLine(path_, std::string("[") + c.head + "]")) << c.head;
  }
}

// A channel whose speeds its pattern file gives: the writer reads the file for the channel's depth
// and speeds (the speed in use first).
TEST_F(HeadIniWrite, ReadoutTablesOfThePatternFiles) {
  for (const char *line : {"AD1ABits=14", "AD1ADataHSSpeed=3,3,1", "AD1ADumpHSSpeed=3,3,1", "AD1ABinHSSpeed=3,3,1",
                           "HellAD1A=PAT87_1A.txt", "AD1AFilter=0", "AD2BBits=14", "AD2BDataHSSpeed=10,10"}) {
    SCOPED_TRACE(line);
    ASSERT_EQ(Write(), RC_SUCCESS);
    EXPECT_TRUE(HasLine(path_, line));
  }
}

// A camera on a simulated PCI card: its head ini names the controller card and carries its section.
TEST(HeadIniWriteOnACard, PciCamerasGetTheControllerSection) {
  test::SimulatedPciCamera card;
  ASSERT_EQ(card.result(), RC_SUCCESS);
  const std::string path = TempPath("write_pci.ini");
  EditRecord<decltype(EETumaData::EPROMVersion)>(2, [](auto &v) { v = 20; });
  ASSERT_EQ(kvsys_EEPSV(path.c_str()), RC_SUCCESS);
  for (const char *line : {"Controller=WQP-20", "[WQP-20]", "ReadOutSpeeds=0.2,0,0,0", "PipeLine=3,3,0,0,0,0,0,0",
                           "Type=PCI-tuma"})
    EXPECT_TRUE(HasLine(path, line)) << line;
}

// The head's voltage-adjust object and its count converter write their own keys in the head
// section, and a head ini loaded into the record gives the object its keys back.
TEST_F(HeadIniWrite, OwnKeysOfTheLinkedObjectsUseTheHeadSection) {
  EDIT(2, EPROMVersion, [](auto &v) { v = 20; });
  const uint8_t adjust[3] = {33, 44, 1};  // the two channel values and the enable
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(kvsys_EEPWR(570 + i, &adjust[i]), RC_SUCCESS);
  ASSERT_EQ(Write(), RC_SUCCESS);
  const std::vector<std::string> lines = Lines(ReadFile(path_));
  auto inHeadSection = [&](const std::string &line) {
    bool head = false;
    for (const std::string &l : lines) {
      if (!l.empty() && l.front() == '[') head = l == "[XY887]";
      if (head && l == line) return true;
    }
    return false;
  };
  for (const char *line : {"EMRegR2DCEM=33", "EMRegR2DCConv=44", "EMRegR2DCEnable=1"})
    EXPECT_TRUE(inHeadSection(line)) << line;
  ASSERT_TRUE(test::State().CountConverter);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("Sensitivity111=", 0) == 0; }));

  ASSERT_TRUE(platform::WritePrivateProfileStringA("XY887", "EMRegR2DCEM", "55", path_.c_str()));
  ASSERT_EQ(kvsys_EEPLD(path_.c_str()), RC_SUCCESS);
  uint8_t value = 0;
  ASSERT_EQ(kvsys_EEPRD(570, &value), RC_SUCCESS);
  EXPECT_EQ(value, 55);
}

}  // namespace
}  // namespace qpcam
