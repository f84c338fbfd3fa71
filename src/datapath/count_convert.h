// The per-camera count converter: the sensitivity table (electrons per count for every read-out
// speed, pre-amplifier gain and output amplifier), the sensor's QE curve from the configuration
// archive, and the conversion mode with its wavelength. TGenericCountConvert leaves all conversion
// to software in the data path; TTumaZeltoCountConvert (ProductIDs 17, 18, 26) also programs the
// head to convert, and remembers what it sent so that unchanged values are not sent again.
// No lock of its own: its users run on host threads under ApiLock (the on-head writes go through
// the exported I2C functions, which take it again).
#pragma once

#include <cstdint>
#include <istream>

#include "core/owned_object.h"

namespace qpcam {

class TCountConvert {
 public:
  static constexpr uint32_t kMaxPoints = 100;
  static constexpr uint32_t kMaxColumns = 2;

  TCountConvert();
  virtual ~TCountConvert() = default;
  TCountConvert(const TCountConvert &) = delete;
  TCountConvert &operator=(const TCountConvert &) = delete;

  // Forgets curve, name, wavelength (500 nm), mode and availability; text (when given) becomes the
  // name.
  virtual void Reset(const char *text);
  virtual uint32_t GetNumberSpeeds() const = 0;
  virtual uint32_t GetNumberPreAmpGains() const { return 3; }
  virtual uint32_t GetNumberAmplifiers() const { return 2; }
  // 1 for an index out of range or a value that is not 0.0 or more (NaN included), else 0.
  virtual int SetSensitivity(float value, uint32_t speed, uint32_t gain, uint32_t amplifier) = 0;
  // 0.0 for an index out of range.
  virtual float GetSensitivity(uint32_t speed, uint32_t gain, uint32_t amplifier) const = 0;
  // Programs the head to convert; the status of its last write (20002 when the head converts), or
  // 0 for a converter that leaves it to software.
  virtual uint32_t Convert(float sensitivity, int32_t gain, float qe) = 0;

  // 0 loaded, 1 failed (no curve then). The curve's name is the head model's text between its first
  // underscore and the next comma.
  int LoadQECurve(const char *text);
  int ReadQECurveFile(const char *text);
  // The points of a curve's text ("%f\t%f\t%f" lines, each tab any run of white space): 0 with more
  // than 2 increasing points (at most 100 are kept), else 1 and no curve. entry names it in the log.
  int ReadQECurve(std::istream &stream, const char *entry);
  // 0 with the interpolated QE; 1 outside the curve, 2 for a column the curve lacks (qe then 100.0).
  int GetQE(float wavelength, uint32_t column, float *qe) const;

  // The whole table as speed x gain x amplifier values, the amplifier fastest; at most count of
  // them. A null array does nothing.
  void SetSensitivityTable(const float *values, uint32_t count);
  void GetSensitivityTable(float *values, uint32_t count) const;
  uint32_t SensitivityCount() const { return GetNumberSpeeds() * GetNumberPreAmpGains() * GetNumberAmplifiers(); }
  // "Sensitivity%d%d%d" keys (indexes from 1) of the section; a null section or file does nothing.
  void WriteSensitivityIni(const char *section, const char *file) const;
  void ReadSensitivityIni(const char *section, const char *file);

  uint8_t available = 0;  // the head record allows count conversion
  char qeCurveName[64] = {};
  char name[255] = {};
  float wavelengths[kMaxPoints] = {};
  float qeValues[kMaxColumns][kMaxPoints] = {};
  float minimumWavelength = 0.0f;
  float maximumWavelength = 0.0f;
  float wavelength = 500.0f;  // nm, for photons
  uint32_t numberOfPoints = 0;
  uint32_t numberOfQEColumns = 0;
  uint32_t mode = 0;  // 0 counts, 1 electrons, 2 photons
};

class TGenericCountConvert : public TCountConvert {
 public:
  void Reset(const char *text) override;
  uint32_t GetNumberSpeeds() const override { return 4; }
  int SetSensitivity(float value, uint32_t speed, uint32_t gain, uint32_t amplifier) override;
  float GetSensitivity(uint32_t speed, uint32_t gain, uint32_t amplifier) const override;
  uint32_t Convert(float, int32_t, float) override { return 0; }

 private:
  float table_[4][3][2] = {};
};

class TTumaZeltoCountConvert : public TCountConvert {
 public:
  void Reset(const char *text) override;
  uint32_t GetNumberSpeeds() const override { return 8; }
  int SetSensitivity(float value, uint32_t speed, uint32_t gain, uint32_t amplifier) override;
  float GetSensitivity(uint32_t speed, uint32_t gain, uint32_t amplifier) const override;
  uint32_t Convert(float sensitivity, int32_t gain, float qe) override;

  float lastSensitivitySent = 0.0f;
  float lastQESent = 0.0f;
  int32_t lastGainSent = -1;

 private:
  float table_[8][3][2] = {};
};

// TTumaZeltoCountConvert for ProductIDs 17, 18 and 26, TGenericCountConvert for every other.
TOwned<TCountConvert> CreateCountConverter(uint32_t productId);

}  // namespace qpcam
