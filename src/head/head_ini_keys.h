// The head ini's keys after the head section's lead block, one row per key or key family, in the
// order the reader reads them. The reader, the writer and the tests all walk this table.
#pragma once

#include <cstdint>
#include <span>

namespace qpcam {

struct EETumaData;

enum class TIniFieldType : uint8_t { U8, I8, U16, I16, U32, I32, F32, Text, ByteTriple, FloatList };

// Where a key's value lives in the record: the element's type and address; for texts and lists the
// element count.
struct TIniFieldRef {
  TIniFieldType Type;
  void *Address;
  uint32_t Count;
};

// How a key's text maps onto its field.
enum class TIniValue : uint8_t {
  Int,         // profile integer read; written "%d" (32-bit fields as signed, so all-ones is -1)
  Unsigned,    // profile integer read; written "%u"
  ULong,       // unsigned 32-bit text read; written "%lu"
  Float,       // text-to-double; written "%g"
  Fixed72,     // text-to-double; written "%7.2f"
  FloatList,   // comma-separated floats, each stored only when present; written "%g,%g,..."
  Text,        // text, cut at Limit characters
  Char,        // one character
  Hex16,       // hexadecimal; written "%02X%02X" of high and low byte
  Low8,        // integer of which only the low 8 bits are kept; written "%d"
  Bit0,        // non-zero sets bit 0, zero clears it, other bits kept; written as bit 0
  BitOfIndex,  // key index n holds bit n of the field (its lowest bit); written 0 or 1
  ByteTriple,  // read "%hhu, %hhu, %hhu"; written "%u, %u, %u" only when the first value is non-zero
  MakerTag,    // no key: the reader stores "Nivra" in MakerTag
  VoltageAdjustKeys,  // no key: the record's voltage-adjust object reads or writes its own keys
  CountConvertKeys,   // no key: the state's count converter reads or writes its own keys
};

// When a row is present. Versions are EPROMVersion; the analogue forms follow "PreAmpMult".
enum class TIniGate : uint8_t {
  Always,
  TwoIndexForm,    // the three PreAmpMult values are equal
  ThreeIndexForm,  // they are not
  Intensified,     // ProductID 9 or 15
  IntensifiedV12,
  V30, V32, V33, V34, V35, V36, V37, V40, V41, V42,
  P22V38,
  HighCapacityConfig,  // ProductID 22 from version 39, ProductID 26 from version 42
  P26V43,
  PotsEnabled,     // version 41 on and PotsVoltagesEnabled above 0
};

enum : uint8_t {
  kIniRead = 1,           // the reader handles the row
  kIniWrite = 2,          // the writer handles the row
  kIniReverseLast = 4,    // the last key index counts down (first slot = highest key index)
  kIniBoundByHSSpeeds = 8,  // the first extent is cut to the state's NumberHSSpeeds
  kIniOtherwiseCrystal = 16,  // closed read gate: the field takes CrystalSpeed
};

struct THeadIniKey {
  const char *Section;  // nullptr: the head section
  const char *Key;      // one "%d" per dimension
  TIniValue Value;
  TIniGate ReadGate;
  TIniGate WriteGate;
  const char *Default;
  TIniFieldRef (*Field)(EETumaData &record, const int *index);
  uint8_t Dims = 0;
  uint8_t Extent[4] = {1, 1, 1, 1};
  uint8_t Base[4] = {0, 0, 0, 0};
  uint8_t Flags = kIniRead | kIniWrite;
  uint16_t Limit = 0;             // texts: characters kept (0: the field's capacity); lists: count
  const char *Otherwise = nullptr;  // closed read gate: the value stored instead
};

std::span<const THeadIniKey> HeadIniKeys();

// Whether the gate is open for a record of this version and product.
bool IniGateOpen(TIniGate gate, const EETumaData &record, uint32_t productId);

}  // namespace qpcam
