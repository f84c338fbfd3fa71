// The acquisition timing calculator: from a snapshot of a camera's settings, the times the camera
// will really achieve. Heads whose timing comes from the compiled master sequence (pattern timing)
// sum over their pattern set; the others use the shift times and a row program of the read-out
// regions. Each calculation keeps its own sequencer tick rate in its context, so calculations for
// different cameras never disturb each other. The pattern model reads the camera's pattern set:
// callers hold ApiLock from the refresh of that set to the end of the calculation.
#pragma once

#include <cstdint>
#include <vector>

#include "core/camera_state.h"
#include "patterns/acquisition_parameter_set.h"

namespace qpcam {

class TPatternSet;

struct TAcquisitionTimings {
  float Exposure = 0.0f;
  float SecondExposure = 0.0f;
  float ScanCycle = 0.0f;
  float ExposureCopy = 0.0f;
  float AccumulateCycle = 0.0f;
  float KineticCycle = 0.0f;
  float FKExposure = 0.0f;
};

// One group of the row program: rows read with the same regions (none: rows skipped).
struct TRowGroup {
  uint32_t skippedRows = 0;  // rows passed over before the group
  uint32_t rows = 0;         // repetitions of the group's row step
  uint32_t vbin = 1;
  struct Segment {
    uint32_t skip = 0;         // pixels before the segment (the lead and columns for the first)
    uint32_t binnedWidth = 0;
    uint32_t hbin = 1;
  };
  std::vector<Segment> segments;
  uint32_t trailing = 0;     // pixels after the last segment
};

// What the row program of the regions does, from the bottom of the sensor: the words the
// controller's track record carries, and the groups the read time is computed from.
struct TRowProgram {
  std::vector<uint32_t> words;
  std::vector<TRowGroup> groups;
  bool startsAtEnd() const { return !words.empty() && words[0] == 0xC000; }
};

struct TTimingContext {
  double TicksPerSecond = 1e3;
  int32_t Columns = 0, Rows = 0, DummyTop = 0, DummyBottom = 0, LeadPixels = 0, TrailPixels = 0;
  int32_t AcquisitionMode = 0, ReadMode = 0, TriggerMode = 0;
  int32_t Accumulations = 1, Kinetics = 1, FKHeight = 1, FKSeries = 1;
  float Exposure = 0, SecondExposure = 0, ScanCycle = 0, AccumulateCycle = 0, KineticCycle = 0;
  float ShutterClose = 0, ShutterOpen = 0, MinExposure = 0;
  float VClearTime = 0, VClearRowTime = 0, ReadTime = 0;
  float SkipPixelTime = 0, SkipRowTime = 0, PixelTime = 0, RowShiftTime = 0, RowOverhead = 0;
  uint32_t ControllerKind = 0;
  float FKExposure = 0, FKRowShiftTime = 0, FKMinExposure = 5e-6f;
  uint32_t VerticalOnlyClean = 0, KeepCleanMode = 0;
  float FirstGroupTime = -1.0f, FirstGroupTotal = -1.0f;
  int32_t FrameTransferSensor = 0;
  float FastShiftTime = 0;
  int32_t RowFactor = 1;
  float BinPixelTime = 0;
  float KeepCleanTimeCache = 0;
  bool CacheInvalid = true;
  bool PatternTiming = false, GateTiming = false, CropTiming = false;
  float MaxFrameRate = 0;
  bool MaxFrameRateOn = false;
  uint32_t CameraIndex = 0;
  uint8_t BrixFlag = 0, LateFirmware = 0, CropFlag = 0;
  uint32_t ExposureSequencerMode = 0, AdvancedTrigger = 0;
  bool RingStart = false, RingVideo = false;
  float IOCResetCompensation = 0.005f;  // seconds
  TRowProgram RowProgram;
  // The pattern set of the pattern model (the camera's own unless a test gives another).
  TPatternSet *Patterns = nullptr;
};

// Fills the context for the camera (its pattern set from PatternSets unless patterns is given).
TTimingContext &InitialiseTimingContext(TTimingContext &context, const TCameraState &state, uint32_t cameraIndex,
                                        TPatternSet *patterns = nullptr);
void CalculateAcquisitionTimings(TTimingContext &context, TAcquisitionTimings &out);

// Rounded up to whole ticks; a tenth of a tick above a whole tick counts as that tick.
double RoundToTick(const TTimingContext &context, double t);
int64_t ToTicks(const TTimingContext &context, double t);

float CalcKeepCleanTime(TTimingContext &context);
float CalcKeepCleanMinimum(TTimingContext &context);
float CalcReadoutTime(TTimingContext &context, bool applyFrameRateLimit);
float CalcRowCycle(TTimingContext &context);
float CalcRowOverhead(const TTimingContext &context);
int64_t CalcAccumulateKeepCleanCycles(TTimingContext &context);
int64_t CalcKineticKeepCleanCycles(TTimingContext &context);
int64_t CalcSeriesKeepCleanCycles(TTimingContext &context);
int64_t CalcExposureTicks(TTimingContext &context);
int64_t CalcExposureTicksFK(TTimingContext &context);

// The row program of the regions (rows counted from 1 at the bottom). Its size is what it holds.
TRowProgram BuildTrackReadoutList(int32_t columns, int32_t rows, int32_t dummyTop, int32_t dummyBottom,
                                  int32_t lead, int32_t trail, const TReadoutRegion *regions, uint32_t count,
                                  int32_t readMode, int32_t acquisitionMode);
// Its read time; sets the context's FirstGroupTime and FirstGroupTotal.
float RowProgramReadTime(TTimingContext &context);

}  // namespace qpcam
