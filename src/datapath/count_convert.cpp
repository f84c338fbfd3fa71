/*
 * Holds the data for turning counts into electrons or photons: a quantum efficiency curve read
 * from an embedded file, and a sensitivity for each speed, gain and amplifier. The base class
 * loads and interpolates the curve, and moves sensitivities to and from arrays and ini files
 * through SetSensitivity and GetSensitivity, which the derived classes implement over their own
 * tables. One derived class also writes the conversion to head registers and remembers what it
 * sent, to skip unchanged values. CreateCountConverter chooses between them by product id.
 */
#include "datapath/count_convert.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <istream>
#include <memory>
#include <string>

#include "core/config_file.h"
#include "core/log.h"
#include "datapath/head_processing_bus.h"
#include "head/ini_number_format.h"
#include "platform/profile.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

constexpr uint8_t kControlRegister = 110;      // 'n'
constexpr uint8_t kSensitivityRegister = 113;  // 'q'
constexpr uint8_t kGainRegister = 114;         // 'r'
constexpr uint8_t kQERegister = 115;           // 's'
constexpr size_t kLineLength = 62;

// Cuts the text to size - 1 characters and fills the rest with zeros, so the result is terminated;
// size must be at least 1. A null text gives an empty string.
void CopyText(char *dest, size_t size, const char *text) {
  std::memset(dest, 0, size);
  if (text) std::memcpy(dest, text, strnlen(text, size - 1));
}

// The curve's entry name: the first token up to an underscore is dropped, the second runs from
// there to the next comma (leading underscores and commas skipped as separators).
bool CurveEntryName(const char *text, std::string &entry) {
  const std::string s = text;
  size_t at = s.find_first_not_of('_');
  if (at == std::string::npos) return false;
  at = s.find('_', at);
  if (at == std::string::npos) return false;
  at = s.find_first_not_of(',', at + 1);
  if (at == std::string::npos) return false;
  // "AB_CD,EF" gives "CD.txt". Without a comma the length is huge and substr stops at the end of
  // the text.
  entry = s.substr(at, s.find(',', at) - at) + ".txt";
  return true;
}

// sscanf "%f\t%f\t%f" under any process locale: each tab stands for any run of white space.
int ScanPoint(const char *line, float (&fields)[3]) {
  // std::from_chars ignores the locale but neither skips white space nor takes a leading plus, so
  // both are handled here.
  const char *p = line;
  const char *end = line + std::strlen(line);
  int n = 0;
  for (; n < 3; ++n) {
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p < end && *p == '+') {
      ++p;
      // Without this, "+-5" would be read as -5.
      if (p < end && (*p == '+' || *p == '-')) break;
    }
    float value = 0.0f;
    const auto [next, error] = std::from_chars(p, end, value);
    if (error != std::errc()) break;
    fields[n] = value;
    p = next;
  }
  return n;
}

// Little-endian bytes of an IEEE-754 single.
void FloatBytes(float value, uint8_t (&out)[4]) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  // Shifting fixes the byte order whatever the host's: 1.0 is 0x3F800000 and gives 00 00 80 3F.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

template <size_t S, size_t G, size_t A>
bool InTable(uint32_t speed, uint32_t gain, uint32_t amplifier) {
  return speed < S && gain < G && amplifier < A;
}

}  // namespace

// Virtual calls do not reach a derived class from a base constructor; the qualified name shows
// that only the base fields are set here.
TCountConvert::TCountConvert() { TCountConvert::Reset(nullptr); }

void TCountConvert::Reset(const char *text) {
  available = 0;
  std::memset(qeCurveName, 0, sizeof qeCurveName);
  std::memset(name, 0, sizeof name);
  std::memset(wavelengths, 0, sizeof wavelengths);
  std::memset(qeValues, 0, sizeof qeValues);
  // With both limits at 0, GetQE returns 1 for any wavelength above 0 until a curve is loaded.
  minimumWavelength = maximumWavelength = 0.0f;
  wavelength = 500.0f;
  numberOfPoints = numberOfQEColumns = mode = 0;
  if (text) CopyText(name, sizeof name, text);
}

int TCountConvert::LoadQECurve(const char *text) {
  if (!text) return 1;
  CopyText(qeCurveName, sizeof qeCurveName, text);
  // The name is stored ahead of the read and wiped on failure, so a name that is present belongs
  // to a loaded curve.
  if (ReadQECurveFile(text) != 0) {
    std::memset(qeCurveName, 0, sizeof qeCurveName);
    return 1;
  }
  return 0;
}

int TCountConvert::ReadQECurveFile(const char *text) {
  // Cleared before anything can fail: with no columns, GetQE cannot answer from an earlier curve.
  numberOfPoints = 0;
  numberOfQEColumns = 0;
  std::string entry;
  if (!text || !CurveEntryName(text, entry)) return 1;
  std::unique_ptr<std::iostream> stream = OpenEmbeddedArchiveFile("Configfiles", entry.c_str(), OwnModule());
  if (!stream || !*stream) {
    LOG_INFO("TCountConvert::ReadQECurveFile - no QE curve \"%s\"", entry.c_str());
    return 1;
  }
  return ReadQECurve(*stream, entry.c_str());
}

int TCountConvert::ReadQECurve(std::istream &stream, const char *entry) {
  numberOfPoints = 0;
  numberOfQEColumns = 0;
  char line[kLineLength + 1];
  float greatest = 0.0f;
  uint32_t points = 0, columns = 0;
  // A line of more than 62 characters sets the stream's fail bit and ends the loop; the points
  // read so far still count.
  while (stream.getline(line, sizeof line)) {
    const size_t length = std::strlen(line);
    if (length <= 1 || std::strchr(line, '\\')) continue;
    float fields[3] = {};
    const int n = ScanPoint(line, fields);
    if (n < 1) continue;
    // Keeps the wavelengths above 0 and strictly rising, which the search and the division in
    // GetQE need: 400, 500, 450, 600 is stored as 400, 500, 600.
    const bool accepted = fields[0] > greatest;
    if (accepted && points == kMaxPoints) {
      // The tables hold 100 points; the rest of a longer curve is not read.
      LOG_WARN("TCountConvert::ReadQECurveFile - \"%s\" has more than %u points; the rest is ignored", entry,
               kMaxPoints);
      break;
    }
    // n includes the wavelength, so three numbers mean two columns. The last line that parses
    // decides, even if its wavelength is not accepted.
    columns = static_cast<uint32_t>(n - 1);
    if (!accepted) continue;
    greatest = fields[0];
    wavelengths[points] = fields[0];
    qeValues[0][points] = fields[1];
    qeValues[1][points] = fields[2];
    ++points;
  }
  // A curve needs at least three points.
  if (points <= 2) {
    // No curve: nothing of the file's columns stays either.
    numberOfPoints = 0;
    numberOfQEColumns = 0;
    return 1;
  }
  numberOfPoints = points;
  numberOfQEColumns = columns;
  minimumWavelength = wavelengths[0];
  maximumWavelength = wavelengths[points - 1];
  return 0;
}

// Interpolates linearly between the two points around w. Returns 1 outside the curve's range and 2
// for a missing column or too few points; in both cases *qe is left at 100.
int TCountConvert::GetQE(float w, uint32_t column, float *qe) const {
  if (qe) *qe = 100.0f;
  if (w < minimumWavelength || w > maximumWavelength) return 1;
  if (column >= numberOfQEColumns || column >= kMaxColumns || numberOfPoints < 2) return 2;
  uint32_t i = 0;
  // Searches down for the last point below w. If w equals the first wavelength none is found and i
  // stays 0.
  for (uint32_t p = numberOfPoints; p-- > 0;) {
    if (wavelengths[p] < w) {
      i = p;
      break;
    }
  }
  if (i + 1 >= numberOfPoints) i = numberOfPoints - 2;
  const float *q = qeValues[column];
  // Between 400 with 80 and 500 with 90, w = 450 gives 80 + 10 * 50 / 100 = 85.
  const float value = q[i] + (q[i + 1] - q[i]) * (w - wavelengths[i]) / (wavelengths[i + 1] - wavelengths[i]);
  if (qe) *qe = value;
  return 0;
}

// The amplifier runs fastest, then the gain, then the speed: with 3 gains and 2 amplifiers,
// values[7] is speed 1, gain 0, amplifier 1. A value that SetSensitivity refuses still uses up its
// place.
void TCountConvert::SetSensitivityTable(const float *values, uint32_t count) {
  if (!values) return;
  const uint32_t gains = GetNumberPreAmpGains(), amps = GetNumberAmplifiers();
  uint32_t k = 0;
  for (uint32_t s = 0; s < GetNumberSpeeds(); ++s)
    for (uint32_t g = 0; g < gains; ++g)
      for (uint32_t a = 0; a < amps && k < count; ++a) SetSensitivity(values[k++], s, g, a);
}

void TCountConvert::GetSensitivityTable(float *values, uint32_t count) const {
  if (!values) return;
  const uint32_t gains = GetNumberPreAmpGains(), amps = GetNumberAmplifiers();
  uint32_t k = 0;
  for (uint32_t s = 0; s < GetNumberSpeeds(); ++s)
    for (uint32_t g = 0; g < gains; ++g)
      for (uint32_t a = 0; a < amps && k < count; ++a) values[k++] = GetSensitivity(s, g, a);
}

void TCountConvert::WriteSensitivityIni(const char *section, const char *file) const {
  if (!section || !file) return;
  char key[48];
  for (uint32_t s = 0; s < GetNumberSpeeds(); ++s) {
    for (uint32_t g = 0; g < GetNumberPreAmpGains(); ++g) {
      for (uint32_t a = 0; a < GetNumberAmplifiers(); ++a) {
        // The key's digits count from 1 and have no separator, so keys stay distinct only while
        // each index is a single digit.
        std::snprintf(key, sizeof key, "Sensitivity%u%u%u", s + 1, g + 1, a + 1);
        const std::string value = ininum::FormatG(GetSensitivity(s, g, a));
        platform::WritePrivateProfileStringA(section, key, value.c_str(), file);
      }
    }
  }
}

void TCountConvert::ReadSensitivityIni(const char *section, const char *file) {
  if (!section || !file) return;
  char key[48];
  char value[31];
  for (uint32_t s = 0; s < GetNumberSpeeds(); ++s) {
    for (uint32_t g = 0; g < GetNumberPreAmpGains(); ++g) {
      for (uint32_t a = 0; a < GetNumberAmplifiers(); ++a) {
        std::snprintf(key, sizeof key, "Sensitivity%u%u%u", s + 1, g + 1, a + 1);
        // A missing key reads as "0" and overwrites the entry with 0, whereas a negative value is
        // refused and the old entry stays.
        platform::GetPrivateProfileStringA(section, key, "0", value, sizeof value, file);
        SetSensitivity(static_cast<float>(ininum::ParseDouble(value)), s, g, a);
      }
    }
  }
}

void TGenericCountConvert::Reset(const char *text) {
  TCountConvert::Reset(text);
  std::memset(table_, 0, sizeof table_);
}

int TGenericCountConvert::SetSensitivity(float value, uint32_t speed, uint32_t gain, uint32_t amplifier) {
  // !(value >= 0) refuses NaN as well as negative values.
  if (!InTable<4, 3, 2>(speed, gain, amplifier) || !(value >= 0.0f)) return 1;
  table_[speed][gain][amplifier] = value;
  return 0;
}

float TGenericCountConvert::GetSensitivity(uint32_t speed, uint32_t gain, uint32_t amplifier) const {
  return InTable<4, 3, 2>(speed, gain, amplifier) ? table_[speed][gain][amplifier] : 0.0f;
}

void TTumaZeltoCountConvert::Reset(const char *text) {
  TCountConvert::Reset(text);
  std::memset(table_, 0, sizeof table_);
  // Convert never sends a gain below 1, so -1 makes its next gain write certain to go out unless
  // mode is 0 or an earlier write fails.
  lastGainSent = -1;
  lastSensitivitySent = 0.0f;
  lastQESent = 0.0f;
}

int TTumaZeltoCountConvert::SetSensitivity(float value, uint32_t speed, uint32_t gain, uint32_t amplifier) {
  if (!InTable<8, 3, 2>(speed, gain, amplifier) || !(value >= 0.0f)) return 1;
  table_[speed][gain][amplifier] = value;
  return 0;
}

float TTumaZeltoCountConvert::GetSensitivity(uint32_t speed, uint32_t gain, uint32_t amplifier) const {
  return InTable<8, 3, 2>(speed, gain, amplifier) ? table_[speed][gain][amplifier] : 0.0f;
}

uint32_t TTumaZeltoCountConvert::Convert(float s, int32_t n, float q) {
  // Keeps the division below away from zero.
  const int32_t g = n < 1 ? 1 : n;
  TInternalBusScope bus;
  if (mode == 0) return WriteHeadRegisters({kControlRegister, 0});
  // Mode 1 gives 3 and mode 2 gives 5. The top bit is added when the factor exceeds 1: s = 6 with
  // gain 4 is 1.5, so mode 1 sends 0x83.
  uint8_t control = static_cast<uint8_t>(2 * mode + 1);
  const float perGain = s / static_cast<float>(g);
  if ((mode == 1 && perGain > 1.0f) || (mode == 2 && perGain / q > 1.0f)) control |= 0x80;
  uint32_t status = WriteHeadRegisters({kControlRegister, control});
  if (status != RC_SUCCESS) return status;
  uint8_t b[4];
  if (s != lastSensitivitySent) {
    FloatBytes(s, b);
    status = WriteHeadRegisters({kSensitivityRegister, b[0], b[1], b[2], b[3]});
    if (status != RC_SUCCESS) return status;
    // Noted only after a successful write, so a failed one is tried again on the next call.
    lastSensitivitySent = s;
  }
  if (g != lastGainSent) {
    // Low byte first: a gain of 300 goes out as 0x2C, 0x01.
    status = WriteHeadRegisters({kGainRegister, static_cast<uint8_t>(g), static_cast<uint8_t>(g >> 8)});
    if (status != RC_SUCCESS) return status;
    lastGainSent = g;
  }
  if (q != lastQESent) {
    FloatBytes(q, b);
    status = WriteHeadRegisters({kQERegister, b[0], b[1], b[2], b[3]});
    if (status == RC_SUCCESS) lastQESent = q;
  }
  return status;
}

TOwned<TCountConvert> CreateCountConverter(uint32_t productId) {
  // These ids get the table of eight speeds and the register writes; all others get the one of
  // four speeds.
  if (productId == 17 || productId == 18 || productId == 26) return Own<TCountConvert>(new TTumaZeltoCountConvert());
  return Own<TCountConvert>(new TGenericCountConvert());
}

}  // namespace qpcam
