// TPatternSet::SetVariables: the camera's settings turned into the numbers of the master file's
// count expressions, the read-out region list and the sequence key.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/readout_regions.h"
#include "controller/product_rules.h"
#include "core/camera_state.h"
#include "core/config_file.h"
#include "head/hs_speed_tables.h"
#include "head/update_acq_data.h"
#include "patterns/acquisition_parameter_set.h"
#include "patterns/pattern_math.h"
#include "patterns/pattern_set.h"
#include "patterns/pattern_text.h"
#include "patterns/symbol_table.h"

namespace qpcam {

namespace {

// A null text counts as "not found", so a name that was not set leaves its flag false.
bool Has(const char *text, const char *part) { return text != nullptr && std::strstr(text, part) != nullptr; }

// The settings are unsigned. Converting them first lets a difference such as R - n * h go negative
// instead of wrapping to a huge number.
int32_t I(uint32_t v) { return static_cast<int32_t>(v); }

// A divisor that no setter admits as 0 gives 0 instead of a fault.
int32_t Div(int64_t a, int64_t b) { return b == 0 ? 0 : static_cast<int32_t>(a / b); }

// The initialiser order is Left, Top, Right, Bottom, VBin, HBin: Top comes before Bottom, which is
// easy to swap in the region literals below.
TReadoutRegion FullSensor(int32_t columns, int32_t rows) { return TReadoutRegion{1, rows, columns, 1, 1, 1}; }

void StoreRegions(TCameraState &state, const std::vector<TReadoutRegion> &regions, uint32_t count) {
  state.ReadoutRegions.assign(regions.data(), std::min<size_t>(count, regions.size()));
}

}  // namespace

// Reads vars.UsesConventionalAmp and vars.ReadoutRate, so the amplifier flag must be set before
// the call. A table value below 1 is raised to 1, so callers get a delay of at least one.
int32_t TPatternSet::GetInversionDelay(const TCameraState &state) const {
  // The conventional amplifier's table is the first (the "-HR" sections of the pattern files).
  const TInversionDelay &table = state.GateInversionDelays[vars.UsesConventionalAmp ? 0 : 1];
  const int32_t value = table.Lookup(vars.ReadoutRate);
  return value < 1 ? 1 : value;
}

void TPatternSet::BuildTrackList(const TCameraState &state) {
  TPatternSettings &s = settings;
  vars.TrackList.clear();
  const int32_t n = I(state.MultiTrackNumber), h = I(state.MultiTrackHeight), o = state.MultiTrackOffset;
  const int32_t R = I(state.DetectorHeight);
  // The second head capability byte holds IsTrackHBinSupported, stored at initialisation.
  if (state.HeadCapabilityFlags[1] != 0 && s.ReadMode == 1 && n > 1) {
    // The free rows are shared out evenly, and the remainder goes half below the first track. With
    // R = 100, n = 3, h = 20 and no offset, g is 13 and spare is 1, so the tracks cover rows 7 to
    // 26, 40 to 59 and 73 to 92.
    const int32_t g = (R - n * h) / n;
    const int32_t spare = (R - n * h) % n;
    if (s.UsbOrNewEngine || g >= 1) {
      s.ReadMode = 2;
      for (int32_t i = 0; i < n; ++i) {
        const int32_t bottom = o + spare / 2 + g / 2 + 1 + i * (g + h);
        vars.TrackList.push_back(TReadoutRegion{I(state.MultiTrackHRangeStart), bottom + h - 1,
                                                I(state.MultiTrackHRangeEnd), bottom, h, I(state.MultiTrackHBin)});
      }
    }
  } else if (s.ReadMode == 2 && state.RandomTracks) {
    vars.TrackList.assign(state.RandomTracks.begin(), state.RandomTracks.end());
  }
  if (s.ReadMode == 2 && !vars.TrackList.empty()) s.TrackHorizontalBinning = vars.TrackList[0].HBin;
}

// Clears the list before testing the mode, so that tracks from an earlier scan setting do not
// survive a change to another read mode.
void TPatternSet::BuildScanTrackList(const TCameraState &state) {
  vars.ScanTrackList.clear();
  if (settings.ReadMode != 6) return;
  const uint32_t *scan = state.MultiTrackScan;
  vars.ScanTrackList = BuildTrackTable(I(scan[1]), I(scan[0]), I(scan[2]), I(scan[8]), I(scan[3]), I(scan[4]),
                                       I(scan[6]), I(scan[7]));
}

// Builds the regions for the read mode in force and stores them in the state. It relies on the
// crop flags and rectangle, IsSK, K, KH, KV and both track lists, so it runs after these are set.
// An empty result is replaced by the full sensor, so the callers can index region 0 without a
// test.
void TPatternSet::BuildRegionList(TCameraState &state) {
  TPatternSettings &s = settings;
  TPatternVariables &v = vars;
  const int32_t C = I(state.DetectorWidth), R = I(state.DetectorHeight);
  const int32_t acq = s.AcquisitionMode;
  std::vector<TReadoutRegion> regions;
  uint32_t count = 0;
  const bool crop = v.CropFT || v.CropNonFT;
  const int32_t K = v.K, KH = v.KH, KV = v.KV;
  switch (s.ReadMode) {
    case 0: {
      // Fast kinetics reads the K exposed rows as one binned row, hence VBin = K. The row offset
      // applies only when IsSK is 0.
      if (acq == 4) {
        const int32_t o = v.IsSK ? 0 : state.FKOffset;
        regions.push_back(TReadoutRegion{1, o + K, C, o + 1, K, KH});
      } else if (!crop) {
        // The right edge is cut back to a whole number of binned columns: a width of 1024 with a
        // binning of 3 ends at column 1023. The lower limit of 1 keeps the remainder from dividing
        // by zero.
        const int32_t b = std::max(1, I(state.FVBHBin));
        regions.push_back(TReadoutRegion{1, R, C - C % b, 1, R, b});
      } else {
        const int32_t cb = std::max(1, I(state.CropHBin));
        const int32_t w = v.CropRight - v.CropLeft + 1;
        regions.push_back(TReadoutRegion{v.CropLeft, v.CropTop, v.CropLeft - 1 + (w - w % cb), v.CropBottom,
                                         v.CropTop, cb});
      }
      count = 1;
      break;
    }
    case 1: {
      const int32_t n = std::max(1, I(state.MultiTrackNumber)), h = I(state.MultiTrackHeight);
      if (acq == 4) {
        // No track list belongs to fast kinetics here; the symbols read the full sensor.
        regions.push_back(FullSensor(C, R));
        count = 1;
        break;
      }
      TRegionBounds bounds{I(state.MultiTrackHRangeStart), R, I(state.MultiTrackHRangeEnd), 1};
      int32_t rows = R;
      if (state.DunmarshMode == 255) {
        v.CustomTracks = true;
        bounds = TRegionBounds{1, I(state.DunmarshHeight), I(state.DunmarshWidth), 1};
        rows = I(state.DunmarshHeight);
      }
      regions = MakeBinnedRegionRecord(1, h, n, state.MultiTrackOffset, bounds, std::max(1, I(state.MultiTrackHBin)),
                                       0, 0, 0, 0);
      // When the free rows come to less than one per track, the tracks touch and one region is
      // kept. With 100 rows and 4 tracks, a height of 25 leaves 0 and stores one region, while a
      // height of 20 leaves 5 and stores four. BuildRandomTrackTables needs the second region to
      // measure the gap.
      count = (rows - n * h) / n != 0 ? static_cast<uint32_t>(n) : 1u;
      break;
    }
    case 2:
      regions = v.TrackList;
      count = static_cast<uint32_t>(regions.size());
      break;
    case 3: {
      const int32_t c = I(state.SingleTrackCentre), h = I(state.SingleTrackHeight);
      const int32_t b = std::max(1, I(state.SingleTrackHBin));
      // An odd height is centred on the row, and an even one has its extra row above: centre 50
      // gives rows 48 to 52 for height 5, and rows 49 to 52 for height 4.
      const int32_t bottom = c - (h + 1) / 2 + 1;
      regions.push_back(TReadoutRegion{1, c - (h + 1) / 2 + h, C - C % b, bottom, h, b});
      count = 1;
      break;
    }
    case 4: {
      int32_t hbin = std::max(1, I(state.ImageHBin)), vbin = std::max(1, I(state.ImageVBin));
      int32_t hstart = I(state.ImageHStart), hend = I(state.ImageHEnd);
      int32_t vstart = I(state.ImageVStart), vend = I(state.ImageVEnd);
      // The head record copies the model text for the heads whose amplifier it decides; its flag of
      // that copy is the amplifier-flip switch.
      int32_t f = 0;
      if (!s.IsTumaZelto && state.HeadModelCopied != 0) f = products::IsEMCCDHeadModel(state.ExposureHeadText) ? 1 : 0;
      // The columns are mirrored when the output amplifier differs from the one expected for the
      // head. On 1024 columns, 1 to 100 become 925 to 1024. Both ends are computed from the old
      // values, so start has to be held until hend is written.
      if (!s.IsVimbo && I(state.OutputAmplifier) != f) {
        const int32_t start = C - hend + 1;
        hend = C - hstart + 1;
        hstart = start;
      }
      if (acq == 4) {
        int32_t o = 0;
        // With IsSK equal to 1 the image binning is kept and the offset is 0. Otherwise a negative
        // time-scan mode takes the fast-kinetics offset and binning, and any other value reads
        // unbinned from offset 0.
        if (v.IsSK != 1 && state.FKTimeScanMode < 0) {
          o = state.FKOffset;
          vbin = KV;
          hbin = KH;
        } else if (v.IsSK != 1) {
          vbin = hbin = 1;
        }
        regions.push_back(TReadoutRegion{1, o + K, C, o + 1, vbin, hbin});
      } else if (!crop) {
        if (state.FullImageFlag != 0) {
          regions.push_back(FullSensor(C, R));
        } else {
          // An empty or reversed range in either direction discards both ranges and reads the
          // whole sensor, but keeps the binning.
          if (hstart < 1 || hend < hstart || vstart < 1 || vend < vstart) {
            hstart = 1;
            hend = C;
            vstart = 1;
            vend = R;
          }
          // Height and width are trimmed to whole bins from the start edge. Rows 11 to 20 with a
          // vertical binning of 4 give H = 10, trimmed to 8, so the region ends at row 18.
          const int32_t H = vend - vstart + 1, W = hend - hstart + 1;
          regions.push_back(TReadoutRegion{hstart, vstart - 1 + (H - H % vbin), hstart - 1 + (W - W % hbin), vstart,
                                           vbin, hbin});
        }
      } else {
        const int32_t cvb = std::max(1, I(state.CropVBin)), cb = std::max(1, I(state.CropHBin));
        const int32_t H = v.CropTop - v.CropBottom + 1, W = v.CropRight - v.CropLeft + 1;
        regions.push_back(TReadoutRegion{v.CropLeft, v.CropBottom - 1 + (H - H % cvb), v.CropLeft - 1 + (W - W % cb),
                                         v.CropBottom, cvb, cb});
      }
      count = 1;
      break;
    }
    case 6:
      regions = v.ScanTrackList;
      count = static_cast<uint32_t>(regions.size());
      break;
    default:
      // Read mode 5 builds no list here; the symbols read the full sensor.
      regions.push_back(FullSensor(C, R));
      count = 1;
      break;
  }
  if (regions.empty()) {
    regions.push_back(FullSensor(C, R));
    count = 1;
  }
  StoreRegions(state, regions, std::min<uint32_t>(count, static_cast<uint32_t>(regions.size())));
}

// Runs after the regions are stored, because MTDUMP is measured between the first two. The tests
// use state.ReadMode: a single track, or a list of at most one track, is handled from here on as
// an image (or as mode 0 on an InGaAs head), although its region was built for the original mode.
void TPatternSet::BuildRandomTrackTables(const TCameraState &state) {
  TPatternSettings &s = settings;
  TPatternVariables &v = vars;
  const int32_t readMode = state.ReadMode;
  if (readMode == 3 || (readMode == 2 && (state.RandomTracks.size() <= 1)) ||
      (readMode == 1 && state.MultiTrackNumber <= 1))
    s.ReadMode = s.InGaAsHead ? 0 : 4;
  v.MTDUMP = 0;
  // Counts the rows strictly between the first two tracks: a top of 20 and a next bottom of 26
  // give 5. ChooseSequenceKey picks the 'M' key only when this is above 0.
  if (s.ReadMode == 1 && state.MultiTrackNumber > 1 && state.ReadoutRegions.size() > 1)
    v.MTDUMP = state.ReadoutRegions[1].Bottom - state.ReadoutRegions[0].Top - 1;
  AllocateTrackArrays(0);
  if (s.ReadMode == 2 && v.TrackList.size() >= 2) {
    // Sized by what is written: one transition per track after the first, and room for every
    // distinct value of them.
    std::vector<uint32_t> rows;
    rows.reserve(v.TrackList.size() * 2);
    for (const TReadoutRegion &t : v.TrackList) {
      // Rows are clamped at 0 before the unsigned conversion, since a negative row would otherwise
      // turn into a very large one.
      rows.push_back(static_cast<uint32_t>(std::max(0, t.Bottom)));
      rows.push_back(static_cast<uint32_t>(std::max(0, t.Top)));
    }
    const int32_t n = static_cast<int32_t>(v.TrackList.size());
    SetRandomTracks(rows.data(), n, n + 1);
  }
}

// Finds how many binned rows make up one block. The first guess is the number of X-wide lines that
// fit in the columns ahead of the region, and it is lowered until it divides the row count. With
// 512 rows, a guess of 5 drops to 4, which gives 128 blocks. A guess of 0 leaves both counts at 0.
void TPatternSet::SetRegisterBlocks(const TCameraState &) {
  TPatternVariables &v = vars;
  v.REGBLOCKSIZE = v.REGNUMBLOCK = 0;
  if (!v.Packing) return;
  const int32_t n = Div(v.Y, v.YBIN);
  int32_t size = Div(int64_t{v.X1} - 1 + v.H + v.G + v.A, v.X);
  while (size > 0 && n % size != 0) --size;
  v.REGBLOCKSIZE = size;
  if (n >= 1 && size >= 1) v.REGNUMBLOCK = n / size;
}

// Derives the loop counts of a cropped frame-transfer read-out. It uses the letters and the first
// region, so it follows step 6, and its results must be in place before the symbol table is
// evaluated. Without such a crop it sets just the crop type and the series flag, and the other
// counts keep their values.
void TPatternSet::SetCropCounts(const TCameraState &state) {
  TPatternSettings &s = settings;
  TPatternVariables &v = vars;
  v.CropType = s.ReadMode == 4 ? I(state.IsolatedCropModeType) : 0;
  s.AlternativeSeries = v.CropFT;
  if (!v.CropFT) return;
  const TReadoutRegion &first = state.ReadoutRegions[0];
  const int64_t X1 = first.Left, vb = first.VBin, h = v.Y, w = v.X, b = first.HBin;
  const int64_t F = v.F, E = v.E, G = v.G, A = v.A, B = v.B, H = v.H, R = v.R;
  v.FILLS = v.VCEX = v.VCEXRD = 0;
  if (v.CropType == 0) {
    int64_t k = 0, m = 0, n = 0;
    SplitLoopCountTable(F, h, E, k, m, n);
    v.FILLS = static_cast<int32_t>(k);
    v.VCEX = static_cast<int32_t>(m);
    v.VCEXRD = static_cast<int32_t>(n);
  }
  v.FILLR = 0;
  {
    int64_t k = 0, m = 0;
    SplitLoopCount(G, A, B, w, H, X1, k, m);
    v.VCRWR = static_cast<int32_t>(k);
    v.VCREX = static_cast<int32_t>(m);
  }
  const int64_t q = h == 0 ? 0 : (F + E) / h;
  int64_t repeats = 0, firstRows = 0;
  // Counts the crop heights needed to cover the F + E rows, rounding up. For h = 100 and F + E =
  // 1030, repeats is 11 and firstRows is 1100 - 1030 + 1 = 71. For h = 103 the division is exact,
  // giving 10 and 1. Both stay 0 when fewer than three crop heights fit in R + F + E.
  if (h != 0 && (R + F + E) / h >= 3) {
    if ((F + E) % h != 0) {
      repeats = q + 1;
      firstRows = (q + 1) * h - F - E + 1;
    } else {
      repeats = q;
      firstRows = 1;
    }
  }
  if (s.ReadMode != 0) {
    v.RDER = 0;
    // t is the number of binned rows in the crop. VCRWR may not exceed it, and the padding is
    // computed only when that limit applies.
    const int64_t t = vb == 0 ? 0 : h / vb;
    if (t < v.VCRWR) {
      v.VCRWR = static_cast<int32_t>(t);
      v.VCHZPAD = static_cast<int32_t>((b == 0 ? 0 : 4 / b) - (H + B + w + v.VCREX + A) * t - 1 + G + X1);
    } else {
      v.VCHZPAD = 0;
    }
  } else {
    // This must come before the copies below, because RDER and FILLR both take their value from
    // VCRWR. FILLS from the split above is replaced by repeats in this mode.
    if (s.IsTumaZelto && v.BASE >= 1) v.VCRWR = v.VCREX = 0;
    v.RDER = v.VCRWR;
    v.FILLS = static_cast<int32_t>(repeats);
    v.FILLR = v.VCRWR;
    v.VCHZPAD = 0;
  }
  v.RDES = v.FILLS;
  // This is a division rounded up, of FILLR + 2 + FILLS by the accumulation count. With FILLR = 3,
  // FILLS = 11 and 4 accumulations it is 15 / 4 + 1 = 4. An accumulation count of 0 gives 1,
  // because Div returns 0.
  v.CropFrameCount = Div(int64_t{v.FILLR} + 2 + v.FILLS - 1, s.AccumulationCount) + 1;
  v.CropFirstRowCount = static_cast<int32_t>(firstRows);
  s.SubtractedCount1 = v.CropFrameCount;
  s.SubtractedCount2 = v.CropFirstRowCount;
}

// Resets its counts before the head test, so that other heads do not keep values from an earlier
// call. ChooseSequenceKey may have lengthened vars.Exposure, and this method works with that final
// value.
void TPatternSet::SetVimboExposureCounts(const TCameraState &state) {
  TPatternSettings &s = settings;
  TPatternVariables &v = vars;
  v.FIRELOW = v.DELAYHRPDM = v.PHASEXPDM = v.XIRCURL1 = 0;
  v.ShortExp = 0;
  if (!s.IsVimbo) return;
  if (v.VimboConventionalAmp) v.XIRCURL1 = state.ReadMode == 4 ? 0 : 10;
  if (s.PatternListIndex == 1) {
    v.DELAYHRPDM = 65000;
    v.PHASEXPDM = 40000;
  }
  const float e = v.Exposure;
  if ((s.ReadMode == 2 || s.ReadMode == 4) && s.AcquisitionMode != 6 && s.AcquisitionMode != 7) {
    // Splits off what the exposure has beyond a multiple of 10 microseconds and expresses it in
    // passes of the short-exposure block. An exposure of 12.3 microseconds leaves 2.3, which is 23
    // passes of a 0.1 microsecond block. An exposure of 18 rounds up to 20, so the difference is
    // negative and the fallback below applies.
    const float rounded = static_cast<float>(std::round(static_cast<double>(e) / 1e-5) * 1e-5);
    const float d = e - rounded;
    const float t = GetPatternTime("HS-SEXP" + s.GainText + s.AmpSuffix);
    if ((e == 0.0f || d > 0.0f) && (!v.VimboConventionalAmp || e > 0.001f) && t > 0.0f)
      v.ShortExp = static_cast<int32_t>(std::floor(d / t + 0.5f));
    // The count never stays 0 here: an exposure without a usable remainder gets 10, and a zero
    // exposure gets 1.
    if (v.ShortExp == 0) v.ShortExp = e != 0.0f ? 10 : 1;
  }
  if ((s.TriggerMode == 0 || s.TriggerMode == 6) && (s.AcquisitionMode == 6 || s.AcquisitionMode == 7)) {
    const float tH = state.HSSpeed, tV = state.VSSpeed;
    const float tHV = GetPatternTime("HV"), tVH = GetPatternTime("VH");
    const TReadoutRegion &first = state.ReadoutRegions[0];
    const int32_t vb = std::max(1, first.VBin);
    float s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    SumBlockTime(s1, s2, s3, s4, 0, "BLOCK9");
    // T is the time for one binned row: its columns, its vertical shifts, the two turn-round times
    // and the third sum of BLOCK9.
    const float T = static_cast<float>(v.A + v.B + v.C + v.H) * tH + static_cast<float>(vb) * tV + tHV + tVH + s3;
    const uint32_t n = static_cast<uint32_t>(std::max(0, (first.Top - first.Bottom + 1) / vb));
    const float u = static_cast<float>(v.R - first.Top) * tV + tHV + tVH;
    float x = e > u ? e - u : e;
    // Counts how many of the n rows are read before the remaining exposure time begins, rounded to
    // the nearest row. With T = 1, n = 10 and x = 6.2, x grows to 10.2 in four steps and FIRELOW
    // is 4. The second condition stops the loop at n.
    while (static_cast<float>(n) * T > x + T / 2 && v.FIRELOW < n) {
      x += T;
      ++v.FIRELOW;
    }
    v.ShortExp = 1;
  }
}

// Edits the default key letter by letter, or replaces it whole, in a fixed order where a later
// rule overrides an earlier one, so moving a block can change the chosen sequence. It also changes
// variables, among them Exposure, CLEARREG, XBIN and the track gaps, and therefore runs after the
// letters and times are copied and before the sequence is selected.
void TPatternSet::ChooseSequenceKey(TCameraState &state, std::string &key) {
  TPatternSettings &s = settings;
  TPatternVariables &v = vars;
  const int32_t acq = s.AcquisitionMode, trig = s.TriggerMode;
  switch (trig) {
    case 1: key[1] = 'E'; break;
    case 6: key[1] = 'S'; break;
    case 7:
    case 8:
    case 11: key[1] = 'B'; break;
    case 9:
      key[1] = 'E';
      key[3] = 'P';
      break;
    case 12: key = "SEHPSN"; break;
    case 13: key[1] = 'R'; break;
    default: break;
  }
  if (!s.InGaAsHead) {
    if (!v.EMRegisterMode) {
      if (s.IsPuvo || s.IsWenlok || v.XBIN > 1) key[2] = 'H';
    } else {
      key[2] = 'H';
      if (trig == 0 || trig == 6) {
        // The pipelining test: whether the read-out of one frame outlasts the requested cycle.
        const float tReq = acq == 2 ? v.AccumulateCycle : acq == 0 ? v.ScanCycle : v.KineticCycle;
        const float tH = state.HSSpeed, tV = state.VSSpeed;
        // tMin adds up the vertical shifts and the horizontal clocks of one line. tCycle below
        // adds the G register columns to it.
        float tMin = static_cast<float>(v.D + v.R + v.F + v.E) * tV + static_cast<float>(v.A + v.H + v.C + v.B) * tH;
        if (IsMaster694())
          tMin += static_cast<float>(std::max(1, GetInversionDelay(state))) * GetPatternTime("VH") +
                  5.0f * GetPatternTime("PDT");
        const float tCycle = static_cast<float>(v.G) * tH + tMin;
        const int64_t frames = int64_t{s.KineticsCount} * s.AccumulationCount;
        const bool manyFrames = (acq == 3 && frames >= 2) || (acq == 2 && s.AccumulationCount >= 2) || acq == 5;
        const bool emRegister = state.RegisterSize != 0 && state.OutputAmplifier == 0;
        const bool narrowCrop = (v.CropFT || v.CropNonFT) && v.CropRight - v.CropLeft + 1 < v.CropFullWidth;
        // The 'P' key needs a read-out at least as long as the exposure and both cycle times. The
        // exposure is then raised to the longer cycle and written back to both exposure times in
        // the state, so the caller sees a changed setting.
        if (tCycle >= v.Exposure && tCycle >= v.KineticCycle && tCycle >= v.AccumulateCycle &&
            state.HeadType == 0 && emRegister && manyFrames && state.BaselineClamp == 0 && !narrowCrop) {
          key[3] = 'P';
          if (v.Exposure < v.KineticCycle) v.Exposure = v.KineticCycle;
          if (v.Exposure < v.AccumulateCycle) v.Exposure = v.AccumulateCycle;
          state.ExposureTime = state.ExposureTimeActual = v.Exposure;
        } else if (!(s.IsVimbo && v.VimboConventionalAmp) && (tReq <= tCycle || tReq <= v.Exposure) && manyFrames) {
          key[3] = 'V';
          const int32_t clear = v.G + v.A + v.C + v.B;
          v.CLEARREG = static_cast<float>(clear) * tH + tMin < v.Exposure ? clear : 0;
        }
      }
    }
  }
  if (s.VirtualChip > 0 || acq == 4) {
    key[0] = 'K';
    if (v.IsSK == 0 && state.FKTimeScanMode >= 0) key[3] = 'L';
    if (s.VirtualChip > 0) {
      char rows[16];
      std::snprintf(rows, sizeof rows, "%d", s.VirtualChip);
      // The key holds at most nine characters.
      key = (key.substr(0, 3) + rows).substr(0, 9);
    }
  }
  if (s.ReadMode == 1) {
    if (state.MultiTrackNumber > 1 && v.MTDUMP > 0) key[3] = 'M';
    if (acq == 6 || acq == 7) key[2] = 'H';
    if (v.CustomTracks) key = v.XBIN > 1 ? "VCIH900" : "VCIN900";
  }
  if (s.ReadMode == 2 && v.TrackList.size() > 1) {
    const size_t n = v.TrackList.size();
    v.RTGAP.assign(n, 0);
    v.RTROW.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      const TReadoutRegion &t = v.TrackList[i];
      // The first gap is measured from the bottom of the sensor and includes the E rows; later
      // ones lie between neighbouring tracks. With E = 4, tracks 11 to 20 and 31 to 40 give gaps
      // 14 and 10, and 10 rows each.
      v.RTGAP[i] = i == 0 ? t.Bottom - 1 + v.E : t.Bottom - v.TrackList[i - 1].Top - 1;
      v.RTROW[i] = t.Top - t.Bottom + 1;
    }
    key[3] = 'C';
    if (!s.IsTumaZelto && state.HeadTimingFlag != 0 /* the FIHCDN block */ && !v.UsesConventionalAmp) {
      key[4] = 'D';
      v.RandomTrackDump = true;
    }
  }
  s.RandomTrackDump = v.RandomTrackDump;
  if ((v.EMRegisterMode || s.UsbHead) && s.ReadMode == 0 && !s.IsPuvo && !s.IsWenlok && acq != 4) key[0] = 'V';
  if (acq == 6 || acq == 7) {
    if (v.CropFT) {
      // Assigning the whole key erases the letters chosen so far, so the read mode and trigger
      // letters are put in again below.
      key = "SIHFIN";
      if (s.ReadMode == 0) key[0] = 'V';
      if (trig == 1) key[1] = 'E';
      if (trig == 6) key[1] = 'S';
      if (s.ReadMode == 0 && s.IsTumaZelto && v.BASE > 0) key[4] = 'B';
    } else if (trig != 10) {
      key[0] = 'F';
      if (v.Packing) key[4] = 'S';
    }
  }
  v.DualExposure = state.DualExposureMode == 1 && acq == 5 && trig == 1 && s.ReadMode == 4;
  if (v.DualExposure) {
    key = "SEHPVN";
  } else if (v.VideoMode) {
    if (v.ExposureSequencerMode != 4) key[0] = 'S';
    key[2] = 'H';
    if (trig == 7 || trig == 10 || trig == 11) key[1] = 'E';
    key[4] = 'R';
  }
  // An external trigger with keep cleans off changes the last two letters, so "SEHSIN" becomes
  // "SEHSNK". This follows the video and dual-exposure rules and overrides their letters at these
  // places.
  if (acq != 4 && (s.ReadMode == 0 || s.ReadMode == 4) && trig == 1 && state.KeepCleansEnabled == 0) {
    key[4] = 'N';
    key[5] = 'K';
  }
  if (acq == 10) key = "SEHTDI";
  // Set while the controller runs the ADC start-up sequence.
  if (state.FPGAResetFlag == 1) key = (state.MasterVerticalLabels != 0 || v.XBIN > 1) ? "CABSIN" : "CANSIN";
  // As the last rule, read mode 6 wins over every key above, the start-up one included. XBIN is
  // replaced by the scan binning here because it was first taken from the region list.
  if (state.ReadMode == 6) {
    key = "CINCDN";
    if (trig == 1) key[1] = 'E';
    if (trig == 6) key[1] = 'S';
    v.XBIN = v.ScanHBin;
    if (v.XBIN > 1) key[2] = 'H';
  }
}

// Runs the steps in the order of their data: settings and modes, tracks, regions, letters, key,
// sequence, counts, evaluation. It returns the result of BuildPatternMemory, or 0 when the lists
// are absent or the sequence cannot be selected. settings.AcquisitionMode is read but not set
// here, so the caller must have stored it first.
int TPatternSet::SetVariables(TCameraState &state) {
  if (!listsPresent_) return 0;
  TPatternSettings &s = settings;
  TPatternVariables &v = vars;

  // Step 1: copies and the amplifier flags.
  {
    TSystemSwitches switches;
    switches.iniPath = state.DetectorIniPath;
    ReadSystemSwitches(switches);
    s.DebugDump = (switches.Debug & 1u) != 0;
  }
  v.FullSensorHeight = state.CropFullHeight != 0 ? state.CropFullHeight : I(state.DetectorHeight);
  if (state.MasterFileName && state.MasterFileName[0] != '\0') {
    s.MasterFileName = state.MasterFileName.get();
    char directory[260];
    PatternDirectory(state.DetectorIniPath, directory);
    s.ConfigDirectory = directory;
  }
  s.HeadModelText = state.HeadModel ? state.HeadModel.get() : "";
  v.HasKeepCleanQuery = state.SupportsGetKeepCleanTimeFunction != 0;
  v.HasStartUpQuery = state.SupportsStartUpTimeFunction != 0;
  s.InGaAsHead = state.InGaAs != 0;
  const char *family = state.ProductName;
  s.IsVimbo = Has(family, "Vimbo");
  s.IsPuvo = Has(family, "Puvo");
  s.IsWenlok = Has(family, "Wenlok");
  s.IsZeph = Has(family, "Zeph");
  s.IsUSBDravo = Has(family, "USB Dravo");
  s.IsUSBICCD = Has(family, "VUR IVIR");
  s.IsKestel = Has(family, "Kestel");
  s.IsTumaZelto = Has(family, "Tuma Zelto");
  s.IsRaskXL = Has(family, "Rask-XL");
  s.IsTolkCCD = Has(family, "Tolk CCD");
  v.EMHead = state.EMSensor != 0;
  v.OutputAmplifier = I(state.OutputAmplifier);
  v.UsesConventionalAmp = !(state.OutputAmplifier == 0 && v.EMHead);
  // This is also true for a head that is not a Vimbo, so it has a meaning only together with
  // IsVimbo, as its users test it.
  v.VimboConventionalAmp = !(state.OutputAmplifier == 0 && s.IsVimbo);
  // The keep-clean mode is in force before anything reads it (the pattern words below do).
  s.KeepCleanMode = I(state.KeepCleanMode);

  // Step 2: modes.
  v.EMRegisterMode = false;
  if (s.InGaAsHead) {
    v.EMRegisterMode = true;
    s.ReadMode = 0;
  } else {
    s.ReadMode = state.ReadMode;
    if (s.ReadMode == 0) v.EMRegisterMode = state.MasterVerticalLabels != 0;
    // A track mode without tracks is read as an image, so the track builders below are not asked
    // for an empty layout.
    if ((s.ReadMode == 2 && (state.RandomTracks.empty())) ||
        (s.ReadMode == 1 && state.MultiTrackNumber == 0))
      s.ReadMode = 4;
  }
  s.ClockPeriodNs = state.CrystalSpeed;
  s.UsbHead = state.USBCamera != 0;
  s.UsbOrNewEngine = s.UsbHead || state.HeadEngineVersion[0] > 100;
  s.KineticsCount = state.NumberKinetics;
  s.PrescanCount = state.NumberPrescans;
  s.FrameTransferSeries = I(state.AcquisitionModeKind);  // what acquisition mode 6 stands for
  s.AccumulationCount = state.NumberAccumulations;
  const int32_t acq = s.AcquisitionMode;
  // For these series, averaging mode 6 supplies the count of frames to accumulate. Otherwise modes
  // 5 and 7 take a single accumulation, while mode 3 and mode 6 of kind 1 keep the configured
  // number.
  if (acq == 3 || acq == 5 || acq == 7 || (acq == 6 && s.FrameTransferSeries == 1)) {
    if (state.DataAveragingMode == 6)
      s.AccumulationCount = state.AveragingFrameCount;
    else if (acq == 5 || acq == 7)
      s.AccumulationCount = 1;
  }
  s.FKSeriesLength = state.FKSeriesLength;
  v.LegacyFirmware = state.ReadoutTimingFlag != 0;  // the legacy-firmware flag InitializeDevice stores
  s.SuppressSeriesFlag = v.LegacyFirmware;
  v.ExposureSequencerMode = state.MaxRingExposureTimes;  // the feature probe's ring count: 0, 1 or 4
  v.BrixFlag = state.BrixAvailable != 0;
  s.TriggerMode = state.TriggerMode;
  s.MultiTrackScanDivisor = state.MultiTrackScan[9];
  {
    // This is the condition of CropFT in step 4, needed earlier by the parameter set. The two must
    // be kept the same.
    const bool ftCrop = state.CropModeActive != 0 && state.HeadType == 1 && (acq == 6 || acq == 7) &&
                        (s.ReadMode == 0 || s.ReadMode == 4);
    const TAcquisitionParameterSet p(v.BrixFlag ? 1 : 0, v.ExposureSequencerMode, static_cast<uint32_t>(acq),
                                     static_cast<uint32_t>(s.TriggerMode), static_cast<uint32_t>(s.ReadMode),
                                     state.AdvancedTriggerModeState, state.LaterFirmware, ftCrop ? 1 : 0);
    v.VideoMode = false;
    // The parameter set can replace the trigger mode by 8 here. The trigger flags and the key read
    // the setting after this point, so they follow the replaced mode.
    if (!p.BrixExternal) {
      v.VideoMode = p.RingVideo != 0;
    } else if (!p.RingVideo) {
      s.TriggerMode = 8;
    } else {
      v.VideoMode = true;
    }
    v.VideoKind = 0;
    if (p.RingVideo) {
      const int32_t t = s.TriggerMode;
      v.VideoKind = (t == 1 || t == 10) ? 1 : (t == 7 || t == 11) ? 2 : 0;
    }
  }

  // Step 3: track layouts.
  BuildTrackList(state);
  BuildScanTrackList(state);
  v.TrackCount = s.ReadMode == 2   ? static_cast<int32_t>(v.TrackList.size())
                 : s.ReadMode == 1 ? I(state.MultiTrackNumber)
                 : s.ReadMode == 6 ? static_cast<int32_t>(v.ScanTrackList.size())
                                   : 0;

  // Step 4: the region list.
  const bool ft = state.HeadType == 1;
  v.CropFullWidth = state.CropFullWidth != 0 ? state.CropFullWidth : I(state.DetectorWidth);
  {
    const TRegionBounds crop = CropRectangle(state);
    v.CropLeft = crop.Left;
    v.CropBottom = crop.Bottom;
    v.CropRight = crop.Right;
    v.CropTop = crop.Top;
  }
  // The head type keeps the two crop flags from being set together, and packing requires crop mode
  // to be off.
  v.CropFT = state.CropModeActive != 0 && ft && (acq == 6 || acq == 7) && (s.ReadMode == 0 || s.ReadMode == 4);
  v.CropNonFT = state.CropModeActive != 0 && !ft && s.ReadMode <= 4;
  v.Packing = state.ReadoutRegisterPacking == 1 && ft && state.CropModeActive == 0 &&
              (s.TriggerMode == 0 || s.TriggerMode == 6) && (acq == 6 || acq == 7) && s.ReadMode == 4;
  v.CustomTracks = state.DunmarshMode == 255 && s.ReadMode == 1;
  s.VirtualChip = I(state.VirtualChip);
  v.IsSK = v.UsesConventionalAmp ? 0 : I(state.FKStorageMode);
  v.K = I(state.FKExposedRows);
  v.N = I(state.FKSeriesLength);
  v.O = state.FKOffset;
  v.KV = I(state.FKVBin);
  v.KH = I(state.FKHBin);
  BuildRegionList(state);
  // BuildRegionList leaves at least one region, so index 0 exists. Both references are still read
  // in later steps, up to LastRegionTop, and need the list to stay in place until then.
  const TReadoutRegion &first = state.ReadoutRegions[0];
  const TReadoutRegion &last = state.ReadoutRegions[state.ReadoutRegions.size() > 0 ? state.ReadoutRegions.size() - 1 : 0];

  // Step 5: the default key.
  std::string key = "SINSIN";
  if (s.UsbOrNewEngine && !s.InGaAsHead) key[2] = 'H';
  // Only a converter made here is released at the end: one the state already had belongs to its
  // owner (the data path may be using it).
  const bool madeConverter = CreatePortConverter(state);
  // Also when a step below throws: the adapter's destruction restores the regions and size.
  struct ConverterRelease {
    TCameraState &state;
    bool made;
    ~ConverterRelease() {
      if (made) state.PortConverter.reset();
    }
  } converterRelease{state, madeConverter};

  // Step 6: letters.
  v.A = I(state.DummyPixels[1]);
  v.B = I(state.DummyPixels[0]);
  v.C = I(state.DetectorWidth);
  v.D = I(state.DummyPixels[2]);
  v.E = I(state.DummyPixels[3]);
  v.F = I(state.FTStorageRows);
  v.G = v.UsesConventionalAmp ? 0 : I(state.RegisterSize);
  v.H = I(state.NoOverScanLeft);
  v.R = I(state.DetectorHeight);
  // Columns and height come from the first region, while Y2 is the top of the last one. With
  // several tracks, Y is therefore the height of one track and not Y2 - Y1 + 1.
  v.X1 = first.Left;
  v.X2 = first.Right;
  v.Y1 = first.Bottom;
  v.Y2 = last.Top;
  v.X = v.X2 - v.X1 + 1;
  v.Y = first.Top - first.Bottom + 1;
  // For this half-width crop the A columns are counted with G instead, so the sum G + A is
  // unchanged.
  if (v.CropFT && s.ReadMode == 4 && state.DetectorSizeHead[0] == 1024 && state.DetectorSizeHead[1] == 1024 &&
      !v.UsesConventionalAmp && first.Left == 1 && first.Right == 512) {
    v.G += v.A;
    v.A = 0;
  }

  // Step 7: trigger flags, BASE and Z.
  v.INTFLAG = 1;
  v.EXTFLAG = v.FASTEXTFLAG = v.PURGE = v.CLEARREG = 0;
  const int32_t trig = s.TriggerMode;
  if ((trig == 1 || trig == 6 || trig == 8 || trig == 13) && state.KeepCleanMode == 2) v.PURGE = 1;
  if (trig == 1 || trig == 6 || trig == 7 || trig == 8 || trig == 11 || trig == 13) {
    v.INTFLAG = 0;
    if (s.IsTumaZelto && v.UsesConventionalAmp)
      v.FASTEXTFLAG = 1;
    else
      v.EXTFLAG = 1;
  }
  v.EXTERNAL = v.EXTFLAG + v.FASTEXTFLAG;
  // Takes one column from A to give H a non-zero value. The sum A + H, and so the line length S
  // used for Z, does not change.
  if (s.UsbHead && v.H == 0 && v.A > 1) {
    v.H = 1;
    v.A -= 1;
  }
  if (state.BaselineClampAvailable != 0 && state.BaselineClamp != 0)
    v.BASE = I(state.BaselineCorrection);
  else
    v.BASE = s.UsbOrNewEngine ? 0 : 1;
  v.Z = 0;
  // Z starts as the number of whole lines of S columns in G. Without a non-frame-transfer crop, a
  // result of 2 or more becomes 4. With one, it is lowered until it divides the rest: G = 350 and
  // S = 100 start at 3, where 50 % 3 is not 0, and end at 2, where 150 % 2 is.
  if (!v.UsesConventionalAmp) {
    const int32_t S = v.A + v.H + v.C + v.B;
    if (!v.CropNonFT) {
      v.Z = Div(v.G, S);
      if (v.Z > 1) v.Z = 4;
    } else {
      v.Z = Div(v.G, S);
      while (v.Z > 0 && (v.G - v.Z * S) % v.Z != 0) --v.Z;
    }
  }

  // Step 8: the fast-kinetics storage split.
  {
    const int32_t L = v.K + v.E;
    v.Pad = v.F;
    v.Fill = v.FASTEXTFLAG;
    // Looks for the split of F with the smallest equal padding. With F = 100 and L = 10, m = 5
    // leaves 10, which 4 does not divide; m = 4 leaves 30, so Pad = 10 and Fill = 4; m = 3 and m =
    // 2 would need 25 and 70. If nothing fits, Pad stays F and Fill stays FASTEXTFLAG.
    for (int32_t m = v.F; m >= 2; --m) {
      const int64_t rest = int64_t{v.F} - (2 * int64_t{m} - 1) * L;
      if (rest >= 0 && rest % (m - 1) == 0 && rest / (m - 1) < v.Pad) {
        v.Pad = static_cast<int32_t>(rest / (m - 1));
        v.Fill = m;
      }
    }
  }

  // Step 9: ARC, the channel and the random-track tables.
  if (s.IsKestel) {
    std::string upper = s.HeadModelText;
    for (char &c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper.find("358") != std::string::npos && upper.find("BR,DD") != std::string::npos) v.ARC = v.R;
  }
  {
    // A speed index or channel out of range falls back to channel 0, so the converter table is
    // indexed within its bounds.
    const int32_t speed = state.HSSpeedIndex;
    const int32_t channel = speed >= 0 && speed < 64 ? state.HSSpeedChannel[speed] : 0;
    s.PatternListIndex = channel >= 0 && channel < kAdChannels ? static_cast<uint32_t>(channel) : 0;
    v.PIPE = I(state.ADChannels[s.PatternListIndex].PipelineDepth);
  }
  v.XBIN = first.HBin;
  v.YBIN = first.VBin;
  BuildRandomTrackTables(state);
  v.NOID = GetInversionDelay(state);

  // Settings the symbols read.
  v.MultiTrackCount = I(state.MultiTrackNumber);
  v.MultiTrackOffset = state.MultiTrackOffset;
  v.RandomTrackCount = static_cast<int32_t>(v.TrackList.size());
  v.ScanTracks = I(state.MultiTrackScan[0]);
  v.ScanGap = I(state.MultiTrackScan[3]);
  v.ScanSkip = I(state.MultiTrackScan[5]);
  v.ScanHBin = I(state.MultiTrackScan[8]);
  v.ScanSubframes = I(state.MultiTrackScan[9]);
  v.ChargeShiftRows = I(state.ChargeShiftingRows);
  v.ChargeShiftRepeats = state.ChargeShiftingRepeats;
  // The record's second set of times is what the symbol table reads; the first set goes to the
  // timing calculator.
  v.Exposure = state.ExposureTimeActual;
  v.ScanCycle = state.KineticCycleTimeActual;
  v.AccumulateCycle = state.AccumulationCycleTimeActual;
  v.KineticCycle = state.KineticCycleTimeComputed;
  v.FKExposure = state.FKExposureTime;
  v.DualTime1 = state.DualExposureTime1;
  v.DualTime2 = state.DualExposureTime2;

  // Step 10: the sequence key.
  v.RandomTrackDump = false;
  v.RTGAP.clear();
  v.RTROW.clear();
  ChooseSequenceKey(state, key);

  // Step 11: the sequence.
  const std::string previousKey = s.SequenceKey;
  auto release = [&] {
    v.RTGAP.clear();
    v.RTROW.clear();
    if (madeConverter) state.PortConverter.reset();
  };
  if (SelectMode(key, nullptr) != kCompileOk) {
    s.SequenceKey = previousKey;
    release();
    return 0;
  }
  const int memory = BuildPatternMemory();
  // These three calls supply counts that the symbol table reads, so they must all come before
  // EvaluateCounts.
  SetRegisterBlocks(state);
  SetCropCounts(state);
  SetVimboExposureCounts(state);

  // Step 12: the evaluation.
  {
    TSymbolTable table(v, s, &state);
    EvaluateCounts(table);
  }

  // Step 13: the exposure fill.
  v.LastRegionTop = last.Top;
  FillExposureBlocks();
  s.SequenceKey = key;
  release();
  return memory;
}

}  // namespace qpcam
