// The head-ini reader (THeadIni::Read and friends). Part of the head-image target that the
// simulator links too, so it reads the file into a text of its own (THeadIniFile) and keeps no
// process-wide state.
#include "head/head_ini.h"

#include "head/head_ini_file.h"
#include "head/head_ini_rows.h"
#include "platform/paths.h"

namespace qpcam {

namespace {

using namespace ininum;
using namespace head_ini_detail;

// state may be null where no row of the pass looks at it.
void ReadRow(const THeadIniKey &row, EETumaData &r, THeadIniFile &ini, const std::string &headSection,
             const TCameraState *state, uint32_t productId) {
  const char *section = SectionOf(row, headSection);
  if (!IniGateOpen(row.ReadGate, r, productId)) {
    // Keys of "General16" that a later version or another product brings take fixed values when
    // they are absent, also for heads older than the section itself.
    if (row.Field && (row.Otherwise || (row.Flags & kIniOtherwiseCrystal))) {
      const TIniFieldRef f = row.Field(r, TKeyIndex().Field);
      // CrystalSpeed comes from an ungated row earlier in the table, so it already holds this
      // file's value, or its default of 25, when the fallback copies it.
      if (row.Flags & kIniOtherwiseCrystal)
        StoreFloat(f, r.CrystalSpeed);
      else
        StoreInt(f, ParseInt(row.Otherwise));
    }
    return;
  }
  // Kinds without a key of their own must return here: their rows carry a null Field, which the
  // loop below would call.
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
        // Stops at the shortest of the list, the row's limit and the array, so "2,4" sets two
        // values and leaves a third as it was.
        for (size_t i = 0; i < items.size() && i < row.Limit && i < f.Count; ++i)
          values[i] = static_cast<float>(ParseDouble(items[i].c_str()));
        break;
      }
      case TIniValue::Text: {
        // Limit counts characters, so one byte is added for the terminator: a limit of 7 gives 8
        // bytes, or the field's own size if that is smaller.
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
        // The indexed keys share one field, with one bit for each flat index: index 3 sets or
        // clears 8 and keeps the other bits. Just the lowest bit of the number counts, so 2 clears
        // where Bit0 would set.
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


// Walks the table in its own order, which matters because some gates and fallbacks use values
// stored by earlier rows. The gate is tested when a row is reached, not before the pass; take
// narrows the pass further.
template <class Pred>
void ReadRows(EETumaData &r, THeadIniFile &ini, const std::string &headSection, const TCameraState *state,
              uint32_t productId, Pred &&take) {
  for (const THeadIniKey &row : HeadIniKeys())
    if ((row.Flags & kIniRead) && take(row)) ReadRow(row, r, ini, headSection, state, productId);
}


// --- Lead block of the head section ---------------------------------------------------------------

struct TChannelPatterns {
  std::string Name[4];
  bool Present[4] = {false, false, false, false};
};

// Reads the head section values that do not fit a table row. EPROMVersion and HeadModelNumber must
// already be in the record: the first picks the gate table layout and the pattern rule, the second
// is searched for in the pattern names.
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
    // The layout changes at version 31: five numbers for columns 0 to 4 before it, four numbers
    // for columns 0, 5, 6 and 7 from then on.
    const bool fiveColumns = r.EPROMVersion < 31;
    static constexpr int kFive[] = {0, 1, 2, 3, 4};
    static constexpr int kFour[] = {0, 5, 6, 7};
    for (int row = 0; row < points; ++row) {
      const std::string key = "GateParams" + std::to_string(row + 1);
      const std::vector<std::string> items = SplitList(ini.Text(sec, key.c_str(), fiveColumns ? "0,0,0,0,0" : "0,0,0,0"));
      const int *columns = fiveColumns ? kFive : kFour;
      const size_t count = fiveColumns ? 5 : 4;
      // The first index is the column, the second the point: at version 31, GateParams2 =
      // "10,20,30,40" puts 10 in [0][1], 20 in [5][1], 30 in [6][1] and 40 in [7][1].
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
  // "ERROR" as the default marks an absent key. HellLoop1 is looked up when HellMaster is absent;
  // with neither key the record gets the text "ERROR" and the loop flag is 0.
  std::string master = ini.Text(sec, "HellMaster", "ERROR");
  bool loop = false;
  if (master == "ERROR") {
    master = ini.Text(sec, "HellLoop1", "ERROR");
    loop = master != "ERROR";
  }
  SetField(r.HellMaster, master);
  r.HellLoopMaster = loop ? 1 : 0;

  TChannelPatterns patterns;
  // The first token names the primary channel and the rest list the channels present: "2A,1A,2A"
  // gives primary 2 and fills slots 0 and 1.
  const std::vector<std::string> tokens = SplitList(ini.Text(sec, "ADChannels", "2A,2A"));
  int primary = 0;
  if (!tokens.empty() && tokens[0][0] >= '1' && tokens[0][0] <= '4') primary = tokens[0][0] - '0';
  if (!loop) {
    for (auto &name : r.ADChannelName) name[0] = '\0';
    for (size_t t = 1; t < tokens.size(); ++t) {
      const std::string &token = tokens[t];
      if (token[0] < '1' || token[0] > '4') continue;
      const int n = token[0] - '1';
      // Token "2A" stores "A" in slot 1, while the key names below use the whole token, as in
      // "AD2AFilter".
      SetField(r.ADChannelName[n], std::string_view(token).substr(1));
      r.ADPipeLine[n] = static_cast<uint8_t>(ParseInt(ini.Text(sec, ("AD" + token + "PipeLine").c_str(), "4,3,0").c_str()));
      r.ADFilter[n] = static_cast<uint32_t>(ini.Int(sec, ("AD" + token + "Filter").c_str(), 0));
      patterns.Name[n] = ini.Text(sec, ("HellAD" + token).c_str(), "pat87.txt");
      patterns.Present[n] = true;
    }
  } else {
    // The loop form has one pattern name; it goes to slot 1, so before version 4 it is used just
    // when the primary channel is 2.
    patterns.Name[1] = ini.Text(sec, "HellFunction", "pat87.txt");
    patterns.Present[1] = true;
  }

  r.OffsetRangeAdjust = static_cast<uint8_t>(ini.Int(sec, "OffsetRangeAdjust", 0));

  const std::string number = FieldText(r.HeadModelNumber);
  // Before version 4 the primary channel's pattern gives one prefix for all entries; from 4 on
  // each channel present gives its own.
  if (r.EPROMVersion < 4) {
    if (primary && patterns.Present[primary - 1]) {
      // With model number "87", "pat87.txt" gives the prefix "pat". An empty number matches at
      // position 0 and gives an empty prefix.
      const size_t at = patterns.Name[primary - 1].find(number);
      if (at != std::string::npos)
        for (auto &prefix : r.PatternPrefix) SetField(prefix, std::string_view(patterns.Name[primary - 1]).substr(0, at));
    }
  } else {
    for (int n = 0; n < 4; ++n) {
      if (!patterns.Present[n]) continue;
      // The underscore is required here: "pat87_1.txt" gives "pat", whereas the default
      // "pat87.txt" has no match and leaves the prefix as it was.
      const size_t at = patterns.Name[n].find(number + "_");
      if (at != std::string::npos) SetField(r.PatternPrefix[n], std::string_view(patterns.Name[n]).substr(0, at));
    }
  }

  const std::string cooling = ini.Text(sec, "Cooling", "Vacuum");
  r.Cooling = 2;
  for (uint32_t i = 0; i < std::size(kCoolingNames); ++i)
    if (cooling == kCoolingNames[i]) r.Cooling = i;
}

}  // namespace

// Cuts the text at its underscores: "QW687_AB" gives prefix "QW6", number "87", suffix "AB" and
// section "QW687_AB". A one-letter suffix is stored but left out of the section, so "QW687_A"
// reads section "QW687".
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


// Returns 0 on success and 1 for a null or empty path, a file not found or an EPROMVersion of 0.
// In that last case the model fields and EPROMVersion have already been overwritten.
int THeadIni::Read(EETumaData &r, const char *path, const TCameraState &state, uint32_t productId) {
  if (!path || !*path || !platform::FileExists(platform::FindFileNoCase(path))) return 1;
  THeadIniFile ini(path);
  const std::string section = SectionFromHeadText(r, ini.Text(kSystem, "Head", "QW687"));
  const char *sec = section.c_str();
  // Needed before the lead block and the row gates, although the table reads it again. The default
  // 0 makes a missing section or key look like version 0, which ends the read.
  r.EPROMVersion = ini.Int(sec, "EPROMVersion", 0);
  if (r.EPROMVersion == 0) return 1;
  for (const TIdentityKey &id : kIdentityKeys) ini.TextInto(kSystem, id.Key, id.Default, id.Field(r), id.Size);
  ReadLeadBlock(r, ini, sec);
  ReadRows(r, ini, section, &state, productId, [](const THeadIniKey &) { return true; });
  return 0;
}


// Relies on the EPROMVersion already in the record, because HighByteTempOffset is read from
// version 12 on. Products other than 9 and 15 close the intensifier gates, so those rows then
// change nothing.
void THeadIni::ReadIntensifier(EETumaData &r, const char *path, uint32_t productId) {
  if (!path) return;
  THeadIniFile ini(path);
  ReadRows(r, ini, std::string(), nullptr, productId, IsDravoRow);
}

}  // namespace qpcam
