/*
 * Fills a head record, writes it as an ini, reads that into a fresh record and compares the two,
 * for bands of version, product, index form, bus and speed count. SetUp walks the key table and
 * stores a distinct test value through StoreTestValue where the band writes the key; values with a
 * fixed meaning are then set by hand. The test walks the same table again and expects the written
 * value where the read gate is open, else a default or fallback. It ends with the hand-set fields
 * and the order of the sections.
 */
#include "head/head_ini.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/camera_state.h"
#include "head/ee_tuma_data.h"
#include "head/head_ini_keys.h"
#include "head/ini_number_format.h"
#include "head/ini_text.h"

namespace qpcam {
namespace {

using namespace testing_ini;

// --- Round trips over (version, product) bands ----------------------------------------------------

struct TBand {
  int32_t version;
  uint32_t productId;
  // SetUp turns this into the second multiplier, 2.5 or 1, from which the index form follows.
  bool threeIndexForm;
  bool usb;
  uint32_t hsSpeeds;  // bounds the Kestel reference offsets
};

// This text also becomes the name of the test, and GoogleTest accepts just letters, digits and
// underscores there. The first band prints as "v3_pid5_2ix_usb_hs4". Two bands with equal members
// would give the same name, which is refused.
std::ostream &operator<<(std::ostream &os, const TBand &b) {
  return os << "v" << b.version << "_pid" << b.productId << (b.threeIndexForm ? "_3ix" : "_2ix")
            << (b.usb ? "_usb" : "_pci") << "_hs" << b.hsSpeeds;
}

// The default covers the 32-bit types. Text, byte triples and float lists have no fixed element
// size here, and SameElement deals with them before it calls this.
size_t ElementSize(TIniFieldType type) {
  switch (type) {
    case TIniFieldType::U8:
    case TIniFieldType::I8: return 1;
    case TIniFieldType::U16:
    case TIniFieldType::I16: return 2;
    default: return 4;
  }
}

// A value for one element that its key's text form carries exactly.
void StoreTestValue(const THeadIniKey &row, const TIniFieldRef &f, uint32_t seed) {
  // Unsigned arithmetic wraps, so successive seeds give values far apart. Seed 1 gives 2654435761,
  // whose low byte is 177: a U8 field gets 177 and an I8 field -79.
  const uint32_t h = seed * 2654435761u ^ (seed >> 7);
  switch (row.Value) {
    // Quarter steps from -500 to 499.75 are exact in binary and need two decimals at most, so the
    // text loses nothing. Seed 1 gives (3761 - 2000) * 0.25 = 440.25.
    case TIniValue::Float:
    case TIniValue::Fixed72:
      *static_cast<float *>(f.Address) = static_cast<float>(static_cast<int>(h % 4000) - 2000) * 0.25f;
      return;
    case TIniValue::Text: {
      // A limit of 0 means the key has none of its own; the text then fills the field up to its
      // terminator. Characters past the limit are cleared, as they would not come back from the
      // file.
      const uint32_t keep = row.Limit ? row.Limit : f.Count - 1;
      char *text = static_cast<char *>(f.Address);
      for (uint32_t i = 0; i < f.Count; ++i) text[i] = i < keep ? static_cast<char>('A' + (h + i * 7) % 26) : '\0';
      return;
    }
    case TIniValue::Char: *static_cast<uint8_t *>(f.Address) = static_cast<uint8_t>('a' + h % 26); return;
    // The reader keeps the low 8 bits of such a key, so a larger value would not survive the trip.
    case TIniValue::Low8: *static_cast<uint32_t *>(f.Address) = h & 0xFF; return;
    case TIniValue::Bit0: *static_cast<uint8_t *>(f.Address) = h & 1; return;
    case TIniValue::ByteTriple: {
      uint8_t *v = static_cast<uint8_t *>(f.Address);
      // A few entries stay empty: they are not written and read back as 0, 0, 0.
      const bool empty = h % 5 == 0;
      // The first byte of a filled entry is at least 1, because a 0 there is what marks an entry
      // as empty.
      v[0] = empty ? 0 : static_cast<uint8_t>(1 + h % 255);
      v[1] = empty ? 0 : static_cast<uint8_t>(h >> 8);
      v[2] = empty ? 0 : static_cast<uint8_t>(h >> 16);
      return;
    }
    default: break;
  }
  // The remaining kinds are plain integers. The cast cuts the hash to the field's width, so the
  // value is in range for its type, negative ones included.
  switch (f.Type) {
    case TIniFieldType::U8: *static_cast<uint8_t *>(f.Address) = static_cast<uint8_t>(h); break;
    case TIniFieldType::I8: *static_cast<int8_t *>(f.Address) = static_cast<int8_t>(h); break;
    case TIniFieldType::U16: *static_cast<uint16_t *>(f.Address) = static_cast<uint16_t>(h); break;
    case TIniFieldType::I16: *static_cast<int16_t *>(f.Address) = static_cast<int16_t>(h); break;
    case TIniFieldType::U32: *static_cast<uint32_t *>(f.Address) = h; break;
    case TIniFieldType::I32: *static_cast<int32_t *>(f.Address) = static_cast<int32_t>(h); break;
    default: break;
  }
}

// Text is compared up to its terminator, so bytes behind it do not matter. The other types must
// match byte for byte, floats included. Both references come from the same key row, so the type of
// the first one serves for both.
bool SameElement(const TIniFieldRef &a, const TIniFieldRef &b) {
  if (a.Type == TIniFieldType::Text) return std::strcmp(static_cast<char *>(a.Address), static_cast<char *>(b.Address)) == 0;
  const size_t size = a.Type == TIniFieldType::ByteTriple ? 3
                      : a.Type == TIniFieldType::FloatList ? 4 * a.Count
                                                           : ElementSize(a.Type);
  return std::memcmp(a.Address, b.Address, size) == 0;
}

// Calls visit with four indices and a running number. Dimensions the row lacks have extent 1 and
// index 0. The last index runs fastest, so with extents 2 and 3 the element {1, 2} has number 5.
template <class F>
void ForEachElementIndex(const THeadIniKey &row, uint32_t hsSpeeds, F &&visit) {
  int extent[4] = {1, 1, 1, 1};
  for (int d = 0; d < row.Dims; ++d) extent[d] = row.Extent[d];
  // The speed count can lower the first extent but not raise it, so a band with eight speeds still
  // stays within the table.
  if (row.Flags & kIniBoundByHSSpeeds) extent[0] = std::min<int>(extent[0], static_cast<int>(hsSpeeds));
  int flat = 0;
  for (int a = 0; a < extent[0]; ++a)
    for (int b = 0; b < extent[1]; ++b)
      for (int c = 0; c < extent[2]; ++c)
        for (int e = 0; e < extent[3]; ++e) {
          const int index[4] = {a, b, c, e};
          visit(index, flat++);
        }
}

// Tells the rows whose value can be stored and compared through a field address. The three kinds
// left out are not handled by StoreTestValue or SameElement; the maker tag is set and checked by
// name instead.
bool HasField(const THeadIniKey &row) {
  return row.Field && row.Value != TIniValue::MakerTag && row.Value != TIniValue::VoltageAdjustKeys &&
         row.Value != TIniValue::CountConvertKeys;
}

class HeadIniRoundTrip : public ::testing::TestWithParam<TBand> {
 protected:
  void SetUp() override {
    const TBand &b = GetParam();
    state_.USBCamera = b.usb ? 1 : 0;
    state_.NumberHSSpeeds = b.hsSpeeds;
    // IniGateOpen is given this record, so the version and the multipliers must be in place before
    // the walk below; otherwise it would fill the keys of another band.
    written_.EPROMVersion = b.version;
    SetField(written_.MakerTag, "Nivra");
    SetField(written_.HeadModelPrefix, "XY1");
    SetField(written_.HeadModelNumber, "23");
    SetField(written_.HeadModelSuffix, "BV");
    written_.PreAmpMult[0] = 1.0f;
    written_.PreAmpMult[1] = b.threeIndexForm ? 2.5f : 1.0f;
    written_.PreAmpMult[2] = 1.0f;
    // With 0 here the reader would skip the pot tables, and the values written for them would not
    // come back.
    written_.PotsVoltagesEnabled = 1;
    // Every element of every key the band writes gets its own value.
    uint32_t seed = 1;
    for (const THeadIniKey &row : HeadIniKeys()) {
      // Fields of keys that this band does not write keep the record's defaults.
      if (!HasField(row) || !(row.Flags & kIniWrite) || !IniGateOpen(row.WriteGate, written_, b.productId)) continue;
      const std::string key = row.Key;
      // A hash value in one of these would move the record out of its band.
      if (row.Value == TIniValue::FloatList || key == "EPROMVersion" || key == "Enabled") continue;  // set above
      if (row.Value == TIniValue::BitOfIndex) {
        // Bits 0, 2, 5 and 7 are set and the others clear, so the trip covers flags of both
        // states. All these rows share the one byte, so it is set whole.
        written_.LowFreqNoiseSuppression = 0xA5;
        continue;
      }
      // The seed goes up for each element, so two elements that change places in the file are
      // noticed.
      ForEachElementIndex(row, b.hsSpeeds, [&](const int *index, int) { StoreTestValue(row, row.Field(written_, index), seed++); });
    }
    // Lead block and identity.
    SetField(written_.Operator, "JQ");
    SetField(written_.CCDSerialNumber, "CCD-4711");
    SetField(written_.SystemConfig, "S7");
    written_.FormatWidth = 1024;
    written_.FormatHeight = 255;
    written_.PixelWidth = 13.5f;
    written_.PixelHeight = 6.75f;
    // Unequal counts, so that a mix-up of two sides or of dark and overscan columns shows.
    written_.NoDarkColumnsLeft = 3;
    written_.NoDarkColumnsRight = 4;
    written_.NoDarkRowsTop = 5;
    written_.NoDarkRowsBottom = 6;
    written_.NoOverScanLeft = 7;
    written_.NoOverScanRight = 9;
    written_.FTStorageRows = 1037;
    written_.EMCCDRegisterSize = 1100;
    written_.EdgeChange = 99;
    written_.TempRateControlEnable = 1;
    written_.TemperatureShutdown = -45;
    written_.TemperatureRate = 7;
    written_.TemperatureCheckInterval = 33;
    written_.DataVSSpeed = 12.5f;
    written_.DummyVSSpeed = 0.75f;
    written_.NormalVSSpeed = 4.25f;
    SetField(written_.HellMaster, "mymaster.txt");
    written_.OffsetRangeAdjust = 3;
    written_.GateOffset[0] = 1.5f;
    written_.GateOffset[2] = -2.25f;
    // The reader takes gate rows for 2 to 25 points, so 3 is enough to have them read.
    written_.NumberGatePoints = 3;
    // The value tells its place: column 6, point 2 holds 62.5.
    for (int c = 0; c < 8; ++c)
      for (int p = 0; p < 3; ++p) written_.GateParams[c][p] = static_cast<float>(c * 10 + p) + 0.5f;
    SetField(written_.ADChannelName[0], "A");
    // A fresh record names channel 2 "A", so the empty name read back shows that the reader clears
    // channels missing from the list.
    SetField(written_.ADChannelName[1], "");
    SetField(written_.ADChannelName[2], "C");
    written_.ADPipeLine[0] = 5;
    written_.ADPipeLine[2] = 6;
    written_.ADFilter[0] = 2;
    written_.ADFilter[2] = 1;
    // One prefix for all channels, because the oldest band reads each of them from the primary
    // channel.
    for (auto &prefix : written_.PatternPrefix) SetField(prefix, "pq");
    written_.Cooling = 4;
    path_ = TempPath("head.ini");
  }

  template <size_t N>
  static void SetField(char (&field)[N], const char *text) {
    testing_ini::SetText(field, text);
  }

  TCameraState state_;
  EETumaData written_;
  std::string path_;
};

TEST_P(HeadIniRoundTrip, EveryKeyReadsBackAsWritten) {
  const TBand &b = GetParam();
  ASSERT_EQ(EETumaData::WriteHeadIni(written_, path_.c_str(), state_, b.productId), 0);
  EETumaData read;
  ASSERT_EQ(EETumaData::ReadHeadIni(read, path_.c_str(), state_, b.productId), 0);

  // What the read must give: the written value where both sides handle the key, the record's
  // default where the band has no such key, the fixed fallback of the newer "General16" keys (for
  // every version, also those without the section).
  int checked = 0;
  for (const THeadIniKey &row : HeadIniKeys()) {
    if (!HasField(row) || !(row.Flags & kIniRead)) continue;
    // Both gates are asked about the written record, since the file carries its version and
    // multipliers.
    const bool readOpen = IniGateOpen(row.ReadGate, written_, b.productId);
    const bool writeOpen = IniGateOpen(row.WriteGate, written_, b.productId);
    ASSERT_FALSE(readOpen && !writeOpen) << row.Key;  // the reader never looks for a key that is never written
    // Supplies the defaults expected where the band has no such key.
    EETumaData fresh;
    static constexpr int kZero[4] = {0, 0, 0, 0};
    // The other analogue form shares set 0 of the tables.
    if (!readOpen && row.ReadGate == TIniGate::TwoIndexForm) continue;
    const bool sharedWithTwoIndex = !readOpen && row.ReadGate == TIniGate::ThreeIndexForm;
    if (!readOpen) {
      if (row.Otherwise) {
        // The fallback is kept as text in the key table, so the byte that was read is formatted
        // before the comparison.
        EXPECT_EQ(ininum::FormatInt(*static_cast<uint8_t *>(row.Field(read, kZero).Address)), row.Otherwise) << row.Key;
      }
      if (row.Flags & kIniOtherwiseCrystal) {
        EXPECT_EQ(read.MetadataTickInterval, written_.CrystalSpeed);
      }
      if (row.Otherwise || (row.Flags & kIniOtherwiseCrystal)) continue;
    }
    const EETumaData &expected = readOpen ? written_ : fresh;
    // The walk covers up to four speeds whatever the band has. In the band with two speeds,
    // entries 2 and 3 are visited as well and must hold the defaults.
    ForEachElementIndex(row, 4, [&](const int *index, int flat) {
      const bool beyondSpeeds = (row.Flags & kIniBoundByHSSpeeds) && index[0] >= static_cast<int>(b.hsSpeeds);
      // The two-index keys have filled this part of the table, so it holds neither the default nor
      // a three-index value. The elements outside it must still be at their defaults.
      if (sharedWithTwoIndex && index[0] == 0 && index[2] < 4) return;
      const EETumaData &want = beyondSpeeds ? fresh : expected;
      if (row.Value == TIniValue::BitOfIndex) {
        EXPECT_EQ((read.LowFreqNoiseSuppression >> flat) & 1, (want.LowFreqNoiseSuppression >> flat) & 1) << flat;
        return;
      }
      const TIniFieldRef got = row.Field(read, index);
      const TIniFieldRef exp = row.Field(const_cast<EETumaData &>(want), index);
      if (row.Value == TIniValue::ByteTriple && readOpen) {
        const uint8_t *w = static_cast<const uint8_t *>(exp.Address);
        const uint8_t *g = static_cast<const uint8_t *>(got.Address);
        // The first byte decides for the whole entry: if it is 0, the other two are expected as 0
        // as well.
        EXPECT_EQ(g[0], w[0]) << row.Key << " " << flat;
        EXPECT_EQ(g[1], w[0] ? w[1] : 0) << row.Key << " " << flat;
        EXPECT_EQ(g[2], w[0] ? w[2] : 0) << row.Key << " " << flat;
        return;
      }
      EXPECT_TRUE(SameElement(got, exp)) << row.Key << " element " << flat;
      ++checked;
    });
  }
  // Guards against gates or skips that leave almost nothing to compare, in which case the loop
  // would pass without proving much. Flag bits and byte triples that were read are not in the
  // count.
  EXPECT_GT(checked, 300);

  EXPECT_STREQ(read.MakerTag, "Nivra");
  EXPECT_STREQ(read.HeadModelPrefix, "XY1");
  EXPECT_STREQ(read.HeadModelNumber, "23");
  EXPECT_STREQ(read.HeadModelSuffix, "BV");
  EXPECT_STREQ(read.Operator, "JQ");
  EXPECT_STREQ(read.CCDSerialNumber, "CCD-4711");
  EXPECT_STREQ(read.SystemConfig, "S7");
  EXPECT_STREQ(read.Grade, "");  // written empty, so not the reader's default "A"
  EXPECT_EQ(read.FormatWidth, 1024u);
  EXPECT_EQ(read.FormatHeight, 255u);
  EXPECT_EQ(read.PixelWidth, 13.5f);
  EXPECT_EQ(read.PixelHeight, 6.75f);
  EXPECT_EQ(read.NoDarkColumnsLeft, 3u);
  EXPECT_EQ(read.NoDarkColumnsRight, 4u);
  EXPECT_EQ(read.NoDarkRowsTop, 5u);
  EXPECT_EQ(read.NoDarkRowsBottom, 6u);
  EXPECT_EQ(read.NoOverScanLeft, 7u);
  EXPECT_EQ(read.NoOverScanRight, 9u);
  EXPECT_EQ(read.FTStorageRows, 1037u);
  EXPECT_EQ(read.EMCCDRegisterSize, 1100u);
  EXPECT_EQ(read.EdgeChange, 99u);
  EXPECT_EQ(read.TempRateControlEnable, 1);
  EXPECT_EQ(read.TemperatureShutdown, -45);
  EXPECT_EQ(read.TemperatureRate, 7u);
  EXPECT_EQ(read.TemperatureCheckInterval, 33u);
  EXPECT_EQ(read.DataVSSpeed, 12.5f);
  EXPECT_EQ(read.DummyVSSpeed, 0.75f);
  EXPECT_EQ(read.NormalVSSpeed, 4.25f);
  EXPECT_STREQ(read.HellMaster, "mymaster.txt");
  EXPECT_EQ(read.HellLoopMaster, 0);
  EXPECT_EQ(read.OffsetRangeAdjust, 3);
  EXPECT_EQ(read.GateOffset[0], 1.5f);
  EXPECT_EQ(read.GateOffset[1], 0.0f);
  EXPECT_EQ(read.GateOffset[2], -2.25f);
  EXPECT_EQ(read.NumberGatePoints, 3u);
  EXPECT_EQ(read.GatingTableValid, 1);
  // Five columns before version 31, then columns 0, 5, 6 and 7.
  const std::vector<int> columns = b.version < 31 ? std::vector<int>{0, 1, 2, 3, 4} : std::vector<int>{0, 5, 6, 7};
  for (int c = 0; c < 8; ++c)
    for (int p = 0; p < 3; ++p) {
      // Version 30 brings back 12.5 for column 1, point 2 and leaves column 5 at 0; version 35
      // leaves column 1 at 0 and brings back 52.5 for column 5.
      const bool used = std::find(columns.begin(), columns.end(), c) != columns.end();
      EXPECT_EQ(read.GateParams[c][p], used ? written_.GateParams[c][p] : 0.0f) << c << "," << p;
    }
  EXPECT_STREQ(read.ADChannelName[0], "A");
  EXPECT_STREQ(read.ADChannelName[1], "");
  EXPECT_STREQ(read.ADChannelName[2], "C");
  EXPECT_EQ(read.ADPipeLine[0], 5);
  EXPECT_EQ(read.ADPipeLine[2], 6);
  EXPECT_EQ(read.ADFilter[0], 2u);
  EXPECT_EQ(read.ADFilter[2], 1u);
  EXPECT_STREQ(read.PatternPrefix[0], "pq");
  EXPECT_STREQ(read.PatternPrefix[2], "pq");
  EXPECT_EQ(read.Cooling, 4u);

  // The sections in the writer's order.
  std::vector<std::string> order = {"System", "Cooling"};
  if (!b.usb) order.push_back("WQP-20");
  order.insert(order.end(), {"XY123_BV", "General10"});
  if (b.productId == 9 || b.productId == 15) order.push_back("USBDravo");
  order.insert(order.end(), {"ColourChip", "AFE"});
  if (b.version >= 30) order.insert(order.end(), {"General16", "General17", "General18", "General19"});
  // Needs both the product and the version, so the band of version 43 is the one that has it.
  if (b.productId == 26 && b.version >= 43) order.push_back("HighCapacityPAGOffset");
  if (b.version >= 34) order.push_back("DynamicCDSOffset");
  if (b.version >= 35) order.insert(order.end(), {"TimingChipShortenConfig", "TimingChipRegister", "R2HVConfig", "PreHClockConfig"});
  if (b.version >= 40) order.push_back("ClockConfigs");
  if (b.version >= 41) order.push_back("PotsVoltages");
  if (b.version >= 42) order.push_back("LowFreqNoiseSuppression");
  EXPECT_EQ(Sections(path_), order);
  EXPECT_TRUE(HasLine(path_, std::string("Controller=") + (b.usb ? "USB" : "WQP-20")));
}

// The bands lie on both sides of the limits, such as versions 29 and 30, 38 and 39, or 41 to 43,
// and mix both index forms and both buses.
INSTANTIATE_TEST_SUITE_P(Bands, HeadIniRoundTrip,
                         ::testing::Values(TBand{3, 5, false, true, 4},    // prefixes from the primary channel
                                           TBand{11, 9, true, false, 4},   // no HighByteTempOffset yet
                                           TBand{29, 15, false, true, 2},  // no General16; two speeds
                                           TBand{30, 9, true, true, 4},    // General16 fallbacks
                                           TBand{35, 22, false, false, 4}, TBand{38, 22, true, true, 4},
                                           TBand{39, 22, false, true, 4}, TBand{41, 26, true, true, 4},
                                           TBand{42, 26, false, true, 4}, TBand{43, 26, true, true, 4},
                                           TBand{44, 5, false, true, 8}),
                         [](const ::testing::TestParamInfo<TBand> &info) {
                           std::ostringstream s;
                           s << info.param;
                           return s.str();
                         });

}  // namespace
}  // namespace qpcam
