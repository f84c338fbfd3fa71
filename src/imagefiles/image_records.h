// The records an image carries besides its pixels: shutter, spectrograph, second spectrograph,
// delay generator and sub-area, and the two holders of per-frame data (IRIG time stamps and frame
// metadata) with their text forms. Plain values; used by one thread at a time with their image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qpcam {

struct TDDGSettings;

// Copies text into a fixed field of size bytes, cut and terminated.
template <size_t N>
void CopyText(char (&field)[N], const char *text) {
  size_t i = 0;
  if (text)
    for (; i + 1 < N && text[i]; ++i) field[i] = text[i];
  for (; i < N; ++i) field[i] = 0;
}

struct TShutterImageInfo {
  uint8_t ShutterType = 1;
  uint8_t ShutterMode = 0;
  uint8_t ShutterCustomBgMode = 2;
  uint8_t ShutterCustomMode = 0;
  float ShutterClosingTime = 0.0f;  // seconds
  float ShutterOpeningTime = 0.0f;  // seconds
  uint32_t ShutterReserved1 = 0;
  uint8_t ShutterReserved2 = 0;
  uint8_t ExternalShutterMode = 1;
  uint8_t ExternalShutterType = 1;
  uint8_t ShutterModeIsExtended = 1;
  uint8_t ExtendedShutterMode = 0;
};

struct TSpectrographImageInfo {
  TSpectrographImageInfo();
  int32_t IsActive = 0;
  int32_t WavePresent = 0;
  float Wave = 500.0f;  // nm
  int32_t GratPresent = 0;
  int32_t GratIndex = 0;
  float GratLines = 1200.0f;
  char GratBlaze[32];
  char SpectrographModel[32];
  int32_t SlitPresent = 0;
  int32_t SecondSlitPresent = 0;
  int32_t OutputSlitPresent = 0;
  int32_t SecondOutputSlitPresent = 0;
  float SlitWidth = 10.0f;
  float SecondSlitWidth = 10.0f;
  float OutputSlitWidth = 10.0f;
  float SecondOutputSlitWidth = 10.0f;
  int32_t FlipperPresent = 0;
  int32_t SecondFlipperPresent = 0;
  int32_t FlipperPort = 0;
  int32_t SecondFlipperPort = 0;
  int32_t FilterPresent = 0;
  int32_t FilterIndex = 0;
  char FilterString[32] = {};
  int32_t AccessoryPresent = 0;
  int32_t PortState[4] = {};
  int32_t AccessoryExtra = 0;
  char SpectrographSerialText[20] = {};
};

struct TSpectrographAuxInfo {
  int32_t IsActive = 0;
  float AuxFloat1 = 500.0f;
  float AuxFloat2 = 1200.0f;
  float AuxFloat3 = 999.0f;
  float AuxFloat4 = 999.0f;
  char AuxText[32] = {};
  char SpectrographSerialText[20] = {};
  int32_t DirectIrisPresent = 0;
  int32_t SideIrisPresent = 0;
  int32_t DirectIrisPosition = -1;
  int32_t SideIrisPosition = -1;
};

// The delay generator's settings as saved with an image; all zero until filled.
struct TDDGImageInfo {
  uint32_t Valid = 0;
  uint32_t GateMode = 0;
  uint32_t McpGain = 0;
  uint32_t InsertionDelay = 0;
  uint32_t MorvalucentEnabled = 0;
  uint64_t GateDelay = 0;  // ps
  uint64_t GateWidth = 0;  // ps
  uint32_t IocEnabled = 0;
  uint32_t IocPulses = 0;
  uint64_t IocPeriod = 0;  // ps
  uint32_t OutputEnabled[3] = {};
  uint32_t OutputPolarity[3] = {};
  uint64_t OutputDelay[3] = {};  // ps
  uint64_t OutputWidth[3] = {};  // ps
  uint32_t GateDelayStepMode = 0;
  double GateDelayStepCoeff1 = 0.0;
  double GateDelayStepCoeff2 = 0.0;
  uint32_t GateWidthStepMode = 0;
  double GateWidthStepCoeff1 = 0.0;
  double GateWidthStepCoeff2 = 0.0;
  float DDGTriggerLevel = 0.0f;
  uint32_t TriggerTermination = 0;
  uint8_t TriggerInvert = 0;

  void Clear() { *this = TDDGImageInfo(); }
  // Copies the settings the camera's delay generator keeps and sets Valid. InsertionDelay and the
  // three trigger fields are left as they are.
  void Fill(const TDDGSettings &settings);
};

struct TImageSubArea {
  uint8_t Enabled = 0;
  int32_t Value1 = 0;
  int32_t Value2 = 0;
  int32_t X0 = 1;
  int32_t Y0 = 1;
  int32_t X1 = 0;
  int32_t Y1 = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Factor1 = 1;
  int32_t Factor2 = 1;
};

// The IRIG time-stamp bytes of each frame (51 bytes a frame) and their text.
struct TIrigDataHolder {
  static constexpr size_t kRecordBytes = 51;
  uint8_t Available = 0;
  int32_t FrameCountHeld = 0;
  std::vector<std::vector<uint8_t>> FrameRecords;
  std::string TextBuffer;
  std::string ScratchBuffer;

  // count zeroed records (count > 0); the caller sets FrameCountHeld.
  void Allocate(int32_t count);
  void Free(int32_t count);
  // Per frame the first 16 bytes and one 0, each as lowercase hexadecimal and ",", then "|".
  const char *FormatAll();
  const char *FormatOne(int32_t index);
};

// The metadata bytes the device delivered with each frame (BytesPerFrame + 1 bytes a record).
struct TMetaDataHolder {
  uint8_t Available = 0;
  int32_t FrameCountHeld = 0;
  int32_t BytesPerFrame = 0;
  std::vector<std::vector<uint8_t>> FrameRecords;
  std::string TextBuffer;
  std::vector<uint8_t> ScratchBuffer;

  // count zeroed records of bytesPerFrame + 1 bytes (both > 0); the caller sets the counts.
  void Allocate(int32_t count, int32_t bytesPerFrame);
  void Free(int32_t count);
  const char *FormatAll();
};

}  // namespace qpcam
