/*
 * Writes an acquisition as EDF: for each image and region a text header in braces, padded to a
 * 1024-byte boundary, then the region's pixels as 32-bit floats. SaveEdf builds the image, reads
 * the counts into it and calls WriteEdfFile, which puts everything in one file in mode 0 and one
 * file per image in mode 1. The key writers only append to a string and never touch the file, so
 * the order of their calls is the order of the keys. The byte count that WriteEdfGeneralKeys puts
 * under Size is also its result, and WriteEdfFile writes that many pixel bytes, zero-filled where
 * the image has too few.
 */
#include "imagefiles/edf_export.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "head/ini_number_format.h"
#include "imagefiles/ferno_image.h"
#include "imagefiles/format_save.h"
#include "platform/paths.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

// Integers and texts through printf (their forms do not depend on the locale); floating-point
// values come in as "C" texts.
void Line(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Appends one formatted piece to out. Most lines fit the stack buffer; a longer one is measured by
// the first vsnprintf and formatted again into a buffer of the right size. A formatting error
// appends nothing.
void Line(std::string &out, const char *format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so the possible second pass needs its own copy, which has to
  // be ended on each way out.
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
  } else {
    // One byte more than the text, because vsnprintf also writes a terminator; the append below
    // leaves that byte out.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    out.append(big.data(), static_cast<size_t>(n));
  }
  va_end(again);
}

// printf's "%f".
std::string F(double value) { return ininum::FormatFixed(value, 6); }
// Fixed-size fields may be full and have no terminator, so the length is bounded by the field
// size. The result points into keep and holds only until keep is next assigned, so one Line call
// can use a given keep for one text only.
const char *Text(const char *field, size_t size, std::string &keep) {
  keep.assign(field, strnlen(field, size));
  return keep.c_str();
}

// The shape of one region after binning. pixels sets the size of the data block, and height is 0
// when twoD is false, where no Dim_2 key is written.
struct SubImage {
  uint32_t pixels;
  uint32_t width, height;
  bool twoD;
};

// Works out a region's shape in binned pixels. Left 1, Right 1024, HBin 2 give a width of 512;
// Bottom 1, Top 256, VBin 1 give a height of 256. With read pattern 4 that is 131072 pixels in two
// dimensions. Reversed edges count as 0 and a binning below 1 as 1, so neither gives a negative
// size or a division by zero.
SubImage Dimensions(const TFernoImage &image, uint32_t s) {
  const TReadoutRegion &r = image.Regions[s];
  const uint32_t w = static_cast<uint32_t>(std::max(r.Right - r.Left + 1, 0) / std::max(r.HBin, 1));
  const uint32_t h = static_cast<uint32_t>(std::max(r.Top - r.Bottom + 1, 0) / std::max(r.VBin, 1));
  if (image.ReadPattern == 4 && w >= 2 && h >= 2) return {w * h, w, h, true};
  // One-dimensional data takes its length from the width, or from the height when the region is
  // one column wide: 1 x 256 gives 256 values.
  const uint32_t one = w == 1 ? h : w;
  return {one, one, 0, false};
}

// Picks the version by precedence: the four separate numbers unless all are 0, then the packed one
// unless it is 0, else "Unknown".
std::string VersionText(const TFernoImage &im) {
  char text[64];
  if (im.SWVersion[0] || im.SWVersion[1] || im.SWVersion[2] || im.SWVersion[3]) {
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", int(im.SWVersion[0]), int(im.SWVersion[1]), int(im.SWVersion[2]),
                  int(im.SWVersion[3]));
    return text;
  }
  if (im.PackedVersion) {
    const uint32_t p = im.PackedVersion;
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", int(p >> 24), int((p >> 16) & 0xFF), int((p >> 8) & 0xFF),
                  int(p & 0xFF));
    return text;
  }
  return "Unknown";
}

// The file name of image i in mode 1: the path without its extension, "_%.4d.edf".
std::string ImageFileName(const std::string &path, uint32_t i) {
  const size_t separator = path.find_last_of("/\\");
  // A dot counts as the start of an extension only after the last separator: "scan.edf" becomes
  // "scan_0001.edf", but "run.1/scan" is kept whole and becomes "run.1/scan_0001.edf".
  const size_t dot = path.rfind('.');
  const std::string base = dot != std::string::npos && (separator == std::string::npos || dot > separator)
                               ? path.substr(0, dot)
                               : path;
  char number[16];
  std::snprintf(number, sizeof number, "_%.4u.edf", i);
  return base + number;
}

// Closes the file on the early returns of WriteEdfFile; on the normal path the file is released
// first so that the result of fclose can be checked.
struct FileCloser {
  void operator()(FILE *f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

// Opens the header block with its brace and writes the keys that describe the data. The brace is
// closed by WriteEdfFile after the padding, so the other key writers have to run in between. i and
// s count from 0, and the result is the size in bytes of the pixel block that must follow.
size_t WriteEdfGeneralKeys(std::string &out, const TFernoImage &image, int32_t mode, uint32_t i, uint32_t s) {
  const SubImage d = Dimensions(image, s);
  Line(out, "{\n");
  if (mode == 0)
    Line(out, "HeaderID                  = EH:%6.6u:000000:000000 ;\n", s + 1 + image.NumberImages * i);
  else
    Line(out, "HeaderID                  = EH:%6.6u:000000:000000 ;\n", s + 1);
  Line(out, "VersionNumber             = %s;\n", F(1.0).c_str());
  Line(out, "ByteOrder                 = LowByteFirst ;\n");
  Line(out, "DataType                  = Float ;\n");
  Line(out, "Dim_1                     = %u ;\n", d.width);
  if (d.twoD) Line(out, "Dim_2                     = %u ;\n", d.height);
  // Four bytes per float: 512 x 256 pixels give 524288. The product is formed in size_t so that a
  // large region does not wrap at 32 bits.
  const size_t size = size_t{4} * d.pixels;
  Line(out, "Size                      = %zu ;\n", size);
  Line(out, "Compression               = NoSpecificValue ;\n");
  // The moment of writing in local time, taken anew for each block, so blocks of a long save may
  // differ. The time of the acquisition goes out separately as AcqTime.
  const time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  Line(out, "Date                      = %2.2d/%2.2d/%d ;\n", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
  Line(out, "Time                      = %2.2d:%2.2d:%2.2d ;\n", local.tm_hour, local.tm_min, local.tm_sec);
  if (image.ReadPattern == 4) Line(out, "ImageType                 = RawData ;\n");
  Line(out, "Image                     = %u ;\n", i + 1);
  Line(out, "DetectorName              = NivraTechnology ;\n");
  Line(out, "EDFSaveMode               = %d ;\n", mode);
  Line(out, "ProposalNumber            = ;\n");
  Line(out, "\nHeaderLength              = %lld ;\n", static_cast<long long>(image.GetTag()));
  // An image without relative times writes 0 here, so the key is present either way.
  Line(out, "ImageTime                 = %d ;\n",
       image.RelativeTimes ? static_cast<int32_t>(image.RelativeTimes[i]) : 0);
  return size;
}

// Appends the acquisition settings, which are the same for each sub-image of a save.
// Floating-point values go through F or FormatG and arrive as finished text, so a decimal comma of
// the host's locale cannot get into the file.
void WriteEdfAcquisitionKeys(std::string &out, const TFernoImage &im) {
  std::string keep;
  Line(out, "Type                      = %d ;\n", int(im.Type));
  Line(out, "Active                    = %d ;\n", int(im.Active));
  Line(out, "StructureVersion          = %d ;\n", int(im.StructureVersion));
  // Narrowed to 32 bits by way of the unsigned type, then printed as a signed number.
  Line(out, "AcqTime                   = %d ;\n", static_cast<int32_t>(static_cast<uint32_t>(im.AcqTime)));
  Line(out, "Milliseconds              = %11d ;\n", int(im.Milliseconds));
  Line(out, "Temperature               = %s ;\n", F(im.Temperature).c_str());
  Line(out, "Head                      = %d ;\n", im.Head);
  Line(out, "StoreType                 = %d ;\n", im.StoreType);
  Line(out, "NivraDataType             = %d ;\n", im.NivraDataType);
  Line(out, "Mode                      = %d ;\n", im.Mode);
  Line(out, "TriggerSource             = %d ;\n", im.TriggerSource);
  Line(out, "TriggerLevel              = %s ;\n", F(im.TriggerLevel).c_str());
  Line(out, "ExposureTime              = %s ;\n", F(im.ExposureTime).c_str());
  Line(out, "Delay                     = %s ;\n", F(im.Delay).c_str());
  Line(out, "IntegrationCycleTime      = %s ;\n", F(im.IntegrationCycleTime).c_str());
  Line(out, "NoIntegrations            = %d ;\n", im.NoIntegrations);
  Line(out, "Sync                      = %d ;\n", im.Sync);
  Line(out, "KineticCycleTime          = %s ;\n", F(im.KineticCycleTime).c_str());
  // Unlike its neighbours this value is not held to six decimals, where anything below half a
  // millionth would read 0.000000.
  Line(out, "PixelReadOutTime          = %s ;\n", ininum::FormatG(im.PixelReadOutTime).c_str());
  Line(out, "NoPoints                  = %d ;\n", im.NoPoints);
  Line(out, "FastTrackHeight           = %d ;\n", im.FastTrackHeight);
  Line(out, "Gain                      = %d ;\n", im.Gain);
  Line(out, "GateDelay                 = %s ;\n", F(im.GateDelay).c_str());
  Line(out, "GateWidth                 = %s ;\n", F(im.GateWidth).c_str());
  Line(out, "GateStep                  = %s ;\n", F(im.GateStep).c_str());
  Line(out, "TrackHeight               = %d ;\n", im.TrackHeight);
  Line(out, "ReadPattern               = %d ;\n", im.ReadPattern);
  Line(out, "ShutterDelay              = %d ;\n", im.ShutterDelay);
  Line(out, "CenterRow                 = %d ;\n", im.CenterRow);
  Line(out, "RowOffset                 = %d ;\n", im.RowOffset);
  Line(out, "Operation                 = %d ;\n", im.Operation);
  Line(out, "FlipX                     = %d ;\n", im.FlipX);
  Line(out, "FlipY                     = %d ;\n", im.FlipY);
  Line(out, "Clock                     = %d ;\n", im.Clock);
  Line(out, "AClock                    = %d ;\n", im.AClock);
  Line(out, "MCP                       = %d ;\n", im.MCP);
  Line(out, "Prop                      = %d ;\n", im.Prop);
  Line(out, "IOC                       = %d ;\n", im.IOC);
  Line(out, "Freq                      = %s ;\n", F(im.Freq).c_str());
  Line(out, "VertClockAmp              = %d ;\n", im.VertClockAmp);
  // Scaled by 1e9 and rounded by adding a half before the cast cuts the fraction: 4.5e-7 gives
  // 450.5 and is written as 450. The clamp comes first because converting a double outside the
  // int32 range is undefined. It lets NaN through, so the next line turns that into 0.
  const double nanoseconds = std::clamp(double(im.VShiftSpeed) * 1e9 + 0.5, -2147483648.0, 2147483647.0);
  Line(out, "VShiftSpeedU              = %d ;\n", std::isnan(nanoseconds) ? 0 : static_cast<int32_t>(nanoseconds));
  Line(out, "OutputAmp                 = %d ;\n", im.OutputAmp);
  Line(out, "PreAmpGain                = %s ;\n", F(im.PreAmpGain).c_str());
  Line(out, "Serial                    = %d ;\n", im.Serial);
  Line(out, "NumPulses                 = %d ;\n", im.NumPulses);
  Line(out, "FrameTransferAcqMode      = %d ;\n", im.FrameTransferAcqMode);
  Line(out, "HeadModel                 = %s ;\n", Text(im.HeadModel, sizeof im.HeadModel, keep));
  Line(out, "Filename                  = %s ;\n", Text(im.Filename, sizeof im.Filename, keep));
  // UserTextLength only decides whether there is a text; its extent comes from the terminator or
  // the field size.
  Line(out, "UserText                  = %s ;\n", im.UserTextLength ? Text(im.UserText, sizeof im.UserText, keep) : "");
  Line(out, "SWVersion                 = %s ;\n", VersionText(im).c_str());
  Line(out, "UnstabilizedTemp          = %s ;\n", F(im.UnstabilizedTemp).c_str());
  Line(out, "ElectronicShutterningMode      = %d ;\n", im.ElectronicShutteringMode);
  Line(out, "PreAmpGainText                 = %s ;\n", Text(im.PreAmpGainText, sizeof im.PreAmpGainText, keep));
  Line(out, "SpectrographSerial             = %s ;\n", Text(im.Spectrograph.SpectrographSerialText, 20, keep));
  Line(out, "PIVEnable      = %d ;\n", im.PIVMode);
  Line(out, "ExtendedDynamicRange           = %d ;\n", im.ExtendedDynamicRange);
  Line(out, "SerialNumber                 = %s ;\n", Text(im.FullSerialNumber, sizeof im.FullSerialNumber, keep));
}

// Appends the axis types, units and calibration after a blank line. Each cubic goes on one line
// with the constant term first, so identity coefficients read 0.000000 1.000000 0.000000 0.000000.
void WriteEdfCalibrationKeys(std::string &out, const TFernoImage &im) {
  Line(out, "\n");
  Line(out, "XType                     = %d ;\n", im.XType);
  Line(out, "XUnit                     = %d ;\n", im.XUnit);
  Line(out, "YType                     = %d ;\n", im.YType);
  Line(out, "YUnit                     = %d ;\n", im.YUnit);
  Line(out, "ZType                     = %d ;\n", im.ZType);
  Line(out, "ZUnit                     = %d ;\n", im.ZUnit);
  Line(out, "XCal                      = %s %s %s %s ;\n", F(im.XCal[0]).c_str(), F(im.XCal[1]).c_str(),
       F(im.XCal[2]).c_str(), F(im.XCal[3]).c_str());
  Line(out, "YCal                      = %s %s %s %s ;\n", F(im.YCal[0]).c_str(), F(im.YCal[1]).c_str(),
       F(im.YCal[2]).c_str(), F(im.YCal[3]).c_str());
  Line(out, "ZCal                      = %s %s %s %s ;\n", F(im.ZCal[0]).c_str(), F(im.ZCal[1]).c_str(),
       F(im.ZCal[2]).c_str(), F(im.ZCal[3]).c_str());
  Line(out, "RayleighWaveLength        = %s ;\n", F(im.RayleighWaveLength).c_str());
  Line(out, "PixelLength               = %s ;\n", F(im.PixelLength).c_str());
  Line(out, "PixelHeight               = %s ;\n", F(im.PixelHeight).c_str());
}

// Appends the size of the full image, as opposed to the region keys that WriteEdfFile adds next.
// The corners go out as left, top, right, bottom, the same order as in SubImageFormat.
void WriteEdfImageKeys(std::string &out, const TFernoImage &im, int32_t mode) {
  Line(out, "\n;Informations on Image and Camera\n");
  Line(out, "ImageFormat               = %d %d %d %d;\n", im.FullRect.Left, im.FullRect.Top, im.FullRect.Right,
       im.FullRect.Bottom);
  // The number of images in this file, not in the acquisition: a file of mode 1 holds a single
  // one.
  if (mode == 0)
    Line(out, "NumberImages              = %u ;\n", im.NumberImages);
  else
    Line(out, "NumberImages              = 1 ;\n");
  Line(out, "NumberSubImages           = %u ;\n", im.NumberRegions);
  Line(out, "ImageTotalLength          = %u ;\n", im.PixelsPerImage);
  Line(out, "ImageLength               = %u ;\n", im.PixelsPerImage);
}

// Appends the shutter settings. The type is printed as a signed byte, so a stored 255 reads -1.
void WriteEdfShutterKeys(std::string &out, const TShutterImageInfo &s) {
  Line(out, "ShutterType               = %d ;\n", static_cast<int8_t>(s.ShutterType));
  Line(out, "ShutterMode               = %d ;\n", s.ShutterMode);
  Line(out, "ShutterCustomBgMode       = %d ;\n", s.ShutterCustomBgMode);
  Line(out, "ShutterCustomMode         = %d ;\n", s.ShutterCustomMode);
  Line(out, "ShutterClosingTime        = %s ;\n", F(s.ShutterClosingTime).c_str());
  Line(out, "ShutterOpeningTime        = %s ;\n", F(s.ShutterOpeningTime).c_str());
}

// Appends the spectrograph state. The Present flags do not hold back any key: a value is written
// even when its flag is 0, so the set of keys stays the same and a reader has to look at the flag
// before using the value.
void WriteEdfSpectrographKeys(std::string &out, const TSpectrographImageInfo &s) {
  std::string keep;
  Line(out, "NivraSpectrographIsActive          = %d ;\n", s.IsActive);
  Line(out, "NivraSpectrographWavePresent       = %d ;\n", s.WavePresent);
  Line(out, "NivraSpectrographWave              = %s ;\n", F(s.Wave).c_str());
  Line(out, "NivraSpectrographGratPresent       = %d ;\n", s.GratPresent);
  Line(out, "NivraSpectrographGratIndex         = %d ;\n", s.GratIndex);
  Line(out, "NivraSpectrographGratLines         = %s ;\n", F(s.GratLines).c_str());
  Line(out, "NivraSpectrographGratBlaze         = %s ;\n", Text(s.GratBlaze, sizeof s.GratBlaze, keep));
  Line(out, "NivraSpectrographSlitPresent       = %d ;\n", s.SlitPresent);
  Line(out, "NivraSpectrographSlitWidth         = %s ;\n", F(s.SlitWidth).c_str());
  Line(out, "NivraSpectrographFlipperPresent    = %d ;\n", s.FlipperPresent);
  Line(out, "NivraSpectrographFlipperPort       = %d ;\n", s.FlipperPort);
  Line(out, "NivraSpectrographFilterPresent     = %d ;\n", s.FilterPresent);
  Line(out, "NivraSpectrographFilterIndex       = %d ;\n", s.FilterIndex);
  Line(out, "NivraSpectrographFilterString         = %s ;\n", Text(s.FilterString, sizeof s.FilterString, keep));
  Line(out, "NivraSpectrographAccessoryPresent  = %d ;\n", s.AccessoryPresent);
  // Ports are named from 1 in the file, while PortState counts from 0.
  for (int p = 0; p < 4; ++p) Line(out, "NivraSpectrographPort%dState        = %d ;\n", p + 1, s.PortState[p]);
  Line(out, "NivraSpectrographOutputSlitPresent = %d ;\n", s.OutputSlitPresent);
  Line(out, "NivraSpectrographOutputSlitWidth   = %s ;\n", F(s.OutputSlitWidth).c_str());
}

// Appends the gate and delay generator settings. As with the spectrograph, the keys are written
// even when Valid is 0. Delays, widths and the period go out as 64-bit numbers, the gain and pulse
// count as signed 32-bit ones.
void WriteEdfDdgKeys(std::string &out, const TDDGImageInfo &d) {
  Line(out, "ICCDUSBDravo          = %d ;\n", int(d.Valid));
  Line(out, "ICCDgateMode          = %d ;\n", int(d.GateMode));
  Line(out, "ICCDmcpGain           = %d ;\n", static_cast<int32_t>(d.McpGain));
  Line(out, "ICCDinsertionDelay    = %d ;\n", int(d.InsertionDelay));
  Line(out, "ICCDmorvalucent       = %d ;\n", int(d.MorvalucentEnabled));
  Line(out, "ICCDgateDelay         = %lld ;\n", static_cast<long long>(d.GateDelay));
  Line(out, "ICCDgateWidth         = %lld ;\n", static_cast<long long>(d.GateWidth));
  Line(out, "ICCDioc               = %d ;\n", int(d.IocEnabled));
  Line(out, "ICCDnoPulses          = %d ;\n", static_cast<int32_t>(d.IocPulses));
  Line(out, "ICCDperiod            = %lld ;\n", static_cast<long long>(d.IocPeriod));
  // The three outputs keep their index from 0 in the key names, unlike the spectrograph ports.
  for (int k = 0; k < 3; ++k) {
    Line(out, "ICCDddgOutEnabled[%d]     = %d ;\n", k, int(d.OutputEnabled[k]));
    Line(out, "ICCDddgOutPolarity[%d]    = %d ;\n", k, int(d.OutputPolarity[k]));
    Line(out, "ICCDddgOutDelay[%d]       = %lld ;\n", k, static_cast<long long>(d.OutputDelay[k]));
    Line(out, "ICCDddgOutWidth[%d]       = %lld ;\n", k, static_cast<long long>(d.OutputWidth[k]));
  }
  Line(out, "ICCDddgStepMode       = %d ;\n", int(d.GateDelayStepMode));
  Line(out, "ICCDddgStepCoeff1     = %s ;\n", F(d.GateDelayStepCoeff1).c_str());
  Line(out, "ICCDddgStepCoeff2     = %s ;\n", F(d.GateDelayStepCoeff2).c_str());
  Line(out, "ICCDddgWidthStepMode       = %d ;\n", int(d.GateWidthStepMode));
  Line(out, "ICCDddgWidthStepCoeff1     = %s ;\n", F(d.GateWidthStepCoeff1).c_str());
  Line(out, "ICCDddgWidthStepCoeff2     = %s ;\n", F(d.GateWidthStepCoeff2).c_str());
}

// Returns 0 when everything was written, -1 when a file cannot be created and -2 when writing or
// closing fails. mode has to be 0 or 1, since only these two open a file. After a failure, what
// has been written so far stays on disk, in mode 1 including the files of earlier images.
int WriteEdfFile(TFernoImage &image, const char *path, int32_t mode) {
  const std::string whole = path ? path : "";
  std::unique_ptr<FILE, FileCloser> file;
  auto open = [&](const std::string &name) {
    file.reset(std::fopen(platform::ToDiskPath(name).c_str(), "wb"));
    return file != nullptr;
  };
  if (mode == 0 && !open(whole)) return -1;
  bool ok = true;
  std::string header;
  std::vector<float> zeros;
  for (uint32_t i = 0; i < image.NumberImages && ok; ++i) {
    // File numbers start at 1, so the first image goes to "_0001.edf".
    if (mode == 1 && !open(ImageFileName(whole, i + 1))) return -1;
    for (uint32_t s = 0; s < image.NumberRegions && ok; ++s) {
      // The header is built anew for each region, so each block can be read without the ones
      // before it.
      header.clear();
      const size_t size = WriteEdfGeneralKeys(header, image, mode, i, s);
      WriteEdfAcquisitionKeys(header, image);
      WriteEdfCalibrationKeys(header, image);
      WriteEdfImageKeys(header, image, mode);
      Line(header, "\n");
      const TReadoutRegion &r = image.Regions[s];
      Line(header, "SubImageFormat            = %d %d %d %d;\n", r.Left, r.Top, r.Right, r.Bottom);
      Line(header, "VerticalBinning           = %d ;\n", r.VBin);
      Line(header, "HorizontalBinning         = %d ;\n", r.HBin);
      Line(header, "\n");
      WriteEdfShutterKeys(header, image.Shutter);
      WriteEdfSpectrographKeys(header, image.Spectrograph);
      const TSpectrographAuxInfo &aux = image.SpectrographAux;
      Line(header, "SpectrographDirectIrisPresent       = %d ;\n", aux.DirectIrisPresent);
      Line(header, "SpectrographDirectIrisPosition       = %d ;\n", aux.DirectIrisPosition);
      Line(header, "SpectrographSideIrisPresent       = %d ;\n", aux.SideIrisPresent);
      Line(header, "SpectrographSideIrisPosition       = %d ;\n", aux.SideIrisPosition);
      WriteEdfDdgKeys(header, image.DDG);
      // Flushed here so that a failed write shows before the file position is used for the
      // padding.
      ok = std::fwrite(header.data(), 1, header.size(), file.get()) == header.size() && std::fflush(file.get()) == 0;
      const off_t at = ftello(file.get());
      // The padding below is still worked out after this, but ok keeps it from being written.
      if (at < 0) ok = false;
      // The closing line feed, brace and line feed end the block on a 1024-byte boundary, whole.
      size_t n = 1024 - static_cast<size_t>(at % 1024);
      // The three closing bytes need room. At position 4000 n is 96, so 93 spaces and the close
      // end at 4096; at 3071 n would be 1, becomes 1025 and also ends at 4096. A position already
      // on a boundary gets a full 1024.
      if (n < 3) n += 1024;
      std::string padding(n - 3, ' ');
      padding += "\n}\n";
      ok = ok && std::fwrite(padding.data(), 1, padding.size(), file.get()) == padding.size();
      // The pixels of this sub-image: as many as the image holds, the rest of the block zero.
      const size_t pixels = size / 4;
      const size_t from = image.RegionOffsets ? image.RegionOffsets[s] : 0;
      // How much of the region the image really has: with 2400 pixels per image, an offset of 1600
      // and 1000 pixels wanted, 800 are available. An offset past the end gives 0 instead of
      // wrapping the subtraction.
      const size_t available = from < image.PixelsPerImage ? std::min<size_t>(pixels, image.PixelsPerImage - from) : 0;
      // Frames are numbered from 1 here, and data that was obtained is handed back with
      // ReleaseFloatData once it is written. The floats go out in host byte order, which fits the
      // LowByteFirst key on a little-endian host.
      float *data = image.GetFloatData(i + 1);
      if (data && available) ok = ok && std::fwrite(data + from, 4, available, file.get()) == available;
      if (data) image.ReleaseFloatData(i + 1);
      // Fills the block up to the size promised in the header, 200 zeros in the example above, or
      // the whole block when there is no data. Without this the next header would begin before the
      // place a reader works out from Size.
      if (pixels > (data ? available : 0)) {
        zeros.assign(pixels - (data ? available : 0), 0.0f);
        ok = ok && std::fwrite(zeros.data(), 4, zeros.size(), file.get()) == zeros.size();
      }
    }
    // In mode 1 the image's file ends here and the next pass opens another. In mode 0 the file
    // stays open and a line feed follows the image's last pixel block, outside the size its header
    // gives.
    if (mode == 1) {
      if (std::fclose(file.release()) != 0) ok = false;
    } else {
      ok = ok && std::fputc('\n', file.get()) != EOF;
    }
  }
  // The close writes out what is still buffered, so its failure counts as a failed write.
  if (mode == 0 && std::fclose(file.release()) != 0) ok = false;
  return ok ? 0 : -2;
}

// The counts have to be in the image before WriteEdfFile runs, because it takes the pixels through
// GetFloatData. A failure to build or read back returns its own status before any file is created.
uint32_t SaveEdf(const char *path, int32_t mode) {
  std::unique_ptr<TFernoImage> image;
  if (const uint32_t built = BuildFormatSaveImage(image); built != RC_SUCCESS) return built;
  if (const uint32_t read = ReadBackIntoImage(*image); read != RC_SUCCESS) return read;
  const int written = WriteEdfFile(*image, path, mode);
  // -1, a file that cannot be created, is reported as an invalid first parameter because the path
  // is at fault; -2 becomes the save error.
  return written == 0 ? RC_SUCCESS : written == -1 ? RC_P1_INVALID : RC_FILE_SAVE_ERROR;
}

}  // namespace qpcam
