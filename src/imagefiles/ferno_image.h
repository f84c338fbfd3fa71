// The image every save fills and every file writer reads: geometry and pixels (TNivraImage), the
// calibration (TCalibImage) and the settings record of the acquisition (TFernoImageData) with its
// shutter, spectrograph, delay-generator and sub-area records, and the per-frame IRIG and metadata
// holders. Times are seconds and temperatures degrees Celsius unless a field says otherwise.
#pragma once

#include <cstdint>
#include <memory>

#include "imagefiles/calib_image.h"
#include "imagefiles/image_records.h"

namespace qpcam {

constexpr size_t kUserTextSize = 2048;

// Kinds of data an acquisition holds (the camera's DataKind); a file has one channel slot of each.
enum : uint16_t { kKindSignal = 0, kKindBackground = 1, kKindReference = 2, kKindSource = 3, kKindLive = 4 };

struct TFernoImageData {
  // UserText zeroed, the sub-records at their defaults, every other field by Reset.
  TFernoImageData();
  // Every field except UserText and the sub-records to its default; AcqTime the current time.
  void Reset();
  // Appends min(n, 2048 - UserTextLength) characters of text; UserTextLength then becomes the
  // text's string length (an embedded NUL shortens it). Returns the characters copied.
  uint32_t AppendUserText(const char *text, size_t n);
  // UserText emptied, then the comment appended.
  void SetUserText(const char *comment);
  // The fields of the XML block ("TFernoImageData").
  void ToXml(TQmfDataXML &xml) const;

  uint32_t Version[2] = {1, 31};
  uint8_t Head = 0;
  uint8_t StoreType = 0;
  uint8_t NivraDataType = 0;
  uint8_t Mode = 5;
  uint8_t TriggerSource = 0;
  uint8_t Sync = 0;
  uint8_t ReadPattern = 0;
  uint8_t ShutterDelay = 0;
  uint32_t Type = 0;
  uint32_t Active = 0;
  uint32_t StructureVersion = 1;
  int32_t NoIntegrations = 0;
  int32_t NoPoints = 0;
  int32_t FastTrackHeight = 0;
  int32_t FastKineticsOffset = -1;
  int32_t TrackHeight = 0;
  int32_t Reserved1 = 0;
  int32_t Operation = 0;
  int32_t RowOffset = 0;
  int32_t CenterRow = 0;
  int32_t FlipX = 0;
  int32_t FlipY = 0;
  int32_t Clock = 0;
  int32_t AClock = 0;
  int32_t Gain = 0;
  int32_t MCP = 0;
  int32_t Prop = 0;
  int32_t IOC = 0;
  float Freq = 0.0f;  // Hz
  int32_t NumPulses = 0;
  int32_t FrameTransferAcqMode = 1;
  int32_t BaselineClamp = 0;
  int32_t Prescans = 0;
  int32_t EMRealGain = 0;
  int32_t BaselineOffset = 0;
  int32_t Reserved2 = 0;
  uint32_t PackedVersion = 0;
  uint32_t SWVersion[4] = {};
  int32_t VertClockAmp = 0;
  float VShiftSpeed = 1.6e-5f;  // seconds per row
  float PreAmpGain = 0.0f;
  char PreAmpGainText[270] = {};
  float Sensitivity = 0.0f;
  float DetectionWavelength = 0.0f;
  int32_t CountConvertMode = 0;
  int32_t PhotonCountingEnabled = 0;
  uint32_t CountConvert = 0;
  uint32_t SpuriousNoiseFilterMode = 0;
  float Threshold = 0.0f;
  float PhotonCountingThresholds[4] = {};
  int32_t NumberPhotonCountingThresholds = 0;
  int32_t AveragingFilterMode = 0;
  int32_t AveragingFactor = 0;
  int32_t FrameCount = 0;
  int32_t OutputAmp = 0;
  int32_t Serial = 0;
  char FullSerialNumber[64] = {};
  char HeadModel[270] = {};
  int32_t ImageWidth = 0;
  int32_t ImageHeight = 0;
  int64_t AcqTime = 0;  // seconds since 1970-01-01 UTC
  uint32_t Milliseconds = 0;
  char Filename[270] = {};
  float Temperature = -999.0f;       // when stabilised
  float UnstabilizedTemp = -999.0f;  // when not stabilised
  float TriggerLevel = 0.0f;
  float ExposureTime = 0.0f;
  float Delay = 0.0f;
  float IntegrationCycleTime = 0.0f;
  float KineticCycleTime = 0.0f;
  float GateDelay = 0.0f;
  float GateWidth = 0.0f;
  float GateStep = 0.0f;
  int32_t GateMode = -1;
  float PixelReadOutTime = 0.0f;  // seconds per pixel
  int32_t TrackSkip = 0;
  int32_t NumberSubframes = 1;
  int32_t ElectronicShutteringMode = -1;
  float DarkThreshold = -999.0f;
  char UserText[kUserTextSize + 1] = {};
  uint32_t UserTextLength = 0;
  TShutterImageInfo Shutter;
  TSpectrographImageInfo Spectrograph;
  TSpectrographAuxInfo SpectrographAux;
  TDDGImageInfo DDG;
  TImageSubArea SubArea;

 private:
  struct DefaultsOnly {};
  explicit TFernoImageData(DefaultsOnly) {}
};

class TFernoImage : public TCalibImage, public TFernoImageData {
 public:
  TFernoImage();
  TFernoImage(const TImageRect &fullRect, uint32_t numberRegions, const TReadoutRegion *regions,
              uint32_t numberImages, uint32_t spare, bool allocateFrames);
  ~TFernoImage() override;

  // The fields that follow from the geometry and their defaults (run by the constructors).
  void InitialiseFromGeometry();
  // The image's elements of the XML block.
  bool ToXml(TQmfDataXML &xml) const;

  TIrigDataHolder Irig;
  TMetaDataHolder MetaData;
  // Owned, freed by the destructor; nothing in this system sets it.
  std::unique_ptr<uint8_t[]> Owned;
};

}  // namespace qpcam
