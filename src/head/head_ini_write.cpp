// The head-ini writer (THeadIni::Write and friends): library only, it writes through the
// profile-string calls.
#include "head/head_ini.h"

#include "head/head_ini_file.h"
#include "head/head_ini_rows.h"
#include "platform/paths.h"

namespace qpcam {

namespace {

using namespace ininum;
using namespace head_ini_detail;

// Writes one table row. Rows whose keys belong to another object are handed to that object's link
// and return early; the rest are expanded by ForEachIndex, with KeyName giving the key and the
// row's accessor giving the field.
void WriteRow(const THeadIniKey &row, const EETumaData &constRecord, THeadIniFile &ini, const std::string &headSection,
              const TCameraState *state, uint32_t productId) {
  // The accessors hand out writable references; writing only reads through them.
  EETumaData &r = const_cast<EETumaData &>(constRecord);
  const char *section = SectionOf(row, headSection);
  // A closed gate writes no key at all, not even a default. WriteGate is separate from ReadGate,
  // so a row can be read under one condition and written under another.
  if (!IniGateOpen(row.WriteGate, r, productId)) return;
  switch (row.Value) {
    case TIniValue::MakerTag: return;
    case TIniValue::VoltageAdjustKeys:
      // Both the object and its link must be there; otherwise its keys are simply left out. The
      // link gets the path because it writes its keys to the file itself.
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
    // The accessor gets the plain field index, while KeyName has already applied base and reversal
    // to the key, so the two must be given the same ix.
    const TIniFieldRef f = row.Field(r, ix.Field);
    switch (row.Value) {
      case TIniValue::Int:
      case TIniValue::Low8: ini.WriteInt(section, key.c_str(), SignedValue(f)); break;
      case TIniValue::Unsigned:
      case TIniValue::ULong:
        // Going through the signed value and back keeps a U32 field's bits. A narrower signed
        // field holding -1 is widened first and therefore prints as 4294967295.
        ini.Write(section, key.c_str(), FormatUnsigned(static_cast<uint32_t>(SignedValue(f))));
        break;
      case TIniValue::Float: ini.WriteFloat(section, key.c_str(), LoadFloat(f)); break;
      case TIniValue::Fixed72: ini.Write(section, key.c_str(), FormatFixed(LoadFloat(f), 2, 7)); break;
      case TIniValue::FloatList: {
        const float *values = static_cast<const float *>(f.Address);
        std::string text;
        // Both bounds are needed: Limit is what the key carries, Count is what the field can hold,
        // and the smaller one ends the list.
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
        // A zero character becomes an empty value, which keeps a NUL out of the written text.
        ini.Write(section, key.c_str(), c ? std::string(1, c) : std::string());
        break;
      }
      case TIniValue::Hex16: {
        const auto v = static_cast<uint16_t>(LoadInt(f));
        // The high byte goes first, so 0x0A1F is written as 0A1F with its leading zero kept.
        ini.Write(section, key.c_str(), FormatHex2(static_cast<uint8_t>(v >> 8)) + FormatHex2(static_cast<uint8_t>(v)));
        break;
      }
      case TIniValue::Bit0: ini.WriteInt(section, key.c_str(), LoadInt(f) & 1); break;
      // Flat selects the bit: with a field value of 10, binary 1010, the elements with Flat 0 to 3
      // are written as 0, 1, 0, 1.
      case TIniValue::BitOfIndex: ini.WriteInt(section, key.c_str(), (LoadInt(f) >> ix.Flat) & 1); break;
      case TIniValue::ByteTriple: {
        const uint8_t *values = static_cast<const uint8_t *>(f.Address);
        // This leaves only the switch: no key is written for this element, and the walk goes on to
        // the next one.
        if (values[0] == 0) break;
        ini.Write(section, key.c_str(),
                  FormatUnsigned(values[0]) + ", " + FormatUnsigned(values[1]) + ", " + FormatUnsigned(values[2]));
        break;
      }
      default: break;
    }
  });
}


// Keys are written in table order. The predicate narrows the choice further: Write takes each row
// flagged for writing, WriteIntensifier only those of the intensifier's section.
template <class Pred>
void WriteRows(const EETumaData &r, THeadIniFile &ini, const std::string &headSection, const TCameraState *state,
               uint32_t productId, Pred &&take) {
  for (const THeadIniKey &row : HeadIniKeys())
    if ((row.Flags & kIniWrite) && take(row)) WriteRow(row, r, ini, headSection, state, productId);
}


// Writes the head section's keys that come before the key table: geometry, temperature, vertical
// speeds, gate curve and AD channels. Some are fixed texts and some are built from several fields,
// which is why they are not table rows.
void WriteLeadBlock(const EETumaData &r, THeadIniFile &ini, const char *sec) {
  ini.Write(sec, "Format", FormatInt(static_cast<int32_t>(r.FormatWidth)) + "," + FormatInt(static_cast<int32_t>(r.FormatHeight)));
  ini.Write(sec, "Pixel", JoinG({r.PixelWidth, r.PixelHeight}));
  // The order is right, left, top, bottom; the right-hand column count comes before the left-hand
  // one.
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
  // The three speed keys share one pair, the data speed first and the dummy speed second.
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
  // With a count outside 2 to 25 the count is still written but no curve rows follow, which keeps
  // the row index at 24 or below.
  if (r.NumberGatePoints >= 2 && r.NumberGatePoints <= 25) {
    for (uint32_t row = 0; row < r.NumberGatePoints; ++row) {
      const std::string key = "GateParams" + std::to_string(row + 1);
      // Below version 31 a row has five values, from columns 0 to 4. From version 31 on it has
      // four, from column 0 and columns 5 to 7.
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
    // An unnamed channel is skipped but keeps its number: if only slots 0 and 2 are named, their
    // tokens start with 1 and 3.
    if (r.ADChannelName[n][0] == '\0') continue;
    // Slot 0 named "A" gives token "1A", and from it the keys AD1APipeLine and HellAD1A. In the
    // pattern name the token follows an underscore, which is where PatternSpeedCode looks for the
    // digit and letter when prefix and number hold no underscore.
    const std::string token = std::to_string(n + 1) + FieldText(r.ADChannelName[n]);
    const std::string pattern = FieldText(r.PatternPrefix[n]) + number + "_" + token + ".txt";
    ini.Write(sec, ("AD" + token + "PipeLine").c_str(), FormatInt(r.ADPipeLine[n]) + ",3,0");
    ini.Write(sec, ("HellAD" + token).c_str(), pattern);
    ini.WriteInt(sec, ("AD" + token + "Filter").c_str(), static_cast<int32_t>(r.ADFilter[n]));
    // A fresh table per channel keeps one channel's bits and speeds from showing up under the
    // next. Without the link, or when it answers false, the bit and speed keys are left out.
    THeadReadoutTable table;
    if (r.Links.ReadoutTable && r.Links.ReadoutTable(pattern.c_str(), table)) {
      ini.WriteInt(sec, ("AD" + token + "Bits").c_str(), static_cast<int32_t>(table.Bits));
      if (!table.Speeds.empty()) {
        // The first speed appears twice, once in front and once in the list itself: speeds 10 and
        // 5 are written as "10,10,5".
        std::string speeds = FormatG(table.Speeds.front());
        for (float s : table.Speeds) speeds += "," + FormatG(s);
        for (const char *kind : {"DataHSSpeed", "DumpHSSpeed", "BinHSSpeed"})
          ini.Write(sec, ("AD" + token + kind).c_str(), speeds);
      }
    }
    // The list starts with the primary channel, the first one written.
    if (channels.empty()) channels = token;
    // The primary channel appears twice, so tokens 1A and 2B give "1A,1A,2B". With no named
    // channel the list is written empty.
    channels += "," + token;
  }
  ini.Write(sec, "ADChannels", channels);
  // A cooling value of 6 or more has no name in the table and is written as "Vacuum".
  ini.Write(sec, "Cooling", kCoolingNames[r.Cooling < 6 ? r.Cooling : 2]);
}

}  // namespace

// Builds prefix and number, then the suffix after an underscore, then the tube diameter for QJ3
// heads. A suffix of a single character is left out. The upper-case copy serves only the QJ3 test;
// the name keeps the record's own spelling. A diameter of 18 appends "_18mm".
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


// Returns 0 when written, 1 when the record's maker tag does not match, and 2 when the path is
// missing, the file cannot be opened or a write failed. The checks come before the file is
// emptied; from then on a failure leaves a partial file.
int THeadIni::Write(EETumaData &r, const char *path, const TCameraState &state, uint32_t productId) {
  if (!path || !*path) return 2;
  // The tag comes first, so that a refusal leaves the user's file as it was.
  if (FieldText(r.MakerTag) != kMakerTag) return 1;
  // Emptying the file first keeps keys of another head or version from surviving in it.
  {
    // The lookup without regard to case makes this empty an existing file whose name differs only
    // in case. The handle is closed before the first key is written to the same path.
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
    // The length is bounded by the field's size, so a text that fills its field is not read past
    // the end. The table's defaults play no part in writing.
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


// Updates only the intensifier's rows in a file that may already exist: it is not emptied, so its
// other keys stay. Those rows name their own section, which is why an empty head section will do,
// and with no state the table's extents hold uncut.
void THeadIni::WriteIntensifier(const EETumaData &r, const char *path, uint32_t productId) {
  if (!path) return;
  THeadIniFile ini(path);
  WriteRows(r, ini, std::string(), nullptr, productId, IsDravoRow);
}

int EETumaData::WriteHeadIni(EETumaData &record, const char *path, const TCameraState &state, uint32_t productId) {
  return THeadIni::Write(record, path, state, productId);
}

void EETumaData::WriteIntensifierIni(const EETumaData &record, const char *path, uint32_t productId) {
  THeadIni::WriteIntensifier(record, path, productId);
}

}  // namespace qpcam
