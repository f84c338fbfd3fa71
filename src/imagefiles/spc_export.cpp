/*
 * Writes the spectra of the last acquisition to disk as one SPC file. SaveSpc builds the image,
 * turns away what the format cannot take, reads the data back and only then creates the file, so a
 * refusal or a failed read leaves a file already at the path untouched. WriteSpcFile then writes
 * strictly forward without seeking, and one buffer of n floats carries first the x axis and then
 * each spectrum in turn. The small functions above it turn image fields into header codes and
 * texts.
 */
#include "imagefiles/spc_export.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "head/ini_number_format.h"
#include "imagefiles/ferno_image.h"
#include "imagefiles/format_save.h"
#include "platform/paths.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

void Put16(uint8_t *out, uint16_t v) { std::memcpy(out, &v, 2); }
void Put32(uint8_t *out, uint32_t v) { std::memcpy(out, &v, 4); }
void PutF32(uint8_t *out, float v) { std::memcpy(out, &v, 4); }
void PutF64(uint8_t *out, double v) { std::memcpy(out, &v, 8); }

// Both ends of the region count, and a bin makes one point: Left 1, Right 1024 and HBin 4 give
// 256. No region or reversed ends give 0, and a bin below 1 counts as 1.
uint32_t Points(const TFernoImage &image) {
  if (!image.NumberRegions) return 0;
  const TReadoutRegion &r = image.Regions[0];
  return static_cast<uint32_t>(std::max(r.Right - r.Left + 1, 0) / std::max(r.HBin, 1));
}

// 148 is 128 + 16 + 4. The 128, set in both cases, announces stored x values, so the x array must
// follow the header. The same byte opens each subheader.
uint8_t FileFlags(const TFernoImage &image) { return image.NumberImages > 1 ? 148 : 128; }

struct FileCloser {
  void operator()(FILE *f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

// A unit number has meaning only within its kind: unit 0 gives 3 under kind 2 but 2 under kind 4.
// Unlisted pairs give 0, SPC's arbitrary axis.
uint8_t SpcXType(const TFernoImage &im) {
  switch (im.XType) {
    case 2: return im.XUnit == 0 ? 3 : im.XUnit == 1 ? 2 : im.XUnit == 2 ? 1 : 0;
    case 3: return 13;
    case 4: return im.XUnit == 0 ? 2 : 0;
    case 5: return im.XUnit == 1 ? 4 : 0;
    default: return 0;
  }
}

uint8_t SpcYType(const TFernoImage &im) {
  switch (im.YType) {
    case 1: return 4;
    case 4: return 129;
    case 5: return 128;
    case 6: return 2;
    default: return 0;
  }
}

uint32_t MonthIndexFromName(const char *name) {
  if (!name) return 1;
  static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov"};
  for (uint32_t m = 0; m < 11; ++m)
    if (std::strcmp(name, kMonths[m]) == 0) return m + 1;
  return 12;
}

uint32_t PackSpcDate(const TFernoImage &image) {
  // asctime's text is the same under every locale.
  const time_t t = static_cast<time_t>(image.AcqTime);
  struct tm local {};
  char text[32] = {};
  if (!localtime_r(&t, &local) || !asctime_r(&local, text)) return 0;
  char month[4] = {};
  std::memcpy(month, text + 4, 3);
  // Characters that are not digits are skipped, so a day that asctime pads with a space, " 5",
  // reads as 5.
  auto number = [&](size_t at, size_t digits) {
    uint32_t v = 0;
    for (size_t k = at; k < at + digits; ++k)
      if (text[k] >= '0' && text[k] <= '9') v = v * 10 + uint32_t(text[k] - '0');
    return v;
  };
  const uint32_t day = number(8, 2), hour = number(11, 2), minute = number(14, 2);
  const uint32_t year = number(20, 4);
  // The minute takes 6 bits, hour and day 5 each, the month 4 and the year the rest; seconds are
  // dropped. 15 March 2024 10:30 gives 2024 * 16 + 3 = 32387, then 1036399 with the day, 33164778
  // with the hour and 2122545822 with the minute.
  return ((((year * 16 + MonthIndexFromName(month)) * 32 + day) * 32 + hour) * 64) + minute;
}

std::string FormatSpcComment(const TFernoImage &image) {
  std::string text = "Exp. time = " + ininum::FormatFixed(image.ExposureTime, 6) + " secs" + " X " +
                     std::to_string(image.NoIntegrations) + " Accums.";
  // The method field has 48 bytes; 47 characters leave the zero that ends the text.
  if (text.size() > 47) text.resize(47);
  return text;
}

void ComputeCalibratedXAxis(const TFernoImage &image, float *out, uint32_t n) {
  const float c0 = float(image.XCal[0]), c1 = float(image.XCal[1]), c2 = float(image.XCal[2]), c3 = float(image.XCal[3]);
  for (uint32_t p = 1; p <= n; ++p) {
    const float x = float(p);
    out[p - 1] = ((c3 * x + c2) * x + c1) * x + c0;
  }
}

void CopySpectrumRowAsFloat(TFernoImage &image, uint32_t number, float *out, uint32_t n) {
  // What the frame cannot supply stays 0: with 1024 pixels, a region offset of 1000 and n = 100,
  // 24 values are copied and 76 remain zero. Without data the whole row is zero and there is no
  // frame to release.
  std::fill(out, out + n, 0.0f);
  float *data = image.GetFloatData(number);
  if (!data) return;
  const size_t from = image.RegionOffsets && image.NumberRegions ? image.RegionOffsets[0] : 0;
  const size_t count = from < image.PixelsPerImage ? std::min<size_t>(n, image.PixelsPerImage - from) : 0;
  const bool absorbance = image.YType == 6;
  for (size_t k = 0; k < count; ++k)
    out[k] = absorbance ? std::clamp(data[from + k], -30.0f, 30.0f) : std::clamp(data[from + k], -FLT_MAX, FLT_MAX);
  image.ReleaseFloatData(number);
}

uint32_t WriteSpcFile(TFernoImage &image, FILE *stream) {
  const uint32_t n = Points(image);
  const uint8_t flags = FileFlags(image);
  uint8_t header[512] = {};
  header[0] = flags;
  header[1] = 'K';
  header[3] = 128;
  Put32(header + 4, n);
  // These ends come from the calibration itself, not from the float axis written below, at the
  // same points 1 and n.
  PutF64(header + 8, image.EvaluateCalibration(1.0));
  PutF64(header + 16, image.EvaluateCalibration(double(n)));
  Put32(header + 24, image.NumberImages);
  header[28] = SpcXType(image);
  header[29] = SpcYType(image);
  header[30] = (image.Mode == 3 && image.TriggerSource != 1) || image.Mode == 4 ? 4 : 0;
  Put32(header + 32, PackSpcDate(image));
  std::memcpy(header + 45, image.HeadModel, strnlen(image.HeadModel, 9));
  // At most 129 bytes are copied, so the zeroed header still ends the text.
  std::memcpy(header + 88, image.UserText, strnlen(image.UserText, 129));
  const std::string method = FormatSpcComment(image);
  std::memcpy(header + 264, method.data(), method.size());

  // Room for at least one value keeps the allocation valid when the region has no points.
  std::unique_ptr<float[]> values(new (std::nothrow) float[std::max(n, 1u)]);
  if (!values) return RC_FILE_OR_SETUP_ERROR;
  bool ok = std::fwrite(header, 1, sizeof header, stream) == sizeof header;
  ComputeCalibratedXAxis(image, values.get(), n);
  ok = ok && std::fwrite(values.get(), 4, n, stream) == n;
  for (uint32_t i = 0; i < image.NumberImages && ok; ++i) {
    uint8_t sub[32] = {};
    sub[0] = flags;
    sub[1] = 128;
    Put16(sub + 2, static_cast<uint16_t>(i % 256));
    // Each spectrum spans one cycle: with a cycle time of 0.5, the third image (i = 2) runs from
    // 1.0 to 1.5.
    const float start = float(i) * image.KineticCycleTime;
    PutF32(sub + 4, start);
    PutF32(sub + 8, start + image.KineticCycleTime);
    ok = std::fwrite(sub, 1, sizeof sub, stream) == sizeof sub;
    CopySpectrumRowAsFloat(image, i + 1, values.get(), n);
    ok = ok && std::fwrite(values.get(), 4, n, stream) == n;
  }
  return ok ? RC_SUCCESS : RC_FILE_SAVE_ERROR;
}

uint32_t SaveSpc(const char *path) {
  std::unique_ptr<TFernoImage> image;
  if (const uint32_t built = BuildFormatSaveImage(image); built != RC_SUCCESS) return built;
  if (image->NumberRegions > 1 || image->ReadPattern == 4) return RC_NOT_AVAILABLE;
  if (const uint32_t read = ReadBackIntoImage(*image); read != RC_SUCCESS) return read;
  std::unique_ptr<FILE, FileCloser> file(std::fopen(platform::ToDiskPath(path ? path : "").c_str(), "wb"));
  if (!file) return RC_P1_INVALID;
  const uint32_t written = WriteSpcFile(*image, file.get());
  // Buffered bytes may fail only at the close, so its status counts too, though an earlier write
  // error is kept. The release stops FileCloser from closing the stream twice.
  if (std::fclose(file.release()) != 0 && written == RC_SUCCESS) return RC_FILE_SAVE_ERROR;
  return written;
}

}  // namespace qpcam
