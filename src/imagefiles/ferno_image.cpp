/*
 * Puts an image record into its starting state and keeps its user text within a fixed buffer.
 * Reset returns the settings to their defaults but carries the text and sub-records across.
 * InitialiseFromGeometry reads the rectangle, regions and image count held by the base classes, so
 * it runs in the constructor bodies, after those bases are built. Both stamp the current time.
 */
#include "imagefiles/ferno_image.h"

#include <cstring>
#include <ctime>

namespace qpcam {

TFernoImageData::TFernoImageData() { Reset(); }

void TFernoImageData::Reset() {
  // The tagged constructor applies only the member initialisers; the default constructor would
  // call Reset again without end. What must survive is copied into this temporary before it
  // replaces the whole record.
  TFernoImageData defaults{DefaultsOnly{}};
  std::memcpy(defaults.UserText, UserText, sizeof UserText);
  defaults.UserTextLength = UserTextLength;
  defaults.Shutter = Shutter;
  defaults.Spectrograph = Spectrograph;
  defaults.SpectrographAux = SpectrographAux;
  defaults.DDG = DDG;
  defaults.SubArea = SubArea;
  *this = defaults;
  CopyText(HeadModel, "Unknown");
  AcqTime = static_cast<int64_t>(std::time(nullptr));
}

uint32_t TFernoImageData::AppendUserText(const char *text, size_t n) {
  if (!text || UserTextLength >= kUserTextSize) return 0;
  const size_t room = kUserTextSize - UserTextLength;
  // With 2040 characters held, 20 more are cut to 8. The array has one byte beyond kUserTextSize,
  // so the terminator fits even when full.
  const size_t copied = n < room ? n : room;
  std::memcpy(UserText + UserTextLength, text, copied);
  UserTextLength += static_cast<uint32_t>(copied);
  UserText[UserTextLength] = 0;
  UserTextLength = static_cast<uint32_t>(std::strlen(UserText));
  return static_cast<uint32_t>(copied);
}

void TFernoImageData::SetUserText(const char *comment) {
  // The buffer is cleared before comment is read, so comment must not point into UserText.
  UserTextLength = 0;
  std::memset(UserText, 0, sizeof UserText);
  if (comment) AppendUserText(comment, std::strlen(comment));
}

TFernoImage::TFernoImage() { InitialiseFromGeometry(); }

TFernoImage::TFernoImage(const TImageRect &fullRect, uint32_t numberRegions, const TReadoutRegion *regions,
                         uint32_t numberImages, uint32_t spare, bool allocateFrames)
    : TCalibImage(fullRect, numberRegions, regions, numberImages, spare, allocateFrames) {
  InitialiseFromGeometry();
}

TFernoImage::~TFernoImage() {
  Owned.reset();
  MetaData.Free(MetaData.FrameCountHeld);
  Irig.Free(Irig.FrameCountHeld);
}

void TFernoImage::InitialiseFromGeometry() {
  Head = StoreType = NivraDataType = TriggerSource = Sync = ShutterDelay = 0;
  Mode = NumberImages > 1 ? 3 : 5;
  StructureVersion = 1;
  NoIntegrations = 0;
  Type = Active = 0;
  FastTrackHeight = TrackHeight = Reserved1 = Operation = 0;
  FastKineticsOffset = -1;
  CopyText(HeadModel, "Unknown");
  ImageWidth = FullRect.Right - FullRect.Left + 1;
  ImageHeight = FullRect.Top - FullRect.Bottom + 1;

  if (NumberRegions > 1) {
    ReadPattern = 1;
  } else if (!Regions || NumberRegions == 0) {
    ReadPattern = 4;
  } else {
    const TReadoutRegion &r = Regions[0];
    // A single region is told apart by binning, then by position. On a 1024 by 256 image, an
    // unbinned region of columns 1 to 1024 gives 0 with rows 1 to 256 and 3 with fewer rows; one
    // starting at column 5 gives 2 either way.
    if (GetNumberBinnedRows() > 1) {
      ReadPattern = r.Left != 1 ? 2 : (r.Bottom == 1 ? 4 : 1);
    } else if (r.Right == ImageWidth && r.Left == 1) {
      ReadPattern = (r.Top == ImageHeight && r.Bottom == 1) ? 0 : 3;
    } else {
      ReadPattern = 2;
    }
  }

  AcqTime = static_cast<int64_t>(std::time(nullptr));
  CopyText(Filename, "");
  Temperature = UnstabilizedTemp = -999.0f;
  TriggerLevel = ExposureTime = Delay = IntegrationCycleTime = KineticCycleTime = 0.0f;
  GateDelay = GateWidth = GateStep = 0.0f;
  GateMode = -1;
  RowOffset = CenterRow = FlipX = FlipY = Clock = AClock = Gain = MCP = Prop = IOC = 0;
  Freq = 0.0f;
  NumPulses = 0;
  FrameTransferAcqMode = 1;
  BaselineClamp = Prescans = EMRealGain = BaselineOffset = Reserved2 = 0;
  PackedVersion = 0;
  for (uint32_t &v : SWVersion) v = 0;
  VertClockAmp = 0;
  VShiftSpeed = 1.6e-5f;
  PreAmpGain = 0.0f;
  CopyText(PreAmpGainText, "");
  Sensitivity = DetectionWavelength = 0.0f;
  CountConvertMode = PhotonCountingEnabled = 0;
  CountConvert = SpuriousNoiseFilterMode = 0;
  Threshold = 0.0f;
  for (float &v : PhotonCountingThresholds) v = 0.0f;
  NumberPhotonCountingThresholds = 0;
  AveragingFilterMode = AveragingFactor = FrameCount = 0;
  OutputAmp = Serial = 0;
  CopyText(FullSerialNumber, "");
  Spectrograph = TSpectrographImageInfo();
  SpectrographAux = TSpectrographAuxInfo();
  ElectronicShutteringMode = -1;
}

}  // namespace qpcam
