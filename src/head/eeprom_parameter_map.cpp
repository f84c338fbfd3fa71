/*
 * Reads and writes one field of the head record, or one byte of the camera state, chosen by a
 * numeric id. A constant table ties id ranges to a form and, for plain fields, to a function that
 * locates the field in the record passed in. FindEepromParameter picks the row, and the size, read
 * and write functions then switch on its form, so a new form needs a case in all three. Buffers
 * come without a length, so callers size them with EepromParameterSize. The gate columns take
 * their length from NumberGatePoints, so id 604 has to be written before them.
 */
#include "head/eeprom_parameter_map.h"

#include <cstring>

#include "core/camera_state.h"
#include "head/ee_tuma_data.h"

namespace qpcam {

namespace {

using Form = TEepromParameterForm;

constexpr uint32_t kMaxGatePoints = 25;
// Sits in the low byte of EMCalWrites to mark the count in the high byte as valid.
constexpr uint8_t kEMCalMarker = 0xEB;
// The state byte ranges: ids 110 to 539 are bytes 0 to 429; ids 638 to 1067 are bytes 429 to 858
// (so 539 and 638 reach the same byte), of which the last cannot be written.
constexpr uint32_t kStateBytesA = 110, kStateBytesAEnd = 539, kStateBytesAOffset = 110;
constexpr uint32_t kStateBytesB = 638, kStateBytesBEnd = 1067, kStateBytesBOffset = 209;

// Works only where a record reference named r is in scope. sizeof sees the member itself, so an
// array member gives the size of the whole array and ADChannelName[0] that of one name.
#define SPAN(f) TEepromParameterField{&r.f, sizeof r.f, nullptr, 0}
// The lambda captures nothing, so it converts to the plain function pointer in the row, and the
// table needs no record until a lookup is made.
#define FIELD_ROW(first, last, form, f) \
  {first, last, Form::form, [](EETumaData &r, uint32_t) { return SPAN(f); }}
#define TEXT(id, f) FIELD_ROW(id, id, kText, f)
#define VALUE(id, f) FIELD_ROW(id, id, kValue, f)
#define TABLE(id, f) FIELD_ROW(id, id, kTable, f)
// The order of a and b fixes the buffer layout: b follows a directly, without padding.
#define PAIR(id, a, b)                                                                                        \
  {id, id, Form::kTable, [](EETumaData &r, uint32_t) {                                                        \
     return TEepromParameterField{&r.a, sizeof r.a, &r.b, sizeof r.b};                                        \
   }}
// These rows have a null Field, so the switches must handle their forms without calling it.
#define SPECIAL(first, last, form) {first, last, Form::form, nullptr}

// The id ranges do not overlap, so an id matches at most one row and the row order does not change
// a result. Keep it so when adding rows, since the first match wins. Gaps such as 548 to 559, 600,
// 603 and 624 are unknown ids.
const TEepromParameter kParameters[] = {
    SPECIAL(kStateBytesA, kStateBytesAEnd, kStateByte),
    FIELD_ROW(611, 622, kGateAmpReset, PAGAmpRst),
    SPECIAL(kStateBytesB, kStateBytesBEnd, kStateByte),
    TEXT(1, MakerTag),
    VALUE(2, EPROMVersion),
    TEXT(3, InstrumentVersionInfo),
    TEXT(4, DateManufacture),
    TEXT(5, LastModified),
    TEXT(6, Operator),
    TEXT(7, HeadModelPrefix),
    TEXT(8, HeadModelNumber),
    TEXT(9, HeadModelSuffix),
    TEXT(10, Grade),
    TEXT(11, SpecialFeatures),
    TEXT(12, CCDSerialNumber),
    TEXT(13, Headboard),
    VALUE(14, DDGAddress),
    TEXT(15, RMA),
    VALUE(16, Cooling),
    VALUE(17, EngineVersion),
    VALUE(18, EngineRevision),
    VALUE(19, HeadType),
    VALUE(20, InternalShutter),
    PAIR(21, PixelWidth, PixelHeight),
    TABLE(22, SpeedPar),
    VALUE(23, EMFitTemp),
    PAIR(24, FormatWidth, FormatHeight),
    VALUE(25, NoDarkColumnsLeft),
    VALUE(26, NoDarkColumnsRight),
    VALUE(27, NoDarkRowsTop),
    VALUE(28, NoDarkRowsBottom),
    VALUE(29, NoOverScanLeft),
    VALUE(30, NoOverScanRight),
    VALUE(31, FTStorageRows),
    VALUE(32, EMCCDRegisterSize),
    VALUE(33, BaselineCorrection),
    VALUE(34, DummyVSSpeed),
    VALUE(35, NormalVSSpeed),
    VALUE(36, DataVSSpeed),
    VALUE(37, EdgeChange),
    VALUE(38, CrystalSpeed),
    TABLE(39, TemperatureOffset),
    VALUE(40, NoSensorOutputs),
    VALUE(41, MaxLSSpeed),
    VALUE(42, MaxHRSpeed),
    VALUE(43, MaxHSSpeed),
    TABLE(44, ADChannelName[0]),
    TABLE(45, ADChannelName[1]),
    TABLE(46, ADChannelName[2]),
    TABLE(47, ADChannelName[3]),
    TABLE(48, ADPipeLine),
    TABLE(49, ADFilter),
    TABLE(50, ChNormal),
    TABLE(51, ChMin),
    TABLE(52, ChMax),
    TABLE(53, ChRange),
    TABLE(54, ChHROffset),
    TABLE(55, ChHRRange),
    VALUE(56, Baseline),
    VALUE(57, BaselineClampLevel),
    VALUE(58, MinSoftwareVersion),
    VALUE(59, AssemblyRevision),
    VALUE(60, MapRevision),
    VALUE(61, amp_rst_v),
    VALUE(62, cds_bias_v),
    VALUE(63, r2hv_dr_v),
    VALUE(64, TempCal),
    VALUE(65, BaselineTempCalibration),
    VALUE(66, MaxGain),
    VALUE(67, GainDAC),
    VALUE(68, ext_cds_cap),
    VALUE(69, byModelTypeMajor),
    VALUE(70, byModelTypeMinor),
    VALUE(71, byModelTypeRevision),
    TEXT(72, szCameraFriendlyName),
    VALUE(73, nSerialNumber),
    VALUE(74, ReservedWord),
    TABLE(75, ChHRSensitivity),
    TABLE(76, ChLSSensitivity),
    TABLE(77, PreAmpMult),
    TABLE(78, PatternPrefix),
    TEXT(79, HellMaster),
    SPECIAL(80, 80, kLoopMaster),
    VALUE(81, OffsetRangeAdjust),
    VALUE(82, CompensationRiseDelay),
    VALUE(83, CompensationRiseWidth),
    VALUE(84, CompensationFallDelay),
    VALUE(85, CompensationFallWidth),
    VALUE(86, KestelHCGLow),
    VALUE(87, KestelHCGHigh),
    VALUE(88, KestelRegisterBits),
    TABLE(89, KestelReferenceOffset),
    TABLE(90, KestelVoltages),
    TABLE(91, KestelCDSSamples),
    TEXT(92, IntensifierTypeNo),
    TEXT(93, IntensifierSerialNo),
    TEXT(94, ANVISPowerSupply),
    VALUE(95, LowByteTempOffset),
    VALUE(96, HighByteTempOffset),
    VALUE(97, MinMCPDAC),
    VALUE(98, MaxMCPDAC),
    VALUE(99, MinMCPPot),
    VALUE(100, MaxMCPPot),
    TABLE(101, IntensifierGain),
    TABLE(102, IntensifierPhotoElectrons),
    VALUE(103, DeltaX),
    VALUE(104, DeltaY),
    VALUE(105, Options),
    VALUE(106, AutoEMGainLevel),
    VALUE(107, AutoEMGainWindow),
    VALUE(108, AutoEMGainControl),
    TABLE(109, SpeedPAGState),
    VALUE(540, TempTripHigh),
    VALUE(541, TempTripHyst),
    SPECIAL(542, 542, kEMCalCount),
    TABLE(543, CDSSamples),
    TABLE(544, DigitalPAGDivider),
    TABLE(545, DigitalPAGOffset),
    VALUE(546, MaxTemp),
    VALUE(547, MinTemp),
    VALUE(560, CCDManufacturer),
    TEXT(561, STALot),
    TEXT(562, STAWafer),
    TEXT(563, STAPosition),
    TABLE(564, KestelCDSSamples16),
    VALUE(565, TempTripLow),
    VALUE(566, TempRateControlEnable),
    VALUE(567, TemperatureRate),
    VALUE(568, TemperatureShutdown),
    VALUE(569, TemperatureCheckInterval),
    SPECIAL(570, 572, kVoltageAdjust),
    TABLE(573, AvailableSpeed),
    TABLE(574, ChVGA),
    TABLE(575, ChPxGA),
    TABLE(576, ChClamp),
    TEXT(577, GaterVersion),
    VALUE(578, MaxRepRate),
    VALUE(579, MinGateWidth),
    VALUE(580, MorvalucentEnabled),
    VALUE(581, DirectGateEnabled),
    VALUE(582, TubeDiameter),
    VALUE(583, GateWidth),
    VALUE(584, TubeOption),
    TEXT(585, Photocathode),
    TEXT(586, Phosphor),
    TEXT(587, TubeSerial),
    VALUE(588, TubeType),
    TEXT(589, DDGSerial),
    VALUE(590, DDGType),
    TEXT(591, DDGVersion),
    VALUE(592, NoOfExternalOutputs),
    VALUE(593, GaterPLD),
    TEXT(594, SystemConfig),
    TABLE(595, DigitalBinPAGOffset),
    VALUE(596, MaxHeatSink),
    VALUE(597, HighHeatSink),
    VALUE(598, HystHeatSink),
    VALUE(599, MaxFrontEnd),
    VALUE(601, HighFrontEnd),
    VALUE(602, HystFrontEnd),
    SPECIAL(604, 604, kGatePoints),
    SPECIAL(605, 609, kGateColumn),
    FIELD_ROW(610, 610, kValue, GateOffset[0]),
    VALUE(623, InternalFan),
    VALUE(625, Fortify),
    TABLE(626, XDigitalPAGOffset),
    TABLE(627, XDigitalBinPAGOffset),
    VALUE(628, InterfaceType),
    TABLE(629, CameraHeadConfiguration),
    VALUE(630, TemperatureNumDecimalPoints),
    VALUE(631, TempDACGetM),
    VALUE(632, TempDACGetC),
    VALUE(633, TempDACSetM),
    VALUE(634, TempDACSetC),
    TABLE(635, ColumnCorrection),
    TABLE(636, XCDSSamples),
    TABLE(637, XDigitalPAGDivider),
    TABLE(1068, XCDSControl),
    TABLE(1069, AnaloguePreAmpSetting),
    TABLE(1070, ChNormalADC2),
    TABLE(1071, ChMaxADC2),
    TABLE(1072, ChMinADC2),
    TABLE(1073, ChHROffsetADC2),
    FIELD_ROW(1074, 1074, kValue, GateOffset[1]),
    FIELD_ROW(1075, 1075, kValue, GateOffset[2]),
    SPECIAL(1076, 1078, kGateColumn),
    TEXT(1079, Tube_Option),
    VALUE(1080, ColumnCorrectionEnabled),
    TABLE(1081, ChRangeADC2),
    VALUE(1082, TopoutValueEM),
    VALUE(1083, TopoutValueConventional),
    VALUE(1084, AdditionalDataEnabled),
    VALUE(1085, TemperatureCircuitVersion),
    VALUE(1086, DynamicCDSOffsetEnabled),
    TABLE(1087, XDigitalPAGDynamicOffsetMin),
    TABLE(1088, XDigitalPAGDynamicOffsetMax),
    TABLE(1089, XDigitalPAGDynamicOffsetRange),
    VALUE(1090, TimingChipEnabled),
    TABLE(1091, TimingChipRegister),
    TABLE(1092, TimingChipShortenConfig),
    VALUE(1093, R2HVEnabled),
    TABLE(1094, R2HVConfig),
    VALUE(1095, MetadataTickInterval),
    VALUE(1096, PreHClockEnabled),
    TABLE(1097, PreHClockConfig),
    VALUE(1098, FanSpeedLow),
    VALUE(1099, FanSpeedHigh),
    VALUE(1100, PortsAvailablePerSensorHalf),
    VALUE(1101, PortsDirection),
    VALUE(1102, SensorHighCapacityConfig),
    VALUE(1103, ClockConfigsEnabled),
    TABLE(1104, VClockConfig),
    TABLE(1105, HClockConfig),
    PAIR(1106, HighSensitivity, HighCapacity),
    VALUE(1107, PotsVoltagesEnabled),
    VALUE(1108, LowFreqNoiseSuppression),
    TABLE(1109, HighCapacityPAGOffsetStandard),
    TABLE(1110, HighCapacityPAGOffsetBin),
};

#undef SPAN
#undef FIELD_ROW
#undef TEXT
#undef VALUE
#undef TABLE
#undef PAIR
#undef SPECIAL

// Takes only ids of the kGateColumn rows; another id below 1076 would index outside kLow.
uint32_t GateColumn(uint32_t id) {
  // Ids 605 to 609 are columns 0, 1, 3, 2 and 4; ids 1076 to 1078 columns 5 to 7.
  static constexpr uint32_t kLow[] = {0, 1, 3, 2, 4};
  // Id 607 gives kLow[2], column 3, while 608 gives column 2; id 1077 gives 5 + 1 = 6.
  return id >= 1076 ? 5 + (id - 1076) : kLow[id - 605];
}

// Expects an id of the two kStateByte ranges. For example, 1066 - 209 = 857 is the last byte that
// can be written.
uint32_t StateByte(uint32_t id) { return id >= kStateBytesB ? id - kStateBytesBOffset : id - kStateBytesAOffset; }

// A row with one span has SecondSize 0, so the sum holds for both kinds of row.
size_t FieldSize(const TEepromParameterField &f) { return f.FirstSize + f.SecondSize; }

}  // namespace

// The pointer refers to static storage that the caller must not free; the count is taken from the
// array and follows it when rows are added.
const TEepromParameter *EepromParameters(size_t &count) {
  count = std::size(kParameters);
  return kParameters;
}

const TEepromParameter *FindEepromParameter(uint32_t id, bool writing) {
  // Tested before the scan because the row that covers 1067 is shared with ids that can be
  // written.
  if (writing && id == kStateBytesBEnd) return nullptr;
  for (const TEepromParameter &p : kParameters)
    if (id >= p.FirstId && id <= p.LastId) return &p;
  return nullptr;
}

// Gives an upper bound: a text read may fill less than its field. For a gate column the answer
// depends on the current NumberGatePoints, so ask again after id 604 has been written.
size_t EepromParameterSize(EETumaData &record, uint32_t id) {
  const TEepromParameter *p = FindEepromParameter(id, false);
  if (!p) return 0;
  switch (p->Form) {
    case Form::kText:
    case Form::kValue:
    case Form::kTable: return FieldSize(p->Field(record, id));
    case Form::kStateByte:
    case Form::kVoltageAdjust:
    case Form::kGatePoints:
    case Form::kGateAmpReset:
    case Form::kEMCalCount: return 1;
    case Form::kLoopMaster: return 4;
    // Clamped to 25 points, 100 bytes with 4-byte floats, so a larger count in the record does not
    // inflate the size; the read itself refuses such a count.
    case Form::kGateColumn: return sizeof(float) * (record.NumberGatePoints < kMaxGatePoints ? record.NumberGatePoints : kMaxGatePoints);
  }
  return 0;
}

// Copies the value in the layout of the row's form. The buffer must hold EepromParameterSize
// bytes, as nothing here can check it.
int ReadEepromParameter(EETumaData &r, TCameraState &state, uint32_t id, void *buffer) {
  const TEepromParameter *p = FindEepromParameter(id, false);
  if (!p || !buffer) return 1;
  auto *out = static_cast<uint8_t *>(buffer);
  switch (p->Form) {
    case Form::kText: {
      const TEepromParameterField f = p->Field(r, id);
      const char *text = static_cast<const char *>(f.First);
      // A field filled to its end has no terminator, so the scan stops one byte early to leave
      // room for one: a full 8-byte field yields 7 characters and the zero.
      const size_t n = strnlen(text, f.FirstSize - 1);
      std::memcpy(out, text, n);
      out[n] = '\0';
      return 0;
    }
    case Form::kValue:
    case Form::kTable: {
      const TEepromParameterField f = p->Field(r, id);
      std::memcpy(out, f.First, f.FirstSize);
      if (f.Second) std::memcpy(out + f.FirstSize, f.Second, f.SecondSize);
      return 0;
    }
    case Form::kStateByte: *out = state.EepromParameterBytes[StateByte(id)]; return 0;
    // Ids 611 to 622 are entries 0 to 11.
    case Form::kGateAmpReset: *out = r.PAGAmpRst[id - 611]; return 0;
    case Form::kLoopMaster: {
      // Any non-zero value in the record reads as 1. The copy through memcpy puts no alignment
      // demand on the caller's buffer.
      const uint32_t set = r.HellLoopMaster ? 1 : 0;
      std::memcpy(out, &set, sizeof set);
      return 0;
    }
    case Form::kEMCalCount:
      // This read can change the record. Without the marker the high byte is no count, so the word
      // is restarted at zero: 0x05EB reads as 5, but 0x0512 becomes 0x00EB and reads as 0.
      if ((r.EMCalWrites & 0xFF) != kEMCalMarker) r.EMCalWrites = kEMCalMarker;
      *out = static_cast<uint8_t>(r.EMCalWrites >> 8);
      return 0;
    case Form::kVoltageAdjust:
      // The hook is optional and the object is dereferenced for the call, so both are tested
      // first. Ids 570 to 572 become indexes 0 to 2.
      if (r.VoltageAdjust && r.Links.GetVoltageAdjust) *out = r.Links.GetVoltageAdjust(*r.VoltageAdjust, static_cast<int>(id - 570));
      return 0;
    case Form::kGatePoints: *out = static_cast<uint8_t>(r.NumberGatePoints); return 0;
    case Form::kGateColumn:
      // A larger count would make the copy run past the end of the column.
      if (r.NumberGatePoints > kMaxGatePoints) return 1;
      // The first index of GateParams is the column, so its points lie side by side and one copy
      // fetches them.
      std::memcpy(out, r.GateParams[GateColumn(id)], sizeof(float) * r.NumberGatePoints);
      return 0;
  }
  return 1;
}

// Mirrors the read form by form and takes as many bytes from the buffer as the form needs. Values
// are stored without a range check, except for the gate point count; the refusals come before the
// record is changed.
int WriteEepromParameter(EETumaData &r, TCameraState &state, uint32_t id, const void *buffer) {
  const TEepromParameter *p = FindEepromParameter(id, true);
  if (!p || !buffer) return 1;
  const auto *in = static_cast<const uint8_t *>(buffer);
  switch (p->Form) {
    case Form::kText: {
      const TEepromParameterField f = p->Field(r, id);
      // The text and its terminator must fit the field.
      const void *end = std::memchr(in, 0, f.FirstSize);
      // The search covers FirstSize bytes, so an 8-byte field accepts up to 7 characters. It ends
      // at the first zero, so a short text may come in a buffer smaller than the field.
      if (!end) return 1;
      const size_t n = static_cast<size_t>(static_cast<const uint8_t *>(end) - in);
      // Clearing the whole field supplies the terminator, which is not copied, and removes the
      // tail of a longer earlier text.
      std::memset(f.First, 0, f.FirstSize);
      std::memcpy(f.First, in, n);
      return 0;
    }
    case Form::kValue:
    case Form::kTable: {
      const TEepromParameterField f = p->Field(r, id);
      std::memcpy(f.First, in, f.FirstSize);
      // The second field's bytes start right after the first's, in the layout the read produces.
      if (f.Second) std::memcpy(f.Second, in + f.FirstSize, f.SecondSize);
      return 0;
    }
    case Form::kStateByte: state.EepromParameterBytes[StateByte(id)] = *in; return 0;
    case Form::kGateAmpReset: r.PAGAmpRst[id - 611] = *in; return 0;
    case Form::kLoopMaster: {
      // Signed here, so a negative value stores 0, as zero does; 7 stores 1.
      int32_t value = 0;
      std::memcpy(&value, in, sizeof value);
      r.HellLoopMaster = value > 0 ? 1 : 0;
      return 0;
    }
    // Puts the marker back together with the count, so the next read accepts it: 3 is stored as
    // 0x03EB.
    case Form::kEMCalCount: r.EMCalWrites = static_cast<uint16_t>(kEMCalMarker | (*in << 8)); return 0;
    case Form::kVoltageAdjust:
      if (r.VoltageAdjust && r.Links.SetVoltageAdjust) r.Links.SetVoltageAdjust(*r.VoltageAdjust, static_cast<int>(id - 570), *in);
      return 0;
    case Form::kGatePoints:
      // A column holds 25 points; more would run past it on the next column access.
      if (*in > kMaxGatePoints) return 1;
      r.NumberGatePoints = *in;
      return 0;
    case Form::kGateColumn:
      // The count also says how many floats are taken from the buffer, so it must be tested before
      // the copy. With 10 points, the first 10 entries are replaced and the rest of the column
      // stays.
      if (r.NumberGatePoints > kMaxGatePoints) return 1;
      std::memcpy(r.GateParams[GateColumn(id)], in, sizeof(float) * r.NumberGatePoints);
      return 0;
  }
  return 1;
}

}  // namespace qpcam
