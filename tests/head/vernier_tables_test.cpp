#include "head/vernier_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acq_data_fixture.h"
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

struct Layout {
  const char *what;
  uint32_t product;
  uint32_t amplifiers;
  std::vector<float> speeds;
  uint32_t verniers;
  bool perGain;
  uint32_t gains;
  uint32_t keys;  // per section
};

const Layout kLayouts[] = {
    {"one amplifier, three speeds", 5, 1, {1, 3, 5}, 21, false, 3, 21},
    {"two amplifiers of stride 63", 17, 2, {0.05f, 1, 10, 30}, 43, false, 1, 43},
    {"verniers per pre-amp gain", 17, 1, {1, 3}, 21, true, 3, 63},
};

class VernierIni : public ::testing::TestWithParam<Layout> {};

TEST_P(VernierIni, RoundTrip) {
  const Layout &l = GetParam();
  EETumaData r;
  r.EPROMVersion = 42;
  TCameraState s;
  SetSpeeds(s, l.amplifiers, l.speeds);
  s.NumberPreAmpGains = l.gains;
  FillArea(s);
  FakeController c;
  c.Product = l.product;
  c.Verniers = l.verniers;
  c.PerGain = l.perGain;
  const std::string path = platform::TempFolder() + "verniers.ini";
  std::remove(path.c_str());
  EXPECT_EQ(WriteSpeedTablesIni(r, s, c, path.c_str()), 0);

  char names[4096];
  const uint32_t length = platform::GetPrivateProfileSectionNamesA(names, sizeof names, path.c_str());
  uint32_t sections = 0;
  for (uint32_t i = 0; i < length; i += static_cast<uint32_t>(std::strlen(names + i)) + 1) ++sections;
  EXPECT_EQ(sections, l.amplifiers * l.speeds.size());
  char section[64];
  SpeedSectionName(s, 0, 0, section);
  char keys[4096];
  const uint32_t keyLength = platform::GetPrivateProfileStringA(section, nullptr, "", keys, sizeof keys, path.c_str());
  uint32_t count = 0;
  std::string last;
  for (uint32_t i = 0; i < keyLength; i += static_cast<uint32_t>(std::strlen(keys + i)) + 1, ++count) last = keys + i;
  EXPECT_EQ(count, l.keys);
  EXPECT_EQ(std::string(keys), "64");
  EXPECT_EQ(last, std::to_string(63 + l.keys));

  TCameraState back;
  SetSpeeds(back, l.amplifiers, l.speeds);
  back.NumberPreAmpGains = l.gains;
  std::memset(back.EepromParameterBytes, 0, sizeof back.EepromParameterBytes);
  EXPECT_EQ(ReadSpeedTablesIni(r, back, c, path.c_str()), 0);
  const uint32_t stride = c.GetTotalNumberVerniers(r.EPROMVersion);
  for (uint32_t a = 0; a < l.amplifiers; ++a)
    for (uint32_t k = 0; k < l.speeds.size(); ++k) {
      const uint32_t start = (static_cast<uint32_t>(l.speeds.size()) * a + k) * stride;
      for (uint32_t n = 0; n < l.keys && start + n < kVernierAreaBytes; ++n)
        ASSERT_EQ(back.EepromParameterBytes[start + n], s.EepromParameterBytes[start + n]) << a << "/" << k << "/" << n;
    }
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

class VernierEeprom : public ::testing::TestWithParam<Layout> {};

TEST_P(VernierEeprom, RoundTrip) {
  const Layout &l = GetParam();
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

INSTANTIATE_TEST_SUITE_P(Layouts, VernierEeprom, ::testing::ValuesIn(kLayouts));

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
