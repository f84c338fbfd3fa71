/*
 * Works out how long a camera's exposure, readout and cycles really take for the requested
 * settings. InitialiseTimingContext must run first: it copies the camera state into a context,
 * builds the row program and derives the read and clear times from it. The keep-clean, readout and
 * cycle functions then build on one another, and CalculateAcquisitionTimings combines them into
 * the reported timings. Heads with pattern timing take their times from the pattern set instead of
 * this model. Times are in seconds and are rounded to the tick rate chosen for the head; the
 * context also carries a cached keep-clean time.
 */
#include "patterns/acquisition_timings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/camera_table.h"
#include "core/head_ini_section.h"
#include "head/hs_speed_tables.h"
#include "patterns/pattern_set.h"

namespace qpcam {

namespace {

constexpr float kFastShiftLimit = 3e-6f;

int32_t I(uint32_t v) { return static_cast<int32_t>(v); }

// A head without a fast shift time (0) has no fast shift.
bool FastShift(const TTimingContext &c) { return c.FastShiftTime > 0.0f && c.FastShiftTime < kFastShiftLimit; }

// The least c + j * step (j >= 0 whole) that reaches target; a step that is not positive reaches
// it at once (counting up by nothing never would).
double GrowBySteps(double c, double step, double target) {
  // From 1.0 in steps of 0.4 to a target of 2.0: 2.5 steps round up to 3, giving 2.2.
  if (c >= target) return c;
  if (!(step > 0.0)) return target;
  return c + std::ceil((target - c) / step) * step;
}
int64_t GrowBySteps(int64_t n, int64_t step, int64_t target) {
  // The whole-number form rounds up by adding step - 1: from 10 by 4 to 17 is (7 + 3) / 4 = 2
  // steps, giving 18.
  if (n >= target) return n;
  if (step <= 0) return target;
  return n + (target - n + step - 1) / step * step;
}

}  // namespace

TAcquisitionParameterSet ParameterSetOf(const TCameraState &state) {
  // Several neighbouring parameters share a type, so a swapped pair would compile without
  // complaint; the order must match the constructor.
  return TAcquisitionParameterSet(state.BrixAvailable, state.MaxRingExposureTimes, state.AcquisitionMode,
                                  state.TriggerMode, state.ReadMode, state.AdvancedTriggerModeState,
                                  state.LaterFirmware, IsAcqMode6To7ReadMode0Or4(state) ? 1 : 0);
}

// Rounds up to a whole tick, but forgives a tenth of a tick so that float noise does not cost a
// full one. At 1e5 ticks a second 123.0005 ticks stay 123, while 123.4 become 124. The result is
// at least one tick, even for 0.
double RoundToTick(const TTimingContext &c, double t) {
  const double rate = c.TicksPerSecond;
  const double x = (t - 0.1 / rate) * rate;
  const double n = x > 1.0 ? std::ceil(x) : 1.0;
  return n / rate;
}

// Rounds up like RoundToTick, but with a slack fixed in seconds and no minimum, so a time of 0
// gives 0 ticks.
int64_t ToTicks(const TTimingContext &c, double t) {
  const double eps = c.TicksPerSecond > 1e5 ? 1e-8 : 1e-6;
  return static_cast<int64_t>(std::ceil((t - eps) * c.TicksPerSecond));
}

// Builds the readout twice over: as encoded words and as groups that RowProgramReadTime can add
// up. Take 100 columns, 20 rows, Ev 2, no lead or trail, and one full-width region on rows 6 to 15
// with VBin 5 and HBin 1. The words are 2, 5, 2, 5, 0, 100, 1, 0x8000, 5, 0xC000, and the single
// group has 7 skipped rows (2 + 5) and 2 binned rows.
TRowProgram BuildTrackReadoutList(int32_t C, int32_t Rv, int32_t Dv, int32_t Ev, int32_t lead, int32_t trail,
                                  const TReadoutRegion *regions, uint32_t count, int32_t readMode,
                                  int32_t acquisitionMode) {
  TRowProgram p;
  const bool frameTransfer = acquisitionMode == 6 || acquisitionMode == 7;
  // Read mode 0 outside modes 6 and 7 bins the full height, dummy rows included, into one row.
  // Only the first region's HBin matters here; without a usable one it is 1.
  if (readMode == 0 && !frameTransfer) {
    const int32_t hbin = regions && count > 0 && regions[0].HBin > 0 ? regions[0].HBin : 1;
    const uint32_t rows = static_cast<uint32_t>(std::max(0, Ev + Rv + Dv));
    p.words = {0, 1, rows, static_cast<uint32_t>(lead), static_cast<uint32_t>(C / hbin), static_cast<uint32_t>(hbin),
               static_cast<uint32_t>(trail) | 0x8000u, 0xC000u};
    TRowGroup g;
    g.rows = 1;
    g.vbin = rows;
    g.segments.push_back({static_cast<uint32_t>(lead), static_cast<uint32_t>(C / hbin), static_cast<uint32_t>(hbin)});
    g.trailing = static_cast<uint32_t>(trail);
    p.groups.push_back(g);
    return p;
  }
  p.words.push_back(static_cast<uint32_t>(std::max(0, Ev)));
  std::vector<const TReadoutRegion *> previous, covering;
  bool havePrevious = false;
  size_t countWord = 0;  // the word counting the current group
  // Starts with the Ev rows, so the first group is charged for them as well as for uncovered rows
  // below it.
  uint32_t skipped = static_cast<uint32_t>(std::max(0, Ev));
  bool regionGroupWritten = false;
  for (int32_t row = 1; row <= Rv;) {
    covering.clear();
    for (uint32_t i = 0; regions && i < count; ++i)
      if (regions[i].Bottom <= row && row <= regions[i].Top) covering.push_back(&regions[i]);
    // The skips below are distances from one region to the next, which need the regions from left
    // to right.
    std::sort(covering.begin(), covering.end(),
              [](const TReadoutRegion *a, const TReadoutRegion *b) { return a->Left < b->Left; });
    // One pass handles one binned row. Regions sharing a row all advance by the leftmost one's
    // VBin, and the minimum of 1 keeps the loop moving.
    const int32_t step = covering.empty() ? 1 : std::max(1, covering[0]->VBin);
    // The same regions as in the pass before: the group's count goes up and no new words are
    // written.
    if (havePrevious && covering == previous) {
      ++p.words[countWord];
      if (covering.empty())
        ++skipped;
      else
        ++p.groups.back().rows;
    } else if (covering.empty()) {
      countWord = p.words.size();
      p.words.push_back(1);
      ++skipped;
    } else {
      TRowGroup g;
      // The gap moves into the group that follows it. Rows skipped after the last region therefore
      // appear in the words but in no group, and add no read time.
      g.skippedRows = skipped;
      skipped = 0;
      g.rows = 1;
      g.vbin = static_cast<uint32_t>(step);
      countWord = p.words.size();
      p.words.push_back(1);
      p.words.push_back(g.vbin);
      int32_t right = 0;
      for (size_t k = 0; k < covering.size(); ++k) {
        const TReadoutRegion &r = *covering[k];
        const int32_t hbin = std::max(1, r.HBin);
        const int32_t width = r.Right - r.Left + 1;
        // Columns count from 1: with lead 10, a region at Left 1 skips 10 pixels. A next region at
        // Left 11 after one ending at 5 skips 5.
        const int32_t skip = k == 0 ? lead - 1 + r.Left : r.Left - right - 1;
        TRowGroup::Segment s{static_cast<uint32_t>(std::max(0, skip)), static_cast<uint32_t>(std::max(0, width / hbin)),
                             static_cast<uint32_t>(hbin)};
        p.words.push_back(s.skip);
        p.words.push_back(s.binnedWidth);
        p.words.push_back(s.hbin);
        g.segments.push_back(s);
        right = r.Right;
      }
      // The rest of the row: the columns right of the last region and the trailing pixels.
      g.trailing = static_cast<uint32_t>(std::max(0, C - right + trail));
      p.words.push_back(g.trailing | 0x8000u);
      p.groups.push_back(g);
      regionGroupWritten = true;
    }
    previous = covering;
    havePrevious = true;
    row += step;
  }
  const uint32_t end = static_cast<uint32_t>(std::max(0, Dv)) | 0xC000u;
  // Without any region the end marker is added into the last word instead of following it: Ev 0,
  // Dv 0 and 100 bare rows give 0 and 100 + 0xC000.
  if (regionGroupWritten)
    p.words.push_back(end);
  else
    p.words.back() += end;
  return p;
}

// Adds up the groups and, as a side effect, records FirstGroupTime and FirstGroupTotal, which the
// keep-clean, readout and tick functions use later.
float RowProgramReadTime(TTimingContext &c) {
  const TRowProgram &p = c.RowProgram;
  if (p.startsAtEnd()) return 0.0f;
  double total = 0.0;
  const double bin = c.BinPixelTime;
  for (size_t i = 0; i < p.groups.size(); ++i) {
    const TRowGroup &g = p.groups[i];
    double s = 0.0;
    if (g.skippedRows > 0) {
      // Only the gap ahead of the first group may use the fast shift; later gaps take the normal
      // skip time.
      const double rowTime = (i == 0 && FastShift(c)) ? c.FastShiftTime : c.SkipRowTime;
      // A gap shifts all its rows but clears the register once, so the pixel part is not
      // multiplied by the row count.
      s = g.skippedRows * rowTime + c.RowOverhead + c.SkipPixelTime;
      if (c.LeadPixels + c.Columns > 1) s += (c.LeadPixels + c.Columns - 1) * bin;
    }
    // Fast shifting pays a fixed 3.3e-5 s and is used from 4 binned rows up: 10 rows at 1 us take
    // 43 us.
    const double v = (FastShift(c) && g.vbin >= 4) ? g.vbin * static_cast<double>(c.FastShiftTime) + 3.3e-5
                                                   : g.vbin * static_cast<double>(c.RowShiftTime);
    double row = v + c.RowOverhead;
    for (const TRowGroup::Segment &seg : g.segments) {
      row += c.PixelTime;
      if (seg.skip > 1) row += (seg.skip - 1.0) * bin;
      // A binned pixel costs one full pixel time plus the bin time for each further column, so
      // HBin 4 means PixelTime + 3 * bin.
      row += (c.PixelTime + (seg.hbin - 1.0) * bin) * seg.binnedWidth;
    }
    double e = c.SkipPixelTime;
    if (g.trailing > 1) e += (g.trailing - 1.0) * bin;
    // The gap is passed once per group, the row and its trailing pixels once per binned row.
    total += (e + row) * g.rows + s;
    if (i == 0) {
      c.FirstGroupTime = static_cast<float>(s);
      c.FirstGroupTotal = static_cast<float>(s + v + c.RowOverhead);
    }
  }
  return static_cast<float>(total);
}

// The steps depend on each other: the settings feed the row program, the program gives the read
// time, and the clears use the scaled rows. The context is reset first, so nothing from an earlier
// calculation survives.
TTimingContext &InitialiseTimingContext(TTimingContext &c, const TCameraState &state, uint32_t cameraIndex,
                                        TPatternSet *patterns) {
  c = TTimingContext{};
  c.CameraIndex = cameraIndex;
  c.Patterns = patterns ? patterns : PatternSets(cameraIndex);
  c.ControllerKind = state.Operation;
  c.PatternTiming = state.TumaHead != 0;
  c.CropTiming = state.CropModeActive != 0 && state.HeadType == 1;

  // 1: the tick rate of this calculation.
  const bool packing = IsAcqMode6To7ReadMode4(state);
  // The first match wins, so a height of 1 takes precedence over the product name, and both over
  // crop and pattern timing.
  if (c.ControllerKind == 2)
    c.TicksPerSecond = 1e4;
  else if (state.DetectorHeight == 1)
    c.TicksPerSecond = 1e7;
  else if (std::strstr(state.ProductName, "Vimbo") || std::strstr(state.ProductName, "Zelto"))
    c.TicksPerSecond = 1e6;
  else if (!c.CropTiming)
    c.TicksPerSecond = packing ? 1e7 : c.PatternTiming ? 1e5 : 1e3;
  else
    c.TicksPerSecond = 1e7;
  // Applied last, so it overrides whichever rate was chosen above.
  if (state.DunmarshMode > 254) c.TicksPerSecond = 1e6;

  // 2: the settings.
  c.Columns = I(state.DetectorWidth);
  c.Rows = I(state.DetectorHeight);
  c.DummyTop = I(state.DummyPixels[2]);
  c.DummyBottom = I(state.DummyPixels[3]);
  // Outside read mode 4 the register's pixels pass ahead of the image and count as lead pixels.
  c.LeadPixels = I(state.DummyPixels[1]) + (state.ReadMode != 4 ? I(state.RegisterSize) : 0);
  c.TrailPixels = I(state.DummyPixels[0]);
  c.AcquisitionMode = state.AcquisitionMode;
  c.ReadMode = state.ReadMode;
  c.TriggerMode = state.TriggerMode;
  // At least 1, since later code multiplies by the count and by the count less one.
  c.Accumulations = std::max(1, I(state.NumberAccumulations));
  c.Kinetics = std::max(1, I(state.NumberKinetics));
  c.FKHeight = I(state.FKExposedRows);
  c.FKSeries = I(state.FKSeriesLength);
  c.Exposure = state.ExposureTime;
  c.SecondExposure = state.DualExposureTime2;
  c.ScanCycle = state.KineticCycleTimeRequested;
  c.AccumulateCycle = state.AccumulationCycleTime;
  c.KineticCycle = state.KineticCycleTime;
  c.ShutterClose = state.ShutterClosingTime;
  c.ShutterOpen = state.ShutterOpeningTime;
  // Read mode 0 with trigger 0 or 6 has a fixed floor; in the other cases the requested exposure
  // itself is the minimum.
  c.MinExposure = ((c.TriggerMode == 0 || c.TriggerMode == 6) && c.ReadMode == 0) ? (c.PatternTiming ? 1e-5f : 0.001f)
                                                                                   : c.Exposure;
  // The record's copies of the shift speeds are the skip times; its head copy of the vertical speed
  // is the per-row overhead.
  c.SkipPixelTime = state.HSSpeedCopy;
  c.SkipRowTime = state.VSSpeedCopy;
  c.PixelTime = state.HSSpeed;
  c.RowShiftTime = state.VSSpeed;
  c.RowOverhead = state.VSSpeedHeadCopy;
  c.FKExposure = state.FKTime;
  c.FKRowShiftTime = state.FKVShiftSpeed;
  c.VerticalOnlyClean = state.KeepCleanValue;
  c.KeepCleanMode = state.KeepCleanMode;
  c.FrameTransferSensor = state.HeadType == 1 ? 1 : 0;
  c.FastShiftTime = state.FastShiftTime;
  // The slow vertical speed factor multiplies the rows of the computed model.
  c.RowFactor = std::max(1, I(state.SlowVerticalSpeedFactor));
  // The firmware timing pair is the alternative pixel time for binned and skipped pixels.
  c.BinPixelTime = state.FirmwareTimingFlag ? state.FirmwareTiming : c.PixelTime;
  // The record's gate-timing head flag (camera type 11) says the FPGA carries the gate timing.
  c.GateTiming = state.DravoHead != 0;
  c.MaxFrameRate = state.MaxFrameRate;
  c.MaxFrameRateOn = state.MaxFrameRateEnabled != 0;
  c.BrixFlag = state.BrixAvailable;
  c.LateFirmware = state.LaterFirmware;
  c.CropFlag = IsAcqMode6To7ReadMode0Or4(state) ? 1 : 0;
  c.ExposureSequencerMode = state.MaxRingExposureTimes;
  c.AdvancedTrigger = state.AdvancedTriggerModeState;
  c.IOCResetCompensation = IOCResetCompensationTimeMs() * 1e-3f;

  // 3: the row program over the regions, their rows scaled by the row factor (on a copy).
  std::vector<TReadoutRegion> regions;
  regions.assign(state.ReadoutRegions.begin(), state.ReadoutRegions.end());
  for (TReadoutRegion &r : regions) {
    r.Bottom *= c.RowFactor;
    r.Top *= c.RowFactor;
    r.VBin *= c.RowFactor;
  }
  c.RowProgram = BuildTrackReadoutList(c.Columns, c.Rows * c.RowFactor, c.DummyTop * c.RowFactor,
                                       c.DummyBottom * c.RowFactor, c.LeadPixels, c.TrailPixels, regions.data(),
                                       static_cast<uint32_t>(regions.size()), c.ReadMode, c.AcquisitionMode);

  // 4: the read time and the vertical clears.
  c.ReadTime = RowProgramReadTime(c);
  const float rows = static_cast<float>(c.Rows + c.DummyBottom) * static_cast<float>(c.RowFactor);
  c.VClearTime = c.SkipRowTime * rows;
  // Unlike VClearTime this charges a skipped pixel and the row overhead for each row as well, and
  // KeepCleanMode 1 drops it altogether.
  c.VClearRowTime = c.KeepCleanMode == 1 ? 0.0f : (c.SkipRowTime + c.SkipPixelTime + c.RowOverhead) * rows;

  // 5.
  c.CacheInvalid = true;
  const TAcquisitionParameterSet p(c.BrixFlag, c.ExposureSequencerMode, static_cast<uint32_t>(c.AcquisitionMode),
                                   static_cast<uint32_t>(c.TriggerMode), static_cast<uint32_t>(c.ReadMode),
                                   c.AdvancedTrigger, c.LateFirmware, c.CropFlag);
  // RingVideo takes precedence, so the two flags are never both set.
  c.RingVideo = p.RingVideo != 0;
  c.RingStart = !c.RingVideo && p.BrixExternal != 0;
  return c;
}

// The cost of clearing the register once: one skipped pixel, the row overhead and the remaining
// pixels at bin speed. A vertical-only clean does not pay it.
float CalcRowOverhead(const TTimingContext &c) {
  if (c.VerticalOnlyClean == 1) return 0.0f;
  float x = c.SkipPixelTime + c.RowOverhead;
  const int32_t pixels = c.TrailPixels + c.LeadPixels + c.Columns - 1;
  if (pixels > 1) x += static_cast<float>(pixels) * c.BinPixelTime;
  return x;
}

float CalcRowCycle(TTimingContext &c) {
  if (c.PatternTiming) {
    const float t = c.Patterns ? c.Patterns->GetBlockTime(32, "") : 0.0f;
    // Falls back to 1 second when the patterns give no time, so that the row cycle stays positive
    // for its users.
    return t > 0.0f ? t : 1.0f;
  }
  double x = static_cast<double>(c.Rows + c.DummyBottom) * c.SkipRowTime * c.RowFactor + CalcRowOverhead(c);
  if (c.ControllerKind == 2) {
    int64_t ticks = ToTicks(c, x);
    // Controller kind 2 needs an even number of ticks: at 1e4 a second, 1.25 ms is 13 ticks,
    // raised to 14 and so 1.4 ms.
    if (ticks % 2 != 0) ++ticks;
    x = static_cast<double>(ticks) / c.TicksPerSecond;
  }
  return static_cast<float>(x);
}

float CalcKeepCleanMinimum(TTimingContext &c) {
  if (c.PatternTiming) return c.Patterns ? c.Patterns->GetKeepCleanTime(0.0f) : 0.0f;
  if (c.AcquisitionMode == 6 || c.AcquisitionMode == 7)
    return FastShift(c) ? c.ReadTime + c.FirstGroupTime : c.ReadTime - c.FirstGroupTime;
  if (c.ReadMode == 0 && c.TriggerMode != 0 && c.TriggerMode != 6) return std::max(CalcRowOverhead(c), 0.001f);
  // The time the closing shutter already covers is taken off. With no closing time, an opening of
  // 2 ms and an overhead of 1 ms, the result is 2 + 1 = 3 ms; an overhead of 5 ms would win.
  const float overhead = CalcRowOverhead(c) - c.ShutterClose;
  const float v = overhead > c.ShutterOpen + 0.001f ? overhead : c.ShutterOpen + 0.001f;
  return std::max(v, 0.001f);
}

float CalcKeepCleanTime(TTimingContext &c) {
  // The cached value holds until CacheInvalid is set again, so whoever changes a field that this
  // result depends on must set it.
  if (!c.CacheInvalid) return c.KeepCleanTimeCache;
  float t;
  if (c.PatternTiming) {
    if (!c.Patterns) {
      t = 0.0f;
    } else if (c.RingStart || c.RingVideo) {
      // The call takes the requested exposure in t and leaves its answer there.
      t = c.Exposure;
      c.Patterns->GetMinimumExposureTime(t);
    } else {
      t = c.Patterns->GetKeepCleanTime(0.0f);
    }
  } else if (c.ControllerKind == 2) {
    // Half the read time, rounded up, is the unit: 7 ticks give n = 4, hence 8 ticks for trigger 0
    // or 6 and 16 for the others.
    const int64_t n = (ToTicks(c, c.ReadTime) + 1) / 2;
    const int64_t ticks = (c.TriggerMode == 0 || c.TriggerMode == 6) ? 2 * n : 4 * n;
    t = static_cast<float>(static_cast<double>(ticks) / c.TicksPerSecond);
  } else if (c.AcquisitionMode == 6 || c.AcquisitionMode == 7 || c.ReadMode != 0) {
    t = CalcKeepCleanMinimum(c);
  } else {
    t = (c.TriggerMode == 0 || c.TriggerMode == 6) ? c.ReadTime : CalcRowOverhead(c);
  }
  c.KeepCleanTimeCache = t;
  c.CacheInvalid = false;
  return t;
}

// The shortest time from one frame to the next. The limit flag lets the maximum frame rate stretch
// it, which the cycle calculation wants and the keep-clean count does not.
float CalcReadoutTime(TTimingContext &c, bool limit) {
  const bool ft = c.AcquisitionMode == 6 || c.AcquisitionMode == 7;
  auto limited = [&](float r) {
    // A maximum of 50 frames a second keeps the result at 0.02 s or more; a rate of 0 means no
    // limit.
    if (limit && c.MaxFrameRateOn && c.MaxFrameRate != 0.0f && r < 1.0f / c.MaxFrameRate) return 1.0f / c.MaxFrameRate;
    return r;
  };
  if (c.PatternTiming) {
    const float r = c.Patterns ? c.Patterns->GetReadoutTime(c.Exposure, c.SecondExposure) : 0.0f;
    return ft ? r : limited(r);
  }
  if (ft) {
    float v = c.TriggerMode == 1 ? CalcKeepCleanMinimum(c) : std::max(CalcKeepCleanMinimum(c), c.MinExposure);
    // CalcKeepCleanMinimum took the first gap off in this case. Adding it back gives the full read
    // time again, if that was the larger value.
    if (!FastShift(c)) v += c.FirstGroupTime;
    return static_cast<float>(RoundToTick(c, v));
  }
  const float m = static_cast<float>(RoundToTick(c, std::max(CalcKeepCleanMinimum(c), c.MinExposure)));
  const bool triggerInternal = c.TriggerMode == 0 || c.TriggerMode == 6;
  if (c.ReadMode != 0) {
    const float r = m + c.ShutterClose + c.ReadTime + (triggerInternal ? c.VClearTime : c.VClearRowTime);
    return limited(r);
  }
  if (!triggerInternal && c.ControllerKind != 2) return m + c.ReadTime + c.VClearRowTime;
  // Here exposure and cleaning are not added together: the longer of the two sets the time.
  return std::max(c.Exposure, CalcKeepCleanTime(c));
}

void CalculateAcquisitionTimings(TTimingContext &c, TAcquisitionTimings &T) {
  // Cleared first, so fields that an early return below does not reach stay at their defaults.
  T = TAcquisitionTimings{};
  const int32_t acq = c.AcquisitionMode, trig = c.TriggerMode;
  auto round = [&](double t) { return static_cast<float>(RoundToTick(c, t)); };
  if (c.PatternTiming) {
    TPatternSet *set = c.Patterns;
    if (!set) return;
    float s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    set->SumBlockTime(s1, s2, s3, s4, 32, "");
    if (acq == 4 || acq == 10) {
      // A copy, so that the finer rate of 1e8 ticks does not leak into the caller's context.
      TTimingContext fine = c;
      fine.TicksPerSecond = 1e8;
      T.FKExposure = static_cast<float>(RoundToTick(fine, s1));
      T.AccumulateCycle = static_cast<float>(RoundToTick(fine, s2));
      T.KineticCycle = static_cast<float>(RoundToTick(fine, s3));
      return;
    }
    const TAcquisitionParameterSet p(c.BrixFlag, c.ExposureSequencerMode, static_cast<uint32_t>(acq),
                                     static_cast<uint32_t>(trig), static_cast<uint32_t>(c.ReadMode), c.AdvancedTrigger,
                                     c.LateFirmware, c.CropFlag);
    // Worked out again from the context's present fields, which may have changed since it was
    // initialised.
    c.RingVideo = p.RingVideo != 0;
    c.RingStart = !c.RingVideo && p.BrixExternal != 0;
    float d = 0, x = 0;
    set->SumDualExposureTime(d, 32, "");
    set->GetRandomTrackExtraTime(x);
    double a = double{s2} + x, k = double{s3} + x, e = s1;
    if ((acq == 6 || acq == 7) && trig != 1) e += x;
    if (c.RingVideo || c.RingStart) {
      float m = c.Exposure;
      set->GetMinimumExposureTime(m);
      // The requested exposure is added to the pattern's own time less the curl fix, but never
      // ends below the minimum m.
      e = std::max(e + c.Exposure - set->GetCurlFixTime(), static_cast<double>(m));
      const double grow = std::max(m, c.Exposure);
      if (c.RingVideo && !(trig == 1 && (acq == 6 || acq == 7))) {
        a += grow;
        k += grow;
      }
      if (c.RingStart) {
        a += grow;
        k += grow;
      }
    }
    if (!c.RingVideo) {
      T.Exposure = round(e);
      T.SecondExposure = round(d);
    } else {
      T.Exposure = static_cast<float>(e);
    }
    T.ExposureCopy = round(e);
    T.ScanCycle = T.AccumulateCycle = round(a);
    // A sequence that runs an image's accumulations as a block holds one frame (the accumulate
    // cycle) and one frame with the image's fill: the image is that and its other accumulations.
    // Otherwise each frame is a kinetic cycle's fill and an image is Accumulations of them.
    const int64_t perImage = set->AccumulationsRunPerImage();
    // With 4 accumulations in a block, k = 12 ms and a = 10 ms, the image takes 12 + 3 * 10 = 42
    // ms; run singly it would take 4 * 12 = 48 ms.
    double kinetic = perImage > 1 ? k + static_cast<double>(perImage - 1) * a : k * c.Accumulations;
    if (trig == 1) kinetic = std::max(kinetic, static_cast<double>(c.KineticCycle));
    T.KineticCycle = round(kinetic);
    return;
  }
  if (acq == 4) {
    double x;
    if (trig == 1) {
      x = std::max(c.FKMinExposure, c.FKExposure);
    } else {
      const double v = static_cast<double>(c.FKHeight) * c.FKRowShiftTime;
      // The rows must be shifted before the exposure can end. With v = 200 us, overhead 5 and
      // minimum 10, a request of 150 becomes 200, one of 210 becomes 215, and 300 stays.
      if (v >= c.FKExposure)
        x = v;
      else if (v + c.RowOverhead + c.FKMinExposure > c.FKExposure)
        x = v + c.RowOverhead + c.FKMinExposure;
      else
        x = c.FKExposure;
    }
    // Rounds up to whole microseconds with 10 ns of slack: 12.3 us becomes 13.
    T.FKExposure = static_cast<float>(std::ceil((x - 1e-8) * 1e6) * 1e-6);
    return;
  }
  const float k = CalcKeepCleanTime(c);
  const float r = CalcReadoutTime(c, true);
  if (trig == 0 || trig == 6) {
    if (c.ReadMode == 0) {
      T.Exposure = round(std::max(c.Exposure, k));
      T.ExposureCopy = 0.0f;
    } else {
      T.Exposure = T.ExposureCopy = round(std::max(c.MinExposure, k));
    }
    const float rowCycle = CalcRowCycle(c);
    auto cycle = [&](double q, double base) {
      double cyc = base;
      // The FPGA's gate timing needs the readout plus the IOC reset time, reached in whole row
      // cycles.
      if (c.GateTiming) cyc = GrowBySteps(cyc, rowCycle, r + c.IOCResetCompensation);
      int64_t n = ToTicks(c, cyc);
      const int64_t wanted = ToTicks(c, q);
      // A longer requested cycle is filled with whole row cycles, so it can overshoot. From 100
      // ticks towards 250 in read mode 0, with k = 20 and a row cycle of 30: 120, then 5 steps to
      // 270. Modes 6 and 7 are not grown to the request.
      if (n < wanted) {
        if (c.ReadMode == 0) n += ToTicks(c, k);
        if (acq != 6 && acq != 7) n = GrowBySteps(n, ToTicks(c, rowCycle), wanted);
        cyc = static_cast<double>(n) / c.TicksPerSecond;
      }
      return cyc;
    };
    const double scan = cycle(c.ScanCycle, r);
    if (scan == 0.0) return;
    T.ScanCycle = round(scan);
    T.AccumulateCycle = round(cycle(c.AccumulateCycle, r));
    // Uses the accumulate cycle just rounded above, so that line must come first.
    T.KineticCycle = round(cycle(c.KineticCycle, r + (c.Accumulations - 1) * static_cast<double>(T.AccumulateCycle)));
    return;
  }
  T.Exposure = (trig == 1 && (acq == 6 || acq == 7)) ? round(std::max(CalcKeepCleanMinimum(c), c.MinExposure))
                                                     : round(std::max(c.MinExposure, k));
  T.ExposureCopy = T.Exposure;
  T.ScanCycle = round(std::max(c.ScanCycle, r));
  T.AccumulateCycle = round(std::max(c.AccumulateCycle, r));
  // The kinetic cycle has to hold all its accumulations: 5 of 20 ms make it at least 100 ms,
  // whatever was requested.
  T.KineticCycle = round(std::max(static_cast<double>(c.KineticCycle), c.Accumulations * double{T.AccumulateCycle}));
}

namespace {
// Counts the row cycles that fit into a gap once the readout is taken off. For a gap of 100, a
// readout of 40 and a cycle of 10, read mode 4 outside modes 6 and 7 gives 6 + 1 = 7. Read mode 0
// with a keep-clean time of 20 gives (60 - 20) / 10 + 1 = 5.
int64_t KeepCleanCycles(TTimingContext &c, double gap) {
  if (c.PatternTiming) return 1;
  const double cyc = CalcRowCycle(c);
  // A row cycle of 0 fits no whole cycle: nothing to divide by.
  if (!(cyc > 0.0)) return 0;
  const double g = gap - CalcReadoutTime(c, false);
  double n;
  if (c.ReadMode != 0 || g < cyc) {
    n = g / cyc;
    if (c.ReadMode != 0 && c.AcquisitionMode != 6 && c.AcquisitionMode != 7) n += 1;
  } else {
    n = (g - CalcKeepCleanTime(c)) / cyc + 1;
  }
  return static_cast<int64_t>(std::trunc(n));
}
}  // namespace

// This and the next two functions recompute the timings and differ in the gap they pass on; the
// calculation may also refresh the context's cache and ring flags.
int64_t CalcAccumulateKeepCleanCycles(TTimingContext &c) {
  TAcquisitionTimings T;
  CalculateAcquisitionTimings(c, T);
  return KeepCleanCycles(c, T.ScanCycle);
}
int64_t CalcKineticKeepCleanCycles(TTimingContext &c) {
  TAcquisitionTimings T;
  CalculateAcquisitionTimings(c, T);
  return KeepCleanCycles(c, T.AccumulateCycle);
}
int64_t CalcSeriesKeepCleanCycles(TTimingContext &c) {
  TAcquisitionTimings T;
  CalculateAcquisitionTimings(c, T);
  // The gap is what the kinetic cycle leaves after the other accumulations: 100 ms with 3 of 20 ms
  // leaves 60.
  return KeepCleanCycles(c, T.KineticCycle - (c.Accumulations - 1) * static_cast<double>(T.AccumulateCycle));
}

int64_t CalcExposureTicks(TTimingContext &c) {
  TAcquisitionTimings T;
  CalculateAcquisitionTimings(c, T);
  // Without a fast shift the gap before the first group is not counted as read time, matching
  // CalcKeepCleanMinimum.
  const double y = FastShift(c) ? c.ReadTime : c.ReadTime - c.FirstGroupTime;
  return ToTicks(c, T.Exposure) - ToTicks(c, y);
}

int64_t CalcExposureTicksFK(TTimingContext &c) {
  TAcquisitionTimings T;
  CalculateAcquisitionTimings(c, T);
  if (FastShift(c)) return ToTicks(c, T.Exposure) - ToTicks(c, c.ReadTime);
  // The first gap cancels out, so what comes off the exposure is the first group's row shift and
  // overhead.
  return ToTicks(c, double{T.Exposure} - c.FirstGroupTotal + c.FirstGroupTime);
}

}  // namespace qpcam
