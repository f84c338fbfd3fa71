/*
 * Turns the counts of an acquisition into one of five element types and passes them, with a
 * description of the acquisition, to a leased FITS writer. SaveFits builds the image without
 * frames and SaveFitsImage does the rest: it reads the counts back, fills the writer's fields from
 * the image, then converts and writes. The description has to come before the pixels, because
 * buffer sizes and the writer's layout are worked out from the writer's own fields. Single images
 * and series of one-row images go out in one call, other series frame by frame through one reused
 * buffer.
 */
#include "imagefiles/fits_save.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/camera_identity.h"
#include "imagefiles/ferno_image.h"
#include "imagefiles/fits_file.h"
#include "imagefiles/format_save.h"
#include "imagefiles/format_save_seams.h"
#include "imagefiles/pixel_convert_loops.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

// Indexed by the save's type number, as are kElementSizes and the switch in ConvertImage; the
// three must keep the same order.
constexpr int kDataTypes[] = {kFitsTUShort, kFitsTUInt, kFitsTShort, kFitsTInt, kFitsTFloat};
constexpr size_t kElementSizes[] = {2, 4, 2, 4, 4};

// Gives the writer back on every path out of the save.
struct WriterLease {
  TFitsFile *writer;
  ~WriterLease() {
    if (writer) writer->Release();
  }
};

// Copies at most limit characters, and never more than N - 1, so the field stays terminated.
// strnlen stops at that bound, so longer text is not scanned to its end. The remainder is zeroed,
// which leaves no old characters behind a shorter text; null text gives an all-zero field.
template <size_t N>
void CopyField(char (&field)[N], const char *text, size_t limit = N - 1) {
  const size_t n = text ? strnlen(text, std::min(limit, N - 1)) : 0;
  std::memcpy(field, text ? text : "", n);
  std::memset(field + n, 0, N - n);
}

TFitsRect FitsRect(int32_t left, int32_t top, int32_t right, int32_t bottom) { return TFitsRect{left, top, right, bottom}; }

// The counts the read-back gave, in the order the image holds them: each image's PixelsPerImage
// pixels from region 0's offset, the pixels before it zero.
struct TImageCounts {
  const int32_t *values;
  size_t total;
  size_t perImage;
  size_t start;
};

// Image n (from 1) converted into out, as many pixels as both hold, straight from its counts to the
// type: the values its float pixels would give (a count becomes a float first, so conversions of
// the integer types go through that rounding). The rest of out stays zero.
void ConvertImage(const TImageCounts &counts, uint32_t n, int32_t type, uint8_t *out, size_t outPixels) {
  const size_t element = kElementSizes[type];
  const size_t pixels = std::min(counts.perImage, outPixels);
  // Capping the offset at pixels keeps the unsigned subtractions below from wrapping when region 0
  // starts beyond the output.
  const size_t first = std::min(counts.start, pixels);
  std::memset(out, 0, first * element);
  // Images lie perImage counts apart, and an image's first count lands on pixel start. With
  // perImage 1000 and start 100, image 2 gets 100 zeros and then counts 1000 to 1899.
  const size_t from = (n - 1) * counts.perImage;
  const size_t have = from < counts.total ? counts.total - from : 0;
  const size_t count = std::min(pixels - first, have);
  const int32_t *in = counts.values + from;
  uint8_t *to = out + first * element;
  switch (type) {
    case 0: SaturateRunToU16(in, count, to); break;
    case 1: FloatRunToU32(in, count, to); break;
    case 2: SaturateRunToI16(in, count, to); break;
    case 3: FloatRunToI32(in, count, to); break;
    default: ConvertRunToFloat(in, count, to); break;
  }
  // Pixels for which the read-back held no count become zero. This matters when out is reused, as
  // it would otherwise still show the previous frame.
  std::memset(to + count * element, 0, (pixels - first - count) * element);
}

// Binned rows summed over the regions: Top 200, Bottom 1 and VBin 10 give 20 tracks. A VBin of 0
// counts as 1 to avoid dividing by zero. With several regions, a term that is zero or negative
// adds nothing.
int32_t TrackCount(const TFernoImage &image) {
  if (image.NumberRegions == 1) {
    const TReadoutRegion &r = image.Regions[0];
    return (r.Top - r.Bottom + 1) / std::max(r.VBin, 1);
  }
  int32_t tracks = 0;
  for (uint32_t i = 0; i < image.NumberRegions; ++i) {
    const TReadoutRegion &r = image.Regions[i];
    const int32_t term = (r.Top - r.Bottom + 1) / std::max(r.VBin, 1);
    if (term > 0) tracks += term;
  }
  return tracks;
}

// Copies the image's settings into the writer. Some assignments depend on earlier ones:
// TriggerMode decides which cycle times are set, and the binning, track and series fields later
// size the pixel buffers in WriterPixels.
void DescribeAcquisition(const TFernoImage &image, uint32_t systemType, bool usbIntensified, TFitsFile &w) {
  w.ExposureTime = image.ExposureTime;
  w.Temperature = image.Temperature;
  w.PixelReadoutTime = image.PixelReadOutTime;
  w.SignalDataType = image.YType;
  w.AcquisitionMode = image.Mode;
  w.ReadMode = image.ReadPattern;
  w.HorizontalBinning = 1;
  for (int i = 0; i < 4; ++i) w.CalibrationCoefficients[i] = static_cast<float>(image.XCal[i]);
  w.XCalibrationType = image.XType;
  w.XCalibrationUnits = image.XUnit;
  w.RayleighWavelength = image.RayleighWaveLength;
  w.ImageRect = FitsRect(image.FullRect.Left, image.FullRect.Top, image.FullRect.Right, image.FullRect.Bottom);
  // An image without regions is described as a single unbinned pixel at 1,1, so the code below can
  // use first without checking again.
  const TReadoutRegion first = image.NumberRegions ? image.Regions[0] : TReadoutRegion{1, 1, 1, 1, 1, 1};
  w.SubImageRect = FitsRect(first.Left, first.Top, first.Right, first.Bottom);
  // Tracks are keyed from 1. SaveFitsImage turns away 50 or more regions, so the highest key is
  // 49.
  if (image.ReadPattern == 2)
    for (uint32_t n = 0; n < image.NumberRegions; ++n) {
      const TReadoutRegion &r = image.Regions[n];
      w.RandomTracks[static_cast<int32_t>(n + 1)] = FitsRect(r.Left, r.Top, r.Right, r.Bottom);
    }
  w.Gain = image.Gain;
  w.VerticalClockAmplitude = image.VertClockAmp;
  w.VerticalShiftSpeed = image.VShiftSpeed;
  w.OutputAmplifier = image.OutputAmp;
  w.PreAmpGain = image.PreAmpGain;
  w.SerialNumber = image.Serial;
  w.UnstabilisedTemperature = image.UnstabilizedTemp;
  w.BaselineClamp = image.BaselineClamp;
  w.Prescans = image.Prescans;
  w.DetectionWavelength = image.DetectionWavelength;
  w.Sensitivity = image.Sensitivity;
  w.CountConvert = static_cast<int32_t>(image.CountConvert);
  w.CountConvertMode = image.CountConvertMode;
  w.Threshold = image.Threshold;
  w.SpuriousNoiseFilterMode = static_cast<int32_t>(image.SpuriousNoiseFilterMode);
  w.PhotonCountingEnabled = image.PhotonCountingEnabled;
  // Modes 2, 3 and 6 set the same value again below; this line matters for the other modes.
  if (image.PhotonCountingEnabled) w.NumberAccumulations = image.NoIntegrations;
  w.NumberPhotonCountingThresholds = image.NumberPhotonCountingThresholds;
  // At most four thresholds are copied, whatever the count says; a negative count copies none.
  for (int32_t i = 0; i < std::clamp(image.NumberPhotonCountingThresholds, 0, 4); ++i)
    w.PhotonCountingThresholds[i] = image.PhotonCountingThresholds[i];
  w.AveragingFilterMode = image.AveragingFilterMode;
  w.AveragingFactor = image.AveragingFactor;
  w.FrameCount = image.FrameCount;
  w.ElectronicShutteringMode = image.ElectronicShutteringMode;
  CopyField(w.PreAmpGainText, image.PreAmpGainText);

  const int32_t h = std::max(first.HBin, 1);
  const int32_t v = std::max(first.VBin, 1);
  // Sets the binning and track fields that each read pattern uses. Pattern 4 also gets one track,
  // but WriterPixels takes its height from the sub-image rectangle instead. Pattern 2 leaves
  // VerticalBinning as the writer had it, since its tracks can differ in binning.
  switch (image.ReadPattern) {
    case 0:
    case 4:
      w.HorizontalBinning = h;
      w.VerticalBinning = v;
      w.NumberTracks = 1;
      break;
    case 1:
      w.HorizontalBinning = h;
      w.NumberTracks = TrackCount(image);
      w.VerticalBinning = v;
      w.RowOffset = image.RowOffset;
      break;
    case 2:
      w.HorizontalBinning = h;
      w.NumberTracks = TrackCount(image);
      break;
    case 3:
      w.CentreRow = image.CenterRow;
      w.RowOffset = image.RowOffset;
      w.HorizontalBinning = h;
      w.VerticalBinning = v;
      w.NumberTracks = 1;
      break;
    default: break;
  }

  w.TriggerMode = image.TriggerSource;
  CopyField(w.HeadModel, image.HeadModel);
  w.TimeStamp = image.AcqTime;
  CopyField(w.UserText, image.UserText, 272);
  // One image unless mode 3 or 6 replaces it below. Mode 4 keeps 1 here and puts its number of
  // images in FastKineticsSeriesLength.
  w.SeriesLength = 1;
  switch (image.Mode) {
    case 0: w.Delay = image.Delay; break;
    case 2:
      // Cycle times are passed on only with trigger source 0; with another source the writer's
      // field stays as it was.
      if (w.TriggerMode == 0) w.AccumulateCycleTime = image.IntegrationCycleTime;
      w.NumberAccumulations = image.NoIntegrations;
      break;
    case 3:
    case 6:
      if (w.TriggerMode == 0) {
        w.AccumulateCycleTime = image.IntegrationCycleTime;
        w.KineticCycleTime = image.KineticCycleTime;
      }
      w.NumberAccumulations = image.NoIntegrations;
      w.SeriesLength = static_cast<int32_t>(image.NumberImages);
      break;
    case 4:
      w.FastKineticsHeight = image.FastTrackHeight;
      w.FastKineticsSeriesLength = static_cast<int32_t>(image.NumberImages);
      break;
    default: break;
  }

  w.SystemType = static_cast<int32_t>(systemType);
  if (systemType == 5) {
    w.GateWidth = image.GateWidth;
    w.GateDelay = image.GateDelay;
    w.GateStep = image.GateStep;
  }
  if (usbIntensified) w.GateRecord = image.DDG;

  w.PortReadoutMode = image.ReadoutPort;
  w.ExposureWindowHeight = image.ExposureWindowHeight;
  w.AlternatingReadoutDirection = image.AlternatingReadoutDirection;
  w.ScanSpeedControl = image.ScanSpeedControl;
  w.ReadoutDirection = image.ReadoutDirection;
  w.LineScanSpeed = image.LineScanSpeed;
  w.FastKineticsStorageMode = image.FastKineticsStorageMode;
  w.FastKineticsTimeScanMode = image.FastKineticsTimeScanMode;
  w.PIVEnable = image.PIVMode;
  w.ExtendedDynamicRange = image.ExtendedDynamicRange;
  w.MillisecondCount = static_cast<int32_t>(image.Milliseconds);
  w.DirectIrisPresent = image.SpectrographAux.DirectIrisPresent;
  w.DirectIrisPosition = image.SpectrographAux.DirectIrisPosition;
  w.SideIrisPresent = image.SpectrographAux.SideIrisPresent;
  w.SideIrisPosition = image.SpectrographAux.SideIrisPosition;
  CopyField(w.CameraSerialText, image.FullSerialNumber);
}

// Asks for the time stamp of each image, stores those received in the image's holder and, when
// stamps are available, gives the writer one text per image.
void CollectIrig(TFernoImage &image, TFitsFile &w) {
  uint8_t available = 0;
  for (uint32_t i = 0; i < image.NumberImages; ++i) {
    uint8_t record[17] = {};
    const bool got = IrigDataForFormatSave(record, i) == RC_SUCCESS;
    available = got ? 1 : 0;
    if (!got) continue;
    // Runs at the first stamp received if the holder was sized for another number of images; later
    // stamps then find the counts equal and keep the records already filled. Allocate leaves
    // FrameCountHeld alone, and FormatOne returns empty text for indexes outside it, so it is set
    // here.
    if (image.Irig.FrameCountHeld != static_cast<int32_t>(image.NumberImages)) {
      image.Irig.Free(image.Irig.FrameCountHeld);
      image.Irig.Allocate(static_cast<int32_t>(image.NumberImages));
      image.Irig.FrameCountHeld = static_cast<int32_t>(image.NumberImages);
    }
    std::memcpy(image.Irig.FrameRecords[i].data(), record, sizeof record);
  }
  image.Irig.Available = available;
  w.IrigAvailable = available;
  // FormatOne returns a pointer into one scratch buffer, which its next call overwrites.
  if (available)
    for (uint32_t i = 0; i < image.NumberImages; ++i) w.AddIrigRecord(image.Irig.FormatOne(static_cast<int32_t>(i)));
}

// The element count a writer reads for the chosen write.
size_t WriterPixels(const TFitsFile &w, bool oneDimensional, bool series) {
  auto length = [](int32_t low, int32_t high, int32_t bin) {
    // Both ends are included, so 1 to 1024 with binning 2 gives 512. The 64-bit difference cannot
    // overflow, and a reversed range gives 0.
    return static_cast<size_t>(std::max<int64_t>((int64_t{high} - low + 1) / std::max(bin, 1), 0));
  };
  if (oneDimensional) {
    const size_t width = length(w.ImageRect.Left, w.ImageRect.Right, w.HorizontalBinning);
    const int32_t rows = w.AcquisitionMode == 4 ? w.FastKineticsSeriesLength : w.SeriesLength;
    return series ? width * static_cast<size_t>(std::max(rows, 0)) : width;
  }
  const size_t width = length(w.SubImageRect.Left, w.SubImageRect.Right, w.HorizontalBinning);
  const size_t height = w.ReadMode == 4 ? length(w.SubImageRect.Bottom, w.SubImageRect.Top, w.VerticalBinning)
                                        : static_cast<size_t>(std::max(w.NumberTracks, 0));
  return width * height;
}

}  // namespace

uint32_t SaveFits(const char *title, int32_t type) {
  std::unique_ptr<TFernoImage> image;
  TFormatSaveCamera camera;
  // No frames: the counts go from the read-back straight into the file's types.
  if (const uint32_t built = BuildFormatSaveImage(image, &camera, false); built != RC_SUCCESS) return built;
  return SaveFitsImage(*image, title, type, camera);
}

uint32_t SaveFitsImage(TFernoImage &image, const char *title, int32_t type, const TFormatSaveCamera &camera) {
  // Checked before a writer is taken, so this refusal has nothing to give back.
  if (image.NumberRegions >= 50) return RC_P1_INVALID;
  WriterLease lease{AllocateFitsFile()};
  if (!lease.writer) return RC_P1_INVALID;
  TFitsFile &w = *lease.writer;
  // Must stay ahead of the table lookups below, which use type as an index.
  if (type < 0 || type > 4 || image.ReadPattern > 4) return RC_P1_INVALID;

  uint32_t version[4] = {};
  identity::GetProductVersionNumbers(version[0], version[1], version[2], version[3]);
  for (int i = 0; i < 4; ++i) w.SoftwareVersion[i] = static_cast<int32_t>(version[i]);

  // A failed read-back writes no file: the image would hold nothing the camera delivered.
  TReadBackBlock read;
  if (const uint32_t status = ReadBackAcquisition(image, read); status != RC_SUCCESS) return status;
  // Only points into the block that read owns, so read has to live until the last conversion.
  const TImageCounts counts{read.get(), static_cast<size_t>(image.TotalPixels), image.PixelsPerImage,
                           image.RegionOffsets && image.NumberRegions ? size_t{image.RegionOffsets[0]} : 0};

  DescribeAcquisition(image, camera.SystemType, camera.TypeCode == 15, w);
  CollectIrig(image, w);

  const int dataType = kDataTypes[type];
  const size_t element = kElementSizes[type];
  // Other modes, or a series of one image, are written as a single image made from image 1.
  const bool series = (image.Mode == 3 || image.Mode == 4 || image.Mode == 6) && image.NumberImages > 1;
  const bool oneDimensional = image.ReadPattern == 0 || image.ReadPattern == 3;
  int created = 0;
  try {
    if (oneDimensional || !series) {
      // In this branch a series is always one-dimensional, so a frame is one row and the images
      // are stacked as rows. Ten images of 1024 pixels in 16 bits need 20480 bytes, and the third
      // starts at byte 4096.
      const size_t framePixels = series ? WriterPixels(w, true, false) : WriterPixels(w, oneDimensional, false);
      const size_t images = series ? image.NumberImages : 1;
      // At least one element, so that data() points to real storage even when the geometry comes
      // to zero pixels.
      std::vector<uint8_t> buffer(std::max(framePixels * images, size_t{1}) * element, 0);
      for (size_t n = 0; n < images; ++n)
        ConvertImage(counts, static_cast<uint32_t>(n + 1), type, buffer.data() + n * framePixels * element, framePixels);
      created = oneDimensional && !series ? w.WriteImage1D(title, buffer.data(), dataType)
                                          : w.WriteImage2D(title, buffer.data(), dataType);
    } else {
      // Every frame is written before the call returns: the file declares the whole series at once.
      created = w.Open(title, dataType, TFitsFile::kWholeSeries);
      if (created == 0) {
        // The frame size is read from the writer once Open has succeeded, so each buffer has the
        // length the open file expects.
        const size_t framePixels = static_cast<size_t>(std::max(w.PixelsPerFrame, 0));
        // One frame's buffer, converted into afresh for each frame.
        std::vector<uint8_t> buffer(std::max(framePixels, size_t{1}) * element, 0);
        for (uint32_t i = 0; i < image.NumberImages; ++i) {
          // ConvertImage numbers images from 1, WriteFrame from 0.
          ConvertImage(counts, i + 1, type, buffer.data(), framePixels);
          w.WriteFrame(buffer.data(), static_cast<int32_t>(i));
        }
        w.Close();
      }
    }
  } catch (const std::bad_alloc &) {
    // The frame buffer is allocated after Open, so running out of memory can leave the file open.
    if (w.IsOpen()) w.Close();
    return RC_FILE_OR_SETUP_ERROR;
  }
  if (created != 0) return RC_P1_INVALID;
  // Errors during writing do not stop the loop above; they show up here. The status is read before
  // the lease releases the writer at return.
  return w.WriteStatus() == 0 ? RC_SUCCESS : RC_FILE_SAVE_ERROR;
}

}  // namespace qpcam
