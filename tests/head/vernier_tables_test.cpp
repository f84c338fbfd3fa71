#include "head/vernier_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "acq_data_fixture.h"
#include "api/host_usb_head.h"
#include "core/camera_state.h"
#include "head/ee_tuma_data.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace qpcam {
namespace {

using testing_acq::FakeController;

// A state of A amplifiers and the given speeds, all owned by channel "1A" except where named.
void SetSpeeds(TCameraState &s, uint32_t amplifiers, const std::vector<float> &speeds) {
  s.NumberAmplifiers = amplifiers;
  s.NumberHSSpeeds = static_cast<uint32_t>(speeds.size());
  std::snprintf(s.ADChannels[0].ChannelName, sizeof s.ADChannels[0].ChannelName, "1A");
  std::snprintf(s.ADChannels[1].ChannelName, sizeof s.ADChannels[1].ChannelName, "2B");
  for (size_t k = 0; k < speeds.size(); ++k) {
    s.HSSpeedTable[k] = speeds[k];
    s.HSSpeedChannel[k] = 0;
  }
}

// Distinct bytes for every position of the area.
void FillArea(TCameraState &s) {
  for (uint32_t i = 0; i < kVernierAreaBytes; ++i) s.EepromParameterBytes[i] = static_cast<uint8_t>(i * 7 + 3);
}

// The service id of a byte of the vernier area (two runs of ids).
uint32_t AreaId(uint32_t byte) { return byte <= 429 ? 110 + byte : 209 + byte; }

// Distinct bytes for every position of the camera's area, through the service exports.
void FillCameraArea(uint8_t seed) {
  for (uint32_t i = 0; AreaId(i) <= 1066; ++i) {  // the last byte cannot be written
    const uint8_t v = static_cast<uint8_t>(i * 7 + seed);
    ASSERT_EQ(kvsys_EEPWR(AreaId(i), &v), RC_SUCCESS) << i;
  }
}

std::vector<std::string> SectionNames(const std::string &path) {
  char names[8192];
  const uint32_t length = platform::GetPrivateProfileSectionNamesA(names, sizeof names, path.c_str());
  std::vector<std::string> out;
  for (uint32_t i = 0; i < length; i += static_cast<uint32_t>(std::strlen(names + i)) + 1) out.push_back(names + i);
  return out;
}

std::vector<std::string> KeyNames(const std::string &section, const std::string &path) {
  char keys[8192];
  const uint32_t length =
      platform::GetPrivateProfileStringA(section.c_str(), nullptr, "", keys, sizeof keys, path.c_str());
  std::vector<std::string> out;
  for (uint32_t i = 0; i < length; i += static_cast<uint32_t>(std::strlen(keys + i)) + 1) out.push_back(keys + i);
  return out;
}

// A simulated USB head of two amplifiers whose channel 1Z (16 bits) reads the speeds given from a
// pattern file beside the library's ini ("TryDir"); channel 2B is the shipped head's, at 10 MHz.
testing::HostUsbHeadOptions ChannelSpeedsHead(uint32_t product, const std::vector<float> &speeds,
                                              bool exposurePatternsOnly = false) {
  testing::HostUsbHeadOptions o{product};
  o.headKeys = {{"ADChannels", "1,1Z,2B"}, {"NoSensorOutputs", "2"}, {"MaxLSSpeed", "100"}, {"MaxHRSpeed", "100"},
                {"MaxHSSpeed", "100"}, {"AD1ZPipeLine", "3,3,0"}, {"AD1ZFilter", "0"}, {"HellAD1Z", "simhead_1Z.txt"}};
  // Sixteen speeds of whole pattern groups would pass the patterns a file may hold.
  o.configFiles["simhead_1Z.txt"] = exposurePatternsOnly ? testing_acq::PatternText("1Z", 16, speeds)
                                                         : test::ChannelPatternFile("1Z", {1, 16, speeds});
  o.systemKeys["TryDir"] = "1";
  return o;
}

std::string RecordName(const uint8_t (&record)[kSpeedRecordBytes]) {
  return std::string(reinterpret_cast<const char *>(record), strnlen(reinterpret_cast<const char *>(record), 7));
}

// The section of a speed is its channel's name and the speed ("-HR" on the second amplifier); its
// EEPROM record carries the first seven characters, without the suffix. The head's speeds: 0.0333
// and 0.05 MHz of 1Z, 10 of 2B and 20 of 1Z.
TEST(VernierTables, SectionAndRecordNames) {
  testing::HostUsbHead head(ChannelSpeedsHead(5, {20.0f, 0.05f, 0.0333f}));
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  const TCameraState &s = test::State();
  ASSERT_EQ(s.NumberHSSpeeds, 4u);
  ASSERT_EQ(s.NumberAmplifiers, 2u);
  struct Case {
    uint32_t speed, amplifier;
    const char *section, *record;
  } cases[] = {
      {3, 0, "1Z20", "1Z20"},
      {1, 0, "1Z0.05", "1Z0.05"},
      {3, 1, "1Z20-HR", "1Z20"},
      {0, 0, "1Z0.0333", "1Z0.033"},
      {2, 1, "2B10-HR", "2B10"},
  };
  const std::string path = platform::TempFolder() + "vernier_names.ini";
  std::remove(path.c_str());
  ASSERT_EQ(kvsys_EEPSV(path.c_str()), RC_SUCCESS);
  const std::vector<std::string> saved = SectionNames(path);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.section);
    char section[64];
    SpeedSectionName(s, c.amplifier, c.speed, section);
    EXPECT_STREQ(section, c.section);
    EXPECT_NE(std::find(saved.begin(), saved.end(), c.section), saved.end()) << "the saved head ini has the section";
    uint8_t record[kSpeedRecordBytes];
    ASSERT_TRUE(EncodeSpeedRecord(s, c.amplifier, c.speed, 43, record));
    EXPECT_EQ(RecordName(record), c.record);
  }
}

// Record k of amplifier a: seven name bytes, then the first 43 bytes of entry (S * a + k) * stride
// (S the speeds: 1, 3, 5 and 10 MHz here), the stride the product's (43 on ProductID 5, 63 on
// ProductID 17); the record decodes back into name text a * S + k and the same entry. The camera's
// area is written through the service exports.
TEST(VernierTables, RecordCarriesTheEntryOfItsStride) {
  for (uint32_t product : {5u, 17u}) {
    SCOPED_TRACE(product);
    testing::HostUsbHead head(ChannelSpeedsHead(product, {5.0f, 3.0f, 1.0f}));
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    TCameraState &s = test::State();
    ASSERT_EQ(s.NumberHSSpeeds, 4u);
    ASSERT_EQ(s.NumberAmplifiers, 2u);
    const uint32_t stride = test::Controller().HeadInterface().GetTotalNumberVerniers(static_cast<int32_t>(s.HeadVersion));
    ASSERT_EQ(stride, product == 5 ? 43u : 63u);
    FillCameraArea(3);
    uint8_t record[kSpeedRecordBytes];
    ASSERT_TRUE(EncodeSpeedRecord(s, 1, 2, stride, record));
    EXPECT_EQ(std::memcmp(record, "1Z5\0\0\0\0", 7), 0);
    EXPECT_EQ(std::memcmp(record + 7, s.EepromParameterBytes + 6 * stride, 43), 0);
    FillCameraArea(100);
    ASSERT_TRUE(DecodeSpeedRecord(s, 1, 2, stride, record));
    EXPECT_STREQ(s.SpeedNames[6], "1Z5");
    EXPECT_EQ(std::memcmp(s.EepromParameterBytes + 6 * stride, record + 7, 43), 0);
  }
  // Sixteen speeds of two amplifiers at stride 63: the second amplifier's first entry (16) starts
  // past the area.
  std::vector<float> speeds;
  for (int i = 1; i <= 16; ++i) speeds.push_back(static_cast<float>(i));
  testing::HostUsbHeadOptions sixteen = ChannelSpeedsHead(26, speeds, true);
  sixteen.headKeys["EPROMVersion"] = "42";  // the long stride of ProductID 26
  testing::HostUsbHead head(sixteen);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(test::State().NumberHSSpeeds, 16u);
  const uint32_t stride = test::Controller().HeadInterface().GetTotalNumberVerniers(42);
  ASSERT_EQ(stride, 63u);
  uint8_t record[kSpeedRecordBytes];
  EXPECT_TRUE(EncodeSpeedRecord(test::State(), 0, 15, stride, record));
  EXPECT_FALSE(EncodeSpeedRecord(test::State(), 1, 0, stride, record)) << "entry 16 of stride 63 starts past the area";
}

struct Layout {
  const char *what;
  uint32_t product;
  uint32_t keys;  // per section
};

// The shipped simulated head (speeds 1 and 3 MHz of channel 1A, 10 of 2B, one amplifier) of three
// products: their vernier counts, one block per pre-amp gain (three) on ProductID 26 from version 42.
const Layout kLayouts[] = {
    {"ProductID 5", 5, 12},
    {"ProductID 17", 17, 21},
    {"ProductID 26, a block per pre-amp gain", 26, 63},
};

class VernierIni : public ::testing::TestWithParam<Layout> {};

// The camera's vernier area saved with the head ini and loaded back from it.
TEST_P(VernierIni, RoundTrip) {
  const Layout &l = GetParam();
  testing_acq::FlashedHead head(l.product);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  if (l.product == 26) {
    // Version 42 and three distinct pre-amp gains, flashed into the head.
    EDIT_RECORD(2, EPROMVersion, [](auto &v) { v = 42; });
    EDIT_RECORD(77, PreAmpMult, [](auto &v) {
      v[0] = 1;
      v[1] = 2;
      v[2] = 4;
    });
    head.Flash();
    ASSERT_EQ(test::State().NumberPreAmpGains, 3u);
  }
  const TCameraState &s = test::State();
  ASSERT_EQ(s.NumberHSSpeeds, 3u);
  ASSERT_EQ(s.NumberAmplifiers, 1u);
  FillCameraArea(3);
  const std::vector<uint8_t> written(s.EepromParameterBytes, s.EepromParameterBytes + kVernierAreaBytes);
  const std::string path = platform::TempFolder() + "verniers.ini";
  std::remove(path.c_str());
  ASSERT_EQ(kvsys_EEPSV(path.c_str()), RC_SUCCESS);

  std::vector<std::string> speedSections;
  for (const std::string &name : SectionNames(path))
    if (name == "1A1" || name == "1A3" || name == "2B10") speedSections.push_back(name);
  EXPECT_EQ(speedSections.size(), 3u) << "one section per speed";
  const std::vector<std::string> keys = KeyNames("1A1", path);
  ASSERT_EQ(keys.size(), l.keys);
  EXPECT_EQ(keys.front(), "64");
  EXPECT_EQ(keys.back(), std::to_string(63 + l.keys));

  FillCameraArea(100);
  ASSERT_EQ(kvsys_EEPLD(path.c_str()), RC_SUCCESS);
  const uint32_t stride = test::Controller().HeadInterface().GetTotalNumberVerniers(l.product == 26 ? 42 : 36);
  for (uint32_t k = 0; k < 3; ++k)
    for (uint32_t n = 0; n < l.keys && k * stride + n < kVernierAreaBytes; ++n)
      ASSERT_EQ(s.EepromParameterBytes[k * stride + n], written[k * stride + n]) << k << "/" << n;
}

INSTANTIATE_TEST_SUITE_P(Layouts, VernierIni, ::testing::ValuesIn(kLayouts));

// A head ini loaded through the service export whose speed sections are incomplete: a missing key
// reads the default 8, and so does every key of a missing section. The shipped simulated head of
// ProductID 5 (12 verniers per section, stride 43; 1A1 is speed 0 and 1A3 speed 1).
TEST(VernierTables, MissingSectionReadsTheDefault) {
  testing_acq::FlashedHead head(5);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  const TCameraState &s = test::State();
  ASSERT_EQ(s.NumberHSSpeeds, 3u);
  const std::string path = platform::TempFolder() + "partial.ini";
  std::remove(path.c_str());
  ASSERT_EQ(kvsys_EEPSV(path.c_str()), RC_SUCCESS);
  ASSERT_EQ(KeyNames("1A1", path).size(), 12u);
  for (const std::string &key : KeyNames("1A1", path))
    ASSERT_TRUE(platform::WritePrivateProfileStringA("1A1", key.c_str(), key == "64" ? "200" : nullptr, path.c_str()));
  ASSERT_TRUE(platform::WritePrivateProfileStringA("1A3", nullptr, nullptr, path.c_str()));
  ASSERT_EQ(KeyNames("1A3", path).size(), 0u);
  FillCameraArea(3);
  ASSERT_EQ(kvsys_EEPLD(path.c_str()), RC_SUCCESS);
  const std::vector<uint8_t> first(s.EepromParameterBytes, s.EepromParameterBytes + 12);
  EXPECT_EQ(first, (std::vector<uint8_t>{200, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}));
  for (int n = 0; n < 12; ++n) EXPECT_EQ(s.EepromParameterBytes[43 + n], 8) << "1A3 is missing";
}

// A head without verniers reads nothing of the sections. Only a head behind an older PCI card (no
// FPGA register file) has none, and such a camera refuses the head-record service exports, so a
// controller of the test's own stands here.
TEST(VernierTables, NoVerniersReadNothing) {
  EETumaData r;
  TCameraState s;
  SetSpeeds(s, 1, {1.0f, 3.0f});
  std::memset(s.EepromParameterBytes, 0, sizeof s.EepromParameterBytes);
  FakeController c;
  c.Product = 5;
  const std::string path = platform::TempFolder() + "partial.ini";
  testing_acq::WriteFile(path, "[1A1]\r\n64=200\r\n");
  ReadSpeedTablesIni(r, s, c, path.c_str());
  EXPECT_EQ(s.EepromParameterBytes[0], 0);
}

// The EEPROM pages of the tables, on a controller of the test's own that keeps the EEPROM pages it
// is sent (the layouts' amplifiers, speeds and verniers as its record holds them).
struct PageLayout {
  const char *what;
  uint32_t product;
  uint32_t amplifiers;
  std::vector<float> speeds;
  uint32_t verniers;
  bool perGain;
  uint32_t gains;
  uint32_t keys;  // per section
};

const PageLayout kPageLayouts[] = {
    {"one amplifier, three speeds", 5, 1, {1, 3, 5}, 21, false, 3, 21},
    {"two amplifiers of stride 63", 17, 2, {0.05f, 1, 10, 30}, 43, false, 1, 43},
    {"verniers per pre-amp gain", 17, 1, {1, 3}, 21, true, 3, 63},
};

class VernierEeprom : public ::testing::TestWithParam<PageLayout> {};

TEST_P(VernierEeprom, RoundTrip) {
  const PageLayout &l = GetParam();
  EETumaData r;
  r.EPROMVersion = 42;
  TCameraState s;
  SetSpeeds(s, l.amplifiers, l.speeds);
  FillArea(s);
  FakeController c;
  c.Product = l.product;
  EXPECT_EQ(WriteSpeedTablePages(r, s, c), 1);
  TCameraState back;
  SetSpeeds(back, l.amplifiers, l.speeds);
  std::memset(back.EepromParameterBytes, 0, sizeof back.EepromParameterBytes);
  EXPECT_EQ(ReadSpeedTablePages(r, back, c), 1);
  EXPECT_EQ(c.PagesAddressed, l.amplifiers == 2 ? (std::vector<uint32_t>{2, 3}) : (std::vector<uint32_t>{2}));
  EXPECT_EQ(c.Reads, static_cast<int>(l.amplifiers * l.speeds.size()));
  const uint32_t stride = c.GetTotalNumberVerniers(r.EPROMVersion);
  for (uint32_t a = 0; a < l.amplifiers; ++a)
    for (uint32_t k = 0; k < l.speeds.size(); ++k) {
      const uint32_t start = (static_cast<uint32_t>(l.speeds.size()) * a + k) * stride;
      EXPECT_EQ(std::memcmp(back.EepromParameterBytes + start, s.EepromParameterBytes + start, 43), 0) << a << "/" << k;
      char name[64];
      SpeedSectionName(s, 0, k, name);
      EXPECT_EQ(std::string(back.SpeedNames[a * l.speeds.size() + k]), std::string(name).substr(0, 7));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, VernierEeprom, ::testing::ValuesIn(kPageLayouts));

// Six speeds: a sixth record's page offsets (250..299) would wrap over the first record.
TEST(VernierTables, EepromBlockTakesOnlyFiveRecords) {
  EETumaData r;
  TCameraState s;
  SetSpeeds(s, 1, {1, 2, 3, 4, 5, 6});
  FillArea(s);
  FakeController c;
  c.Product = 5;
  WriteSpeedTablePages(r, s, c);
  uint8_t first[kSpeedRecordBytes];
  EncodeSpeedRecord(s, 0, 0, 43, first);
  EXPECT_EQ(std::memcmp(c.Eeprom.data() + 2 * 256, first, sizeof first), 0) << "record 0 intact";
  for (int b = 250; b < 256; ++b) EXPECT_EQ(c.Eeprom[2 * 256 + b], 0xEE) << b;
  for (int b = 0; b < 256; ++b) EXPECT_EQ(c.Eeprom[3 * 256 + b], 0xEE) << "block 3 untouched " << b;

  TCameraState back;
  SetSpeeds(back, 1, {1, 2, 3, 4, 5, 6});
  std::memset(back.EepromParameterBytes, 0, sizeof back.EepromParameterBytes);
  ReadSpeedTablePages(r, back, c);
  EXPECT_EQ(c.Reads, 5);
  EXPECT_EQ(std::memcmp(back.EepromParameterBytes, s.EepromParameterBytes, 5 * 43), 0);
  EXPECT_EQ(back.EepromParameterBytes[5 * 43], 0) << "the sixth entry was not read from block 3";
}

}  // namespace
}  // namespace qpcam
