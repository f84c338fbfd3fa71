/*
 * Writes the fields of a TFitsFile as FITS header keywords through CFITSIO. Two tables pair each
 * keyword with a value kind, a comment, a condition and a function that fetches the value.
 * WriteHeaderCards holds the file's lock, rebuilds the random track texts, then walks the main
 * table in order, asking FitsCardApplies about each entry and passing plain values to WriteCard.
 * The gate record, user text and the two time stamps are entries without a value function and have
 * their own code. CFITSIO's status is carried from card to card and handed to NoteStatus at the
 * end.
 */
#include "imagefiles/fits_cards.h"

#include <fitsio.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "imagefiles/fits_file.h"
#include "imagefiles/thread_c_locale.h"

namespace qpcam {

namespace {

// A double holds every 32-bit integer and every float exactly, so one numeric member serves the
// integer, logical and floating kinds.
TFitsCardValue Num(double value) { return TFitsCardValue{value, {}}; }
// Picosecond counts travel as text because a double is exact for whole numbers only up to 2^53.
TFitsCardValue Txt(std::string text) { return TFitsCardValue{0.0, std::move(text)}; }

// A float of picoseconds as whole unsigned picoseconds; below zero and NaN give 0.
uint64_t WholePicoseconds(float value) {
  // Written as a negated comparison so that NaN, which fails every comparison, also ends here.
  if (!(value > 0.0f)) return 0;
  // As a float the constant rounds to 2^64, the first value a uint64_t cannot hold. Converting it
  // or anything larger, infinity included, would be undefined, so these become UINT64_MAX. Below
  // the limit the fraction is dropped: 12.9 gives 12.
  if (value >= 18446744073709551615.0f) return UINT64_MAX;
  return static_cast<uint64_t>(value);
}

// The order is left, right, top, bottom, so a full 1024 by 256 frame reads "1, 1024, 256, 1". Four
// int32 values of at most 11 characters and their separators need 51 bytes with the terminator,
// which fits the buffer.
std::string Rect(const TFitsRect &r) {
  char text[64];
  std::snprintf(text, sizeof text, "%d, %d, %d, %d", r.Left, r.Right, r.Top, r.Bottom);
  return text;
}

// Mode 2 accumulates without being a series, which is the one difference from Kinetic below. Mode
// 4, fast kinetics, is in neither set because it has its own two cards.
bool Accumulating(int32_t mode) { return mode == 2 || mode == 3 || mode == 5 || mode == 6 || mode == 7; }
bool Kinetic(int32_t mode) { return mode == 3 || mode == 5 || mode == 6 || mode == 7; }

bool NamedAmplifierHead(const char *head) {
  // The length is checked before the third character is read, so a short or empty head name is not
  // read past its end.
  const size_t length = std::strlen(head);
  return (length >= 3 && (head[2] == '8' || head[2] == '9')) || std::strstr(head, "XL23") != nullptr;
}

// The expression sees the file as f. It is a single macro argument, so a comma in it must stand
// inside parentheses, as in Txt(std::string(a, b)).
#define FITS_VALUE(expression) [](const TFitsFile &f) -> TFitsCardValue { return expression; }
// n must be a literal digit, because it is pasted into the keyword as well as used as the index: 3
// gives RNDTRK_3 and the fourth text.
#define FITS_TRACK_TEXT(n) \
  {"RNDTRK_" #n, FitsCardKind::kText, "Random Track Positions", FitsCardWhen::kRandomTrack, FITS_VALUE(Txt(f.RandomTrackTexts[n]))}
// Keywords count from 1 and the array from 0, so PTNTHLD1 carries element 0.
#define FITS_THRESHOLD(n)                                                                          \
  {"PTNTHLD" #n, FitsCardKind::kFloat, "Photon Counting Threshold " #n, FitsCardWhen::kAlways, \
   FITS_VALUE(Num(f.PhotonCountingThresholds[n - 1]))}

using K = FitsCardKind;
using W = FitsCardWhen;

// Order matters, since an update replaces a keyword that is already in the header. NUMACC is
// listed twice under different conditions and simply gets the same value again. GATEWID and
// GATEDLY may be written from the file's float fields and then replaced by the gate record's
// values, because the gate group stands later. Keywords longer than eight characters are stored by
// CFITSIO under its HIERARCH convention. An entry with a null value function must have a kind that
// WriteHeaderCards handles itself.
const TFitsCard kCards[] = {
    {"HEAD", K::kText, "Head model", W::kAlways, FITS_VALUE(Txt(f.HeadModel))},
    {"ACQMODE", K::kText, "Acquisition mode", W::kAlways, FITS_VALUE(Txt(FitsAcquisitionModeName(f.AcquisitionMode)))},
    {"DELAY", K::kFloat, "Delay", W::kRealTime, FITS_VALUE(Num(f.Delay))},
    {"ACT", K::kFloat, "Integration cycle time", W::kCycleInternal, FITS_VALUE(Num(f.AccumulateCycleTime))},
    {"KCT", K::kFloat, "Kinetic cycle time", W::kKineticInternal, FITS_VALUE(Num(f.KineticCycleTime))},
    {"NUMACC", K::kInteger, "Number of integrations", W::kAccumulating, FITS_VALUE(Num(f.NumberAccumulations))},
    {"NUMKIN", K::kInteger, "Series length", W::kKinetic, FITS_VALUE(Num(f.SeriesLength))},
    {"FKHEIGHT", K::kInteger, "Fast Kinetics Height", W::kFastKinetics, FITS_VALUE(Num(f.FastKineticsHeight))},
    {"FKLENGTH", K::kInteger, "Fast Kinetics series length", W::kFastKinetics,
     FITS_VALUE(Num(f.FastKineticsSeriesLength))},
    {"READMODE", K::kText, "Readout mode", W::kAlways, FITS_VALUE(Txt(FitsReadModeName(f.ReadMode)))},
    {"IMGRECT", K::kText, "Image format", W::kAlways, FITS_VALUE(Txt(Rect(f.ImageRect)))},
    {"NTRACKS", K::kInteger, "Number of tracks", W::kTrackModes, FITS_VALUE(Num(f.NumberTracks))},
    {"HBIN", K::kInteger, "Horizontal binning", W::kHorizontalBinned, FITS_VALUE(Num(f.HorizontalBinning))},
    {"VBIN", K::kInteger, "Vertical binning", W::kVerticalBinned, FITS_VALUE(Num(f.VerticalBinning))},
    {"ROWOFFST", K::kInteger, "Row offset", W::kMultiTrack, FITS_VALUE(Num(f.RowOffset))},
    {"CENTRROW", K::kInteger, "Center row", W::kSingleTrack, FITS_VALUE(Num(f.CentreRow))},
    {"RNDTRK_S", K::kInteger, "Number of tracks", W::kRandomTrack, FITS_VALUE(Num(f.RandomTrackStart))},
    {"RNDTRK_E", K::kInteger, "Number of tracks", W::kRandomTrack, FITS_VALUE(Num(f.RandomTrackEnd))},
    FITS_TRACK_TEXT(0),
    FITS_TRACK_TEXT(1),
    FITS_TRACK_TEXT(2),
    FITS_TRACK_TEXT(3),
    FITS_TRACK_TEXT(4),
    FITS_TRACK_TEXT(5),
    FITS_TRACK_TEXT(6),
    FITS_TRACK_TEXT(7),
    FITS_TRACK_TEXT(8),
    FITS_TRACK_TEXT(9),
    {"SUBRECT", K::kText, "Subimage format", W::kSubImage, FITS_VALUE(Txt(Rect(f.SubImageRect)))},
    {"DATATYPE", K::kText, "Data type", W::kAlways, FITS_VALUE(Txt(FitsDataTypeName(f.SignalDataType)))},
    {"XTYPE", K::kText, "Calibration type", W::kAlways, FITS_VALUE(Txt(FitsXTypeName(f.XCalibrationType)))},
    {"XUNIT", K::kInteger, "Calibration units", W::kAlways, FITS_VALUE(Num(f.XCalibrationUnits))},
    {"RAYWAVE", K::kFloat, "Rayleigh Wavelength", W::kAlways, FITS_VALUE(Num(f.RayleighWavelength))},
    {"CALBWVNM", K::kInteger, "Wave calibration", W::kAlways, FITS_VALUE(Num(f.WaveCalibration))},
    {"TRIGGER", K::kText, "Trigger mode", W::kAlways, FITS_VALUE(Txt(FitsTriggerModeName(f.TriggerMode)))},
    {"CALIB", K::kText, "Calibration", W::kAlways, FITS_VALUE(Txt(FitsCalibrationText(f.CalibrationCoefficients)))},
    {"DLLVER", K::kText, "Software Version", W::kAlways, [](const TFitsFile &f) -> TFitsCardValue {
       char text[64];
       std::snprintf(text, sizeof text, "%d.%d.%d.%d", f.SoftwareVersion[0], f.SoftwareVersion[1], f.SoftwareVersion[2],
                     f.SoftwareVersion[3]);
       return Txt(text);
     }},
    {"EXPOSURE", K::kFloat, "Total Exposure Time", W::kAlways, FITS_VALUE(Num(f.ExposureTime))},
    {"TEMP", K::kFloat, "Temperature", W::kAlways, FITS_VALUE(Num(f.Temperature))},
    {"READTIME", K::kFloat, "Pixel readout time", W::kAlways, FITS_VALUE(Num(f.PixelReadoutTime))},
    {"OPERATN", K::kInteger, "Type of system", W::kAlways, FITS_VALUE(Num(f.SystemType))},
    {"GATEWID", K::kPicoseconds, "Gate Width (pS)", W::kGated, FITS_VALUE(Txt(std::to_string(WholePicoseconds(f.GateWidth))))},
    {"GATEDLY", K::kPicoseconds, "Gate Delay (pS)", W::kGated, FITS_VALUE(Txt(std::to_string(WholePicoseconds(f.GateDelay))))},
    {"GATESTP", K::kPicoseconds, "Gate Step (pS)", W::kGated, FITS_VALUE(Txt(std::to_string(WholePicoseconds(f.GateStep))))},
    {"GAIN", K::kInteger, "Gain", W::kAlways, FITS_VALUE(Num(f.Gain))},
    {"EMREALGN", K::kInteger, "EM Real Gain", W::kAlways, FITS_VALUE(Num(f.EMRealGain))},
    {"VCLKAMP", K::kInteger, "Vertical Clock Amplitude", W::kAlways, FITS_VALUE(Num(f.VerticalClockAmplitude))},
    {"VSHIFT", K::kFloat, "Vertical Shift Speed", W::kAlways, FITS_VALUE(Num(f.VerticalShiftSpeed))},
    {"OUTPTAMP", K::kText, "Output Amplifier", W::kNamedAmplifier,
     FITS_VALUE(Txt(FitsOutputAmplifierName(f.HeadModel, f.OutputAmplifier)))},
    {"PREAMP", K::kFloat, "Pre Amplifier Gain", W::kAlways, FITS_VALUE(Num(f.PreAmpGain))},
    {"SERNO", K::kInteger, "Serial Number", W::kAlways, FITS_VALUE(Num(f.SerialNumber))},
    {"UNSTTEMP", K::kFloat, "Unstabilized Temperature", W::kAlways, FITS_VALUE(Num(f.UnstabilisedTemperature))},
    {"BLCLAMP", K::kLogical, "Baseline Clamp", W::kAlways, FITS_VALUE(Num(f.BaselineClamp))},
    {"PRECAN", K::kInteger, "Prescans", W::kAlways, FITS_VALUE(Num(f.Prescans))},
    {"FLIPX", K::kInteger, "Horizontally Flipped", W::kAlways, FITS_VALUE(Num(f.FlipX))},
    {"FLIPY", K::kInteger, "Vertically Flipped", W::kAlways, FITS_VALUE(Num(f.FlipY))},
    {"CNTCVTMD", K::kInteger, "Count Convert Mode", W::kAlways, FITS_VALUE(Num(f.CountConvertMode))},
    {"CNTCVT", K::kInteger, "Count Convert", W::kAlways, FITS_VALUE(Num(f.CountConvert))},
    {"DTNWLGTH", K::kFloat, "Detection Wavelength", W::kAlways, FITS_VALUE(Num(f.DetectionWavelength))},
    {"SNTVTY", K::kFloat, "Sensitivity", W::kAlways, FITS_VALUE(Num(f.Sensitivity))},
    {"SPSNFLTR", K::kInteger, "Spurious Noise Filter Mode", W::kAlways, FITS_VALUE(Num(f.SpuriousNoiseFilterMode))},
    {"THRSHLD", K::kFloat, "Threshold", W::kAlways, FITS_VALUE(Num(f.Threshold))},
    {"PCNTENLD", K::kInteger, "Photon Counting Enabled", W::kAlways, FITS_VALUE(Num(f.PhotonCountingEnabled))},
    {"NUMACC", K::kInteger, "Number of integrations", W::kPhotonCounting, FITS_VALUE(Num(f.NumberAccumulations))},
    {"NSETHSLD", K::kInteger, "Number of Photon Counting Thresholds", W::kAlways,
     FITS_VALUE(Num(f.NumberPhotonCountingThresholds))},
    FITS_THRESHOLD(1),
    FITS_THRESHOLD(2),
    FITS_THRESHOLD(3),
    FITS_THRESHOLD(4),
    {"AVGFTRMD", K::kInteger, "Averaging Filter Mode", W::kAlways, FITS_VALUE(Num(f.AveragingFilterMode))},
    {"AVGFCTR", K::kInteger, "Averaging factor", W::kAlways, FITS_VALUE(Num(f.AveragingFactor))},
    {"FRMCNT", K::kInteger, "Frame Count", W::kAlways, FITS_VALUE(Num(f.FrameCount))},
    {"PORTMODE", K::kInteger, "Port Readout Mode", W::kAlways, FITS_VALUE(Num(f.PortReadoutMode))},
    {"LSHEIGHT", K::kInteger, "Exposure Window Height", W::kAlways, FITS_VALUE(Num(f.ExposureWindowHeight))},
    {"LSSPEED", K::kFloat, "Line Scan Speed", W::kAlways, FITS_VALUE(Num(f.LineScanSpeed))},
    {"LSALTDIR", K::kInteger, "Alternating Readout Direction", W::kAlways,
     FITS_VALUE(Num(f.AlternatingReadoutDirection))},
    {"LSCTRL", K::kInteger, "Scan Speed Control", W::kAlways, FITS_VALUE(Num(f.ScanSpeedControl))},
    {"LSDIR", K::kInteger, "Readout Direction", W::kAlways, FITS_VALUE(Num(f.ReadoutDirection))},
    {"FKSMODE", K::kInteger, "Fast Kinetics Storage Mode", W::kAlways, FITS_VALUE(Num(f.FastKineticsStorageMode))},
    {"FKTMODE", K::kInteger, "Fast Kinetics Time Scan Mode", W::kAlways, FITS_VALUE(Num(f.FastKineticsTimeScanMode))},
    {"", K::kDDGGroup, "", W::kGateRecord, nullptr},
    {"USERTXT", K::kUserText, "User text", W::kAlways, nullptr},
    {"DATE", K::kDate, "", W::kAlways, nullptr},
    {"FRAME", K::kFrame, "", W::kAlways, nullptr},
    {"ESHTMODE", K::kInteger, "Electronic Shuttering Mode", W::kAlways, FITS_VALUE(Num(f.ElectronicShutteringMode))},
    {"PREAMPGAINTEXT", K::kText, "Pre-Amplifier Gain", W::kAlways, FITS_VALUE(Txt(f.PreAmpGainText))},
    {"SPECTROGRAPHSERIAL", K::kText, "Spectrograph Serial", W::kAlways,
     FITS_VALUE(Txt(std::string(f.SpectrographSerial, strnlen(f.SpectrographSerial, sizeof f.SpectrographSerial))))},
    {"CORVELLEISACTIVE", K::kInteger, "Spectrograph is active", W::kAlways, FITS_VALUE(Num(f.SpectrographFamilyActive))},
    {"SPECTROGRAPHNAME", K::kText, "Spectrograph name", W::kAlways,
     FITS_VALUE(Txt(std::string(f.SpectrographName, strnlen(f.SpectrographName, sizeof f.SpectrographName))))},
    {"SPECTROGRAPHISACTIVE", K::kInteger, "Spectrograph is active", W::kAlways, FITS_VALUE(Num(f.SpectrographActive))},
    {"IRIGDATAAVAILABLE", K::kInteger, "IRIG Availability", W::kAlways, FITS_VALUE(Num(f.IrigAvailable ? 1 : 0))},
    {"IRIGDATA", K::kText, "IRIG Timestamp", W::kAlways,
     FITS_VALUE(Txt(std::string(f.IrigText, strnlen(f.IrigText, sizeof f.IrigText))))},
    {"PIVENABLE", K::kInteger, "PIV Mode Status", W::kAlways, FITS_VALUE(Num(f.PIVEnable))},
    {"EXTENDEDDYNAMICRANGE", K::kInteger, "Extended Dynamic Range Mode Status", W::kAlways,
     FITS_VALUE(Num(f.ExtendedDynamicRange))},
    {"MILLISECONDS", K::kInteger, "Millisecond Count Status", W::kAlways, FITS_VALUE(Num(f.MillisecondCount))},
    {"DIRECTIRISPRESENT", K::kInteger, "Direct Iris Present", W::kAlways, FITS_VALUE(Num(f.DirectIrisPresent))},
    {"DIRECTIRISPOS", K::kInteger, "Direct Iris Position", W::kAlways, FITS_VALUE(Num(f.DirectIrisPosition))},
    {"SIDEIRISPRESENT", K::kInteger, "Side Iris Present", W::kAlways, FITS_VALUE(Num(f.SideIrisPresent))},
    {"SIDEIRISPOS", K::kInteger, "Side Iris Position", W::kAlways, FITS_VALUE(Num(f.SideIrisPosition))},
    {"SERIALNUMBER", K::kText, "Camera Serial Number", W::kAlways, FITS_VALUE(Txt(f.CameraSerialText))},
};

// Expands to four entries for one output, with the letter in the keyword and k as the array index:
// A and 0 give DDGAON, DDGAPOL, DDGAWID and DDGADLY from element 0. The last entry has no trailing
// comma, so the use supplies it.
#define FITS_OUTPUT(letter, k)                                                                         \
  {"DDG" #letter "ON", K::kInteger, "DDG Output " #letter " Enabled", W::kAlways,                      \
   FITS_VALUE(Num(f.GateRecord.OutputEnabled[k]))},                                                    \
      {"DDG" #letter "POL", K::kInteger, "DDG Output " #letter " Polarity", W::kAlways,                \
       FITS_VALUE(Num(f.GateRecord.OutputPolarity[k]))},                                               \
      {"DDG" #letter "WID", K::kPicoseconds, "DDG Output " #letter " Width (pS)", W::kAlways,          \
       FITS_VALUE(Txt(std::to_string(f.GateRecord.OutputWidth[k])))},                                  \
      {"DDG" #letter "DLY", K::kPicoseconds, "DDG Output " #letter " Delay (pS)", W::kAlways,          \
       FITS_VALUE(Txt(std::to_string(f.GateRecord.OutputDelay[k])))}

// The condition for this whole group is the kGateRecord entry in kCards. WriteDDGCards does not
// look at the When of these entries, so another value there would have no effect.
const TFitsCard kDDGCards[] = {
    {"GATEMODE", K::kInteger, "USB Dravo Gate Mode", W::kAlways, FITS_VALUE(Num(f.GateRecord.GateMode))},
    {"MCPGAIN", K::kFixed, "MCP GAIN", W::kAlways, FITS_VALUE(Num(f.GateRecord.McpGain))},
    {"INSTDLY", K::kInteger, "Insertion Delay", W::kAlways, FITS_VALUE(Num(f.GateRecord.InsertionDelay))},
    {"MRVLCENT", K::kInteger, "Morvalucent", W::kAlways, FITS_VALUE(Num(f.GateRecord.MorvalucentEnabled))},
    {"GATEWID", K::kPicoseconds, "Gate Width (pS)", W::kAlways, FITS_VALUE(Txt(std::to_string(f.GateRecord.GateWidth)))},
    {"GATEDLY", K::kPicoseconds, "Gate Delay (pS)", W::kAlways, FITS_VALUE(Txt(std::to_string(f.GateRecord.GateDelay)))},
    {"IOC", K::kInteger, "Integrate On Chip", W::kAlways, FITS_VALUE(Num(f.GateRecord.IocEnabled))},
    {"NUMPLSES", K::kFixed, "Number of Pulses", W::kAlways, FITS_VALUE(Num(f.GateRecord.IocPulses))},
    {"PERIOD", K::kPicoseconds, "Period (pS)", W::kAlways, FITS_VALUE(Txt(std::to_string(f.GateRecord.IocPeriod)))},
    FITS_OUTPUT(A, 0),
    FITS_OUTPUT(B, 1),
    FITS_OUTPUT(C, 2),
    {"STEPMODE", K::kInteger, "DDG Variable Step Mode", W::kAlways, FITS_VALUE(Num(f.GateRecord.GateDelayStepMode))},
    {"STPCOEF1", K::kDouble, "DDG Variable Step Coeff 1", W::kAlways, FITS_VALUE(Num(f.GateRecord.GateDelayStepCoeff1))},
    {"STPCOEF2", K::kDouble, "DDG Variable Step Coeff 2", W::kAlways, FITS_VALUE(Num(f.GateRecord.GateDelayStepCoeff2))},
    {"STPMODEW", K::kInteger, "DDG Variable Width Step Mode", W::kAlways, FITS_VALUE(Num(f.GateRecord.GateWidthStepMode))},
    {"STPP1W", K::kDouble, "DDG Variable Width Step Coeff 1", W::kAlways,
     FITS_VALUE(Num(f.GateRecord.GateWidthStepCoeff1))},
    {"STPP2W", K::kDouble, "DDG Variable Width Step Coeff 2", W::kAlways,
     FITS_VALUE(Num(f.GateRecord.GateWidthStepCoeff2))},
};

// One card of a value kind; the status runs on only while it is 0.
void WriteCard(fitsfile *handle, const TFitsCard &card, const TFitsFile &file, int &status) {
  // After the first failure the later value cards are skipped and the status keeps the original
  // error.
  if (status != 0) return;
  // Value is called before the kind is looked at, so an entry whose function is null must not get
  // this far.
  const TFitsCardValue value = card.Value(file);
  const char *key = card.Key;
  const char *comment = card.Comment;
  switch (card.Kind) {
    case K::kText:
    // Picoseconds are stored as a quoted string, which keeps all digits of a 64-bit count.
    case K::kPicoseconds:
      fits_update_key_str(handle, key, value.Text.c_str(), comment, &status);
      break;
    case K::kInteger:
      fits_update_key_lng(handle, key, static_cast<LONGLONG>(value.Number), comment, &status);
      break;
    case K::kLogical:
      fits_update_key_log(handle, key, value.Number != 0.0 ? 1 : 0, comment, &status);
      break;
    case K::kFloat:
      // A negative digit count makes CFITSIO use the general format with that many significant
      // digits, here 7, which suits a float. kDouble uses 15 in the same way.
      fits_update_key_flt(handle, key, static_cast<float>(value.Number), -7, comment, &status);
      break;
    case K::kFixed:
      // Fixed notation with no decimals rounds to a whole number and avoids an exponent for large
      // values.
      fits_update_key_fixdbl(handle, key, value.Number, 0, comment, &status);
      break;
    case K::kDouble:
      fits_update_key_dbl(handle, key, value.Number, -15, comment, &status);
      break;
    default:
      break;
  }
}

std::string UtcText(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm utc {};
  char text[32] = {};
  // gmtime_r fills a local struct and so shares nothing with other threads. If the year cannot be
  // represented it returns null and the text stays empty. Zero seconds give "1970-01-01T00:00:00",
  // 19 characters.
  if (gmtime_r(&t, &utc)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return text;
}

}  // namespace

// The table is static, so the pointer stays valid for the life of the program and the caller must
// not free it.
const TFitsCard *FitsCards(size_t &count) {
  count = std::size(kCards);
  return kCards;
}

const TFitsCard *FitsDDGCards(size_t &count) {
  count = std::size(kDDGCards);
  return kDDGCards;
}

// Takes no lock itself; WriteHeaderCards calls it with the lock held. Several conditions can hold
// at once: read mode 3 selects the vertical binning and centre row cards but neither horizontal
// binning nor the subimage.
bool FitsCardApplies(FitsCardWhen when, const TFitsFile &f) {
  const int32_t acq = f.AcquisitionMode;
  const int32_t read = f.ReadMode;
  switch (when) {
    case W::kAlways: return true;
    case W::kRealTime: return acq == 0;
    // Cycle times are written only with trigger mode 0. A kinetic series with another trigger
    // still gets its counts, through kAccumulating and kKinetic.
    case W::kCycleInternal: return Accumulating(acq) && f.TriggerMode == 0;
    case W::kKineticInternal: return Kinetic(acq) && f.TriggerMode == 0;
    case W::kAccumulating: return Accumulating(acq);
    case W::kKinetic: return Kinetic(acq);
    case W::kFastKinetics: return acq == 4;
    case W::kTrackModes: return read == 1 || read == 2;
    case W::kHorizontalBinned: return read == 0 || read == 1 || read == 2 || read == 4;
    case W::kVerticalBinned: return read == 0 || read == 1 || read == 3 || read == 4;
    case W::kMultiTrack: return read == 1;
    case W::kSingleTrack: return read == 3;
    case W::kRandomTrack: return read == 2;
    case W::kSubImage: return read == 0 || read == 1 || read == 4;
    case W::kGated: return f.SystemType == 5;
    case W::kNamedAmplifier: return NamedAmplifierHead(f.HeadModel);
    case W::kPhotonCounting: return f.PhotonCountingEnabled == 1;
    case W::kGateRecord: return f.GateRecord.Valid != 0;
  }
  // Reached only by a value outside the enumeration; such a card is left out.
  return false;
}

const char *FitsAcquisitionModeName(int32_t mode) {
  static const char *const kNames[] = {"Real Time", "Single Scan", "Accumulate", "Kinetics",
                                       "Fast Kinetics", "Kinetics", "Frame Transfer", "Frame Transfer"};
  // The bound must match the length of the table. Modes 3 and 5 share a name, as do 6 and 7, so
  // the header text alone does not give the mode back.
  return mode >= 0 && mode < 8 ? kNames[mode] : "Not available";
}

const char *FitsReadModeName(int32_t mode) {
  static const char *const kNames[] = {"Full Vertical Binning", "Multi-Track", "Multi-Track (User defined)",
                                       "Single Track", "Image"};
  // Negative and too large modes both end in "Not available", so the header always has a READMODE
  // text.
  return mode >= 0 && mode < 5 ? kNames[mode] : "Not available";
}

const char *FitsDataTypeName(int32_t type) {
  static const char *const kNames[] = {nullptr,        "Counts",          "Counts Bg corrected", "%Absorptance",
                                       "%Reflectance", "%Transmittance",  "Optical Density",     "Absorption Coefficient",
                                       "Attenuation",  "Data*Ref",        "Log10",               "Irradiance",
                                       "Irr_cal",      "Radiance",        "RadCal"};
  // Entry 0 is a null placeholder that keeps the index equal to the type, so the range starts at
  // 1. Types 15 to 18 have no name and fall through, while 19 and 20 are handled apart to avoid
  // padding the table.
  if (type >= 1 && type <= 14) return kNames[type];
  if (type == 19) return "Counts row-row corrected";
  if (type == 20) return "Formula";
  return "Not available";
}

const char *FitsXTypeName(int32_t type) {
  static const char *const kNames[] = {"User type", "Pixel number", "Wavelength", "Raman shift",
                                       "Position",  "Time",         "Sample"};
  return type >= 0 && type < 7 ? kNames[type] : "Not available";
}

// The known modes are not consecutive, hence comparisons instead of a table; 2 to 5 give "Not
// available".
const char *FitsTriggerModeName(int32_t mode) {
  if (mode == 0) return "Internal";
  if (mode == 1) return "External";
  if (mode == 6) return "External Start";
  return "Not available";
}

const char *FitsOutputAmplifierName(const char *head, int32_t amplifier) {
  // The same third-character test as in NamedAmplifierHead, but for '8' only, again guarded by the
  // length.
  const bool thirdIs8 = std::strlen(head) >= 3 && head[2] == '8';
  const bool highCapacity = std::strstr(head, "XL23") || std::strstr(head, "378") || std::strstr(head, "364") ||
                            std::strstr(head, "368");
  if (amplifier == 0) {
    // For amplifier 0 this test comes first, so a head that matches both groups is called electron
    // multiplying. Amplifier 1 looks at the second group alone: a head "AB897" gives "Electron
    // Multiplying" for 0 and "Conventional" for 1, one with "XL23" and no match here gives "High
    // Sensitivity" and "High Capacity".
    if (thirdIs8 || std::strstr(head, "318") || std::strstr(head, "319")) return "Electron Multiplying";
    return highCapacity ? "High Sensitivity" : "Conventional";
  }
  if (amplifier == 1) return highCapacity ? "High Capacity" : "Conventional";
  return "Not available";
}

std::string GcvtText(double value, int digits) {
  char text[64];
  // std::to_chars ignores the locale, so the decimal separator is a point whatever the host has
  // set. Digits counts significant digits, and trailing zeros are dropped as with printf's %g.
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
  std::string out(text, result.ptr);
  // Infinity and NaN are returned as they are, since a point would make no sense in them.
  if (!std::isfinite(value) || out.find('.') != std::string::npos) return out;
  const size_t exponent = out.find('e');
  // A number without a point gets one, before the exponent if there is one: 5 becomes "5." and
  // 1e+10 becomes "1.e+10".
  out.insert(exponent == std::string::npos ? out.size() : exponent, 1, '.');
  return out;
}

std::string FitsCalibrationText(const float (&c)[4]) {
  // The first coefficient has 7 significant digits and the other three have 5, so 1, 0.5, 0, 0
  // give "1.,0.5,0.,0.". Finite coefficients need at most 49 characters in all, within the 68 a
  // string card can hold.
  std::string text = GcvtText(c[0], 7);
  for (int i = 1; i < 4; ++i) text += "," + GcvtText(c[i], 5);
  return text;
}

void TFitsFile::WriteDDGCards(fitsfile *handle) {
  // The group has its own status, so it is tried even after an earlier header card failed, and a
  // failure in it does not stop the cards that follow. Within the group the first failure skips
  // the rest.
  int status = 0;
  for (const TFitsCard &card : kDDGCards) WriteCard(handle, card, *this, status);
  NoteStatus(status);
}

void TFitsFile::WriteUserTextCards(fitsfile *handle) {
  // Cards hold printable ASCII only; 0x7F is kept as the text has it.
  char lines[4][69] = {};
  // The text is cut into four pieces of 68 characters, the most a quoted FITS value can hold on
  // one card. Character 68 starts the second piece, so 100 characters fill one card and put 32 on
  // the next; anything from index 272 on is left out. The array starts zeroed, and the 69th byte
  // of each piece stays the terminator.
  for (size_t i = 0; i < 272 && UserText[i]; ++i) {
    const auto c = static_cast<unsigned char>(UserText[i]);
    // A line break or tab becomes a space, and so does each byte above 0x7F, so a UTF-8 letter of
    // two bytes turns into two spaces.
    lines[i / 68][i % 68] = (c < 0x20 || c > 0x7F) ? ' ' : static_cast<char>(c);
  }
  // All four cards are written even when the text is short, so a shorter text replaces every piece
  // of a longer one already in the header. Each card has its own status, and one failure does not
  // hold back the others.
  for (int n = 0; n < 4; ++n) {
    char key[16];
    std::snprintf(key, sizeof key, "USERTXT%d", n + 1);
    int status = 0;
    fits_update_key_str(handle, key, lines[n], "User text", &status);
    NoteStatus(status);
  }
}

void TFitsFile::WriteHeaderCards(fitsfile *handle) {
  // Held for the whole header, because the track texts are rebuilt in the object and then read by
  // the table. The group and user text writers take no lock and rely on this one.
  NivraUtility::TAutoNivraCriticalSection guard(lock_);
  if (!handle) return;
  // CFITSIO formats numbers with the C library's printf: the "C" locale for this thread only.
  TThreadCLocale cLocale;
  // The texts are appended to below, so without clearing them a second call would add the tracks
  // again.
  for (auto &text : RandomTrackTexts) std::memset(text, 0, sizeof text);
  if (ReadMode == 2) {
    size_t current = 0;
    for (const auto &[track, rect] : RandomTracks) {
      // Holds 15 characters, enough for two six-digit row numbers with the comma and "@". A longer
      // pair would be cut and lose its closing mark.
      char piece[16];
      std::snprintf(piece, sizeof piece, "%i,%i@", rect.Bottom, rect.Top);
      const size_t pieceLength = std::strlen(piece);
      // A piece that does not fit moves whole to the next text, so no track is split between
      // cards. With pieces such as "101,120@" of 8 characters, eight make 64 and the ninth would
      // reach 72, so it opens a new text. The index check has to come before the append, since
      // this step can move past the last text.
      if (std::strlen(RandomTrackTexts[current]) + pieceLength > 68) ++current;
      // More tracks than ten texts hold are left out.
      if (current >= 10) break;
      std::strncat(RandomTrackTexts[current], piece, sizeof RandomTrackTexts[current] - 1 - std::strlen(RandomTrackTexts[current]));
    }
    // The column range is taken from track 1 alone and must be set before the table is walked,
    // because RNDTRK_S and RNDTRK_E read it. Without a track 1 both fields keep their earlier
    // values.
    if (auto first = RandomTracks.find(1); first != RandomTracks.end()) {
      RandomTrackStart = first->second.Left;
      RandomTrackEnd = first->second.Right;
    }
  }
  // Shared by the value cards, DATE and FRAME: after one fails, the others are skipped.
  int status = 0;
  for (const TFitsCard &card : kCards) {
    if (!FitsCardApplies(card.When, *this)) continue;
    switch (card.Kind) {
      case K::kDDGGroup: WriteDDGCards(handle); break;
      case K::kUserText: WriteUserTextCards(handle); break;
      case K::kDate: {
        if (status != 0) break;
        // This is a complete card image, so the keyword is padded to eight columns and the quotes
        // are written by hand. With a 19-character time it takes 74 of the 80 columns. The time
        // comes from TimeStamp, not from the clock at the moment of writing.
        const std::string card = "DATE    = '" + UtcText(TimeStamp) + "' / file creation date (YYYY-MM-DDThh:mm:ss" + ")";
        fits_update_card(handle, "DATE", card.c_str(), &status);
        break;
      }
      case K::kFrame: {
        if (status != 0) break;
        // Room for the 80 columns of a card and the terminator; snprintf would cut a longer text
        // there.
        char text[81];
        // Whole seconds of the frame start are added to the time stamp and the remainder becomes
        // three decimals: 2345 ms adds 2 seconds and prints ".345". The zero padding matters, as
        // 45 ms must read ".045".
        std::snprintf(text, sizeof text, "FRAME   = '%s.%03u' / Start of Frame Exposure",
                      UtcText(TimeStamp + FrameStartMilliseconds / 1000).c_str(), FrameStartMilliseconds % 1000);
        fits_update_card(handle, "FRAME", text, &status);
        break;
      }
      default: WriteCard(handle, card, *this, status); break;
    }
  }
  // Reports the shared status once; the gate group and user text cards have already reported
  // theirs.
  NoteStatus(status);
}

}  // namespace qpcam
