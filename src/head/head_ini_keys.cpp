/*
 * Holds the table that ties ini keys to fields of the head record, and the test that decides from
 * product and record whether a row applies. A row joins a section, a key pattern, a value kind, a
 * default and an accessor that turns indexes into a typed field reference; small constexpr helpers
 * add extents, flags, limits and a separate write gate. The reader walks the rows through
 * HeadIniKeys and asks IniGateOpen about them one by one. The order of rows counts, since some
 * gates and fallbacks depend on fields that earlier rows have filled.
 */
#include "head/head_ini_keys.h"

#include <cstddef>

#include "head/ee_tuma_data.h"

namespace qpcam {

namespace {

using Access = TIniFieldRef (*)(EETumaData &, const int *);

// The overloads derive the type tag from the field's declared type, so changing a field's width in
// EETumaData changes how it is stored without an edit to the table. A type with no overload here
// fails to compile, because a non-const reference does not convert.
TIniFieldRef Ref(uint8_t &v) { return {TIniFieldType::U8, &v, 1}; }
TIniFieldRef Ref(int8_t &v) { return {TIniFieldType::I8, &v, 1}; }
TIniFieldRef Ref(uint16_t &v) { return {TIniFieldType::U16, &v, 1}; }
TIniFieldRef Ref(int16_t &v) { return {TIniFieldType::I16, &v, 1}; }
TIniFieldRef Ref(uint32_t &v) { return {TIniFieldType::U32, &v, 1}; }
TIniFieldRef Ref(int32_t &v) { return {TIniFieldType::I32, &v, 1}; }
TIniFieldRef Ref(float &v) { return {TIniFieldType::F32, &v, 1}; }
TIniFieldRef Ref(uint8_t (&v)[3]) { return {TIniFieldType::ByteTriple, v, 3}; }
template <size_t N>
TIniFieldRef Ref(char (&v)[N]) {
  return {TIniFieldType::Text, v, N};
}
// Chosen when the accessor names a whole float array, as for PreAmpMult with its three values
// under one key. An indexed accessor such as the one for ChHRSensitivity selects one element and
// gets the plain float form instead.
template <size_t N>
TIniFieldRef Ref(float (&v)[N]) {
  return {TIniFieldType::FloatList, v, N};
}

// The accessors capture nothing, so they convert to the plain function pointer Access. AT0 ignores
// its index argument, which lets ReadRow pass a default index for the scalar fallbacks.
#define AT0(f) [](EETumaData &r, const int *) { return Ref(r.f); }
// One index is consumed for each dimension, so the number in the macro name must match the count
// of extents given to Ix; with fewer, the accessor would use an index the row does not define.
#define AT1(f) [](EETumaData &r, const int *i) { return Ref(r.f[i[0]]); }
#define AT2(f) [](EETumaData &r, const int *i) { return Ref(r.f[i[0]][i[1]]); }
#define AT3(f) [](EETumaData &r, const int *i) { return Ref(r.f[i[0]][i[1]][i[2]]); }
#define AT4(f) [](EETumaData &r, const int *i) { return Ref(r.f[i[0]][i[1]][i[2]][i[3]]); }
// The two-index analogue form fills set 0 of the three-index tables.
#define AT2SET0(f) [](EETumaData &r, const int *i) { return Ref(r.f[0][i[0]][i[1]]); }

// One gate serves both reading and writing until WriteGate() changes it. The initialiser is
// positional and must follow the member order of THeadIniKey; members after the accessor keep
// their defaults.
constexpr THeadIniKey Key(const char *section, const char *key, TIniValue value, TIniGate gate, const char *def,
                          Access field) {
  return THeadIniKey{section, key, value, gate, gate, def, field};
}
// Gives a row its dimensions: extents 16 and 4 with base 1 yield Dims 2, Extent {16, 4}, Base {1,
// 1} and 64 keys. The first zero extent ends the list. k is a copy, so the helpers can be nested
// around one another.
constexpr THeadIniKey Ix(THeadIniKey k, uint8_t base, uint8_t e0, uint8_t e1 = 0, uint8_t e2 = 0, uint8_t e3 = 0) {
  const uint8_t e[4] = {e0, e1, e2, e3};
  k.Dims = 0;
  for (int d = 0; d < 4 && e[d]; ++d) {
    k.Extent[d] = e[d];
    k.Base[d] = base;
    k.Dims = static_cast<uint8_t>(d + 1);
  }
  return k;
}
// Lets the last number start elsewhere than the others. It must wrap Ix, not the other way round:
// Ix writes the bases and Dims, and a row without dimensions would give index -1 here.
constexpr THeadIniKey LastBase(THeadIniKey k, uint8_t base) {
  k.Base[k.Dims - 1] = base;
  return k;
}
// Replaces the whole set instead of adding to it, so rows that want a special flag name kIniRead
// and kIniWrite again; without kIniRead, ReadRows would skip them.
constexpr THeadIniKey Flags(THeadIniKey k, uint8_t flags) {
  k.Flags = flags;
  return k;
}
// The unit follows the value kind: characters without the terminator for Text, list items for
// FloatList. ReadRow takes 0 as the whole field for Text but as no items for FloatList, so the
// PreAmpMult row it reads needs its 3.
constexpr THeadIniKey Limit(THeadIniKey k, uint16_t limit) {
  k.Limit = limit;
  return k;
}
// Covers a closed read gate, while the row's default covers an open gate with an absent key.
// FanSpeedLow at version 36 takes 140 from here; at version 37 it takes the file's value, or 140
// from the default. The text is parsed as an integer.
constexpr THeadIniKey Otherwise(THeadIniKey k, const char *value) {
  k.Otherwise = value;
  return k;
}
// Splits the gates by changing the writing side alone. HighByteTempOffset uses it: the key is read
// from version 12 on but carries the wider Intensified gate for writing, whatever the version.
constexpr THeadIniKey WriteGate(THeadIniKey k, TIniGate gate) {
  k.WriteGate = gate;
  return k;
}

// The head section is named after the model given in the file, so its name is not known when the
// table is built; null stands in for it and is resolved by SectionOf.
#define H nullptr
#define S(sec, key, val, gate, def, field) Key(sec, key, TIniValue::val, TIniGate::gate, def, AT0(field))
#define F1(sec, key, val, gate, def, field, base, n) \
  Ix(Key(sec, key, TIniValue::val, TIniGate::gate, def, AT1(field)), base, n)
#define F2(sec, key, val, gate, def, field, base, a, b) \
  Ix(Key(sec, key, TIniValue::val, TIniGate::gate, def, AT2(field)), base, a, b)
#define F3(sec, key, val, gate, def, field, base, a, b, c) \
  Ix(Key(sec, key, TIniValue::val, TIniGate::gate, def, AT3(field)), base, a, b, c)
// The extents multiply: TimingChipRegister with 2, 8, 3 and 9 spans 432 keys, which start at
// Amp0Speed0PAG0Register0 because its base is 0.
#define F4(sec, key, val, gate, def, field, base, a, b, c, d) \
  Ix(Key(sec, key, TIniValue::val, TIniGate::gate, def, AT4(field)), base, a, b, c, d)
// Sixteen keys, numbered 11 to 44, that land in set 0 of the table; these rows do not touch the
// sets above it.
#define TWO(key, field) Ix(Key(H, key, TIniValue::Int, TIniGate::TwoIndexForm, "-1", AT2SET0(field)), 1, 4, 4)
// Uses the same field arrays as TWO where both forms exist, but runs over the sets as well:
// ChNormal has 3 by 4 by 8, so 96 keys, and ChVGA 2 by 4 by 4, so 32. The gates keep the two forms
// from both filling one array in a pass.
#define THREE(key, field, sets, entries) \
  Ix(Key(H, key, TIniValue::Int, TIniGate::ThreeIndexForm, "-1", AT3(field)), 1, sets, 4, entries)
// Marks a place in the order where ReadRow acts by value kind instead of looking up a key. Field
// is null, so such a kind must be dealt with before the index loop.
#define HOOK(val) Key(H, "", TIniValue::val, TIniGate::Always, "", nullptr)

constexpr const char *kDravo = "USBDravo";
constexpr const char *kG10 = "General10";
constexpr const char *kG16 = "General16";
constexpr const char *kG17 = "General17";
constexpr const char *kG18 = "General18";
constexpr const char *kG19 = "General19";

// Three orders must hold: PreAmpMult is read before the TWO and THREE rows, CrystalSpeed before
// MetadataTickInterval, and the PotsVoltages key Enabled before its byte triples. With a pair
// swapped, the gate or fallback would use a value left from before this read. PreAmpMult stands
// twice, with the read and write flags divided between the rows, so a pass in either direction
// meets it once.
const THeadIniKey kKeys[] = {
    // Head section scalars after the lead block; the writer starts its part here.
    S(H, "EPROMVersion", Int, Always, "0", EPROMVersion),
    S(H, "EngineVersion", Int, Always, "0", EngineVersion),
    S(H, "EngineRevision", Int, Always, "0", EngineRevision),
    S(H, "HeadType", Int, Always, "8", HeadType),
    S(H, "DDGAddress", Int, Always, "43", DDGAddress),
    S(H, "InternalShutter", Int, Always, "0", InternalShutter),
    S(H, "InternalFan", Int, Always, "1", InternalFan),
    S(H, "Fortify", Int, Always, "0", Fortify),
    S(H, "BaselineCorrection", Int, Always, "128", BaselineCorrection),
    S(H, "NoSensorOutputs", Int, Always, "1", NoSensorOutputs),
    S(H, "CompensationRiseDelay", Int, Always, "0", CompensationRiseDelay),
    S(H, "CompensationRiseWidth", Int, Always, "0", CompensationRiseWidth),
    S(H, "CompensationFallDelay", Int, Always, "0", CompensationFallDelay),
    S(H, "CompensationFallWidth", Int, Always, "0", CompensationFallWidth),
    S(H, "Baseline", Int, Always, "1000", Baseline),
    S(H, "BaselineClampLevel", Int, Always, "1000", BaselineClampLevel),
    S(H, "MinSoftwareVersion", Int, Always, "38404096", MinSoftwareVersion),
    S(H, "AssemblyRevision", Int, Always, "1", AssemblyRevision),
    S(H, "MapRevision", Int, Always, "1", MapRevision),
    S(H, "amp_rst_v", Int, Always, "0", amp_rst_v),
    S(H, "cds_bias_v", Int, Always, "0", cds_bias_v),
    S(H, "r2hv_dr_v", Int, Always, "0", r2hv_dr_v),
    S(H, "TempCal", Int, Always, "0", TempCal),
    S(H, "MaxGain", Int, Always, "255", MaxGain),
    S(H, "GainDAC", Int, Always, "8", GainDAC),
    S(H, "ext_cds_cap", Int, Always, "0", ext_cds_cap),
    S(H, "byModelTypeMajor", Int, Always, "0", byModelTypeMajor),
    S(H, "byModelTypeMinor", Int, Always, "0", byModelTypeMinor),
    S(H, "byModelTypeRevision", Int, Always, "0", byModelTypeRevision),
    S(H, "szCameraFriendlyName", Text, Always, "", szCameraFriendlyName),
    S(H, "nSerialNumber", Int, Always, "0", nSerialNumber),
    S(H, "CCDManufacturer", Int, Always, "0", CCDManufacturer),
    // Read here because it chooses the analogue form; written after "EMCalWrites".
    Flags(Limit(S(H, "PreAmpMult", FloatList, Always, "1,1,1", PreAmpMult), 3), kIniRead),

    // Analogue front-end tables, two-index form (set 0 only)...
    TWO("ChNormal%d%d", ChNormal),
    TWO("ChMin%d%d", ChMin),
    TWO("ChMax%d%d", ChMax),
    TWO("ChRange%d%d", ChRange),
    TWO("ChHROffset%d%d", ChHROffset),
    TWO("ChHRRange%d%d", ChHRRange),
    TWO("ChVGA%d%d", ChVGA),
    TWO("ChPxGA%d%d", ChPxGA),
    TWO("ChClamp%d%d", ChClamp),
    // ...or three-index form.
    THREE("ChNormal%d%d%d", ChNormal, 3, 8),
    THREE("ChMin%d%d%d", ChMin, 3, 8),
    THREE("ChMax%d%d%d", ChMax, 3, 8),
    THREE("ChRange%d%d%d", ChRange, 3, 8),
    THREE("ChHROffset%d%d%d", ChHROffset, 3, 8),
    THREE("ChHRRange%d%d%d", ChHRRange, 3, 8),
    THREE("ChNormalADC2%d%d%d", ChNormalADC2, 3, 8),
    THREE("ChMinADC2%d%d%d", ChMinADC2, 3, 8),
    THREE("ChMaxADC2%d%d%d", ChMaxADC2, 3, 8),
    THREE("ChHROffsetADC2%d%d%d", ChHROffsetADC2, 3, 8),
    THREE("ChVGA%d%d%d", ChVGA, 2, 4),
    THREE("ChPxGA%d%d%d", ChPxGA, 2, 4),
    THREE("ChClamp%d%d%d", ChClamp, 2, 4),

    F1(H, "ChHRSensitivity%d", Float, Always, "2", ChHRSensitivity, 1, 4),
    F1(H, "ChLSSensitivity%d", Float, Always, "15", ChLSSensitivity, 1, 4),
    S(H, "MaxLSSpeed", Float, Always, "20", MaxLSSpeed),
    S(H, "MaxHRSpeed", Float, Always, "20", MaxHRSpeed),
    S(H, "MaxHSSpeed", Float, Always, "20", MaxHSSpeed),
    F2(H, "Speed%dPar%d", Float, Always, "-1", SpeedPar, 1, 16, 4),
    S(H, "EMFitTemp", Int, Always, "-50", EMFitTemp),
    S(H, "EMCalWrites", Hex16, Always, "0000", EMCalWrites),
    Flags(HOOK(MakerTag), kIniRead),
    Flags(Limit(S(H, "PreAmpMult", FloatList, Always, "1,1,1", PreAmpMult), 3), kIniWrite),
    S(H, "CrystalSpeed", Float, Always, "25", CrystalSpeed),
    F1(H, "TemperatureOffset%d", Int, Always, "0", TemperatureOffset, 0, 2),

    // Sensor-family values.
    S(H, "KestelHCGLow", Int, Always, "0", KestelHCGLow),
    S(H, "KestelHCGHigh", Int, Always, "0", KestelHCGHigh),
    S(H, "KestelRegisterBits", Int, Always, "0", KestelRegisterBits),
    Flags(F1(H, "KestelReferenceOffset%d", Int, Always, "0", KestelReferenceOffset, 0, 4),
          kIniRead | kIniWrite | kIniBoundByHSSpeeds),
    F1(H, "KestelVoltages%d", Int, Always, "0", KestelVoltages, 0, 80),
    F1(H, "KestelCDSSamples%d", Int, Always, "0", KestelCDSSamples, 0, 4),
    F1(H, "KestelCDSSamples16_%d", Int, Always, "0", KestelCDSSamples16, 0, 4),
    HOOK(VoltageAdjustKeys),

    F1(kG10, "CDSSamples[%d]", Int, Always, "0", CDSSamples, 0, 4),
    F1(kG10, "DigitalPAGDivider[%d]", Int, Always, "0", DigitalPAGDivider, 0, 16),
    F1(kG10, "DigitalPAGOffset[%d]", Int, Always, "0", DigitalPAGOffset, 0, 16),
    F1(kG10, "DigitalBinPAGOffset[%d]", Int, Always, "0", DigitalBinPAGOffset, 0, 16),
    S(kG10, "MinTemp", Int, Always, "-60", MinTemp),
    S(kG10, "MaxTemp", Int, Always, "-20", MaxTemp),
    S(kG10, "STALot", Text, Always, "", STALot),
    S(kG10, "STAWafer", Text, Always, "", STAWafer),
    S(kG10, "STAPosition", Text, Always, "", STAPosition),

    // Intensifier section.
    Limit(S(kDravo, "IntensifierTypeNo", Text, Intensified, "", IntensifierTypeNo), 7),
    Limit(S(kDravo, "IntensifierSerialNo", Text, Intensified, "", IntensifierSerialNo), 6),
    Limit(S(kDravo, "ANVISPowerSupply", Text, Intensified, "", ANVISPowerSupply), 7),
    S(kDravo, "LowByteTempOffset", Int, Intensified, "0", LowByteTempOffset),
    WriteGate(S(kDravo, "HighByteTempOffset", Int, IntensifiedV12, "32", HighByteTempOffset), TIniGate::Intensified),
    S(kDravo, "MinMCPDAC", Int, Intensified, "0", MinMCPDAC),
    S(kDravo, "MaxMCPDAC", Int, Intensified, "255", MaxMCPDAC),
    S(kDravo, "MinMCPPot", Int, Intensified, "0", MinMCPPot),
    S(kDravo, "MaxMCPPot", Int, Intensified, "1", MaxMCPPot),
    S(kDravo, "TempTripHigh", Int, Intensified, "9496", TempTripHigh),
    S(kDravo, "TempTripLow", Int, Intensified, "62208", TempTripLow),
    S(kDravo, "TempTripHyst", Int, Intensified, "768", TempTripHyst),
    F1(kDravo, "Gain%d", Int, Intensified, "0", IntensifierGain, 0, 10),
    F1(kDravo, "PhotoElectrons%d", Fixed72, Intensified, "0", IntensifierPhotoElectrons, 0, 10),
    S(kDravo, "GaterVersion", Text, Intensified, "", GaterVersion),
    S(kDravo, "MaxRepRate", ULong, Intensified, "0", MaxRepRate),
    S(kDravo, "MinGateWidth", ULong, Intensified, "0", MinGateWidth),
    S(kDravo, "MorvalucentEnabled", Bit0, Intensified, "0", MorvalucentEnabled),
    S(kDravo, "DirectGateEnabled", Bit0, Intensified, "0", DirectGateEnabled),
    S(kDravo, "TubeDiameter", Unsigned, Intensified, "0", TubeDiameter),
    S(kDravo, "GateWidth", Unsigned, Intensified, "0", GateWidth),
    S(kDravo, "TubeOption", Unsigned, Intensified, "0", TubeOption),
    S(kDravo, "Tube_Option", Text, Intensified, "", Tube_Option),
    S(kDravo, "Photocathode", Text, Intensified, "", Photocathode),
    S(kDravo, "Phosphor", Text, Intensified, "", Phosphor),
    S(kDravo, "TubeSerial", Text, Intensified, "", TubeSerial),
    S(kDravo, "TubeType", Int, Intensified, "0", TubeType),
    S(kDravo, "DDGSerial", Text, Intensified, "", DDGSerial),
    S(kDravo, "DDGType", Unsigned, Intensified, "0", DDGType),
    S(kDravo, "DDGVersion", Text, Intensified, "", DDGVersion),
    S(kDravo, "NoOfExternalOutputs", Unsigned, Intensified, "0", NoOfExternalOutputs),
    S(kDravo, "GaterPLD", Unsigned, Intensified, "0", GaterPLD),
    S(kDravo, "MaxHeatSink", Unsigned, Intensified, "75", MaxHeatSink),
    S(kDravo, "HighHeatSink", Unsigned, Intensified, "15", HighHeatSink),
    S(kDravo, "HystHeatSink", Unsigned, Intensified, "1", HystHeatSink),
    S(kDravo, "MaxFrontEnd", Unsigned, Intensified, "75", MaxFrontEnd),
    S(kDravo, "HighFrontEnd", Unsigned, Intensified, "15", HighFrontEnd),
    S(kDravo, "HystFrontEnd", Unsigned, Intensified, "1", HystFrontEnd),
    F1(kDravo, "PAGAmpRst[%d]", Unsigned, Intensified, "1", PAGAmpRst, 0, 12),

    S("ColourChip", "DeltaX", Low8, Always, "0", DeltaX),
    S("ColourChip", "DeltaY", Low8, Always, "0", DeltaY),
    S("AFE", "Options", Int, Always, "14", Options),
    S("AFE", "AutoEMGainLevel", Int, Always, "0", AutoEMGainLevel),
    S("AFE", "AutoEMGainWindow", Int, Always, "1000", AutoEMGainWindow),
    S("AFE", "AutoEMGainControl", Int, Always, "128", AutoEMGainControl),

    S(H, "BaselineTempCalibration", Float, Always, "0", BaselineTempCalibration),
    // Speed and gain count from 1; the state slots hold state 1 first, then state 0.
    Flags(LastBase(Ix(Key(H, "Speed%dPAG%dState%d", TIniValue::Float, TIniGate::Always, "0", AT3(SpeedPAGState)), 1,
                      4, 3, 2),
                   0),
          kIniRead | kIniWrite | kIniReverseLast),
    HOOK(CountConvertKeys),
    F1(H, "AvailableSpeed%d", Int, Always, "1", AvailableSpeed, 1, 16),

    S(kG16, "InterfaceType", Char, V30, "", InterfaceType),
    S(kG16, "CameraHeadConfiguration", Text, V30, "", CameraHeadConfiguration),
    S(kG16, "TemperatureNumDecimalPoints", Int, V30, "255", TemperatureNumDecimalPoints),
    S(kG16, "TempDACGetM", Float, V30, "0", TempDACGetM),
    S(kG16, "TempDACGetC", Float, V30, "0", TempDACGetC),
    S(kG16, "TempDACSetM", Float, V30, "0", TempDACSetM),
    S(kG16, "TempDACSetC", Float, V30, "0", TempDACSetC),
    F1(kG16, "Column%dCorrection", Int, V30, "0", ColumnCorrection, 1, 16),
    S(kG16, "ColumnCorrectionEnabled", Int, V30, "0", ColumnCorrectionEnabled),
    S(kG16, "TopoutValueEM", Int, V30, "65535", TopoutValueEM),
    S(kG16, "TopoutValueConventional", Int, V30, "65535", TopoutValueConventional),
    S(kG16, "AdditionalDataEnabled", Int, V32, "0", AdditionalDataEnabled),
    S(kG16, "TemperatureCircuitVersion", Int, V33, "0", TemperatureCircuitVersion),
    Flags(S(kG16, "MetadataTickInterval", Float, V36, "25", MetadataTickInterval),
          kIniRead | kIniWrite | kIniOtherwiseCrystal),
    Otherwise(S(kG16, "FanSpeedLow", Int, V37, "140", FanSpeedLow), "140"),
    Otherwise(S(kG16, "FanSpeedHigh", Int, V37, "68", FanSpeedHigh), "68"),
    Otherwise(S(kG16, "PortsAvailablePerSensorHalf", Int, P22V38, "2", PortsAvailablePerSensorHalf), "2"),
    Otherwise(S(kG16, "PortsDirection", Int, P22V38, "2", PortsDirection), "2"),
    Otherwise(S(kG16, "SensorHighCapacityConfig", Int, HighCapacityConfig, "3", SensorHighCapacityConfig), "3"),
    F1(kG17, "XCDSSamples[%d]", Int, V30, "0", XCDSSamples, 0, 16),
    F1(kG17, "XDigitalPAGDivider[%d]", Int, V30, "0", XDigitalPAGDivider, 0, 64),
    F1(kG17, "XCDSControl[%d]", Int, V30, "255", XCDSControl, 0, 16),
    F1(kG18, "XDigitalPAGOffset[%d]", Int, V30, "0", XDigitalPAGOffset, 0, 64),
    F1(kG18, "XDigitalBinPAGOffset[%d]", Int, V30, "0", XDigitalBinPAGOffset, 0, 64),
    F1(kG19, "AnaloguePreAmpSetting[%d]", Int, V30, "0", AnaloguePreAmpSetting, 0, 48),

    F1("HighCapacityPAGOffset", "Standard[%d]", Int, P26V43, "0", HighCapacityPAGOffsetStandard, 0, 64),
    F1("HighCapacityPAGOffset", "Bin[%d]", Int, P26V43, "0", HighCapacityPAGOffsetBin, 0, 64),
    F1("DynamicCDSOffset", "XDigitalPAGDynamicOffsetMin[%d]", Int, V34, "0", XDigitalPAGDynamicOffsetMin, 0, 64),
    F1("DynamicCDSOffset", "XDigitalPAGDynamicOffsetMax[%d]", Int, V34, "0", XDigitalPAGDynamicOffsetMax, 0, 64),
    F1("DynamicCDSOffset", "XDigitalPAGDynamicOffsetRange[%d]", Int, V34, "0", XDigitalPAGDynamicOffsetRange, 0,
       64),
    S("DynamicCDSOffset", "DynamicCDSOffsetEnabled", Int, V34, "0", DynamicCDSOffsetEnabled),
    F4("TimingChipShortenConfig", "Amp%dSpeed%dPAG%dShortenConfig%d", Unsigned, V35, "0", TimingChipShortenConfig,
       0, 2, 8, 3, 5),
    F4("TimingChipRegister", "Amp%dSpeed%dPAG%dRegister%d", ULong, V35, "0", TimingChipRegister, 0, 2, 8, 3, 9),
    S("TimingChipRegister", "TimingChipEnabled", Int, V35, "0", TimingChipEnabled),
    F4("R2HVConfig", "Amp%dSpeed%dPAG%dConfig%d", Unsigned, V35, "0", R2HVConfig, 0, 2, 8, 3, 4),
    S("R2HVConfig", "R2HVEnabled", Int, V35, "0", R2HVEnabled),
    F3("PreHClockConfig", "Amp%dSpeed%dConfig%d", Int, V35, "0", PreHClockConfig, 0, 2, 8, 12),
    S("PreHClockConfig", "PreHClockEnabled", Int, V35, "0", PreHClockEnabled),
    F1("ClockConfigs", "VClockConfig%d", Unsigned, V40, "0", VClockConfig, 0, 18),
    F1("ClockConfigs", "HClockConfig%d", Unsigned, V40, "0", HClockConfig, 0, 10),
    S("ClockConfigs", "ClockConfigsEnabled", Int, V40, "0", ClockConfigsEnabled),
    S("PotsVoltages", "Enabled", Int, V41, "0", PotsVoltagesEnabled),
    F1("PotsVoltages", "HighSensitivity%d", ByteTriple, PotsEnabled, "0, 0, 0", HighSensitivity, 0, 16),
    F1("PotsVoltages", "HighCapacity%d", ByteTriple, PotsEnabled, "0, 0, 0", HighCapacity, 0, 16),
    Ix(Key("LowFreqNoiseSuppression", "Enabled%d", TIniValue::BitOfIndex, TIniGate::V42, "1",
           AT0(LowFreqNoiseSuppression)),
       0, 8),
};

}  // namespace

// The span views the static table, so it stays valid for the life of the program and copies
// nothing.
std::span<const THeadIniKey> HeadIniKeys() { return kKeys; }

// Judges by the record's present contents, so the answer for one gate can change during a read as
// rows fill EPROMVersion, PreAmpMult and PotsVoltagesEnabled. Version limits are inclusive: V30
// opens at 30 and is shut at 29.
bool IniGateOpen(TIniGate gate, const EETumaData &record, uint32_t productId) {
  const int32_t v = record.EPROMVersion;
  const bool intensified = productId == 9 || productId == 15;
  switch (gate) {
    case TIniGate::Always: return true;
    case TIniGate::TwoIndexForm:
    case TIniGate::ThreeIndexForm: {
      // The comparison is exact. The default "1,1,1" gives three equal values and so the two-index
      // form; "1,2,4" gives the three-index form.
      const bool equal = record.PreAmpMult[0] == record.PreAmpMult[1] && record.PreAmpMult[1] == record.PreAmpMult[2];
      // One of the two gates is open and the other shut for the same record: with equal values,
      // true == true opens TwoIndexForm and true == false shuts ThreeIndexForm.
      return equal == (gate == TIniGate::TwoIndexForm);
    }
    case TIniGate::Intensified: return intensified;
    case TIniGate::IntensifiedV12: return intensified && v >= 12;
    case TIniGate::V30: return v >= 30;
    case TIniGate::V32: return v >= 32;
    case TIniGate::V33: return v >= 33;
    case TIniGate::V34: return v >= 34;
    case TIniGate::V35: return v >= 35;
    case TIniGate::V36: return v >= 36;
    case TIniGate::V37: return v >= 37;
    case TIniGate::V40: return v >= 40;
    case TIniGate::V41: return v >= 41;
    case TIniGate::V42: return v >= 42;
    // Product 22 at version 37 finds this shut, and so does another product at version 38; the two
    // ports rows then take their fallback of 2.
    case TIniGate::P22V38: return productId == 22 && v >= 38;
    // The limit depends on the product: 39 for product 22, 42 for product 26. Product 26 at
    // version 41 is therefore shut out, and SensorHighCapacityConfig becomes 3.
    case TIniGate::HighCapacityConfig: return (productId == 22 && v >= 39) || (productId == 26 && v >= 42);
    case TIniGate::P26V43: return productId == 26 && v >= 43;
    // The version is tested again because below 41 the Enabled key is not read, and
    // PotsVoltagesEnabled may hold a value from before.
    case TIniGate::PotsEnabled: return v >= 41 && record.PotsVoltagesEnabled > 0;
  }
  // A gate value with no case above counts as shut, so its rows are skipped unless they carry a
  // fallback.
  return false;
}

}  // namespace qpcam
