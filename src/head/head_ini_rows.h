// What the head-ini reader and writer share: the key table walk, field access by type, the identity
// keys of the "System" section and the list and text helpers. Internal to head_ini*.cpp.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/camera_state.h"
#include "head/ee_tuma_data.h"
#include "head/head_ini_keys.h"
#include "head/ini_number_format.h"

namespace qpcam::head_ini_detail {

using namespace ininum;

inline constexpr const char *kSystem = "System";
inline constexpr const char *kMakerTag = "Nivra";
inline constexpr const char *kDravo = "USBDravo";
inline constexpr const char *kCoolingNames[] = {"Single", "Three", "Vacuum", "Unknown", "Four", "Unlimited"};

// Stops at the first NUL or at the array's end, so a field filled to its last byte needs no
// terminator.
template <size_t N>
inline std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

template <size_t N>
inline void SetField(char (&field)[N], std::string_view text) {
  // One byte stays reserved for the terminator, so longer text is cut to N - 1 characters and the
  // field ends in NUL even for empty text.
  const size_t n = std::min(text.size(), N - 1);
  if (n > 0) std::memcpy(field, text.data(), n);  // a head of three letters or fewer has no number: no storage
  field[n] = '\0';
}

// Comma-separated items as the list keys were always split: empty items are skipped.
inline std::vector<std::string> SplitList(const std::string &text) {
  // "1,,2," gives "1" and "2". After a trailing comma start equals the text size, which allows one
  // last pass that finds an empty item and adds nothing; blanks around items are kept.
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) items.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

inline std::string JoinG(std::initializer_list<double> values) {
  std::string out;
  for (double v : values) {
    if (!out.empty()) out += ',';
    out += FormatG(v);
  }
  return out;
}

// --- Field access through the key table -------------------------------------------------------

inline int64_t LoadInt(const TIniFieldRef &f) {
  switch (f.Type) {
    case TIniFieldType::U8: return *static_cast<uint8_t *>(f.Address);
    case TIniFieldType::I8: return *static_cast<int8_t *>(f.Address);
    case TIniFieldType::U16: return *static_cast<uint16_t *>(f.Address);
    case TIniFieldType::I16: return *static_cast<int16_t *>(f.Address);
    case TIniFieldType::U32: return *static_cast<uint32_t *>(f.Address);
    case TIniFieldType::I32: return *static_cast<int32_t *>(f.Address);
    // The cast drops the fraction, so 2.9 loads as 2. Float values that matter go through
    // LoadFloat instead.
    case TIniFieldType::F32: return static_cast<int64_t>(*static_cast<float *>(f.Address));
    default: return 0;
  }
}

// Narrow fields keep only their low bits: 300 stored into a U8 field becomes 44. Text, ByteTriple
// and FloatList fields are left untouched, just as LoadInt answers 0 for them.
inline void StoreInt(const TIniFieldRef &f, int64_t v) {
  switch (f.Type) {
    case TIniFieldType::U8: *static_cast<uint8_t *>(f.Address) = static_cast<uint8_t>(v); break;
    case TIniFieldType::I8: *static_cast<int8_t *>(f.Address) = static_cast<int8_t>(v); break;
    case TIniFieldType::U16: *static_cast<uint16_t *>(f.Address) = static_cast<uint16_t>(v); break;
    case TIniFieldType::I16: *static_cast<int16_t *>(f.Address) = static_cast<int16_t>(v); break;
    case TIniFieldType::U32: *static_cast<uint32_t *>(f.Address) = static_cast<uint32_t>(v); break;
    case TIniFieldType::I32: *static_cast<int32_t *>(f.Address) = static_cast<int32_t>(v); break;
    case TIniFieldType::F32: *static_cast<float *>(f.Address) = static_cast<float>(v); break;
    default: break;
  }
}

inline double LoadFloat(const TIniFieldRef &f) {
  return f.Type == TIniFieldType::F32 ? *static_cast<float *>(f.Address) : static_cast<double>(LoadInt(f));
}

// Integer fields take the value cut towards zero and then narrowed by StoreInt, so 2.9 is stored
// as 2.
inline void StoreFloat(const TIniFieldRef &f, double v) {
  if (f.Type == TIniFieldType::F32)
    *static_cast<float *>(f.Address) = static_cast<float>(v);
  else
    StoreInt(f, static_cast<int64_t>(v));
}

// "%d" of the field as the C interface passes it: a 32-bit unsigned field prints as signed.
inline int64_t SignedValue(const TIniFieldRef &f) {
  // LoadInt widens a U32 field without sign, so all-ones arrives as 4294967295; the two casts turn
  // it into -1. The other types already carry the right sign.
  const int64_t v = LoadInt(f);
  return f.Type == TIniFieldType::U32 ? static_cast<int32_t>(static_cast<uint32_t>(v)) : v;
}

// The two counts differ in use: Field goes to the row's accessor and is what KeyName turns into
// key numbers, while Flat picks the bit for BitOfIndex rows.
struct TKeyIndex {
  int Field[4] = {0, 0, 0, 0};  // index into the field
  int Flat = 0;                 // running element number
};

inline std::string KeyName(const THeadIniKey &row, const TKeyIndex &ix) {
  int k[4] = {0, 0, 0, 0};
  for (int d = 0; d < row.Dims; ++d) {
    const bool reverse = (row.Flags & kIniReverseLast) && d == row.Dims - 1;
    // Only the key number is reversed, never the field index. With extent 4 and base 0, field slot
    // 0 gets key number 3 and slot 3 gets key number 0.
    k[d] = row.Base[d] + (reverse ? row.Extent[d] - 1 - ix.Field[d] : ix.Field[d]);
  }
  char name[96];
  switch (row.Dims) {
    // A key without dimensions is returned as it stands and does not pass through the formatter.
    // The other cases need exactly one "%d" per dimension, and a name is cut at 95 characters.
    case 0: return row.Key;
    case 1: std::snprintf(name, sizeof name, row.Key, k[0]); break;
    case 2: std::snprintf(name, sizeof name, row.Key, k[0], k[1]); break;
    case 3: std::snprintf(name, sizeof name, row.Key, k[0], k[1], k[2]); break;
    default: std::snprintf(name, sizeof name, row.Key, k[0], k[1], k[2], k[3]); break;
  }
  return name;
}

// Calls visit(index) for every element of the row, the last index fastest.
template <class F>
inline void ForEachIndex(const THeadIniKey &row, const TCameraState *state, F &&visit) {
  // The extents are copied so that the speed limit can shorten the first one without touching the
  // table. With no state the table's own extent holds; with a speed count of 0 a flagged row that
  // has dimensions is not visited at all.
  int extent[4] = {row.Extent[0], row.Extent[1], row.Extent[2], row.Extent[3]};
  if ((row.Flags & kIniBoundByHSSpeeds) && state)
    extent[0] = static_cast<int>(std::min<uint32_t>(state->NumberHSSpeeds, static_cast<uint32_t>(extent[0])));
  // Unused dimensions run once, so a row with no dimensions is visited exactly once, with its
  // indices and Flat at 0.
  for (int d = row.Dims; d < 4; ++d) extent[d] = 1;
  TKeyIndex ix;
  for (int a = 0; a < extent[0]; ++a)
    for (int b = 0; b < extent[1]; ++b)
      for (int c = 0; c < extent[2]; ++c)
        for (int e = 0; e < extent[3]; ++e) {
          ix.Field[0] = a;
          ix.Field[1] = b;
          ix.Field[2] = c;
          ix.Field[3] = e;
          visit(ix);
          // Flat counts visits in loop order: with extents 2 and 3, the element at indices 1 and 2
          // has Flat 5.
          ++ix.Flat;
        }
}

// For head-section rows the result points into headSection, so that string must stay alive and
// unchanged while the pointer is in use.
inline const char *SectionOf(const THeadIniKey &row, const std::string &headSection) {
  return row.Section ? row.Section : headSection.c_str();
}

inline bool IsDravoRow(const THeadIniKey &row) { return row.Section && std::strcmp(row.Section, kDravo) == 0; }

// --- The "System" identity keys -------------------------------------------------------------------

struct TIdentityKey {
  const char *Key;
  const char *Default;
  char *(*Field)(EETumaData &);
  uint32_t Size;
};

// The member name doubles as the ini key, so renaming a member of the record also renames the key
// in the file. The lambda captures nothing and therefore converts to the plain function pointer,
// and sizeof gives the bound for reading the text.
#define IDENTITY(key, def) {#key, def, [](EETumaData &r) { return r.key; }, sizeof(EETumaData::key)}
inline const TIdentityKey kIdentityKeys[] = {
    IDENTITY(InstrumentVersionInfo, "0000"),
    IDENTITY(Operator, "AV"),
    IDENTITY(DateManufacture, "01/01/2001"),
    IDENTITY(LastModified, "01/01/2001"),
    IDENTITY(RMA, "0"),
    IDENTITY(Grade, "A"),
    IDENTITY(SpecialFeatures, ""),
    IDENTITY(CCDSerialNumber, "00016.17.18"),
    IDENTITY(Headboard, "H1"),
    IDENTITY(SystemConfig, ""),
};
#undef IDENTITY

}  // namespace qpcam::head_ini_detail
