// The settings one camera's pattern set compiles with. The timing-pattern preparation and the
// symbol table write them before each compilation; the word builder, the name resolution and the
// compiler only read them. Each camera has its own copy (inside its TPatternSet), so compiling for one
// camera never reads another camera's values.
#pragma once

#include <cstdint>
#include <string>

namespace qpcam {

struct TPatternSettings {
  std::string GainText;        // amplifier code and read-out rate, e.g. "4C0.1"
  std::string AmpSuffix;       // "" or "-HR"
  std::string HeadModelText;
  bool IsVimbo = false;
  bool IsKestel = false;
  bool IsPuvo = false;
  bool IsWenlok = false;
  bool IsZeph = false;
  bool IsUSBDravo = false;
  bool IsUSBICCD = false;
  bool IsTumaZelto = false;
  bool IsRaskXL = false;
  bool IsTolkCCD = false;
  bool InGaAsHead = false;
  int32_t TriggerMode = 0;
  int32_t KeepCleanMode = 0;
  int32_t ReadMode = 0;          // 2 random track, 6 multi-track scan
  float ClockPeriodNs = 25.0f;
  int32_t AcquisitionMode = 0;
  uint32_t PatternListIndex = 0;  // AD channel whose pattern list LB1 calls, 0..3
  int32_t VSRepeat = 0;
  int32_t VSRepeatAlt = 15;
  int64_t KineticsCount = 0;       // K
  int64_t AccumulationCount = 0;   // A
  int64_t PrescanCount = 0;        // P
  int64_t FKSeriesLength = 0;      // F
  int32_t FrameTransferSeries = 0; // S: 1 kinetic series, 0 accumulation (acquisition mode 6)
  int64_t MultiTrackScanDivisor = 0;  // M
  int64_t SubtractedCount1 = 0;    // Q1
  int64_t SubtractedCount2 = 0;    // Q2
  bool AlternativeSeries = false;
  int32_t VirtualChip = 0;
  bool SuppressSeriesFlag = false;  // head property: never set the series flag
  bool UsbHead = false;
  bool UsbOrNewEngine = false;
  int32_t HeadPropertyG = 0;        // head property copied from the camera state (word builder step)
  float ExpWaitTime = 0.0f;
  std::string SequenceKey;
  bool DebugDump = false;
  // Random-track key letters
  int32_t TrackHorizontalBinning = 1;
  bool RandomTrackDump = false;
  uint32_t TrailingInstruction = 0;  // X: 1 when RTPART2R's last instruction follows its expansion
  std::string MasterFileName;
  std::string ConfigDirectory;
};

// The frames of one image that a sequence with an image block (ACCUMS) runs back to back at the
// accumulate cycle before its fill up to the kinetic cycle: the accumulations of a counted kinetic
// series. Otherwise 1, every frame an image: other modes, prescans (frames that belong to no image),
// continuous, alternative and multi-track scan series.
inline int64_t AccumulationsPerImage(const TPatternSettings &s) {
  if (s.AcquisitionMode != 3 || s.VirtualChip != 0 || s.AlternativeSeries || s.ReadMode == 6 || s.PrescanCount > 0)
    return 1;
  return s.AccumulationCount > 1 ? s.AccumulationCount : 1;
}

}  // namespace qpcam
