// The header cards of every FITS file the system writes, as one table in writing order: key, value
// kind, comment, the settings under which the card is written and where its value comes from. The
// card writer (TFitsFile::WriteHeaderCards) and the tests both walk it.
#pragma once

#include <cstdint>
#include <string>

namespace qpcam {

class TFitsFile;

enum class FitsCardKind : uint8_t {
  kText,         // quoted string
  kInteger,      // the field's full value
  kLogical,      // T when nonzero
  kFloat,        // 7 significant digits
  kFixed,        // an unsigned 32-bit value without decimals
  kDouble,       // 15 significant digits
  kPicoseconds,  // unsigned decimal digits in a string
  kDate,         // the DATE card image
  kFrame,        // the FRAME card image
  kDDGGroup,     // the delay-generator cards (a status of their own)
  kUserText,     // USERTXT1 .. USERTXT4 (a status each)
};

enum class FitsCardWhen : uint8_t {
  kAlways,
  kRealTime,            // acquisition mode 0
  kCycleInternal,       // acquisition mode 2, 3, 5, 6 or 7 with trigger mode 0
  kKineticInternal,     // acquisition mode 3, 5, 6 or 7 with trigger mode 0
  kAccumulating,        // acquisition mode 2, 3, 5, 6 or 7
  kKinetic,             // acquisition mode 3, 5, 6 or 7
  kFastKinetics,        // acquisition mode 4
  kTrackModes,          // read mode 1 or 2
  kHorizontalBinned,    // read mode 0, 1, 2 or 4
  kVerticalBinned,      // read mode 0, 1, 3 or 4
  kMultiTrack,          // read mode 1
  kSingleTrack,         // read mode 3
  kRandomTrack,         // read mode 2
  kSubImage,            // read mode 0, 1 or 4
  kGated,               // system type 5
  kNamedAmplifier,      // head model's third character '8' or '9', or "XL23" in it
  kPhotonCounting,      // photon counting enabled is 1
  kGateRecord,          // the gate record's Valid is nonzero
};

struct TFitsCardValue {
  double Number = 0.0;
  std::string Text;
};

struct TFitsCard {
  const char *Key;
  FitsCardKind Kind;
  const char *Comment;
  FitsCardWhen When;
  TFitsCardValue (*Value)(const TFitsFile &);
};

// The main table (the DDG group and the user-text lines stand in it as one row each).
const TFitsCard *FitsCards(size_t &count);
bool FitsCardApplies(FitsCardWhen when, const TFitsFile &file);

// The delay-generator group, in order ("DDG%c..." keys expanded for A, B and C).
const TFitsCard *FitsDDGCards(size_t &count);

// Names of the setting tables; "Not available" outside them.
const char *FitsAcquisitionModeName(int32_t mode);
const char *FitsReadModeName(int32_t mode);
const char *FitsDataTypeName(int32_t type);
const char *FitsXTypeName(int32_t type);
const char *FitsTriggerModeName(int32_t mode);
const char *FitsOutputAmplifierName(const char *headModel, int32_t amplifier);
// The runtime's _gcvt form: %g's choice of notation, trailing zeros dropped, the point kept.
std::string GcvtText(double value, int digits);
// The CALIB text of four coefficients.
std::string FitsCalibrationText(const float (&coefficients)[4]);

}  // namespace qpcam
