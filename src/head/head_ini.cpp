#include "head/head_ini.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/camera_state.h"
#include "head/ee_tuma_data.h"
#include "head/head_ini_file.h"
#include "head/head_ini_keys.h"
#include "head/ini_number_format.h"
#include "platform/paths.h"

namespace qpcam {

namespace {

using namespace ininum;

constexpr const char *kSystem = "System";
constexpr const char *kMakerTag = "Nivra";
constexpr const char *kDravo = "USBDravo";
constexpr const char *kCoolingNames[] = {"Single", "Three", "Vacuum", "Unknown", "Four", "Unlimited"};

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

template <size_t N>
void SetField(char (&field)[N], std::string_view text) {
  const size_t n = std::min(text.size(), N - 1);
  if (n > 0) std::memcpy(field, text.data(), n);  // a head of three letters or fewer has no number: no storage
  field[n] = '\0';
}

// Comma-separated items as the list keys were always split: empty items are skipped.
std::vector<std::string> SplitList(const std::string &text) {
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

std::string JoinG(std::initializer_list<double> values) {
  std::string out;
  for (double v : values) {
    if (!out.empty()) out += ',';
    out += FormatG(v);
  }
  return out;
}

// --- Field access through the key table -------------------------------------------------------

int64_t LoadInt(const TIniFieldRef &f) {
  switch (f.Type) {
    case TIniFieldType::U8: return *static_cast<uint8_t *>(f.Address);
    case TIniFieldType::I8: return *static_cast<int8_t *>(f.Address);
    case TIniFieldType::U16: return *static_cast<uint16_t *>(f.Address);
    case TIniFieldType::I16: return *static_cast<int16_t *>(f.Address);
    case TIniFieldType::U32: return *static_cast<uint32_t *>(f.Address);
    case TIniFieldType::I32: return *static_cast<int32_t *>(f.Address);
    case TIniFieldType::F32: return static_cast<int64_t>(*static_cast<float *>(f.Address));
    default: return 0;
  }
}

void StoreInt(const TIniFieldRef &f, int64_t v) {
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

double LoadFloat(const TIniFieldRef &f) {
  return f.Type == TIniFieldType::F32 ? *static_cast<float *>(f.Address) : static_cast<double>(LoadInt(f));
}

void StoreFloat(const TIniFieldRef &f, double v) {
  if (f.Type == TIniFieldType::F32)
    *static_cast<float *>(f.Address) = static_cast<float>(v);
  else
    StoreInt(f, static_cast<int64_t>(v));
}

// "%d" of the field as the C interface passes it: a 32-bit unsigned field prints as signed.
int64_t SignedValue(const TIniFieldRef &f) {
  const int64_t v = LoadInt(f);
  return f.Type == TIniFieldType::U32 ? static_cast<int32_t>(static_cast<uint32_t>(v)) : v;
}

struct TKeyIndex {
  int Field[4] = {0, 0, 0, 0};  // index into the field
  int Flat = 0;                 // running element number
};

std::string KeyName(const THeadIniKey &row, const TKeyIndex &ix) {
  int k[4] = {0, 0, 0, 0};
  for (int d = 0; d < row.Dims; ++d) {
    const bool reverse = (row.Flags & kIniReverseLast) && d == row.Dims - 1;
    k[d] = row.Base[d] + (reverse ? row.Extent[d] - 1 - ix.Field[d] : ix.Field[d]);
  }
  char name[96];
  switch (row.Dims) {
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
void ForEachIndex(const THeadIniKey &row, const TCameraState *state, F &&visit) {
  int extent[4] = {row.Extent[0], row.Extent[1], row.Extent[2], row.Extent[3]};
  if ((row.Flags & kIniBoundByHSSpeeds) && state)
    extent[0] = static_cast<int>(std::min<uint32_t>(state->NumberHSSpeeds, static_cast<uint32_t>(extent[0])));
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
          ++ix.Flat;
        }
}

const char *SectionOf(const THeadIniKey &row, const std::string &headSection) {
  return row.Section ? row.Section : headSection.c_str();
}

// state may be null where no row of the pass looks at it.
void ReadRow(const THeadIniKey &row, EETumaData &r, THeadIniFile &ini, const std::string &headSection,
             const TCameraState *state, uint32_t productId) {
  const char *section = SectionOf(row, headSection);
  if (!IniGateOpen(row.ReadGate, r, productId)) {
    // Keys of "General16" that a later version or another product brings take fixed values when
    // they are absent, also for heads older than the section itself.
    if (row.Field && (row.Otherwise || (row.Flags & kIniOtherwiseCrystal))) {
      const TIniFieldRef f = row.Field(r, TKeyIndex().Field);
      if (row.Flags & kIniOtherwiseCrystal)
        StoreFloat(f, r.CrystalSpeed);
      else
        StoreInt(f, ParseInt(row.Otherwise));
    }
    return;
  }
  switch (row.Value) {
    case TIniValue::MakerTag: SetField(r.MakerTag, kMakerTag); return;
    case TIniValue::VoltageAdjustKeys:
      if (r.VoltageAdjust && r.Links.LoadVoltageAdjust) r.Links.LoadVoltageAdjust(*r.VoltageAdjust, section, ini.Path().c_str());
      return;
    case TIniValue::CountConvertKeys:
      if (state && state->CountConverter && r.Links.ReadSensitivityIni)
        r.Links.ReadSensitivityIni(*state->CountConverter, section, ini.Path().c_str());
      return;
    default: break;
  }
  ForEachIndex(row, state, [&](const TKeyIndex &ix) {
    const std::string key = KeyName(row, ix);
    const TIniFieldRef f = row.Field(r, ix.Field);
    switch (row.Value) {
      case TIniValue::Int:
      case TIniValue::Unsigned: StoreInt(f, ini.Int(section, key.c_str(), ParseInt(row.Default))); break;
      case TIniValue::Low8: StoreInt(f, ini.Int(section, key.c_str(), ParseInt(row.Default)) & 0xFF); break;
      case TIniValue::ULong: StoreInt(f, ParseUnsigned(ini.Text(section, key.c_str(), row.Default).c_str())); break;
      case TIniValue::Float:
      case TIniValue::Fixed72: StoreFloat(f, ini.Float(section, key.c_str(), row.Default)); break;
      case TIniValue::FloatList: {
        const std::vector<std::string> items = SplitList(ini.Text(section, key.c_str(), row.Default));
        float *values = static_cast<float *>(f.Address);
        for (size_t i = 0; i < items.size() && i < row.Limit && i < f.Count; ++i)
          values[i] = static_cast<float>(ParseDouble(items[i].c_str()));
        break;
      }
      case TIniValue::Text: {
        const uint32_t size = row.Limit ? std::min<uint32_t>(row.Limit + 1u, f.Count) : f.Count;
        ini.TextInto(section, key.c_str(), row.Default, static_cast<char *>(f.Address), size);
        break;
      }
      case TIniValue::Char: {
        const std::string text = ini.Text(section, key.c_str(), row.Default, 1);
        StoreInt(f, text.empty() ? 0 : static_cast<unsigned char>(text[0]));
        break;
      }
      case TIniValue::Hex16: StoreInt(f, ParseUnsigned(ini.Text(section, key.c_str(), row.Default).c_str(), 16) & 0xFFFF); break;
      case TIniValue::Bit0: {
        const int64_t old = LoadInt(f);
        StoreInt(f, ini.Int(section, key.c_str(), ParseInt(row.Default)) != 0 ? (old | 1) : (old & ~int64_t{1}));
        break;
      }
      case TIniValue::BitOfIndex: {
        const int64_t bit = int64_t{1} << ix.Flat;
        const int64_t old = LoadInt(f);
        StoreInt(f, (ini.Int(section, key.c_str(), ParseInt(row.Default)) & 1) ? (old | bit) : (old & ~bit));
        break;
      }
      case TIniValue::ByteTriple: {
        uint8_t(&values)[3] = *static_cast<uint8_t(*)[3]>(f.Address);
        ScanByteTriple(ini.Text(section, key.c_str(), row.Default).c_str(), values);
        break;
      }
      default: break;
    }
  });
}

void WriteRow(const THeadIniKey &row, const EETumaData &constRecord, THeadIniFile &ini, const std::string &headSection,
              const TCameraState *state, uint32_t productId) {
  // The accessors hand out writable references; writing only reads through them.
  EETumaData &r = const_cast<EETumaData &>(constRecord);
  const char *section = SectionOf(row, headSection);
  if (!IniGateOpen(row.WriteGate, r, productId)) return;
  switch (row.Value) {
    case TIniValue::MakerTag: return;
    case TIniValue::VoltageAdjustKeys:
      if (r.VoltageAdjust && r.Links.SaveVoltageAdjust) r.Links.SaveVoltageAdjust(*r.VoltageAdjust, section, ini.Path().c_str());
      return;
    case TIniValue::CountConvertKeys:
      if (state && state->CountConverter && r.Links.WriteSensitivityIni)
        r.Links.WriteSensitivityIni(*state->CountConverter, section, ini.Path().c_str());
      return;
    default: break;
  }
  ForEachIndex(row, state, [&](const TKeyIndex &ix) {
    const std::string key = KeyName(row, ix);
    const TIniFieldRef f = row.Field(r, ix.Field);
    switch (row.Value) {
      case TIniValue::Int:
      case TIniValue::Low8: ini.WriteInt(section, key.c_str(), SignedValue(f)); break;
      case TIniValue::Unsigned:
      case TIniValue::ULong:
        ini.Write(section, key.c_str(), FormatUnsigned(static_cast<uint32_t>(SignedValue(f))));
        break;
      case TIniValue::Float: ini.WriteFloat(section, key.c_str(), LoadFloat(f)); break;
      case TIniValue::Fixed72: ini.Write(section, key.c_str(), FormatFixed(LoadFloat(f), 2, 7)); break;
      case TIniValue::FloatList: {
        const float *values = static_cast<const float *>(f.Address);
        std::string text;
        for (uint32_t i = 0; i < row.Limit && i < f.Count; ++i) {
          if (i) text += ',';
          text += FormatG(values[i]);
        }
        ini.Write(section, key.c_str(), text);
        break;
      }
      case TIniValue::Text: {
        const char *text = static_cast<const char *>(f.Address);
        ini.Write(section, key.c_str(), std::string(text, strnlen(text, f.Count)));
        break;
      }
      case TIniValue::Char: {
        const char c = static_cast<char>(LoadInt(f));
        ini.Write(section, key.c_str(), c ? std::string(1, c) : std::string());
        break;
      }
      case TIniValue::Hex16: {
        const auto v = static_cast<uint16_t>(LoadInt(f));
        ini.Write(section, key.c_str(), FormatHex2(static_cast<uint8_t>(v >> 8)) + FormatHex2(static_cast<uint8_t>(v)));
        break;
      }
      case TIniValue::Bit0: ini.WriteInt(section, key.c_str(), LoadInt(f) & 1); break;
      case TIniValue::BitOfIndex: ini.WriteInt(section, key.c_str(), (LoadInt(f) >> ix.Flat) & 1); break;
      case TIniValue::ByteTriple: {
        const uint8_t *values = static_cast<const uint8_t *>(f.Address);
        if (values[0] == 0) break;
        ini.Write(section, key.c_str(),
                  FormatUnsigned(values[0]) + ", " + FormatUnsigned(values[1]) + ", " + FormatUnsigned(values[2]));
        break;
      }
      default: break;
    }
  });
}

template <class Pred>
void ReadRows(EETumaData &r, THeadIniFile &ini, const std::string &headSection, const TCameraState *state,
              uint32_t productId, Pred &&take) {
  for (const THeadIniKey &row : HeadIniKeys())
    if ((row.Flags & kIniRead) && take(row)) ReadRow(row, r, ini, headSection, state, productId);
}

template <class Pred>
void WriteRows(const EETumaData &r, THeadIniFile &ini, const std::string &headSection, const TCameraState *state,
               uint32_t productId, Pred &&take) {
  for (const THeadIniKey &row : HeadIniKeys())
    if ((row.Flags & kIniWrite) && take(row)) WriteRow(row, r, ini, headSection, state, productId);
}

bool IsDravoRow(const THeadIniKey &row) { return row.Section && std::strcmp(row.Section, kDravo) == 0; }

// --- The "System" identity keys -------------------------------------------------------------------

struct TIdentityKey {
  const char *Key;
  const char *Default;
  char *(*Field)(EETumaData &);
  uint32_t Size;
};

#define IDENTITY(key, def) {#key, def, [](EETumaData &r) { return r.key; }, sizeof(EETumaData::key)}
const TIdentityKey kIdentityKeys[] = {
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

// --- Lead block of the head section ---------------------------------------------------------------

struct TChannelPatterns {
  std::string Name[4];
  bool Present[4] = {false, false, false, false};
};

void ReadLeadBlock(EETumaData &r, THeadIniFile &ini, const char *sec) {
  {
    const std::vector<std::string> items = SplitList(ini.Text(sec, "Format", "512,512"));
    if (items.size() > 0) r.FormatWidth = static_cast<uint32_t>(ParseInt(items[0].c_str()));
    if (items.size() > 1) r.FormatHeight = static_cast<uint32_t>(ParseInt(items[1].c_str()));
  }
  {
    const std::vector<std::string> items = SplitList(ini.Text(sec, "Pixel", "16,16"));
    if (items.size() > 0) r.PixelWidth = static_cast<float>(ParseDouble(items[0].c_str()));
    if (items.size() > 1) r.PixelHeight = static_cast<float>(ParseDouble(items[1].c_str()));
  }
  r.NoDarkColumnsLeft = static_cast<uint32_t>(ini.Int(sec, "NoDarkColumnsLeft", 12));
  r.NoDarkColumnsRight = static_cast<uint32_t>(ini.Int(sec, "NoDarkColumnsRight", 12));
  r.NoDarkRowsTop = static_cast<uint32_t>(ini.Int(sec, "NoDarkRowsTop", 8));
  r.NoDarkRowsBottom = static_cast<uint32_t>(ini.Int(sec, "NoDarkRowsBottom", 8));
  r.NoOverScanLeft = static_cast<uint32_t>(ini.Int(sec, "NoOverScanLeft", 8));
  r.NoOverScanRight = static_cast<uint32_t>(ini.Int(sec, "NoOverScanRight", 8));
  r.FTStorageRows = static_cast<uint32_t>(ini.Int(sec, "FTStorageRows", 524));
  r.EMCCDRegisterSize = static_cast<uint32_t>(ini.Int(sec, "EMCCDRegisterSize", 568));
  r.EdgeChange = static_cast<uint32_t>(ini.Int(sec, "EdgeChange", 130));
  r.TempRateControlEnable = ini.Int(sec, "TempRateControlEnable", 0) != 0 ? 1 : 0;
  r.TemperatureShutdown = ini.Int(sec, "TemperatureShutdown", 20);
  r.TemperatureRate = static_cast<uint32_t>(ini.Int(sec, "TemperatureRate", 10));
  r.TemperatureCheckInterval = static_cast<uint32_t>(ini.Int(sec, "TemperatureCheckInterval", 60));

  const int32_t points = ini.Int(sec, "NumberGatePoints", 0);
  r.NumberGatePoints = static_cast<uint32_t>(points);
  for (int i = 0; i < 3; ++i) {
    const std::string key = "GateOffset" + std::to_string(i + 1);
    r.GateOffset[i] = static_cast<float>(ini.Float(sec, key.c_str(), "0"));
  }
  if (points >= 2 && points <= 25) {
    r.GatingTableValid = 1;
    const bool fiveColumns = r.EPROMVersion < 31;
    static constexpr int kFive[] = {0, 1, 2, 3, 4};
    static constexpr int kFour[] = {0, 5, 6, 7};
    for (int row = 0; row < points; ++row) {
      const std::string key = "GateParams" + std::to_string(row + 1);
      const std::vector<std::string> items = SplitList(ini.Text(sec, key.c_str(), fiveColumns ? "0,0,0,0,0" : "0,0,0,0"));
      const int *columns = fiveColumns ? kFive : kFour;
      const size_t count = fiveColumns ? 5 : 4;
      for (size_t c = 0; c < count && c < items.size(); ++c)
        r.GateParams[columns[c]][row] = static_cast<float>(ParseDouble(items[c].c_str()));
    }
  }

  {
    const std::vector<std::string> items = SplitList(ini.Text(sec, "DataVSSpeed", "13,1.8,13"));
    if (items.size() > 0) r.DataVSSpeed = static_cast<float>(ParseDouble(items[0].c_str()));
    if (items.size() > 1) r.DummyVSSpeed = static_cast<float>(ParseDouble(items[1].c_str()));
  }
  r.NormalVSSpeed = static_cast<float>(ini.Float(sec, "NormalVSSpeed", "3.4"));

  // Channels and master file.
  r.ADPipeLine[0] = 3;
  r.ADFilter[0] = 0;
  std::string master = ini.Text(sec, "HellMaster", "ERROR");
  bool loop = false;
  if (master == "ERROR") {
    master = ini.Text(sec, "HellLoop1", "ERROR");
    loop = master != "ERROR";
  }
  SetField(r.HellMaster, master);
  r.HellLoopMaster = loop ? 1 : 0;

  TChannelPatterns patterns;
  const std::vector<std::string> tokens = SplitList(ini.Text(sec, "ADChannels", "2A,2A"));
  int primary = 0;
  if (!tokens.empty() && tokens[0][0] >= '1' && tokens[0][0] <= '4') primary = tokens[0][0] - '0';
  if (!loop) {
    for (auto &name : r.ADChannelName) name[0] = '\0';
    for (size_t t = 1; t < tokens.size(); ++t) {
      const std::string &token = tokens[t];
      if (token[0] < '1' || token[0] > '4') continue;
      const int n = token[0] - '1';
      SetField(r.ADChannelName[n], std::string_view(token).substr(1));
      r.ADPipeLine[n] = static_cast<uint8_t>(ParseInt(ini.Text(sec, ("AD" + token + "PipeLine").c_str(), "4,3,0").c_str()));
      r.ADFilter[n] = static_cast<uint32_t>(ini.Int(sec, ("AD" + token + "Filter").c_str(), 0));
      patterns.Name[n] = ini.Text(sec, ("HellAD" + token).c_str(), "pat87.txt");
      patterns.Present[n] = true;
    }
  } else {
    patterns.Name[1] = ini.Text(sec, "HellFunction", "pat87.txt");
    patterns.Present[1] = true;
  }

  r.OffsetRangeAdjust = static_cast<uint8_t>(ini.Int(sec, "OffsetRangeAdjust", 0));

  const std::string number = FieldText(r.HeadModelNumber);
  if (r.EPROMVersion < 4) {
    if (primary && patterns.Present[primary - 1]) {
      const size_t at = patterns.Name[primary - 1].find(number);
      if (at != std::string::npos)
        for (auto &prefix : r.PatternPrefix) SetField(prefix, std::string_view(patterns.Name[primary - 1]).substr(0, at));
    }
  } else {
    for (int n = 0; n < 4; ++n) {
      if (!patterns.Present[n]) continue;
      const size_t at = patterns.Name[n].find(number + "_");
      if (at != std::string::npos) SetField(r.PatternPrefix[n], std::string_view(patterns.Name[n]).substr(0, at));
    }
  }

  const std::string cooling = ini.Text(sec, "Cooling", "Vacuum");
  r.Cooling = 2;
  for (uint32_t i = 0; i < std::size(kCoolingNames); ++i)
    if (cooling == kCoolingNames[i]) r.Cooling = i;
}

void WriteLeadBlock(const EETumaData &r, THeadIniFile &ini, const char *sec) {
  ini.Write(sec, "Format", FormatInt(static_cast<int32_t>(r.FormatWidth)) + "," + FormatInt(static_cast<int32_t>(r.FormatHeight)));
  ini.Write(sec, "Pixel", JoinG({r.PixelWidth, r.PixelHeight}));
  ini.Write(sec, "DummyPixels",
            FormatInt(static_cast<int32_t>(r.NoDarkColumnsRight)) + "," + FormatInt(static_cast<int32_t>(r.NoDarkColumnsLeft)) +
                "," + FormatInt(static_cast<int32_t>(r.NoDarkRowsTop)) + "," +
                FormatInt(static_cast<int32_t>(r.NoDarkRowsBottom)));
  ini.WriteInt(sec, "NoDarkColumnsLeft", static_cast<int32_t>(r.NoDarkColumnsLeft));
  ini.WriteInt(sec, "NoDarkColumnsRight", static_cast<int32_t>(r.NoDarkColumnsRight));
  ini.WriteInt(sec, "NoDarkRowsTop", static_cast<int32_t>(r.NoDarkRowsTop));
  ini.WriteInt(sec, "NoDarkRowsBottom", static_cast<int32_t>(r.NoDarkRowsBottom));
  ini.WriteInt(sec, "NoOverScanLeft", static_cast<int32_t>(r.NoOverScanLeft));
  ini.WriteInt(sec, "NoOverScanRight", static_cast<int32_t>(r.NoOverScanRight));
  ini.WriteInt(sec, "FTStorageRows", static_cast<int32_t>(r.FTStorageRows));
  ini.WriteInt(sec, "EMCCDRegisterSize", static_cast<int32_t>(r.EMCCDRegisterSize));
  ini.WriteInt(sec, "EdgeChange", static_cast<int32_t>(r.EdgeChange));
  // Read by the detector-ini side of the library and by tools.
  ini.Write(sec, "Tuma", "1");
  ini.Write(sec, "Type", "1");
  ini.Write(sec, "PhotonCountingCCD", "1");
  ini.WriteInt(sec, "TempRateControlEnable", r.TempRateControlEnable);
  ini.WriteInt(sec, "TemperatureShutdown", r.TemperatureShutdown);
  ini.WriteInt(sec, "TemperatureRate", static_cast<int32_t>(r.TemperatureRate));
  ini.WriteInt(sec, "TemperatureCheckInterval", static_cast<int32_t>(r.TemperatureCheckInterval));
  const std::string vs = JoinG({r.DataVSSpeed, r.DummyVSSpeed});
  ini.Write(sec, "DataVSSpeed", vs);
  ini.Write(sec, "DummyVSSpeed", vs);
  ini.Write(sec, "FKVSSpeed", vs);
  ini.WriteFloat(sec, "NormalVSSpeed", r.NormalVSSpeed);
  ini.Write(sec, "CodeFile", "tuma.cof");
  ini.Write(sec, "FlexFile", "tuma.rbf");
  ini.Write(sec, "HELLMaster", FieldText(r.HellMaster));
  ini.WriteInt(sec, "OffsetRangeAdjust", r.OffsetRangeAdjust);
  for (int i = 0; i < 3; ++i) ini.WriteFloat(sec, ("GateOffset" + std::to_string(i + 1)).c_str(), r.GateOffset[i]);
  ini.WriteInt(sec, "NumberGatePoints", static_cast<int32_t>(r.NumberGatePoints));
  if (r.NumberGatePoints >= 2 && r.NumberGatePoints <= 25) {
    for (uint32_t row = 0; row < r.NumberGatePoints; ++row) {
      const std::string key = "GateParams" + std::to_string(row + 1);
      if (r.EPROMVersion < 31)
        ini.Write(sec, key.c_str(),
                  JoinG({r.GateParams[0][row], r.GateParams[1][row], r.GateParams[2][row], r.GateParams[3][row],
                         r.GateParams[4][row]}));
      else
        ini.Write(sec, key.c_str(),
                  JoinG({r.GateParams[0][row], r.GateParams[5][row], r.GateParams[6][row], r.GateParams[7][row]}));
    }
  }

  std::string channels;
  const std::string number = FieldText(r.HeadModelNumber);
  for (int n = 0; n < 4; ++n) {
    if (r.ADChannelName[n][0] == '\0') continue;
    const std::string token = std::to_string(n + 1) + FieldText(r.ADChannelName[n]);
    const std::string pattern = FieldText(r.PatternPrefix[n]) + number + "_" + token + ".txt";
    ini.Write(sec, ("AD" + token + "PipeLine").c_str(), FormatInt(r.ADPipeLine[n]) + ",3,0");
    ini.Write(sec, ("HellAD" + token).c_str(), pattern);
    ini.WriteInt(sec, ("AD" + token + "Filter").c_str(), static_cast<int32_t>(r.ADFilter[n]));
    THeadReadoutTable table;
    if (r.Links.ReadoutTable && r.Links.ReadoutTable(pattern.c_str(), table)) {
      ini.WriteInt(sec, ("AD" + token + "Bits").c_str(), static_cast<int32_t>(table.Bits));
      if (!table.Speeds.empty()) {
        std::string speeds = FormatG(table.Speeds.front());
        for (float s : table.Speeds) speeds += "," + FormatG(s);
        for (const char *kind : {"DataHSSpeed", "DumpHSSpeed", "BinHSSpeed"})
          ini.Write(sec, ("AD" + token + kind).c_str(), speeds);
      }
    }
    // The list starts with the primary channel, the first one written.
    if (channels.empty()) channels = token;
    channels += "," + token;
  }
  ini.Write(sec, "ADChannels", channels);
  ini.Write(sec, "Cooling", kCoolingNames[r.Cooling < 6 ? r.Cooling : 2]);
}

}  // namespace

std::string THeadIni::SectionFromHeadText(EETumaData &r, const std::string &head) {
  const size_t first = head.find('_');
  const std::string part1 = head.substr(0, first);
  std::string suffix;
  if (first != std::string::npos) {
    const size_t second = head.find('_', first + 1);
    suffix = head.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  }
  SetField(r.HeadModelPrefix, std::string_view(part1).substr(0, 3));
  SetField(r.HeadModelNumber, part1.size() > 3 ? std::string_view(part1).substr(3) : std::string_view());
  SetField(r.HeadModelSuffix, suffix);
  if (head.find("_18mm") != std::string::npos || head.find("_25mm") != std::string::npos) return head;
  if (suffix.size() > 1) return part1 + "_" + suffix;
  return part1;
}

std::string THeadIni::SectionForWriting(const EETumaData &r) {
  const std::string prefix = FieldText(r.HeadModelPrefix);
  const std::string suffix = FieldText(r.HeadModelSuffix);
  std::string name = prefix + FieldText(r.HeadModelNumber);
  if (suffix.size() > 1) name += "_" + suffix;
  std::string upper = prefix;
  for (char &c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper.find("QJ3") != std::string::npos) {
    // Five characters at most: a three-digit diameter loses its last letter.
    name += ("_" + FormatUnsigned(r.TubeDiameter) + "mm").substr(0, 5);
  }
  return name;
}

int THeadIni::Read(EETumaData &r, const char *path, const TCameraState &state, uint32_t productId) {
  if (!path || !*path || !platform::FileExists(platform::FindFileNoCase(path))) return 1;
  THeadIniFile ini(path);
  const std::string section = SectionFromHeadText(r, ini.Text(kSystem, "Head", "QW687"));
  const char *sec = section.c_str();
  r.EPROMVersion = ini.Int(sec, "EPROMVersion", 0);
  if (r.EPROMVersion == 0) return 1;
  for (const TIdentityKey &id : kIdentityKeys) ini.TextInto(kSystem, id.Key, id.Default, id.Field(r), id.Size);
  ReadLeadBlock(r, ini, sec);
  ReadRows(r, ini, section, &state, productId, [](const THeadIniKey &) { return true; });
  return 0;
}

int THeadIni::Write(EETumaData &r, const char *path, const TCameraState &state, uint32_t productId) {
  if (!path || !*path) return 2;
  // The tag comes first, so that a refusal leaves the user's file as it was.
  if (FieldText(r.MakerTag) != kMakerTag) return 1;
  // Emptying the file first keeps keys of another head or version from surviving in it.
  {
    std::FILE *file = std::fopen(platform::FindFileNoCase(path).c_str(), "wb");
    if (!file) return 2;
    std::fclose(file);
  }
  THeadIniFile ini(path);
  const std::string section = SectionForWriting(r);
  const char *sec = section.c_str();
  ini.Write(kSystem, "Head", section);
  ini.Write(kSystem, "Controller", state.USBCamera ? "USB" : "WQP-20");
  ini.Write(kSystem, "Operation", "4");
  for (const TIdentityKey &id : kIdentityKeys) {
    const char *text = id.Field(r);
    ini.Write(kSystem, id.Key, std::string(text, strnlen(text, id.Size)));
  }
  ini.Write("Cooling", "Single", "28,-30,28,-100");
  ini.Write("Cooling", "Three", "20,-60,28,-100");
  ini.Write("Cooling", "Vacuum", "20,-100,28,-100");
  if (!state.USBCamera) {
    ini.Write("WQP-20", "ReadOutSpeeds", "0.2,0,0,0");
    ini.Write("WQP-20", "PipeLine", "3,3,0,0,0,0,0,0");
    ini.Write("WQP-20", "Type", "PCI-tuma");
  }
  WriteLeadBlock(r, ini, sec);
  WriteRows(r, ini, section, &state, productId, [](const THeadIniKey &) { return true; });
  // A file cut short by a failed write is not a written head ini.
  return ini.WriteFailed() ? 2 : 0;
}

void THeadIni::ReadIntensifier(EETumaData &r, const char *path, uint32_t productId) {
  if (!path) return;
  THeadIniFile ini(path);
  ReadRows(r, ini, std::string(), nullptr, productId, IsDravoRow);
}

void THeadIni::WriteIntensifier(const EETumaData &r, const char *path, uint32_t productId) {
  if (!path) return;
  THeadIniFile ini(path);
  WriteRows(r, ini, std::string(), nullptr, productId, IsDravoRow);
}

}  // namespace qpcam
