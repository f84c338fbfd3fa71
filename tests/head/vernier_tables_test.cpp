#include "head/vernier_tables.h"

#include <gtest/gtest.h>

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

TEST(VernierTables, SectionAndRecordNames) {
  struct Case {
    float speed;
    uint32_t channel, amplifier;
    const char *section, *record;
  } cases[] = {
      {10.0f, 0, 0, "1A10", "1A10"},
      {0.05f, 0, 0, "1A0.05", "1A0.05"},
      {10.0f, 0, 1, "1A10-HR", "1A10"},
      {0.0333f, 1, 0, "2B0.0333", "2B0.033"},
  };
  for (const Case &c : cases) {
    TCameraState s;
    SetSpeeds(s, 2, {c.speed});
    s.HSSpeedChannel[0] = static_cast<int32_t>(c.channel);
    char section[64];
    SpeedSectionName(s, c.amplifier, 0, section);
    EXPECT_STREQ(section, c.section);
    uint8_t record[kSpeedRecordBytes];
    ASSERT_TRUE(EncodeSpeedRecord(s, c.amplifier, 0, 43, record));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(record), strnlen(reinterpret_cast<const char *>(record), 7)),
              c.record);
  }
}

// Record k of amplifier a: seven name bytes, then the first 43 bytes of entry (S * a + k) * stride.
TEST(VernierTables, RecordCarriesTheEntryOfItsStride) {
  for (uint32_t stride : {43u, 63u}) {
    TCameraState s;
    SetSpeeds(s, 2, {1.0f, 3.0f, 5.0f});
    FillArea(s);
    uint8_t record[kSpeedRecordBytes];
    ASSERT_TRUE(EncodeSpeedRecord(s, 1, 2, stride, record));
    EXPECT_EQ(std::memcmp(record, "1A5\0\0\0\0", 7), 0);
    EXPECT_EQ(std::memcmp(record + 7, s.EepromParameterBytes + 5 * stride, 43), 0) << stride;
    TCameraState back;
    SetSpeeds(back, 2, {1.0f, 3.0f, 5.0f});
    ASSERT_TRUE(DecodeSpeedRecord(back, 1, 2, stride, record));
    EXPECT_STREQ(back.SpeedNames[5], "1A5");
    EXPECT_EQ(std::memcmp(back.EepromParameterBytes + 5 * stride, record + 7, 43), 0);
  }
  TCameraState s;
  SetSpeeds(s, 2, std::vector<float>(16, 1.0f));
  uint8_t record[kSpeedRecordBytes];
  EXPECT_FALSE(EncodeSpeedRecord(s, 1, 0, 63, record)) << "entry 16 of stride 63 starts past the area";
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

TEST(VernierTables, MissingSectionReadsTheDefaultAndNoVerniersReadNothing) {
  EETumaData r;
  TCameraState s;
  SetSpeeds(s, 1, {1.0f, 3.0f});
  std::memset(s.EepromParameterBytes, 0, sizeof s.EepromParameterBytes);
  FakeController c;
  c.Product = 5;
  const std::string path = platform::TempFolder() + "partial.ini";
  testing_acq::WriteFile(path, "[1A1]\r\n64=200\r\n");
  ReadSpeedTablesIni(r, s, c, path.c_str());  // no verniers: nothing happens
  EXPECT_EQ(s.EepromParameterBytes[0], 0);
  c.Verniers = 3;
  ReadSpeedTablesIni(r, s, c, path.c_str());
  const uint8_t expected[6] = {200, 8, 8, 0, 0, 0};
  EXPECT_EQ(std::memcmp(s.EepromParameterBytes, expected, 6), 0);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(s.EepromParameterBytes[43 + n], 8) << "1A3 is missing";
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
