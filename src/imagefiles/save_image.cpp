/*
 * Turns a camera's state record into a saved image in two steps: BuildSaveImage sizes the image
 * from the read-out regions, and WriteFileHeaderInfo then fills its header fields. The caller gets
 * a TSaveCamera from CurrentSaveCamera and must check State and Controller for null first, since
 * they are dereferenced unchecked. BuildSaveImage has to come first because it makes the image and
 * sets the DataKind that the header step reads. The Fill helpers query temperature, gain and frame
 * metadata through the SaveGet calls and settle on a fallback where a query fails.
 */
#include "imagefiles/save_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "imagefiles/save_comments.h"
#include "imagefiles/save_sources.h"
#include "patterns/acquisition_timings.h"
#include "platform/version.h"
#include "transport/device.h"

namespace qpcam {

namespace {

constexpr size_t kHorizontalFlip = 1, kVerticalFlip = 2, kRotateOne = 3, kRotateTwo = 4;
constexpr size_t kMetaDataBufferBytes = 128;

// The geometry of an image read-out turned and flipped as the host receives it.
TReadoutRegion Oriented(const TReadoutRegion &region, const TCameraState &s) {
  const int32_t W = static_cast<int32_t>(s.DetectorWidth), H = static_cast<int32_t>(s.DetectorHeight);
  // The flips and turns below all compute from these original edges. On a 1024 x 256 detector, a
  // region with Left 1, Right 100, Bottom 1 and Top 50 gets Left 925 and Right 1024 from the
  // horizontal flip.
  const int32_t l = region.Left, t = region.Top, r = region.Right, b = region.Bottom;
  TReadoutRegion out = region;
  if (s.FlipRotateBytes[kHorizontalFlip]) {
    out.Left = W - r + 1;
    out.Right = W - l + 1;
  }
  // Rows 1 to 50 of 256 become rows 207 to 256; the + 1 keeps the edges counted from 1 and
  // inclusive.
  if (s.FlipRotateBytes[kVerticalFlip]) {
    out.Bottom = H - t + 1;
    out.Top = H - b + 1;
  }
  const bool one = s.FlipRotateBytes[kRotateOne] != 0, two = s.FlipRotateBytes[kRotateTwo] != 0;
  // Rows become columns: the same region turns into Left 1, Right 50, Bottom 925, Top 1024. All
  // four edges are replaced.
  if (one) {
    out.Right = t;
    out.Top = W - l + 1;
    out.Left = b;
    out.Bottom = W - r + 1;
  }
  // The turn the other way gives Left 207, Right 256, Bottom 1, Top 100 for that region.
  if (two) {
    out.Right = H - b + 1;
    out.Top = r;
    out.Left = H - t + 1;
    out.Bottom = l;
  }
  // A turned image's rows are the sensor's columns: its binnings change places with it.
  if (one || two) std::swap(out.VBin, out.HBin);
  return out;
}

// Mode 4 has a series length of its own, used when storage mode is 1 or a time scan is set.
// Elsewhere the kinetic count applies just to kind 0: in mode 3 with NumberKinetics 50, kind 0
// gives 50 images and another kind gives 1.
uint32_t ImageCount(const TCameraState &s, uint16_t kind) {
  if (s.AcquisitionMode == 4) {
    if (s.FKStorageMode == 1 || s.FKTimeScanMode != 0) return s.FKSeriesLength;
    return 1;
  }
  const bool series = s.AcquisitionMode == 3 || (s.AcquisitionMode == 6 && s.FrameTransferMode == 1);
  return series && kind == 0 ? s.NumberKinetics : 1;
}

// Reads one number and moves p past it and one following dot: "4.12" returns 4 and leaves p at
// "12". Growth stops once the value reaches INT32_MAX, so a long run of digits cannot overflow the
// 64-bit value, and the result is capped. A character that is neither digit nor dot is not passed,
// so "2.1b3" reads as 2, 1, 0, 0.
int32_t ProductVersionPart(const char *&p) {
  int64_t value = 0;
  while (*p >= '0' && *p <= '9') {
    if (value < INT32_MAX) value = value * 10 + (*p - '0');
    ++p;
  }
  if (*p == '.') ++p;
  return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

// Parts that the text does not supply stay 0, as do all four when there is no version text or it
// has fewer than two characters.
void ReadSoftwareVersion(uint32_t (&out)[4]) {
  for (uint32_t &v : out) v = 0;
  const char *text = platform::VersionString("ProductVersion");
  if (!text || std::strlen(text) < 2) return;
  for (uint32_t &v : out) {
    if (!*text) break;
    v = static_cast<uint32_t>(ProductVersionPart(text));
  }
}

int64_t LocalSecondsSince1970(const SYSTEMTIME &t) {
  std::tm local{};
  local.tm_year = t.wYear - 1900;
  local.tm_mon = t.wMonth - 1;
  local.tm_mday = t.wDay;
  local.tm_hour = t.wHour;
  local.tm_min = t.wMinute;
  local.tm_sec = t.wSecond;
  // A negative flag makes mktime work out itself whether daylight saving applies to this local
  // time; a 0 would shift summer times by the daylight offset.
  local.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&local));
}

// At most one of the two fields carries a temperature, and -999 marks the other. A status of
// success or stabilized records the set point instead of the reading; with other statuses the
// reading itself goes to UnstabilizedTemp, still -999 if the call wrote nothing.
void FillTemperature(const TCameraState &s, TFernoImage &image) {
  float reading = -999.0f;
  const uint32_t status = SaveGetTemperatureF(&reading);
  if (status == RC_SUCCESS || status == RC_TEMP_STABILIZED) {
    image.UnstabilizedTemp = -999.0f;
    image.Temperature = static_cast<float>(s.TemperatureSetPoint);
  } else {
    image.Temperature = -999.0f;
    image.UnstabilizedTemp = reading;
  }
}

void FillPreAmpGain(const TSaveCamera &camera, TFernoImage &image) {
  const TCameraState &s = *camera.State;
  const Micro &controller = *camera.Controller;
  const uint32_t productId = controller.GetProductID();
  const uint32_t speeds = std::min<uint32_t>(s.NumberHSSpeeds, 64);
  const int32_t current = s.HSSpeedIndex;
  // A current index that is negative or past the known speeds must not be used on the speed
  // tables; channel and speed index then both fall back to 0.
  const bool speedKnown = current >= 0 && static_cast<uint32_t>(current) < speeds;
  const int32_t channel = speedKnown ? s.HSSpeedChannel[current] : 0;
  int32_t index;
  // For these products the offset index stands in for the gain, both as the recorded number and as
  // the index of the text lookup.
  if (productId == 17 || productId == 18 || productId == 22 || productId == 26) {
    index = static_cast<int32_t>(s.PreAmpGainOffsetIndex);
    image.PreAmpGain = static_cast<float>(s.PreAmpGainOffsetIndex);
  } else {
    index = static_cast<int32_t>(s.PreAmpGainIndex);
    // The table is read for indexes below 16 only; a larger one records a gain of 0.
    const float table = s.PreAmpGainIndex < 16 ? s.PreAmpGains[s.PreAmpGainIndex] : 0.0f;
    float gain = table;
    // The queried gain replaces the table's value for the products this test accepts. On failure
    // gain is set back to the table value, because the call may have written to it.
    if (controller.IsProductIDIn13_17_18_21_26(channel) && SaveGetPreAmpGain(index, &gain) != RC_SUCCESS)
      gain = table;
    image.PreAmpGain = gain;
  }
  char text[260] = {};
  // The status is not needed: the buffer starts zeroed, so a query that writes nothing leaves an
  // empty text, and the last byte is forced to 0 before the copy.
  SaveGetPreAmpGainText(index, text, static_cast<int32_t>(sizeof text));
  text[sizeof text - 1] = 0;
  CopyText(image.PreAmpGainText, text);

  // The speed index counts the later entries of the same channel that are slower than the current.
  int32_t speedIndex = 0;
  if (speedKnown) {
    const float speed = s.HSSpeedTable[current];
    // With speeds 10, 5, 3 on channels 0, 0, 1 and the first one current, the result is 1: the 5
    // counts, while the 3 belongs to another channel.
    for (uint32_t j = static_cast<uint32_t>(current) + 1; j < speeds; ++j)
      if (s.HSSpeedChannel[j] == channel && s.HSSpeedTable[j] < speed) ++speedIndex;
  }
  float sensitivity = 0.0f;
  if (SaveGetSensitivity(channel, speedIndex, static_cast<int32_t>(s.OutputAmplifier),
                         static_cast<int32_t>(s.PreAmpGainOffsetIndex), &sensitivity) != RC_SUCCESS)
    sensitivity = 0.0f;
  image.Sensitivity = sensitivity;
}

// Needs NumberImages and NoIntegrations set in the image beforehand, as both drive the frame
// numbers. Without metadata the image keeps the AcqTime it came with; otherwise the acquisition's
// start time replaces it.
void FillMetaData(const TSaveCamera &camera, TFernoImage &image) {
  SYSTEMTIME start{};
  float first = 0.0f;
  if (SaveGetMetaDataInfo(&start, &first, 0) != RC_SUCCESS) {
    image.HasTimeStamps = 0;
    return;
  }
  image.HasTimeStamps = 1;
  image.AcqTime = LocalSecondsSince1970(start);
  Device *device = camera.Controller->device();
  // The device tells how many metadata bytes it appends; no more than one read's buffer is kept.
  const uint32_t extra = device ? std::min<uint32_t>(device->GetFrameExtraSize(), kMetaDataBufferBytes) : 0;
  TMetaDataHolder &meta = image.MetaData;
  // Storage is rebuilt only when the record size or image count differs from what is held. Free
  // gets the old count, so it must run before FrameCountHeld is updated.
  if (static_cast<int32_t>(extra) != meta.BytesPerFrame ||
      static_cast<int32_t>(image.NumberImages) != meta.FrameCountHeld) {
    meta.Free(meta.FrameCountHeld);
    meta.Allocate(static_cast<int32_t>(image.NumberImages), static_cast<int32_t>(extra));
    meta.BytesPerFrame = static_cast<int32_t>(extra);
    meta.FrameCountHeld = static_cast<int32_t>(image.NumberImages);
  }
  const bool initialised = CameraTable().CameraStatus[camera.Index].load() != kCameraNotInitialized;
  const uint32_t integrations = static_cast<uint32_t>(std::max(image.NoIntegrations, 0));
  for (uint32_t i = 0; i < image.NumberImages; ++i) {
    // An image's times are taken at the first of its accumulated frames: with 10 integrations the
    // image at i = 2 starts at frame 20, which the relative-time call, counting from 1, takes as
    // 21.
    const uint32_t frame = i * integrations;
    uint64_t relative = 0;
    if (SaveGetRelativeImageTimes(frame + 1, frame + 1, &relative, 1) == RC_SUCCESS && image.RelativeTimes)
      image.RelativeTimes[i] = static_cast<uint32_t>(relative / 1000);
    // The tick is read from the device directly, so this needs a device, an initialised camera and
    // an image with room for time stamps.
    if (initialised && device && image.TimeStamps) {
      uint32_t count = 0;
      uint64_t tick = 0;
      device->GetRawMetaDataInfo(&count, &tick, frame);
      image.TimeStamps[i] = tick;
    }
    // Cleared for each image, so a metadata read that writes nothing leaves zeros and not the
    // bytes of the image before.
    uint8_t bytes[kMetaDataBufferBytes] = {};
    SaveGetMetaData(bytes, i);
    if (i < meta.FrameRecords.size()) {
      std::vector<uint8_t> &record = meta.FrameRecords[i];
      // The shorter of record and buffer sets the length, so neither is overrun.
      std::memcpy(record.data(), bytes, std::min(record.size(), kMetaDataBufferBytes));
    }
  }
}

}  // namespace

// With no valid current camera the index is still returned, but the pointers stay null, so callers
// test the pointers.
TSaveCamera CurrentSaveCamera() {
  TSaveCamera c;
  c.Index = CurrentCamera();
  if (c.Index >= MaxCameras) return c;
  TCameraTable &table = CameraTable();
  c.State = table.CameraStates[c.Index];
  c.Controller = table.Controllers[c.Index];
  c.Type = table.CameraTypeRecords[c.Index];
  return c;
}

uint32_t BuildSaveImage(const TSaveCamera &camera, uint16_t kind, bool allocateFrames,
                        std::unique_ptr<TFernoImage> &image) {
  // Emptied first, so that an early return leaves no image from an earlier call with the caller.
  image.reset();
  TCameraState &s = *camera.State;
  const uint32_t mode = s.ReadMode;
  uint32_t count = 1;
  // Modes 1, 2 and those from 5 up save all prepared regions; the other read modes, and
  // acquisition mode 4 whatever its read mode, save just the first.
  if (s.AcquisitionMode != 4 && (mode == 1 || mode == 2 || mode >= 5)) count = s.ReadoutRegions.size();
  // Set before the region check, so the camera's DataKind changes even when the build then fails.
  s.DataKind = static_cast<uint16_t>(kind & 0xFF);
  const uint32_t images = ImageCount(s, kind);
  // Before the first preparation the camera holds no regions: there is no geometry to save.
  if (count == 0 || s.ReadoutRegions.size() < count) return RC_NO_READOUT_REGIONS;

  // A copy, so turning region 0 for the image leaves the camera's own geometry as it was and a
  // second save does not turn it again.
  std::vector<TReadoutRegion> regions(s.ReadoutRegions.begin(), s.ReadoutRegions.begin() + count);
  if (mode == 4) regions[0] = Oriented(regions[0], s);

  const int32_t W = static_cast<int32_t>(s.DetectorWidth), H = static_cast<int32_t>(s.DetectorHeight);
  // The order is Left, Top, Right, Bottom. A turn exchanges the sides: a 1024 x 256 detector gives
  // Right 256 and Top 1024.
  TImageRect full{1, H, W, 1};
  if (s.FlipRotateBytes[kRotateOne] || s.FlipRotateBytes[kRotateTwo]) {
    full.Right = H;
    full.Top = W;
  }
  // In mode 4 the image is only as high as the first region reaches, not the whole detector.
  if (s.AcquisitionMode == 4) full.Top = regions[0].Top;
  try {
    image = std::make_unique<TFernoImage>(full, count, regions.data(), images, 0, allocateFrames);
  } catch (const std::bad_alloc &) {
    image.reset();
    return RC_FILE_OR_SETUP_ERROR;
  }
  return RC_SUCCESS;
}

void WriteFileHeaderInfo(const TSaveCamera &camera, TFernoImage &image) {
  const TCameraState &s = *camera.State;
  // The time of saving is a first value; FillMetaData overwrites it when the acquisition's start
  // time is available.
  image.AcqTime = static_cast<int64_t>(std::time(nullptr));
  CopyText(image.HeadModel, s.HeadModel ? s.HeadModel.get() : "");
  FillTemperature(s, image);

  TShutterImageInfo &shutter = image.Shutter;
  shutter.ShutterClosingTime = s.ShutterClosingTime;
  shutter.ShutterType = s.ShutterType;
  // Modes 1 to 3 go to ShutterMode, as does any mode once ShutterModeIsExtended is set. Otherwise,
  // as for mode 0 or 4, the value goes to ExtendedShutterMode and ShutterMode is left alone.
  if (shutter.ShutterModeIsExtended || (s.ShutterMode >= 1 && s.ShutterMode <= 3))
    shutter.ShutterMode = s.ShutterMode;
  else
    shutter.ExtendedShutterMode = s.ShutterMode;
  shutter.ExternalShutterType = s.ExternalShutterType;
  shutter.ExternalShutterMode = s.ExternalShutterMode;

  image.PixelLength = s.PixelWidth;
  image.PixelHeight = s.PixelHeight;
  image.SetXType(static_cast<uint8_t>(s.XCalibrationType & 0xFF));
  image.XUnit = s.XCalibrationUnit;
  for (int i = 0; i < 4; ++i) image.XCal[i] = s.XCalibration[i];
  image.RayleighWaveLength = s.XCalibrationRayleighWave;

  // The timings are calculated afresh from the current settings, so a setting changed since the
  // acquisition shows up in the header.
  TTimingContext context;
  InitialiseTimingContext(context, s, camera.Index);
  TAcquisitionTimings timings;
  CalculateAcquisitionTimings(context, timings);
  CopyText(image.Filename, "Acquisition");
  // Mode 4 takes its own exposure for the cycle time as well, and its own mode number as the read
  // pattern; the delay and accumulate cycle below come from the calculated timings in either case.
  if (s.AcquisitionMode == 4) {
    image.ExposureTime = image.KineticCycleTime = s.FKExposureTime;
    image.ReadPattern = static_cast<uint8_t>(s.FKMode);
  } else {
    image.ExposureTime = timings.Exposure;
    image.KineticCycleTime = timings.KineticCycle;
    image.ReadPattern = s.ReadMode;
  }
  image.Delay = timings.ScanCycle;
  image.IntegrationCycleTime = timings.AccumulateCycle;

  image.Mode = s.AcquisitionMode;
  image.TriggerSource = s.TriggerMode;
  image.NoIntegrations = static_cast<int32_t>(s.NumberAccumulations);

  // Stays -1 for camera types other than 22 and for ports above 3. For type 22, SensorPortMode 1
  // gives 0; otherwise ports 0 to 3 give 1 to 4.
  image.ReadoutPort = -1;
  if (camera.Type && camera.Type->CameraTypeCode == 22) {
    const uint32_t port = s.PortConverterData.SensorPort;
    if (s.SensorPortMode == 1)
      image.ReadoutPort = 0;
    else if (port <= 2)
      image.ReadoutPort = static_cast<int32_t>(port) + 1;
    else if (port == 3)
      image.ReadoutPort = 4;
  }

  const TDDGSettings &ddg = s.DDGSettings;
  // A nonzero DravoHead takes delay, width and step from the gate generator's values; without it
  // the camera's plain gate settings are recorded.
  if (s.DravoHead != 0) {
    image.GateDelay = static_cast<float>(s.DDGTimes[1]);
    image.GateWidth = static_cast<float>(s.DDGTimes[2]);
    image.GateStep = static_cast<float>(ddg.GateDelayStep.P1[0]);
  } else {
    image.GateDelay = s.GateDelay;
    image.GateWidth = s.GateWidth;
    image.GateStep = s.GateStep;
  }
  if (s.Operation == 5) image.GateMode = static_cast<int32_t>(ddg.GateMode);
  image.Operation = static_cast<int32_t>(s.Operation);

  image.PixelReadOutTime = s.HSSpeed;
  image.CenterRow = static_cast<int32_t>(s.SingleTrackCentre);
  image.RowOffset = s.MultiTrackOffset;
  image.FastTrackHeight = static_cast<int32_t>(s.FKExposedRows);
  image.FastKineticsOffset = s.FKOffset;
  image.VShiftSpeed = s.VSSpeed;

  image.IOC = ddg.IOCEnabled;
  // The period is divided into 1e12, so 20000000 gives 50000. The test keeps a period of 0 from
  // being a divisor and records 0.
  image.Freq = ddg.IOCPeriodRequested ? static_cast<float>(1e12 / static_cast<double>(ddg.IOCPeriodRequested)) : 0.0f;
  image.MCP = ddg.MorvalucentEnabled;
  image.Prop = s.DDGInsertionDelay;
  image.VertClockAmp = static_cast<int32_t>(s.VSAmplitude);

  image.DDG.DDGTriggerLevel = s.TriggerLevel;
  image.DDG.TriggerTermination = ddg.ExternalTriggerTermination;
  image.DDG.TriggerInvert = s.TriggerInvert;

  // The stored gain is recorded only when it is switched on or Operation is 5; otherwise the
  // header says 0, whatever EMCCDGain holds.
  image.Gain = (s.EMGainOn != 0 || s.Operation == 5) ? static_cast<int32_t>(s.EMCCDGain) : 0;
  image.EMRealGain = (s.EMGainMode == 2 || s.EMGainMode == 3) ? 1 : 0;
  image.OutputAmp = static_cast<int32_t>(s.OutputAmplifier);

  FillPreAmpGain(camera, image);

  const TSaveProcessingValues processing = SaveReadProcessing(s);
  image.DetectionWavelength = processing.DetectionWavelength;
  image.CountConvertMode = processing.CountConvertMode;
  image.CountConvert = processing.CountConvertActive ? 1 : 0;
  image.PhotonCountingEnabled = processing.PhotonCountingEnabled;
  image.SpuriousNoiseFilterMode = processing.NoiseFilterMode;
  image.Threshold = processing.NoiseFilterThreshold;

  // Just read mode 6 takes these from the scan settings; the others record no skip and a single
  // subframe.
  if (s.ReadMode == 6) {
    image.TrackSkip = static_cast<int32_t>(s.MultiTrackScan[5]);
    image.NumberSubframes = static_cast<int32_t>(s.MultiTrackScan[9]);
  } else {
    image.TrackSkip = 0;
    image.NumberSubframes = 1;
  }
  image.ElectronicShutteringMode = -1;

  image.AveragingFilterMode = static_cast<int32_t>(s.DataAveragingMode);
  image.AveragingFactor = static_cast<int32_t>(s.AveragingFactor);
  image.FrameCount = static_cast<int32_t>(s.AveragingFrameCount);

  // Has to follow the assignment of NoIntegrations above, which it uses to find the first frame of
  // each image.
  FillMetaData(camera, image);

  image.Serial = camera.Controller->headSerialNumber;
  image.NumPulses = static_cast<int32_t>(ddg.IOCPulses);
  image.FrameTransferAcqMode = static_cast<int32_t>(s.FrameTransferMode);
  image.BaselineClamp = static_cast<int32_t>(s.BaselineClamp);
  image.Prescans = s.NumberPrescans;
  image.BaselineOffset = s.BaselineOffset;
  image.FlipX = s.FlipRotateBytes[kHorizontalFlip];
  image.FlipY = s.FlipRotateBytes[kVerticalFlip];
  image.Clock = s.FlipRotateBytes[kRotateOne];
  image.AClock = s.FlipRotateBytes[kRotateTwo];

  ReadSoftwareVersion(image.SWVersion);

  // A background or reference kind decides the Y type by itself. For other kinds the data type is
  // used, held at 255 so that a larger value does not wrap in the 8-bit argument: 300 becomes 255,
  // not 44.
  if (s.DataKind == kKindBackground)
    image.SetYType(1);
  else if (s.DataKind == kKindReference)
    image.SetYType(2);
  else
    image.SetYType(static_cast<uint8_t>(std::min<uint32_t>(s.DataType, 255)));

  if (const std::optional<std::string> comment = SaveComment(camera.Index)) image.SetUserText(comment->c_str());

  if (camera.Type && camera.Type->CameraTypeCode == 15) {
    image.DDG.Fill(ddg);
    // Assigned after Fill, so the camera's own insertion delay is the value that stands.
    image.DDG.InsertionDelay = s.DDGInsertionDelay;
  }
  image.FastKineticsStorageMode = static_cast<int32_t>(s.FKStorageMode);
  image.FastKineticsTimeScanMode = s.FKTimeScanMode;
}

}  // namespace qpcam
