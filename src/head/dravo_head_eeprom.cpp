/*
 * Keeps an intensified head's record in memory and moves it between the head's EEPROM pages, an
 * ini file and numbered parameters. ReadFromHead and LoadFromIni fill the same fields, and
 * WriteToHead sends them back. Optical points from either source pass through SetOpticalTables,
 * which copies the five columns, prunes them and fits a quadratic that DravoOpticalToTTL later
 * evaluates. SVERNO must be in place before the version-dependent parts are handled, since it
 * decides whether DirectGate is transferred and whether a point has two or five values.
 * GetParameter and SetParameter work on memory alone.
 */
#include "head/dravo_head_eeprom.h"

#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "head/head_ini_file.h"
#include "head/ini_number_format.h"
#include "platform/paths.h"

namespace qpcam {

namespace {

// The result a controller transfer must give to count as done; the methods here turn it into their
// own 0 or 1.
constexpr uint32_t kOk = 20002;
constexpr const char *kMaker = "Nivra Technology";
constexpr const char *kGeneral = "General";
constexpr const char *kCcd = "CCD";
constexpr const char *kIccd = "ICCD";
constexpr const char *kOptical = "OPTICAL";

// One text field: its ini key and section, its value in a new record, its default when an ini
// lacks it, and its EEPROM position. The table is indexed by the Text enumerator, so a row out of
// order would load one field into another. The two defaults differ for IVERNO alone.
struct TextRow {
  const char *key;
  const char *section;
  const char *constructed;
  const char *loaded;  // LoadFromIni's default
  uint8_t page, byte;
};
// In field order (DravoHeadEeprom::Text).
constexpr TextRow kTexts[DravoHeadEeprom::kTextCount] = {
    {"IDSTRING", kGeneral, kMaker, kMaker, 0, 1},
    {"SVERNO", kGeneral, "1.0", "1.0", 0, 21},
    {"IVERNO", kGeneral, "1234", "PP004", 0, 41},
    {"DOM", kGeneral, "01/01/2001", "01/01/2001", 0, 61},
    {"DATE", kGeneral, "02/02/2002", "02/02/2002", 0, 81},
    {"OPERATOR", kGeneral, "AV", "AV", 0, 101},
    {"HEAD", kCcd, "QJ7", "QJ7", 0, 121},
    {"DEVICE", kCcd, "34", "34", 0, 141},
    {"SENSOR", kCcd, "OE", "OE", 0, 161},
    {"GRADE", kCcd, "A", "A", 0, 182},
    {"FEATURES", kCcd, "SM,C", "SM,C", 0, 202},
    {"CCDNO", kCcd, "00016.17.18", "00016.17.18", 0, 222},
    {"HEADBOARD", kCcd, "H1", "H1", 1, 228},
    {"TUBEDIAM", kIccd, "25", "25", 1, 44},
    {"GATEWIDTH", kIccd, "F", "F", 1, 64},
    {"TUBEOPT", kIccd, "03", "03", 1, 84},
    {"PCATHODE", kIccd, "W", "W", 1, 104},
    {"PHOSPHOR", kIccd, "P43", "P43", 1, 124},
    {"PALVER", kIccd, "3.0", "3.0", 1, 144},
    {"GATERVER", kIccd, "B", "B", 1, 164},
    {"DDGVER", kIccd, "C", "C", 1, 184},
    {"PLDVER", kIccd, "6", "6", 1, 204},
};

// Page 1 bytes of the flags and numbers.
constexpr uint8_t kPixelSizeByte[2] = {0, 4};
constexpr uint8_t kFormatByte[2] = {8, 12};
constexpr uint8_t kDummiesByte[4] = {16, 20, 24, 28};
constexpr uint8_t kFtByte = 32, kPhotonCountingByte = 33, kRegisterSizeByte = 34, kSlowFactorByte = 38,
                  kSlowReadoutByte = 39, kNimoByte = 43, kMorvalucentByte = 224, kGeniiByte = 225,
                  kFilmlessByte = 226, kDdgByte = 227, kDirectGateByte = 248;
// This byte is on page 0, between SENSOR at 161 and GRADE at 182, which is why the text loops
// handle COOLER just before GRADE.
constexpr uint8_t kCoolerByte = 181;
// Page numbers are added to EepromAddress to give the device address of a transfer.
constexpr uint8_t kWriteProtectPage = 7;
constexpr uint8_t kOpticalPage = 2;
// The optical block opens with the seven tag bytes 0 to 6 and the four count bytes 7 to 10, so the
// points begin at 11.
constexpr uint8_t kPointsStart = 11;
constexpr uint8_t kCountByte = 7;

void CopyText(char (&field)[DravoHeadEeprom::kTextSize], const char *text) {
  std::strncpy(field, text, DravoHeadEeprom::kTextSize - 1);
  // strncpy writes no terminator when the text fills the field, so the last byte is set here.
  field[DravoHeadEeprom::kTextSize - 1] = '\0';
}

// The four bytes of the field against those of the literal, terminator included.
int CompareVersion(const char *field, const char *literal) {
  uint8_t a[4] = {}, b[4] = {};
  std::memcpy(a, field, 4);
  // The order is that of characters, not numbers: "1.10" is above "1.1" because its fourth byte is
  // '0' where the literal has its terminator.
  std::memcpy(b, literal, std::min<size_t>(4, std::strlen(literal) + 1));
  return std::memcmp(a, b, 4);
}

// Float positions of the points: five per point from page 2 byte 11 on, a float that would start
// above byte 252 starting the next page; or two per point on page 2 alone.
struct FloatSlot {
  uint8_t page, byte;
};
// From byte 11 the slots run to 251, which makes 61 floats on page 2; the next step gives 255, so
// the slot moves to byte 0 of page 3, which takes 64 more up to byte 252.
void NextSlot(FloatSlot &s) {
  const uint32_t next = uint32_t{s.byte} + 4;
  if (next > 252) {
    ++s.page;
    s.byte = 0;
  } else {
    s.byte = static_cast<uint8_t>(next);
  }
}

// Made once and kept for the life of the process, so that numbers in the ini use a decimal point
// whatever locale the process has set.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// A row of the ini: the numbers up to the first field that is none (strtod of the "C" locale);
// fields past it read as 0. The count of numbers read.
int ParseRow(const std::string &text, float (&values)[5]) {
  for (float &v : values) v = 0.0f;
  int count = 0;
  size_t at = 0;
  // "1.5,2.5" gives count 2 and values 1.5, 2.5, 0, 0, 0. After a trailing comma the position
  // equals the text's size, and the empty field found there ends the row.
  while (count < 5 && at <= text.size()) {
    const size_t comma = text.find(',', at);
    const std::string field = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const char *begin = field.c_str();
    char *end = nullptr;
    const double v = strtod_l(begin, &end, CLocale());
    if (end == begin) break;
    values[count++] = static_cast<float>(v);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return count;
}

// atoi: sign and decimal digits up to the first other character.
int32_t DecimalInt(const std::string &text) { return ininum::ParseInt(text.c_str()); }

}  // namespace

// IDSTRING starts as the maker's name, so MakersRecord is already true for a new record; it is the
// Loaded test that holds parameter access back until a read or load.
DravoHeadEeprom::DravoHeadEeprom(TDravoEepromAccess &controller) : controller_(controller) {
  for (int t = 0; t < kTextCount; ++t) CopyText(texts_[t], kTexts[t].constructed);
}

bool DravoHeadEeprom::MakersRecord() const { return std::strcmp(texts_[IDSTRING], kMaker) == 0; }

// "1.0" is the threshold for DirectGate and "1.1" the one for five-value points. The answer
// follows the current SVERNO, so it changes when that text is read, loaded or set.
bool DravoHeadEeprom::VersionAbove(const char *literal) const { return CompareVersion(texts_[SVERNO], literal) > 0; }

// Answers 0 outside the column, because SetParameter can raise OpticalPoints above the number of
// values the columns hold.
float DravoHeadEeprom::Column(int c, int32_t i) const {
  if (c < 0 || c > 4 || i < 0 || static_cast<size_t>(i) >= columns_[c].size()) return 0.0f;
  return columns_[c][static_cast<size_t>(i)];
}

// ---- Byte primitives ----

int DravoHeadEeprom::ReadEepromByte(uint8_t device, uint8_t address, uint8_t *out) {
  // The pause applies to single-byte transfers made through this helper; ReadEepromU32 and
  // ReadEepromString call the controller directly, without it.
  controller_.Wait(10.0f);
  return controller_.ReadByte(device, address, out) == kOk ? 0 : 1;
}

int DravoHeadEeprom::WriteEepromByte(uint8_t device, uint8_t address, uint8_t value) {
  // Multi-byte writes come through here too, so one 32-bit value costs four pauses, 40 ms in all.
  controller_.Wait(10.0f);
  return controller_.WriteByte(device, address, value) == kOk ? 0 : 1;
}

int DravoHeadEeprom::ReadEepromU32(uint32_t *out, uint8_t device, uint8_t start) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    uint8_t b = 0;
    if (controller_.ReadByte(device, static_cast<uint8_t>(start + i), &b) != kOk) return 1;
    // The lowest byte is stored first: 0x10, 0x27, 0, 0 reads as 0x2710, which is 10000. The
    // caller's variable is set after all four bytes arrive, so a failed read leaves it as it was.
    value |= uint32_t{b} << (8 * i);
  }
  *out = value;
  return 0;
}

int DravoHeadEeprom::ReadEepromString(char *dest, uint32_t count, uint8_t device, uint8_t start) {
  // One byte longer than a field, so the terminator written after each character still fits behind
  // the last one.
  char text[kTextSize + 1] = {};
  int result = 0;
  for (uint32_t i = 0; i < count && i < kTextSize; ++i) {
    uint8_t b = 0;
    if (controller_.ReadByte(device, static_cast<uint8_t>(start + i), &b) != kOk) {
      result = 1;
      break;
    }
    text[i] = static_cast<char>(b);
    text[i + 1] = '\0';
    if (b == 0) break;
  }
  // What was read stays, cut to the field.
  std::memcpy(dest, text, kTextSize - 1);
  dest[kTextSize - 1] = '\0';
  return result;
}

// Mirrors ReadEepromU32, lowest byte first. A failure part-way leaves the earlier bytes written.
int DravoHeadEeprom::WriteEepromU32(uint32_t value, uint8_t device, uint8_t start) {
  for (uint32_t i = 0; i < 4; ++i)
    if (WriteEepromByte(device, static_cast<uint8_t>(start + i), static_cast<uint8_t>(value >> (8 * i)))) return 1;
  return 0;
}

int DravoHeadEeprom::WriteEepromFloat(float value, uint8_t device, uint8_t start) {
  uint32_t bits = 0;
  // The float's bit pattern is stored unchanged; the readers copy it back the same way.
  std::memcpy(&bits, &value, sizeof bits);
  return WriteEepromU32(bits, device, start);
}

int DravoHeadEeprom::WriteEepromString(const char *text, uint32_t count, uint8_t device, uint8_t start) {
  const size_t length = std::strlen(text);
  for (uint32_t i = 0; i < count; ++i) {
    // Past the end of the text zeros are written. Callers with a field pass its length plus one
    // for the terminator; the optical tag passes 7 and gets none, because byte 7 belongs to the
    // count.
    const uint8_t b = i < length ? static_cast<uint8_t>(text[i]) : 0;
    if (WriteEepromByte(device, static_cast<uint8_t>(start + i), b)) return 1;
  }
  return 0;
}

// Reading and writing the head both begin with this. The two sequences go out in this order, the
// second after the first has succeeded, and the pause follows before any other transfer.
int DravoHeadEeprom::UnlockRegisters() {
  const uint8_t device = static_cast<uint8_t>(EepromAddress + kWriteProtectPage);
  const uint8_t latch[2] = {0xFF, 0x02};
  const uint8_t enable[3] = {0xFF, 0x02, 0x06};
  if (controller_.BlockWrite(device, sizeof latch, latch) != kOk) return 1;
  if (controller_.BlockWrite(device, sizeof enable, enable) != kOk) return 1;
  controller_.Wait(10.0f);
  return 0;
}

void DravoHeadEeprom::TakeIntensifierVersion() {
  const char *p = texts_[IVERNO];
  while (*p && (*p < '0' || *p > '9')) ++p;
  // Parsing starts at the first digit, so "PP004" gives version 4 and "1234" gives 1234.
  controller_.SetIntensifierVersion(static_cast<uint32_t>(ininum::ParseInt(p)));
}

// ---- Head ----

int DravoHeadEeprom::ReadFromHead() {
  if (UnlockRegisters()) return 1;
  const uint8_t page0 = EepromAddress, page1 = static_cast<uint8_t>(EepromAddress + 1);
  uint8_t marker = 0;
  if (ReadEepromByte(page0, 0, &marker)) return 1;
  // A head without the marker is no failure: the result is 0, no field has changed and
  // LoadedFromHead is not set, so callers must look at that flag to know whether a record was
  // read.
  if (marker != kMarker) return 0;
  COMMADD = kMarker;

  // This loop brings in SVERNO, which the DirectGate test and the optical block below depend on. A
  // failed transfer returns at once and leaves the fields read so far replaced, with the source
  // flags as they were.
  for (int t = IDSTRING; t <= CCDNO; ++t) {
    if (t == GRADE && ReadEepromByte(page0, kCoolerByte, &COOLER)) return 1;
    if (ReadEepromString(texts_[t], kTextSize, page0, kTexts[t].byte)) return 1;
    if (t == IVERNO) TakeIntensifierVersion();
  }

  uint32_t bits = 0;
  for (int i = 0; i < 2; ++i) {
    if (ReadEepromU32(&bits, page1, kPixelSizeByte[i])) return 1;
    std::memcpy(&PIXELSIZE[i], &bits, sizeof bits);
    if (ReadEepromU32(&FORMAT[i], page1, kFormatByte[i])) return 1;
  }
  for (int i = 0; i < 4; ++i)
    if (ReadEepromU32(&DUMMIES[i], page1, kDummiesByte[i])) return 1;
  for (int t = TUBEDIAM; t <= PLDVER; ++t)
    if (ReadEepromString(texts_[t], kTextSize, page1, kTexts[t].byte)) return 1;
  if (ReadEepromString(texts_[HEADBOARD], kTextSize, page1, kTexts[HEADBOARD].byte)) return 1;
  const std::pair<uint8_t *, uint8_t> bytes[] = {{&FT, kFtByte},           {&PHOTONCOUNTING, kPhotonCountingByte},
                                                 {&SLOWREADOUT, kSlowReadoutByte}, {&MORVALUCENT, kMorvalucentByte},
                                                 {&GENII, kGeniiByte},     {&FILMLESS, kFilmlessByte},
                                                 {&DDG, kDdgByte}};
  for (const auto &[field, byte] : bytes)
    if (ReadEepromByte(page1, byte, field)) return 1;
  // Cleared first, so that a record whose version has no such byte does not keep the value of an
  // earlier read.
  DirectGate = 0;
  if (VersionAbove("1.0") && ReadEepromByte(page1, kDirectGateByte, &DirectGate)) return 1;
  if (ReadEepromByte(page1, kNimoByte, &NIMO)) return 1;
  if (ReadEepromU32(&REGISTERSIZE, page1, kRegisterSizeByte)) return 1;
  if (ReadEepromU32(&SLOWFACTOR, page1, kSlowFactorByte)) return 1;

  // The result is held back until the path and the source flags are set: a fit that fails gives
  // -1, yet the record counts as loaded from the head.
  const int optical = ReadOpticalBlock();
  iniPath_[0] = '\0';
  LoadedFromHead = 1;
  LoadedFromFile = 0;
  return optical;
}

// Stops at the first failed transfer, which leaves the fields before it written and the rest of
// the head as it was.
int DravoHeadEeprom::WriteFieldsToHead() {
  if (UnlockRegisters()) return 1;
  const uint8_t page0 = EepromAddress, page1 = static_cast<uint8_t>(EepromAddress + 1);
  if (controller_.WriteByte(page0, 0, COMMADD) != kOk) return 1;
  const auto text = [&](int t, uint8_t page) {
    // Writes up to and including the terminator. Older bytes behind it stay in the head, but
    // ReadEepromString stops before reaching them.
    return WriteEepromString(texts_[t], static_cast<uint32_t>(std::strlen(texts_[t]) + 1), page, kTexts[t].byte);
  };
  for (int t = IDSTRING; t <= CCDNO; ++t) {
    if (t == GRADE && WriteEepromByte(page0, kCoolerByte, COOLER)) return 1;
    if (text(t, page0)) return 1;
    if (t == IVERNO) TakeIntensifierVersion();
  }
  for (int t = TUBEDIAM; t <= PLDVER; ++t)
    if (text(t, page1)) return 1;
  // SLOWREADOUT goes before SLOWFACTOR, whose second byte then takes its place (byte 39).
  const std::pair<uint8_t, uint8_t> bytes[] = {{FT, kFtByte},           {PHOTONCOUNTING, kPhotonCountingByte},
                                               {SLOWREADOUT, kSlowReadoutByte}, {MORVALUCENT, kMorvalucentByte},
                                               {GENII, kGeniiByte},     {FILMLESS, kFilmlessByte},
                                               {DDG, kDdgByte}};
  for (const auto &[value, byte] : bytes)
    if (WriteEepromByte(page1, byte, value)) return 1;
  if (VersionAbove("1.0") && WriteEepromByte(page1, kDirectGateByte, DirectGate)) return 1;
  if (WriteEepromByte(page1, kNimoByte, NIMO)) return 1;
  if (WriteEepromU32(REGISTERSIZE, page1, kRegisterSizeByte)) return 1;
  if (WriteEepromU32(SLOWFACTOR, page1, kSlowFactorByte)) return 1;
  for (int i = 0; i < 2; ++i) {
    if (WriteEepromFloat(PIXELSIZE[i], page1, kPixelSizeByte[i])) return 1;
    if (WriteEepromU32(FORMAT[i], page1, kFormatByte[i])) return 1;
  }
  for (int i = 0; i < 4; ++i)
    if (WriteEepromU32(DUMMIES[i], page1, kDummiesByte[i])) return 1;
  if (text(HEADBOARD, page1)) return 1;
  controller_.Wait(10.0f);
  return 0;
}

int DravoHeadEeprom::WriteToHead() {
  int result = WriteFieldsToHead() ? 1 : 0;
  const size_t n = OpticalPoints > 0 ? static_cast<size_t>(OpticalPoints) : 0;
  // WriteOpticalBlock hands these columns to SetOpticalTables, which assigns them to columns_.
  // Copies are needed because a vector may not be assigned from a range of its own elements.
  // Column also fills with 0 where OpticalPoints exceeds the stored values.
  std::vector<float> copies[5];
  const float *columns[5];
  for (int c = 0; c < 5; ++c) {
    copies[c].resize(n);
    for (size_t i = 0; i < n; ++i) copies[c][i] = Column(c, static_cast<int32_t>(i));
    columns[c] = copies[c].data();
  }
  // The block is written even when the fields failed. Here -1 means that the points were stored
  // but could not be fitted, so 1 alone counts as a failed write.
  if (WriteOpticalBlock(columns, static_cast<float>(OpticalPoints)) == 1) result = 1;
  return result;
}

// ---- Optical block ----

int DravoHeadEeprom::ReadOpticalBlock() {
  // From here to the count check each early return gives 0 with no points: a head without a usable
  // optical block is still a successful read.
  OpticalPoints = 0;
  CopyText(OpticalTag, "ERROR");
  const uint8_t page2 = static_cast<uint8_t>(EepromAddress + kOpticalPage);
  char tag[8] = {};
  for (uint8_t i = 0; i < 7; ++i) {
    uint8_t b = 0;
    if (controller_.ReadByte(page2, i, &b) != kOk) return 0;
    tag[i] = static_cast<char>(b);
    tag[i + 1] = '\0';
    // Copied after each byte, so a transfer that fails midway leaves the characters read so far in
    // the tag; if the first one fails, "ERROR" stays.
    std::memcpy(OpticalTag, tag, sizeof tag);
    if (b == 0) break;
  }
  if (std::memcmp(OpticalTag, "OPTICAL", 8) != 0) return 0;
  uint32_t count = 0;
  if (ReadEepromU32(&count, page2, kCountByte)) return 0;
  if (count < 2 || count > static_cast<uint32_t>(kMaxPoints)) return 0;

  // The pages hold 25 (or 30) points whatever the count says: nothing past them is read.
  const bool five = VersionAbove("1.1");
  // Five-value points take 61 floats on page 2 and 64 on page 3, 125 in all or 25 points.
  // Two-value points take 8 bytes each from byte 11, so 30 of them end at byte 250.
  const int32_t capacity = five ? kPagePointsFive : kPagePointsTwo;
  const int32_t wanted = std::min<int32_t>(static_cast<int32_t>(count), capacity);
  std::vector<float> points[5];
  for (auto &column : points) column.reserve(static_cast<size_t>(wanted));
  const auto readFloat = [&](const FloatSlot &s, float &out) {
    // Starts at 0 so that a failed read yields 0.0 rather than an undefined value.
    uint32_t bits = 0;
    const int failed = ReadEepromU32(&bits, static_cast<uint8_t>(EepromAddress + s.page), s.byte);
    std::memcpy(&out, &bits, sizeof bits);
    return failed;
  };
  FloatSlot slot{kOpticalPage, kPointsStart};
  for (int32_t k = 0; k < wanted; ++k) {
    float v[5] = {};
    if (five) {
      // A failure on a point's first value ends the table with the points before it. A failure on
      // a later value is stored as 0 and reading goes on.
      if (readFloat(slot, v[0])) break;
      NextSlot(slot);
      for (int c = 1; c < 5; ++c) {
        readFloat(slot, v[c]);
        NextSlot(slot);
      }
      for (int c = 0; c < 5; ++c) points[c].push_back(v[c]);
    } else {
      float optical = 0.0f, ttl = 0.0f;
      const FloatSlot first{kOpticalPage, static_cast<uint8_t>(kPointsStart + 8 * k)};
      const FloatSlot second{kOpticalPage, static_cast<uint8_t>(kPointsStart + 4 + 8 * k)};
      if (readFloat(first, optical)) break;
      readFloat(second, ttl);
      // Column 0 is the TTL width. The single optical width goes into both columns 1 and 3, so the
      // mean taken by the fit and the conversion gives it back: (5 + 5) / 2 = 5.
      points[0].push_back(ttl);
      points[1].push_back(optical);
      points[2].push_back(0.0f);
      points[3].push_back(optical);
      points[4].push_back(0.0f);
    }
  }
  const float *columns[5] = {points[0].data(), points[1].data(), points[2].data(), points[3].data(), points[4].data()};
  return SetOpticalTables(columns, static_cast<float>(points[0].size()));
}

int DravoHeadEeprom::WriteOpticalBlock(const float *const columns[5], float count) {
  const bool five = VersionAbove("1.1");
  // A count that is not finite or not positive becomes 0, and the cap keeps the conversion to an
  // integer within range.
  const int32_t n = std::isfinite(count) && count > 0.0f ? static_cast<int32_t>(std::min(count, 1e6f)) : 0;
  // More points than the pages hold would run past page 3 or over the block's header.
  if (n > (five ? kPagePointsFive : kPagePointsTwo)) return 1;
  const uint8_t page2 = static_cast<uint8_t>(EepromAddress + kOpticalPage);
  int result = 0;
  if (WriteEepromString("OPTICAL", 7, page2, 0)) {
    result = 1;
  } else if (OpticalPoints = n; WriteEepromU32(static_cast<uint32_t>(n), page2, kCountByte)) {
    result = 1;
  } else if (n > 1) {
    bool failed = false;
    FloatSlot slot{kOpticalPage, kPointsStart};
    const auto put = [&](const FloatSlot &s, float v) {
      // A failed value is remembered and the remaining ones are still written.
      if (WriteEepromFloat(v, static_cast<uint8_t>(EepromAddress + s.page), s.byte)) failed = true;
    };
    for (int32_t k = 0; k < n; ++k) {
      if (five) {
        for (int c = 0; c < 5; ++c) {
          put(slot, columns[c][k]);
          NextSlot(slot);
        }
      } else {
        // The two-value form stores the optical width first and the TTL width four bytes later;
        // columns 2 to 4 are not written.
        put({kOpticalPage, static_cast<uint8_t>(kPointsStart + 8 * k)}, columns[1][k]);
        put({kOpticalPage, static_cast<uint8_t>(kPointsStart + 4 + 8 * k)}, columns[0][k]);
      }
    }
    // The tables are reloaded from what was written. Pruning affects memory alone, so
    // OpticalPoints may end up below the count stored in the head.
    result = SetOpticalTables(columns, static_cast<float>(n));
    if (failed) result = 1;
  }
  controller_.Wait(10.0f);
  return result;
}

// Each column must hold at least the counted floats. The old fit is cleared before the new points
// are pruned and fitted, so coefficients of earlier points cannot be used with these.
int DravoHeadEeprom::SetOpticalTables(const float *const columns[5], float count) {
  const int32_t n = std::isfinite(count) && count > 0.0f ? static_cast<int32_t>(std::min<float>(count, kMaxPoints)) : 0;
  OpticalPoints = n;
  for (int c = 0; c < 5; ++c) columns_[c].assign(columns[c], columns[c] + n);
  fit_ = {0.0, 0.0, 0.0};
  fitValid_ = false;
  PruneOpticalPoints();
  // Fewer than four points is a success without a fit; DravoOpticalToTTL asks for the same
  // minimum.
  if (OpticalPoints < 4) return 0;
  int result = 0;
  FitOpticalPoints(result);
  return result;
}

void DravoHeadEeprom::PruneOpticalPoints() {
  const int32_t n = std::min<int32_t>(OpticalPoints, static_cast<int32_t>(columns_[0].size()));
  for (int32_t k = 1; k < n; ++k) {
    const std::vector<float> &a = columns_[1], &b = columns_[3];
    // Both optical columns must rise strictly. At the first point that does not, everything before
    // it is dropped: 1, 2, 2, 3, 4 breaks at k = 2 and leaves 2, 3, 4. The search ends with that
    // cut.
    if (a[k - 1] >= a[k] || b[k - 1] >= b[k]) {
      for (auto &column : columns_) column.erase(column.begin(), column.begin() + k);
      OpticalPoints -= k;
      return;
    }
  }
}

namespace {

// Crout's decomposition with implicit row scaling and partial pivoting: 0, or -1 for a row of
// zeros.
int LuDecompose3(double (&a)[3][3], int (&index)[3], double &sign) {
  double scale[3];
  sign = 1.0;
  for (int i = 0; i < 3; ++i) {
    double big = 0.0;
    for (int j = 0; j < 3; ++j) big = std::max(big, std::fabs(a[i][j]));
    if (big == 0.0) return -1;
    // The reciprocal of the row's largest element lets pivots be compared regardless of how
    // differently the rows are scaled, as happens here with sums of 1, x and x squared.
    scale[i] = 1.0 / big;
  }
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < j; ++i) {
      double sum = a[i][j];
      for (int k = 0; k < i; ++k) sum -= a[i][k] * a[k][j];
      a[i][j] = sum;
    }
    double big = 0.0;
    int imax = j;
    // Computes the rest of the column and picks as pivot the element that is largest relative to
    // its row; on a tie the later row wins.
    for (int i = j; i < 3; ++i) {
      double sum = a[i][j];
      for (int k = 0; k < j; ++k) sum -= a[i][k] * a[k][j];
      a[i][j] = sum;
      const double figure = scale[i] * std::fabs(sum);
      if (figure >= big) {
        big = figure;
        imax = i;
      }
    }
    if (j != imax) {
      for (int k = 0; k < 3; ++k) std::swap(a[imax][k], a[j][k]);
      sign = -sign;
      // Row j has its pivot now, so its own scale is not needed again and only the displaced row's
      // scale is carried along.
      scale[imax] = scale[j];
    }
    index[j] = imax;
    // A zero pivot is replaced by a tiny number so that the divisions here and in the back
    // substitution remain possible.
    if (a[j][j] == 0.0) a[j][j] = 1e-20;
    if (j != 2) {
      const double d = 1.0 / a[j][j];
      for (int i = j + 1; i < 3; ++i) a[i][j] *= d;
    }
  }
  return 0;
}

// Takes the factors and row order from LuDecompose3 and replaces b by the solution. The forward
// pass undoes the row swaps as it goes, and first marks the earliest non-zero element, so that
// leading zeros of a unit vector cost no work.
void LuBackSubstitute3(const double (&a)[3][3], const int (&index)[3], double (&b)[3]) {
  int first = -1;
  for (int i = 0; i < 3; ++i) {
    const int ip = index[i];
    double sum = b[ip];
    b[ip] = b[i];
    if (first >= 0) {
      for (int j = first; j < i; ++j) sum -= a[i][j] * b[j];
    } else if (sum != 0.0) {
      first = i;
    }
    b[i] = sum;
  }
  // The upper triangle is solved from the last row up, as each unknown depends on those after it.
  for (int i = 2; i >= 0; --i) {
    double sum = b[i];
    for (int j = i + 1; j < 3; ++j) sum -= a[i][j] * b[j];
    b[i] = sum / a[i][i];
  }
}

}  // namespace

// Least-squares fit of TTL = c0 + c1 x + c2 x squared, where x is the mean of the two optical
// columns. A point with x = 2 and TTL 5 has the row 1, 2, 4; the products of that row go into m,
// and 5, 10, 20 into v.
void DravoHeadEeprom::FitOpticalPoints(int &result) {
  double m[3][3] = {}, v[3] = {};
  for (int32_t i = 0; i < OpticalPoints; ++i) {
    const float sum = Column(1, i) + Column(3, i);
    const double x = static_cast<double>(sum) / 2.0;
    const double y = Column(0, i);
    double r[3] = {0.0, 0.0, 0.0};
    // A point whose x is not a finite positive number keeps a row of zeros and so adds nothing to
    // the sums.
    if (std::isfinite(x) && x > 0.0) {
      r[0] = 1.0;
      r[1] = x;
      r[2] = x * x;
    }
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) m[a][b] += r[a] * r[b];
      v[a] += y * r[a];
    }
  }
  int index[3] = {0, 1, 2};
  double sign = 1.0;
  // If no point contributed, the matrix is all zeros and the fit is refused; fitValid_ stays false
  // from SetOpticalTables.
  if (LuDecompose3(m, index, sign) != 0) {
    result = -1;
    return;
  }
  double inverse[3][3];
  // Solving for the three unit vectors gives the inverse column by column; its product with v is
  // the coefficients.
  for (int c = 0; c < 3; ++c) {
    double unit[3] = {0.0, 0.0, 0.0};
    unit[c] = 1.0;
    LuBackSubstitute3(m, index, unit);
    for (int r = 0; r < 3; ++r) inverse[r][c] = unit[r];
  }
  for (int r = 0; r < 3; ++r) fit_[r] = inverse[r][0] * v[0] + inverse[r][1] * v[1] + inverse[r][2] * v[2];
  fitValid_ = true;
  result = 0;
}

// ---- Ini ----

bool DravoHeadEeprom::CompletePath(const char *path, char (&out)[kPathSize]) {
  platform::PathParts parts = platform::SplitPath(path ? path : "");
  // A bare name is placed in the current directory: "head" becomes head.ini there, and an empty or
  // null path becomes spectrograph.ini.
  if (parts.drive.empty() && parts.dir.empty()) {
    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd - 1)) return false;
    parts.dir = std::string(cwd) + "/";
  }
  if (parts.fname.empty()) parts.fname = "spectrograph";
  if (parts.ext.empty()) parts.ext = ".ini";
  const std::string full = platform::MakePath(parts.drive, parts.dir, parts.fname, parts.ext);
  // Room is needed for the terminator; a path that is too long is refused rather than cut.
  if (full.size() >= kPathSize) return false;
  std::memcpy(out, full.c_str(), full.size() + 1);
  return true;
}

// Returns 1 before any field is touched when the path or the point count is refused. Otherwise the
// result is that of the optical tables, and the record counts as loaded from the file even when
// the fit gives -1.
int DravoHeadEeprom::LoadFromIni(const char *path) {
  char full[kPathSize] = {};
  if (!CompletePath(path, full)) return 1;
  const THeadIniFile ini(full);
  const int32_t points = ini.Int(kOptical, "Points", 0);
  // A count the record cannot hold is refused before anything is set aside for it.
  if (points > kMaxPoints) return 1;

  COMMADD = static_cast<uint8_t>(DecimalInt(ini.Text(kGeneral, "COMMADD", "43", 9)));
  // On Yes the marker is put in place; on No the value from the file is kept and loading goes on.
  if (COMMADD != kMarker &&
      controller_.AskYesNo("Comm address not read as 43. Do you want to set to 43 ...", "Read EEPROM"))
    COMMADD = kMarker;
  for (int t = 0; t < kTextCount; ++t)
    ini.TextInto(kTexts[t].section, kTexts[t].key, kTexts[t].loaded, texts_[t], kTextSize);

  const auto number = [&](const char *section, const char *key) { return DecimalInt(ini.Text(section, key, "0")); };
  const std::pair<uint8_t *, const char *> ccdFlags[] = {
      {&COOLER, "COOLER"}, {&SLOWREADOUT, "SLOWREADOUT"}, {&FT, "FT"}, {&PHOTONCOUNTING, "PHOTONCOUNTING"}, {&NIMO, "NIMO"}};
  // Flags keep the low eight bits of the number, so 256 is stored as 0.
  for (const auto &[field, key] : ccdFlags) *field = static_cast<uint8_t>(number(kCcd, key));
  const std::pair<uint8_t *, const char *> iccdFlags[] = {
      {&MORVALUCENT, "MORVALUCENT"}, {&GENII, "GENII"}, {&FILMLESS, "FILMLESS"}, {&DDG, "DDG"}, {&DirectGate, "DirectGate"}};
  for (const auto &[field, key] : iccdFlags) *field = static_cast<uint8_t>(number(kIccd, key));
  REGISTERSIZE = static_cast<uint32_t>(number(kCcd, "REGISTERSIZE"));
  SLOWFACTOR = static_cast<uint32_t>(number(kCcd, "SLOWFACTOR"));
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i + 1);
    PIXELSIZE[i] = static_cast<float>(ini.Float(kCcd, ("PIXELSIZE" + n).c_str(), "0"));
    FORMAT[i] = static_cast<uint32_t>(number(kCcd, ("FORMAT" + n).c_str()));
  }
  for (int i = 0; i < 4; ++i) DUMMIES[i] = static_cast<uint32_t>(number(kCcd, ("DUMMIES" + std::to_string(i + 1)).c_str()));

  // Rows: two values (optical, TTL) in a record up to "1.1", five in column order otherwise. A
  // saved file holds five values for every record, and a row of five is read in column order, so
  // that saving and loading again keeps the TTL and optical columns apart.
  const bool twoValueForm = !VersionAbove("1.1");
  std::vector<float> rows[5];
  // Row keys count from 1. A missing key yields five zeros and so adds a point of zeros, while a
  // row that holds no number is skipped, so fewer points than "Points" may result.
  for (int32_t k = 1; k <= points; ++k) {
    float values[5];
    const int count = ParseRow(ini.Text(kOptical, std::to_string(k).c_str(), "0,0,0,0,0", 259), values);
    if (count == 0) continue;
    // In this form "10,12" is optical 10 and TTL 12, stored as 12, 10, 0, 10, 0. A row with a
    // single value gets a TTL width of 0.
    if (twoValueForm && count <= 2) {
      rows[0].push_back(values[1]);
      rows[1].push_back(values[0]);
      rows[2].push_back(0.0f);
      rows[3].push_back(values[0]);
      rows[4].push_back(0.0f);
    } else {
      for (int c = 0; c < 5; ++c) rows[c].push_back(values[c]);
    }
  }
  const float *columns[5] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), rows[4].data()};
  const int optical = SetOpticalTables(columns, static_cast<float>(rows[0].size()));
  std::memcpy(iniPath_, full, sizeof full);
  LoadedFromFile = 1;
  LoadedFromHead = 0;
  return optical;
}

// ---- Parameters ----

size_t DravoHeadEeprom::ParameterSize(uint32_t id) const {
  // The size of ids 41 to 45 follows OpticalPoints at the time of the call, so it must be asked
  // for again after a load or a change of id 40.
  const size_t points = OpticalPoints > 0 ? static_cast<size_t>(OpticalPoints) : 0;
  switch (id) {
    case 15: return 2 * sizeof(float);
    case 16: return 2 * sizeof(uint32_t);
    case 17: return 4 * sizeof(uint32_t);
    case 20: case 21: case 40: return 4;
    case 41: case 42: case 43: case 44: case 45: return points * sizeof(float);
    case 46: return 3 * sizeof(double);
    case 1: case 11: case 18: case 19: case 22: case 23: case 33: case 34: case 35: case 36: case 38: return 1;
    // The ids left over are texts, which need a full field; an id outside the range has size 0.
    default: return id >= kFirstId && id <= kLastId ? kTextSize : 0;
  }
}

namespace {

// Text ids and their fields.
int TextOfId(uint32_t id) {
  switch (id) {
    case 2: return DravoHeadEeprom::IDSTRING;
    case 3: return DravoHeadEeprom::SVERNO;
    case 4: return DravoHeadEeprom::IVERNO;
    case 5: return DravoHeadEeprom::DOM;
    case 6: return DravoHeadEeprom::DATE;
    case 7: return DravoHeadEeprom::OPERATOR;
    case 8: return DravoHeadEeprom::HEAD;
    case 9: return DravoHeadEeprom::DEVICE;
    case 10: return DravoHeadEeprom::SENSOR;
    case 12: return DravoHeadEeprom::GRADE;
    case 13: return DravoHeadEeprom::FEATURES;
    case 14: return DravoHeadEeprom::CCDNO;
    case 37: return DravoHeadEeprom::HEADBOARD;
    // Ids 24 to 32 run parallel to TUBEDIAM up to PLDVER: 27 is the fourth, PCATHODE. Reordering
    // those enumerators would change what the ids mean.
    default: return id >= 24 && id <= 32 ? DravoHeadEeprom::TUBEDIAM + static_cast<int>(id - 24) : -1;
  }
}

}  // namespace

// The one-byte fields by id; null for the others.
uint8_t *DravoHeadEeprom::ByteField(uint32_t id) {
  switch (id) {
    case 1: return &COMMADD;
    case 11: return &COOLER;
    case 18: return &FT;
    case 19: return &PHOTONCOUNTING;
    case 22: return &SLOWREADOUT;
    case 23: return &NIMO;
    case 33: return &MORVALUCENT;
    case 34: return &GENII;
    case 35: return &FILMLESS;
    case 36: return &DDG;
    case 38: return &DirectGate;
    default: return nullptr;
  }
}

// The result is 2 without a loaded record of this maker, and 1 for an unknown id or a null buffer.
// The buffer must have room for ParameterSize(id) bytes, since its length is not passed.
int DravoHeadEeprom::GetParameter(uint32_t id, void *buffer) const {
  if (!Loaded() || !MakersRecord()) return 2;
  if (id < kFirstId || id > kLastId || !buffer) return 1;
  auto *out = static_cast<uint8_t *>(buffer);
  const auto text = [&](const char *t) { std::memcpy(out, t, std::strlen(t) + 1); };
  if (const int t = TextOfId(id); t >= 0) {
    text(texts_[t]);
    return 0;
  }
  if (const uint8_t *byte = ByteField(id)) {
    *out = *byte;
    return 0;
  }
  // Texts and one-byte fields have been dealt with above. The default treats the id as a column,
  // 41 being column 0, so a new id needs a case of its own.
  switch (id) {
    case 15: std::memcpy(out, PIXELSIZE, sizeof PIXELSIZE); return 0;
    case 16: std::memcpy(out, FORMAT, sizeof FORMAT); return 0;
    case 17: std::memcpy(out, DUMMIES, sizeof DUMMIES); return 0;
    case 20: std::memcpy(out, &REGISTERSIZE, 4); return 0;
    case 21: std::memcpy(out, &SLOWFACTOR, 4); return 0;
    case 39: text(OpticalTag); return 0;
    case 40: std::memcpy(out, &OpticalPoints, 4); return 0;
    case 46: std::memcpy(out, fit_.data(), sizeof(double) * 3); return 0;
    default: {  // 41 to 45: OpticalPoints floats, 0 past what the column holds
      const int c = static_cast<int>(id - 41);
      for (int32_t i = 0; i < OpticalPoints; ++i) {
        const float v = Column(c, i);
        std::memcpy(out + sizeof(float) * static_cast<size_t>(i), &v, sizeof v);
      }
      return 0;
    }
  }
}

// Changes memory; WriteToHead is what sends it on. Some ids affect later calls: setting id 2 to
// another maker's name makes further access return 2, and setting id 3 can switch the point
// layout.
int DravoHeadEeprom::SetParameter(uint32_t id, const void *buffer) {
  if (!Loaded() || !MakersRecord()) return 2;
  if (id < kFirstId || id > kLastId || !buffer) return 1;
  const auto *in = static_cast<const uint8_t *>(buffer);
  const auto text = [&](char (&field)[kTextSize]) {
    if (!std::memchr(in, 0, kTextSize)) return 1;  // no terminator within the field: refused
    std::memcpy(field, in, std::strlen(reinterpret_cast<const char *>(in)) + 1);
    return 0;
  };
  if (const int t = TextOfId(id); t >= 0) return text(texts_[t]);
  if (uint8_t *byte = ByteField(id)) {
    *byte = *in;
    return 0;
  }
  switch (id) {
    case 15: std::memcpy(PIXELSIZE, in, sizeof PIXELSIZE); return 0;
    case 16: std::memcpy(FORMAT, in, sizeof FORMAT); return 0;
    case 17: std::memcpy(DUMMIES, in, sizeof DUMMIES); return 0;
    case 20: std::memcpy(&REGISTERSIZE, in, 4); return 0;
    case 21: std::memcpy(&SLOWFACTOR, in, 4); return 0;
    case 39: return text(OpticalTag);
    case 40: {
      int32_t n = 0;
      std::memcpy(&n, in, 4);
      // The upper limit is checked here; a count of 0 or below is stored, and the code that uses
      // it treats it as no points.
      if (n > kMaxPoints) return 1;
      OpticalPoints = n;  // the columns keep their size
      return 0;
    }
    case 46:
      std::memcpy(fit_.data(), in, sizeof(double) * 3);
      // Coefficients set by the caller count as a valid fit and are used by DravoOpticalToTTL.
      // Setting a column does not compute them anew.
      fitValid_ = true;
      return 0;
    default: {  // 41 to 45: at most what the column holds
      std::vector<float> &column = columns_[id - 41];
      const size_t n = std::min(column.size(), OpticalPoints > 0 ? static_cast<size_t>(OpticalPoints) : size_t{0});
      std::memcpy(column.data(), in, n * sizeof(float));
      return 0;
    }
  }
}

int DravoHeadEeprom::GetSoftwareVersion(int32_t *major, int32_t *minor) const {
  if (!Loaded() || !MakersRecord()) return 2;
  const std::string version = texts_[SVERNO];
  const size_t dot = version.find('.');
  // "1.10" gives 1 and 10, and a text without a dot gives minor 0. VersionAbove does not use these
  // numbers; it compares the characters.
  const int32_t a = version.empty() ? 0 : DecimalInt(version.substr(0, dot));
  const int32_t b = dot == std::string::npos ? 0 : DecimalInt(version.substr(dot + 1));
  if (major) *major = a;
  if (minor) *minor = b;
  return 0;
}

// ---- Conversion ----

double DravoOpticalToTTL(const DravoHeadEeprom &record, double w) {
  int32_t n = 0;
  // The count is fetched first because it sizes the three buffers that the column parameters fill.
  if (record.GetParameter(40, &n) != 0 || n < 4) return w;
  std::vector<float> ttl(static_cast<size_t>(n)), a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
  double fit[3] = {};
  // Ids 41, 42 and 44 are column 0 with the TTL widths and columns 1 and 3, whose mean is the
  // optical width.
  if (record.GetParameter(41, ttl.data()) || record.GetParameter(42, a.data()) || record.GetParameter(44, b.data()) ||
      record.GetParameter(46, fit) || !record.FitValid())
    return w;
  const size_t last = static_cast<size_t>(n - 1);
  const double first = static_cast<double>(a[0] + b[0]) * 0.5 * 1000.0;
  // Below the first calibrated point the width is returned unchanged.
  if (first > w) return w;
  double result;
  if (static_cast<double>((a[last] + b[last]) * 500.0f) > w) {
    // The fit works in units of 1000 of w: coefficients 2, 1, 0 and a width of 3000 give 1000 * (2
    // + 3) = 5000.
    const double u = w / 1000.0;
    result = 1000.0 * (fit[0] + fit[1] * u + fit[2] * u * u);
  } else {
    // From the last point on, its difference between TTL and optical width is added: TTL 55 with
    // optical 49 and 51 gives 5, so 60000 becomes 65000.
    result = (ttl[last] - static_cast<double>(a[last] + b[last]) * 0.5) * 1000.0 + w;
  }
  // A calibration that gives no width (not a number, or below 0) leaves the width as asked.
  return std::isnan(result) || result < 0.0 ? w : result;
}

}  // namespace qpcam
