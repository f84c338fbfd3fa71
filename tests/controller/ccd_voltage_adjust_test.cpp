// The CCD voltage adjusters: which ProductIDs have one and under which keys, how a key name is
// copied into a caller's buffer, and the values' round trip through a head ini.
#include "controller/ccd_voltage_adjust.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/host_usb_head.h"
#include "core/camera_table.h"
#include "core/lifecycle.h"
#include "head/ee_tuma_data.h"
#include "head/head_record_links.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "qpcam/qpcam.h"

namespace qpcam {
namespace {

// Walks a table of ProductIDs through the factory. A product without an adjuster must yield a null
// pointer, and one with an adjuster must name its two value keys and its enable key.
TEST(CCDVoltageAdjust, KeysByProduct) {
  struct Case {
    uint32_t productId;
    const char *keys[3];  // channel 0, channel 1, enable; null: no adjuster
  };
  // Products 5 and 12 share one key set, 17 and 18 another. An empty brace list leaves all three
  // pointers null, so a null first key marks a product without an adjuster.
  const Case cases[] = {
      {5, {"EMRegR2DCEM", "EMRegR2DCConv", "EMRegR2DCEnable"}},
      {12, {"EMRegR2DCEM", "EMRegR2DCConv", "EMRegR2DCEnable"}},
      {17, {"VOD_L", "VOD_H", "VOD_Enable"}},
      {18, {"VOD_L", "VOD_H", "VOD_Enable"}},
      {13, {}}, {7, {}}, {22, {}}, {26, {}}, {0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.productId);
    TOwned<TCCDVoltageAdjust> adjust = CreateCCDVoltageAdjust(c.productId);
    if (!c.keys[0]) {
      EXPECT_EQ(adjust, nullptr);
      continue;
    }
    ASSERT_NE(adjust, nullptr);
    // The length passed below is 31 because the copy may write one terminator beyond it, which
    // fills these 32 bytes at most.
    char key[32];
    for (int channel = 0; channel < 2; ++channel) {
      ASSERT_EQ(adjust->GetValueKeyName(channel, key, 31), RC_SUCCESS);
      EXPECT_STREQ(key, c.keys[channel]);
    }
    ASSERT_EQ(adjust->GetEnableKeyName(key, 31), RC_SUCCESS);
    EXPECT_STREQ(key, c.keys[2]);
  }
}

// Pins the contract of the key copy: at most length characters plus a terminator, and nothing else
// in the caller's buffer touched.
TEST(CCDVoltageAdjust, KeyCopyWritesAtMostLengthCharactersAndATerminator) {
  struct Case {
    int32_t channel;
    int32_t length;
    const char *expected;  // null: the buffer is left as it was
  };
  // For VOD_H a length of 3 cuts the name to VOD, while 5 just fits VOD_L. Length 0 still writes
  // the terminator. A negative length or a channel other than 0 and 1 writes nothing, yet the call
  // reports success.
  const Case cases[] = {{1, 255, "VOD_H"}, {1, 3, "VOD"}, {0, 5, "VOD_L"}, {0, 0, ""},
                        {0, -1, nullptr},  {2, 255, nullptr}, {-1, 255, nullptr}};
  TOwned<TCCDVoltageAdjust> adjust = CreateCCDVoltageAdjust(17);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.channel) + "/" + std::to_string(c.length));
    char buffer[16];
    // The fill makes each byte the copy did not write recognisable afterwards.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(adjust->GetValueKeyName(c.channel, buffer, c.length), RC_SUCCESS);
    if (!c.expected) {
      for (char ch : buffer) EXPECT_EQ(ch, 'x');
      continue;
    }
    EXPECT_STREQ(buffer, c.expected);
    // For the expected text VOD this is 4, three characters and the terminator, so bytes 4 to 15
    // must still hold the fill.
    const size_t used = std::strlen(c.expected) + 1;
    for (size_t i = used; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 'x') << "written beyond length + 1";
  }
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(adjust->GetEnableKeyName(buffer, 4), RC_SUCCESS);
  EXPECT_STREQ(buffer, "VOD_");
  // With length 4 the characters take bytes 0 to 3 and the terminator byte 4, so byte 5 is the
  // first that must be untouched.
  EXPECT_EQ(buffer[5], 'x');
  EXPECT_EQ(adjust->GetEnableKeyName(buffer, -1), RC_SUCCESS);
  // The error code follows the position of the buffer in the parameter list: first for the enable
  // key, second for the value key, where the channel comes before it.
  EXPECT_EQ(adjust->GetEnableKeyName(nullptr, 255), RC_P1_INVALID);
  EXPECT_EQ(adjust->GetValueKeyName(0, nullptr, 255), RC_P2_INVALID);
}

// Channels other than 0 and 1 are ignored on writing and read as 0, so a wrong channel cannot
// disturb a neighbouring value. The copy carries both values and the enable.
TEST(CCDVoltageAdjust, ChannelsZeroAndOneHoldValues) {
  TOwned<TCCDVoltageAdjust> adjust = CreateCCDVoltageAdjust(5);
  adjust->SetValue(0, 11);
  adjust->SetValue(1, 22);
  adjust->SetValue(2, 33);
  adjust->SetValue(-1, 44);
  adjust->SetEnable(1);
  EXPECT_EQ(adjust->GetValue(0), 11);
  EXPECT_EQ(adjust->GetValue(1), 22);
  EXPECT_EQ(adjust->GetValue(2), 0);
  EXPECT_EQ(adjust->GetValue(-1), 0);
  EXPECT_EQ(adjust->GetEnable(), 1);
  // The copy's target is made for another product than its source, so it starts as a separate
  // object without these values.
  TOwned<TCCDVoltageAdjust> copy = CreateCCDVoltageAdjust(12);
  CopyCCDVoltageAdjust(*adjust, *copy);
  EXPECT_EQ(copy->GetValue(0), 11);
  EXPECT_EQ(copy->GetValue(1), 22);
  EXPECT_EQ(copy->GetEnable(), 1);
}

// A head brought up through the C interface: the service exports load the adjuster's values into
// its record from a head ini and save them to another.
TEST(CCDVoltageAdjust, ValuesRoundTripThroughTheHeadIni) {
  for (uint32_t productId : {5u, 17u}) {
    SCOPED_TRACE(productId);
    const bool drain = productId == 17;
    const char *keys[3] = {drain ? "VOD_L" : "EMRegR2DCEM", drain ? "VOD_H" : "EMRegR2DCConv",
                           drain ? "VOD_Enable" : "EMRegR2DCEnable"};
    testing::HostUsbHeadOptions o{productId};
    o.systemKeys = {{"Debug", "1"}};  // the head record's service exports
    testing::HostUsbHead head(o);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    const EETumaData &record = *CameraTable().HeadRecords[CurrentCamera()]->Record;
    ASSERT_NE(record.VoltageAdjust, nullptr);
    // The ini section of a head is its model prefix followed directly by its model number. The
    // edits below reach the loaded record only if they use the same name.
    const std::string section = std::string(record.HeadModelPrefix) + record.HeadModelNumber;

    // The head's record as a head ini, with the adjuster's values of the test's own.
    const std::string path = platform::TempFolder() + "voltage" + std::to_string(productId) + ".ini";
    // Saving first gives a file already filled from the head's record, so the three edits change
    // just the adjuster's keys before the load reads it back.
    ASSERT_EQ(kvsys_EEPSV(path.c_str()), RC_SUCCESS);
    platform::WritePrivateProfileStringA(section.c_str(), keys[0], "200", path.c_str());
    platform::WritePrivateProfileStringA(section.c_str(), keys[1], "7", path.c_str());
    platform::WritePrivateProfileStringA(section.c_str(), keys[2], "1", path.c_str());
    ASSERT_EQ(kvsys_EEPLD(path.c_str()), RC_SUCCESS);
    // The record is looked up again after the load, so the checks do not rely on the reference
    // taken before it still naming the current record.
    const EETumaData &read = *CameraTable().HeadRecords[CurrentCamera()]->Record;
    ASSERT_NE(read.VoltageAdjust, nullptr);
    EXPECT_EQ(read.VoltageAdjust->GetValue(0), 200);
    EXPECT_EQ(read.VoltageAdjust->GetValue(1), 7);
    EXPECT_EQ(read.VoltageAdjust->GetEnable(), 1);

    const std::string saved = platform::TempFolder() + "voltage-saved" + std::to_string(productId) + ".ini";
    ASSERT_EQ(kvsys_EEPSV(saved.c_str()), RC_SUCCESS);
    for (int k = 0; k < 3; ++k) {
      char text[32] = {};
      // The default is an empty string, so a key that the save left out fails the comparison
      // instead of passing by chance.
      platform::GetPrivateProfileStringA(section.c_str(), keys[k], "", text, sizeof text, saved.c_str());
      EXPECT_STREQ(text, k == 0 ? "200" : k == 1 ? "7" : "1") << keys[k];
    }

    // The head record's parameter links reach the same values: channels 0 and 1, the enable as 2.
    EETumaData &linked = *CameraTable().HeadRecords[CurrentCamera()]->Record;
    // Both links are callables that may be unset, so they are tested before the calls below.
    ASSERT_TRUE(linked.Links.GetVoltageAdjust && linked.Links.SetVoltageAdjust);
    EXPECT_EQ(linked.Links.GetVoltageAdjust(*linked.VoltageAdjust, 0), 200);
    EXPECT_EQ(linked.Links.GetVoltageAdjust(*linked.VoltageAdjust, 2), 1);
    linked.Links.SetVoltageAdjust(*linked.VoltageAdjust, 1, 9);
    // Index 2 addresses the enable rather than a third channel, so this write turns the earlier 1
    // into 0 and leaves both values alone.
    linked.Links.SetVoltageAdjust(*linked.VoltageAdjust, 2, 0);
    EXPECT_EQ(linked.VoltageAdjust->GetValue(1), 9);
    EXPECT_EQ(linked.VoltageAdjust->GetEnable(), 0);
  }
}

// Loads a section that has no VOD_H key. The value 300 does not fit a byte and is kept as 300 -
// 256 = 44.
TEST(CCDVoltageAdjust, LoadTakesTheLowByteAndZeroForAMissingKey) {
  const std::string path = platform::TempFolder() + "voltage-load.ini";
  platform::WritePrivateProfileStringA("Head", "VOD_L", "300", path.c_str());
  platform::WritePrivateProfileStringA("Head", "VOD_Enable", "1", path.c_str());
  TOwned<TCCDVoltageAdjust> adjust = CreateCCDVoltageAdjust(18);
  // The 99 shows that a missing key overwrites the old value with 0 rather than leaving it in
  // place.
  adjust->SetValue(1, 99);
  LoadCCDVoltageAdjust(*adjust, "Head", path.c_str());
  EXPECT_EQ(adjust->GetValue(0), 300 & 0xFF);
  EXPECT_EQ(adjust->GetValue(1), 0) << "a missing key reads 0";
  EXPECT_EQ(adjust->GetEnable(), 1);
  // A null section on loading or a null path on saving makes the call do nothing, so channel 0
  // keeps its 44.
  LoadCCDVoltageAdjust(*adjust, nullptr, path.c_str());
  SaveCCDVoltageAdjust(*adjust, "Head", nullptr);
  EXPECT_EQ(adjust->GetValue(0), 300 & 0xFF) << "without a section or file nothing happens";
}

}  // namespace
}  // namespace qpcam
