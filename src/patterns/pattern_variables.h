// What the symbol table derives from a camera's settings before a compilation: the letters and
// counts that the master file's count expressions name, the read-out layout, the sequence key and
// the timing copies that the exposure fill and the timing evaluation work with. One record per
// pattern set, rewritten by every SetVariables; read by the symbol table, the fills and the sums.
// Not locked by itself: its pattern set's callers serialise (ApiLock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/camera_state.h"

namespace qpcam {

struct TPatternVariables {
  // Written by the timing-pattern preparation.
  float ReadoutRate = 0.0f;

  // Copies of the camera state.
  int32_t FullSensorHeight = 0;
  bool HasKeepCleanQuery = false;
  bool HasStartUpQuery = false;
  bool EMHead = false;
  bool BrixFlag = false;
  bool LegacyFirmware = false;
  uint32_t ExposureSequencerMode = 0;
  int32_t OutputAmplifier = 0;

  // Derived flags.
  bool VideoMode = false;
  int32_t VideoKind = 0;
  bool DualExposure = false;
  bool UsesConventionalAmp = true;
  bool VimboConventionalAmp = true;
  bool EMRegisterMode = false;
  bool CropFT = false;
  bool CropNonFT = false;
  bool Packing = false;
  bool CustomTracks = false;
  bool NoExposureFill = false;
  bool RandomTrackDump = false;
  int32_t IsSK = 0;
  int32_t CropType = 0;

  // The letters and the region bounds.
  int32_t A = 0, B = 0, C = 0, D = 0, E = 0, F = 0, G = 0, H = 0, R = 0, Z = 0;
  int32_t X1 = 1, X2 = 1, Y1 = 1, Y2 = 1, X = 1, Y = 1, XBIN = 1, YBIN = 1, PIPE = 0;
  int32_t K = 1, N = 1, O = 0, KV = 1, KH = 1, Pad = 0, Fill = 0;

  // Mode counts (Part of the key and trigger rules).
  int32_t ARC = 0;  // keeps its value between calls unless a rule sets it
  int32_t BASE = 0, MTDUMP = 0, CLEARREG = 0;
  int32_t INTFLAG = 1, EXTFLAG = 0, FASTEXTFLAG = 0, PURGE = 0, EXTERNAL = 0;
  int32_t FILLS = 0, FILLR = 0, RDES = 0, RDER = 0, VCEX = 0, VCREX = 0, VCRWR = 0, VCEXRD = 0, VCHZPAD = 0;
  int32_t REGBLOCKSIZE = 0, REGNUMBLOCK = 0, ShortExp = 0;
  uint32_t FIRELOW = 0, DELAYHRPDM = 0, PHASEXPDM = 0, XIRCURL1 = 0;
  int32_t NOID = 1;
  // The row counts of the MSTRX sequences and the duration of one such row.
  uint32_t NHSVS = 0, NKCHS = 0;
  float RowShiftTime = 0.0f;

  // Settings the symbols read.
  int32_t MultiTrackCount = 1, MultiTrackOffset = 0, RandomTrackCount = 0;
  int32_t ScanTracks = 1, ScanGap = 0, ScanSkip = 0, ScanSubframes = 1, ScanHBin = 1;
  int32_t ChargeShiftRows = 0;
  uint32_t ChargeShiftRepeats = 0;
  int32_t CropFullWidth = 0, CropLeft = 1, CropRight = 1, CropBottom = 1, CropTop = 1;

  // Read-out layout.
  std::vector<TReadoutRegion> TrackList;
  std::vector<TReadoutRegion> ScanTrackList;
  int32_t TrackCount = 0;
  std::vector<int32_t> RTGAP, RTROW;
  int32_t LastRegionTop = 0;

  // The camera state's timing copies the fills work with (seconds).
  float Exposure = 0.0f, ScanCycle = 0.0f, AccumulateCycle = 0.0f, KineticCycle = 0.0f, FKExposure = 0.0f;
  float DualTime1 = 0.0f, DualTime2 = 0.0f;
  float ExpWaitTime2 = 0.0f;
  // The last frame-transfer overlap computed (seconds).
  float OverlapTime = 0.0f;

  // The crop frame count and first-row count the compiler subtracts from the frame-transfer crop
  // sequences' series length.
  int32_t CropFrameCount = 0, CropFirstRowCount = 0;
};

}  // namespace qpcam
