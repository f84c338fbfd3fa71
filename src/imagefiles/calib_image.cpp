/*
 * Holds an image's axis descriptions and turns pixel numbers into x values. The setters keep a
 * type number and its unit text in step, and the full constructor starts from the defaults.
 * EvaluateCalibration runs the cubic and, while calibration is active, passes wavelength and Raman
 * axes through ConvertWavelength, whose -1.0 it takes as no conversion.
 */
#include "imagefiles/calib_image.h"

#include <cmath>
#include <cstring>

#include "head/default_pixel_size.h"

namespace qpcam {

namespace {

constexpr const char *kXTypes[kNumberXTypes] = {"User type", "Pixel number", "Wavelength", "Raman shift",
                                                "Position",  "Time",         "Sample"};
constexpr const char *kDataTypes[kNumberDataTypes] = {
    "User type",
    "Counts",
    "Counts (Bg Corrected)",
    "Absorptance",
    "Reflectance",
    "Transmittance",
    "Absorbance Units (AU)",
    "Absorption Coeff. (/m)",
    "Attenuation",
    "Data*Ref",
    "Log(10)",
    "Irradiance",
    "Irr. Cal.",
    "Radiance",
    "Rad. Cal.",
    "Raman Intensity",
    "Counts (Flatfielded)",
    "Counts (per second)",
    "Counts (Bg corrected per second)",
    "Counts (Row-Row Corrected)",
    "A",
    "B",
    "C",
    "A-B",
    "A-C",
    "B-C",
    "A/B",
    "C/B",
    "(A-C)/(B-C)",
    "Electrons",
    "Photons",
};
// Types set to 0 through their setters carry this text, with a capital T, not the table's.
constexpr const char *kUserTypeSet = "User Type";

}  // namespace

const char *XTypeText(uint8_t type) { return type < kNumberXTypes ? kXTypes[type] : nullptr; }
const char *DataTypeText(uint8_t type) { return type < kNumberDataTypes ? kDataTypes[type] : nullptr; }

void TOwnedText::Set(const char *text) {
  if (!text) {
    text_.reset();
    return;
  }
  const size_t n = std::strlen(text);
  // The copy is complete before the old text goes, so Set may be given this object's own text, and
  // a failed allocation leaves the old text in place.
  auto copy = std::make_unique<char[]>(n + 1);
  std::memcpy(copy.get(), text, n + 1);
  text_ = std::move(copy);
}

TCalibImage::TCalibImage() = default;

TCalibImage::TCalibImage(const TImageRect &fullRect, uint32_t numberRegions, const TReadoutRegion *regions,
                         uint32_t numberImages, uint32_t spare, bool allocateFrames)
    : TNivraImage(fullRect, numberRegions, regions, numberImages, spare, allocateFrames) {
  CalibrationActive = 1;
  TCalibImageData::Version[0] = 1;
  TCalibImageData::Version[1] = 4;
  PixelLength = DefaultPixelWidth().load();
  PixelHeight = DefaultPixelHeight().load();
  SetCalibrationDefaults();
}

void TCalibImage::SetCalibrationDefaults() {
  XType = 1;
  XUnitText.Set(kXTypes[1]);
  SetYType(1);
  SetZTypeDefault();
  XUnit = YUnit = ZUnit = 0;
  // c1 = 1 and the rest 0 make x(p) = p.
  const double identity[4] = {0.0, 1.0, 0.0, 0.0};
  for (int i = 0; i < 4; ++i) {
    XCal[i] = identity[i];
    YCal[i] = static_cast<float>(identity[i]);
    ZCal[i] = static_cast<float>(identity[i]);
  }
}

bool TCalibImage::SetXType(uint8_t type) {
  if (type == 0) {
    XType = 0;
    XUnitText.Set(kUserTypeSet);
  } else if (type == 255) {
    XType = 0;
    XUnitText.Set(kXTypes[0]);
  } else if (type < kNumberXTypes) {
    XType = type;
    XUnitText.Set(kXTypes[type]);
  } else {
    return false;
  }
  return true;
}

void TCalibImage::SetYType(uint8_t type) {
  // Replaced before the lookup, so the index stays inside the table.
  if (type >= kNumberDataTypes) type = 1;
  YType = type;
  YUnitText.Set(type == 0 ? kUserTypeSet : kDataTypes[type]);
}

void TCalibImage::SetZTypeDefault() {
  ZType = 1;
  ZUnitText.Set(kXTypes[1]);
}

double TCalibImage::EvaluateCalibration(double p) const {
  // With XCal 500, 0.5, 0, 0 pixel 100 is 550 nm; x type 2 with unit 1 then gives 0.55
  // micrometres.
  const double v = XCal[0] + XCal[1] * p + XCal[2] * p * p + XCal[3] * p * p * p;
  if (CalibrationActive != 1) return v;
  float f = static_cast<float>(v);
  if (XType == 2 || XType == 3) {
    if (f < 0.0f && std::fabs(f) >= 1.1920929e-7f) f = -1.0f;
    f = ConvertWavelength(f, XType, XUnit, RayleighWaveLength);
  }
  // -1.0 is what ConvertWavelength gives for a Raman shift without a positive Rayleigh wavelength;
  // the unconverted cubic value is returned then.
  if (std::fabs(static_cast<double>(f) + 1.0) <= 2.220446049250313e-16) return v;
  return f;
}

float ConvertWavelength(double value, uint8_t type, uint8_t unit, double rayleigh) {
  // Values near zero stop here, before they can become a divisor below.
  if (std::fabs(value) < 1.1920929e-7) return 0.0f;
  if (type == 2) {
    switch (unit) {
      case 1: return static_cast<float>(value * 0.001);
      // 500 nm gives 20000 cm^-1 here and about 2.48 eV in the next case.
      case 2: return static_cast<float>(1.0 / (value * 1e-7));
      case 3: return static_cast<float>(1239.852 / value);
      default: return static_cast<float>(value);
    }
  }
  // This equals 1e7 / rayleigh - 1e7 / value: 550 nm against 532 nm gives about 615 cm^-1.
  if (type == 3 && rayleigh > 0.0) return static_cast<float>((value - rayleigh) / (value * rayleigh * 1e-7));
  return -1.0f;
}

}  // namespace qpcam
