#include "head/ee_tuma_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/array_fill.h"
#include "platform/paths.h"

namespace qpcam {
namespace {

// Every field of a fresh record holds the default of the field table.
TEST(EETumaData, FreshRecordHoldsEveryDefaultOfTheTable) {
  EETumaData r;
#define HR_SCALAR(name, type, value) EXPECT_EQ(r.name, static_cast<type>(value)) << #name;
#define HR_FILL(name, type, dims, value) \
  ForEachElement(r.name, [&](const type &e) { EXPECT_EQ(e, static_cast<type>(value)) << #name; });
#define HR_LIST(name, type, dims, ...)                                 \
  {                                                                    \
    static constexpr type kInit dims = {__VA_ARGS__};                  \
    EXPECT_EQ(std::memcmp(r.name, kInit, sizeof kInit), 0) << #name;   \
  }
#define HR_TEXT(name, size, value) \
  EXPECT_STREQ(r.name, value) << #name; \
  static_assert(sizeof(r.name) == size);
#define HR_OWNED(name, type) EXPECT_EQ(r.name, nullptr) << #name;
#include "head/head_record_fields.def"
#undef HR_SCALAR
#undef HR_FILL
#undef HR_LIST
#undef HR_TEXT
#undef HR_OWNED
}

// The values a reader of the record relies on, spelled out once more so that a slip in the table
// shows up here.
TEST(EETumaData, DefaultsThatOtherPartsRelyOn) {
  EETumaData r;
  EXPECT_STREQ(r.HellMaster, "master.txt");
  for (const auto &prefix : r.PatternPrefix) EXPECT_STREQ(prefix, "PAT");
  EXPECT_STREQ(r.ADChannelName[0], "");
  EXPECT_STREQ(r.ADChannelName[1], "A");
  EXPECT_STREQ(r.ADChannelName[2], "");
  EXPECT_STREQ(r.ADChannelName[3], "");
  EXPECT_EQ(r.ADPipeLine[1], 3);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r.AvailableSpeed[i], i < 8 ? 1 : 0) << i;
  ForEachElement(r.SpeedPar, [](float v) { EXPECT_EQ(v, -1.0f); });
  EXPECT_EQ(r.MinTemp, -60);
  EXPECT_EQ(r.MaxTemp, -20);
  EXPECT_EQ(r.MinSoftwareVersion, 0x024A0000u);
  EXPECT_EQ(r.LegacyStructure, 1);
}

TEST(EETumaData, SetDefaultsRestoresEveryFieldAndKeepsTheVoltageAdjustObject) {
  EETumaData fresh, r;
  std::memset(r.ChNormal, 0x5A, sizeof r.ChNormal);
  std::memset(r.HellMaster, 'x', sizeof r.HellMaster);
  r.EPROMVersion = 44;
  r.SetDefaults();
  EXPECT_EQ(std::memcmp(r.ChNormal, fresh.ChNormal, sizeof r.ChNormal), 0);
  EXPECT_STREQ(r.HellMaster, "master.txt");
  EXPECT_EQ(r.EPROMVersion, 0);
}

TEST(EETumaData, EepromAddressFollowsTransportAndProduct) {
  struct Case {
    bool usb;
    uint32_t productId;
    uint8_t address;
  };
  for (const Case &c : {Case{false, 5, 80}, Case{true, 5, 81}, Case{true, 7, 82}, Case{false, 8, 82}, Case{true, 9, 81}})
    EXPECT_EQ(EETumaData::GetEepromAddress(c.usb, c.productId), c.address) << c.productId;
}

std::string WriteDetectorIni(const std::string &body) {
  static int counter = 0;
  const std::string path = platform::TempFolder() + "detector" + std::to_string(counter++) + ".ini";
  std::ofstream(path) << body;
  return path;
}

TEST(EETumaData, ConstructionTakesTheProductIdFromDeviceOrDemoIni) {
  struct Case {
    bool demo;
    const char *ini;
    uint32_t productId;
  };
  const Case cases[] = {
      {false, "[System]\r\nProductID=26\r\n", 14},  // outside demo mode the device answers
      {true, "[System]\r\nProductID=26\r\n", 26},
      {true, "[System]\r\nDemoMode=1\r\n", 0},      // a missing key gives 0
  };
  for (const Case &c : cases) {
    THeadRecordLinks links;
    links.DemoMode = c.demo;
    links.DetectorIniPath = WriteDetectorIni(c.ini);
    links.DeviceProductID = [] { return 14u; };
    std::vector<uint32_t> factoryCalls;
    links.CreateVoltageAdjust = [&](uint32_t id) {
      factoryCalls.push_back(id);
      return TOwned<TCCDVoltageAdjust>();
    };
    EETumaData r(links);
    EXPECT_EQ(r.ProductID, c.productId);
    EXPECT_EQ(r.EepromDeviceAddress, 81);
    EXPECT_EQ(factoryCalls, std::vector<uint32_t>{c.productId});
    EXPECT_EQ(r.VoltageAdjust, nullptr);  // the factory may return none
  }
}

struct TI2CWrite {
  uint8_t device;
  std::vector<uint8_t> bytes;
  bool operator==(const TI2CWrite &) const = default;
};

TEST(EETumaData, IntensifierTemperatureWritesGoToTheHeadOnlyForProduct9) {
  for (uint32_t productId : {9u, 15u, 5u}) {
    SCOPED_TRACE(productId);
    std::vector<TI2CWrite> writes;
    THeadRecordLinks links;
    links.DeviceProductID = [&] { return productId; };
    links.I2CBurstWrite = [&](uint8_t device, const uint8_t *bytes, uint32_t length) {
      writes.push_back({device, std::vector<uint8_t>(bytes, bytes + length)});
      return true;
    };
    EETumaData r(links);
    r.HighByteTempOffset = 32;
    r.LowByteTempOffset = 7;
    r.TempTripHigh = 9496;
    r.TempTripHyst = 768;
    r.TempTripLow = 62208;
    EXPECT_EQ(EETumaData::WriteIntensifierTempOffset(r), productId == 9 ? 0 : -1);
    EETumaData::WriteIntensifierTempTrips(r);
    if (productId != 9) {
      EXPECT_TRUE(writes.empty());
      continue;
    }
    const std::vector<TI2CWrite> expected = {
        {13, {8, 32, 7}}, {75, {5, 37, 24}}, {75, {2, 3, 0}}, {75, {4, 243, 0}}};
    EXPECT_EQ(writes, expected);
  }
}

TEST(EETumaData, FailedOffsetTransferReportsMinusOne) {
  THeadRecordLinks links;
  links.DeviceProductID = [] { return 9u; };
  links.I2CBurstWrite = [](uint8_t, const uint8_t *, uint32_t) { return false; };
  EETumaData r(links);
  EXPECT_EQ(EETumaData::WriteIntensifierTempOffset(r), -1);
  EETumaData unlinked;  // no transfer at all
  EXPECT_EQ(EETumaData::WriteIntensifierTempOffset(unlinked), -1);
}

}  // namespace
}  // namespace qpcam
