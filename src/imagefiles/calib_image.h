// The calibration part of an image: the x, y and z axis types with their unit texts, the cubic x
// calibration and the pixel size. The type tables are the ones the files name the axes by.
#pragma once

#include <cstdint>
#include <memory>

#include "imagefiles/nivra_image.h"

namespace qpcam {

constexpr uint8_t kNumberXTypes = 7;
constexpr uint8_t kNumberDataTypes = 31;
// "User type", "Pixel number", "Wavelength", "Raman shift", "Position", "Time", "Sample".
const char *XTypeText(uint8_t type);
// "User type", "Counts", ... "Photons".
const char *DataTypeText(uint8_t type);

// An owned text that may be absent (a file records an absent text by its length 0).
class TOwnedText {
 public:
  TOwnedText() = default;
  void Set(const char *text);
  void Reset() { text_.reset(); }
  const char *get() const { return text_.get(); }
  explicit operator bool() const { return text_ != nullptr; }

 private:
  std::unique_ptr<char[]> text_;
};

struct TCalibImageData {
  uint8_t XType = 0;
  uint8_t XUnit = 0;
  uint8_t YType = 0;
  uint8_t YUnit = 0;
  uint8_t ZType = 0;
  uint8_t ZUnit = 0;
  double XCal[4] = {};  // x(p) = c0 + c1 p + c2 p^2 + c3 p^3
  float YCal[4] = {};
  float ZCal[4] = {};
  TOwnedText XUnitText;
  TOwnedText YUnitText;
  TOwnedText ZUnitText;
  float RayleighWaveLength = 0.0f;  // nm, for Raman shift
  float PixelLength = 0.0f;
  float PixelHeight = 0.0f;
  uint32_t CalibrationActive = 0;
  uint32_t Version[2] = {0, 0};
};

class TCalibImage : public TNivraImage, public TCalibImageData {
 public:
  // Texts absent, every type, unit and coefficient 0.
  TCalibImage();
  // The image's geometry (TNivraImage), x type 1 "Pixel number", y type 1 "Counts", z type 1
  // "Pixel number", the identity calibrations and the process-wide default pixel size.
  TCalibImage(const TImageRect &fullRect, uint32_t numberRegions, const TReadoutRegion *regions,
              uint32_t numberImages, uint32_t spare, bool allocateFrames);

  // 0 gives "User Type", 255 type 0 with the table's "User type", 1..6 the table; others are
  // refused (false, nothing changes).
  bool SetXType(uint8_t type);
  // 31 and above become 1; 0 gives "User Type".
  void SetYType(uint8_t type);
  void SetZTypeDefault();
  // The calibrated x value of a pixel, converted to the x unit for wavelength and Raman shift.
  double EvaluateCalibration(double pixel) const;

 private:
  void SetCalibrationDefaults();
};

// value (nm) in the unit of an x type: type 2 unit 1 micrometres, 2 wavenumber (cm^-1), 3
// electronvolts, others nm; type 3 the Raman shift (cm^-1) against rayleigh > 0; else -1.0.
float ConvertWavelength(double value, uint8_t type, uint8_t unit, double rayleigh);

}  // namespace qpcam
