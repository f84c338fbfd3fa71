// The exposure and repeat-count fills: times turned into the counts of the instructions the master
// file marks for them, a count beyond one sequencer instruction split into factors over the levels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "patterns/pattern_set.h"
#include "patterns/pattern_text.h"

namespace qpcam {

namespace {

constexpr int64_t kCountLimit = 32768;   // one instruction counts to this
constexpr int64_t kFirstLevelHalf = 16384;
constexpr int64_t kTwoToThe30 = int64_t{1} << 30;
constexpr int64_t kMaxCycleRepeats = 0x10000000;

int64_t ISqrt(int64_t x) {
  int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(x)));
  while (r > 0 && r * r > x) --r;
  while ((r + 1) * (r + 1) <= x) ++r;
  return r;
}

}  // namespace

// The largest divisor of x that is not above limit (0 for x <= 0). Divisors pair up around the
// square root, so at most about sqrt(x) trials are made.
int64_t LargestDivisorAtMost(int64_t x, int64_t limit) {
  if (x <= 0 || limit <= 0) return 0;
  if (x <= limit) return x;
  const int64_t root = ISqrt(x);
  // A divisor a in (root, limit] belongs to a cofactor b = x / a in [ceil(x / limit), root).
  for (int64_t b = (x + limit - 1) / limit; b <= root; ++b)
    if (x % b == 0 && x / b <= limit) return x / b;
  for (int64_t a = std::min(limit, root); a >= 1; --a)
    if (x % a == 0) return a;
  return 1;
}

namespace {

// The largest divisor a of n not above limit when its cofactor n / a is at most cofactorLimit, else
// 0. The largest such divisor belongs to the smallest cofactor from ceil(n / limit) on: cofactors up
// to the square root are tried first, then the divisors below the root from the largest down, so a
// search never passes about twice the root nor a split that cannot exist.
int64_t SplitAtMost(int64_t n, int64_t limit, int64_t cofactorLimit) {
  if (n <= 0) return 0;
  if (n <= limit) return n;
  const int64_t root = ISqrt(n);
  for (int64_t b = (n + limit - 1) / limit; b <= std::min(cofactorLimit, root); ++b)
    if (n % b == 0) return n / b;
  const int64_t lowest = std::max<int64_t>(1, (n + cofactorLimit - 1) / cofactorLimit);
  for (int64_t a = std::min(limit, root); a >= lowest; --a)
    if (n % a == 0) return a;
  return 0;
}

// Whether j is a product of two factors the two outer levels can count.
bool SplitsOverTwoLevels(int64_t j) { return SplitAtMost(j, kCountLimit, kCountLimit - 1) != 0; }

bool Marked(const TLoopInst &inst, uint32_t maskA, uint32_t maskB) {
  return (inst.flags3 & maskA) != 0 || (inst.flags4 & maskB) != 0;
}

}  // namespace

float TPatternSet::GetPatternTimeResolvedForFill(std::string_view base) const {
  TLoopInst inst;
  inst.name = std::string(base);
  return GetPatternTime(ResolvePatternName(inst));
}

void TPatternSet::SetLoopCounts(double T, uint32_t A, uint32_t B) {
  if (settings.PatternListIndex >= static_cast<uint32_t>(kAdChannels) ||
      patterns_[settings.PatternListIndex].empty())
    return;
  if (!(T > 0.0)) T = 0.0;  // a negative or undefined time repeats nothing
  const bool usb = settings.UsbOrNewEngine;
  const int32_t acq = settings.AcquisitionMode;

  // 1-2: the outer factor k, chosen so that T/k fits one instruction with the smallest error.
  int64_t k = 1;
  if (T > kCountLimit) {
    int64_t limit = kCountLimit;
    double tolerance = 1.0;
    if (T > static_cast<double>(kTwoToThe30)) {
      limit = kTwoToThe30;
      tolerance = std::trunc(std::ceil(T / kCountLimit / kCountLimit) * 10.0);
    }
    k = static_cast<int64_t>(std::ceil(T / kCountLimit));
    double best = std::trunc(T);
    // The errors of a run of candidates are independent of each other, so they are worked out a
    // run at a time (the divisions pipeline) and then taken in order, as one at a time would.
    constexpr int64_t kRun = 64;
    double err[kRun];
    for (int64_t first = k; first < limit && best > tolerance; first += kRun) {
      const int64_t n = std::min(kRun, limit - first);
      for (int64_t i = 0; i < n; ++i) {
        const double j = static_cast<double>(first + i);
        // T / j + 0.05 lies between 1 and 32768.05 here, where a conversion to an integer
        // truncates exactly as trunc does, and without a call.
        err[i] = std::fabs(T - static_cast<double>(static_cast<int64_t>(T / j + 0.05)) * j);
      }
      for (int64_t i = 0; i < n && best > tolerance; ++i) {
        if (err[i] < best && SplitsOverTwoLevels(first + i)) {
          k = first + i;
          best = err[i];
        }
      }
    }
  }
  // 3-4: the minimum passes, and the total actually run.
  int64_t minimum;
  if (!usb) {
    const int64_t m = A == 256 ? 4 : (acq == 4 ? 1 : 2);
    k = std::max(k, m);
    minimum = 2 * k;
  } else {
    minimum = k;
  }
  const int64_t q = static_cast<int64_t>(std::trunc(T / static_cast<double>(k) + 0.5));
  int64_t total = q * k;
  if (A > 1 || vars.ShortExp == 0) total = std::max(total, minimum);
  const bool skipGroup = usb && q == 0 && (A == 64 || A == 128);

  // 5: the marked instructions of each level, pairs of counts whose sums multiply to the total.
  int64_t v = 0, written0 = 0, written1 = 0;
  bool pending = false;
  for (size_t L = 0; L < levels_.size(); ++L) {
    int mark = 0;
    for (TBlock &block : levels_[L].blocks())
      for (TLoopInst &inst : block.instructions()) {
        if (!Marked(inst, A, B)) continue;
        int64_t value;
        if (mark == 0) {
          if (!pending) {
            v = LargestDivisorAtMost(k > 1 ? total / k : total, kCountLimit);
            const int64_t d = LargestDivisorAtMost(k, kCountLimit);
            if (d > 0) k /= d;
          }
          if (L == 0 && v >= kFirstLevelHalf + 1)
            written0 = kFirstLevelHalf;
          else if (acq == 4 && L > 0)
            written0 = v;
          else
            written0 = v > 0 ? 1 : 0;
          if (L == 2 && skipGroup) written0 = 0;
          value = written0;
          pending = true;
        } else if (mark == 1) {
          written1 = v - written0;
          if (acq == 4 && L > 0) written1 = written0;
          if (L == 2 && skipGroup) written1 = 0;
          value = written1;
          pending = false;
          if (v > 0) total /= v;
        } else {
          value = (mark % 2 == 0) ? written0 : written1;
        }
        inst.count = std::to_string(value);
        ++mark;
      }
  }
}

void TPatternSet::BuildExposureBlocks(float e) {
  const TPatternSettings &s = settings;
  TPatternVariables &v = vars;
  if (v.CustomTracks) {
    FillCustomExposure(e);
    return;
  }
  const int32_t t = s.TriggerMode;
  if (t == 7 || t == 8 || t == 11 || v.VideoMode) {
    v.NHSVS = 0;
    return;
  }
  const bool masterX = IsMasterX();
  if (masterX) SetMasterXCounts(e);
  if ((s.AcquisitionMode == 6 || s.AcquisitionMode == 7 || s.VirtualChip > 0) && t != 1) e -= GetOverlapTime();
  float r = std::max(0.0f, e - GetCurlFixTime());
  if (s.IsVimbo && v.VimboConventionalAmp) r = std::max(r, 0.001f);
  if (s.IsVimbo)
    r -= static_cast<float>(v.ShortExp) * GetPatternTime("HS-SEXP" + s.GainText + s.AmpSuffix);
  else if (masterX)
    r -= static_cast<float>(v.NHSVS) * v.RowShiftTime;
  const float h = GetPatternTime("HS-EXP" + s.GainText + s.AmpSuffix);
  SetLoopCounts(h > 0.0f ? static_cast<double>(r) / h : 0.0, 1, 1);
}

void TPatternSet::FillSecondExposure(float e2) {
  const float h = GetPatternTime("HS-EXP" + settings.GainText + settings.AmpSuffix);
  const double repeats = h > 0.0f ? std::max(0.0, static_cast<double>(e2) - GetCurlFixTime()) / h : 0.0;
  SetLoopCounts(repeats, 512, 16);
}

void TPatternSet::FillCustomExposure(float e) {
  if (settings.PatternListIndex >= static_cast<uint32_t>(kAdChannels) ||
      patterns_[settings.PatternListIndex].empty())
    return;
  const double h = GetPatternTime("HS-EXP" + settings.GainText + settings.AmpSuffix);
  double x = static_cast<double>(e) - GetOverlapTime();
  if (x < 0) x = 2 * h;
  const double q = h == 0.0 ? 0.0 : x / h;
  const int64_t n = std::min<int64_t>(2 * static_cast<int64_t>(std::floor(q / 2 + 0.5)), kCountLimit);
  int64_t c1, c2;
  if (n - 1 <= kFirstLevelHalf - 1) {
    c1 = n - 1;
    c2 = 1;
  } else {
    c1 = n / 2 - 1;
    c2 = n / 2 + 1;
  }
  bool first = true;
  for (TLoopBlock &level : levels_)
    for (TBlock &block : level.blocks())
      for (TLoopInst &inst : block.instructions()) {
        if (inst.flags3 & 1) {
          inst.count = std::to_string(first ? c1 : c2);
          first = false;
        }
        if (inst.flags4 & 1) inst.count = std::to_string(1);
      }
}

void TPatternSet::FillFastKineticsExposure(float e) {
  const float h = GetPatternTime("HS-EXP" + settings.GainText + settings.AmpSuffix);
  SetLoopCounts(h > 0.0f ? std::max(0.0f, e) / static_cast<double>(h) : 0.0, 1, 1);
}

void TPatternSet::FillFrameTransferExposure(float e) {
  if (vars.CustomTracks) {
    FillCustomExposure(e);
    return;
  }
  const std::string x = (settings.IsVimbo ? "HS-SEXP" : "HS-EXP") + settings.GainText + settings.AmpSuffix;
  const float h = GetPatternTime(x);
  SetLoopCounts(h > 0.0f ? static_cast<double>(e) / h : 0.0, 256, 8);
}

void TPatternSet::FillHSBlock(float t, int k) {
  const float h = GetPatternTime("HS" + settings.GainText + settings.AmpSuffix);
  double repeats = h > 0.0f ? std::max(0.0f, t) / static_cast<double>(h) : 0.0;
  if (settings.AcquisitionMode == 6 || settings.AcquisitionMode == 7) repeats = 0.0;
  SetLoopCounts(repeats, 1u << k, 1u << k);
}

namespace {

// The least whole number of fill units T that leaves no more than eps of t uncovered, in closed
// form: counting up one unit at a time never ends once t is so much longer than a unit that adding
// one no longer changes the product.
double FillUnits(double t, double T, double eps) { return std::max(std::trunc(t / T), std::ceil((t - eps) / T)); }

// A count of fill units within the most cycle repeats the two levels count.
int64_t CappedUnits(double count) {
  return count > static_cast<double>(kMaxCycleRepeats) ? kMaxCycleRepeats : static_cast<int64_t>(count);
}

}  // namespace

double TPatternSet::FillUnitTime() const {
  double T = GetBlockTime(0, "");
  if (settings.ReadMode != 0 && vars.HasKeepCleanQuery) T -= GetBlockTime(0, "PHASE1T");
  return T;
}

double TPatternSet::FillTolerance() const {
  return vars.CropFT || vars.Packing ? 1e-7 : vars.CustomTracks ? 1e-6 : 1e-5;
}

void TPatternSet::WriteFillCounts(int64_t n, uint32_t maskA, uint32_t maskB, bool zeroA, bool zeroB) {
  // The largest divisor a of N within one level and the rest b; while b does not fit the other
  // level either, N grows by one.
  int64_t a = SplitAtMost(n, kFirstLevelHalf, kFirstLevelHalf);
  while (a == 0 && n > 0) a = SplitAtMost(++n, kFirstLevelHalf, kFirstLevelHalf);
  const int64_t b = a > 0 ? n / a : 0;
  for (TLoopBlock &level : levels_)
    for (TBlock &block : level.blocks())
      for (TLoopInst &inst : block.instructions()) {
        if (inst.flags3 & maskA) inst.count = std::to_string(zeroA ? 0 : a);
        if (inst.flags4 & maskB) inst.count = std::to_string(zeroB ? 0 : b);
      }
}

void TPatternSet::SetPhaseRepeats(float t) {
  const TPatternSettings &s = settings;
  const double T = FillUnitTime();
  const int32_t acq = s.AcquisitionMode;
  int64_t n = 1;
  if ((acq == 0 || acq == 2 || acq == 3 || acq == 5) && T > 0.0) {
    const double count = FillUnits(t, T, FillTolerance());
    n = CappedUnits(count);
    if (count <= static_cast<double>(kMaxCycleRepeats) && (n == 0 || s.ReadMode != 0)) n += 1;
  }
  WriteFillCounts(n, 16, 4, vars.NoExposureFill, vars.NoExposureFill || acq == 1);
}

bool TPatternSet::HasImageFill() const {
  for (const TLoopBlock &level : levels_)
    for (const TBlock &block : level.blocks())
      for (const TLoopInst &inst : block.instructions())
        if ((inst.flags3 & kImageFillMaskA) || (inst.flags4 & kImageFillMaskB)) return true;
  return false;
}

int64_t TPatternSet::AccumulationsRunPerImage() const {
  const int64_t n = AccumulationsPerImage(settings);
  return n > 1 && HasImageFill() ? n : 1;
}

void TPatternSet::SetImageRepeats(float t) {
  // Only what is missing up to the kinetic cycle: none when the accumulations already take it.
  const double T = FillUnitTime();
  const int64_t n = t > 0.0f && T > 0.0 ? CappedUnits(FillUnits(t, T, FillTolerance())) : 0;
  WriteFillCounts(n, kImageFillMaskA, kImageFillMaskB, false, false);
}

void TPatternSet::SetMasterXCounts(float e) {
  const TPatternSettings &s = settings;
  TPatternVariables &v = vars;
  const int64_t C = v.C, H = v.H, B = v.B, A = v.A, R = v.R;
  v.NHSVS = 0;
  v.NKCHS = static_cast<uint32_t>(C + H + B + A);
  const int32_t t = s.TriggerMode;
  if (!s.IsTumaZelto || s.ReadMode != 4 || t == 7 || t == 11) return;
  auto h = [&](const char *base) { return static_cast<double>(GetPatternTimeResolvedForFill(base)); };
  const double tE = h("HS-EXP"), tH = h("HS"), tVH = h("HS-VH"), tHV = h("HV"), tVS = h("VS-st");
  const int64_t S = C + H + B + A;
  v.RowShiftTime = static_cast<float>(S * tE + tVS + tHV + tVH + H * tH);
  if (v.RowShiftTime > 0.0f && (t == 0 || t == 6)) {
    double rows = 0.0;
    if (s.AcquisitionMode == 6 || s.AcquisitionMode == 7) {
      GetOverlapTime();
      const float o = v.OverlapTime;
      if (!v.CropFT && o > 0.0f && e > o) rows = std::trunc((e - o) / v.RowShiftTime);
    } else {
      rows = std::trunc(e / v.RowShiftTime);
    }
    v.NHSVS = static_cast<uint32_t>(std::clamp(rows, 0.0, 65535.0));
  }
  const int64_t L = v.LastRegionTop, N = v.NHSVS;
  int64_t rows = R + L + N;
  if (t == 0 || t == 6) rows += 2 * R;
  if ((t == 1 || t == 8) && s.KeepCleanMode == 0) rows += R;
  double shifts = static_cast<double>((C + 2 * H + B + A) * (L + N));
  if (tE > 0.0) shifts += std::trunc((e - static_cast<double>(N) * v.RowShiftTime) / tE);
  const double perRow = rows == 0 ? 0.0 : std::trunc(2.0 * shifts / static_cast<double>(rows));
  v.NKCHS = perRow >= 65536.0 ? 65535u : perRow < 150.0 ? 150u : static_cast<uint32_t>(perRow);
}

void TPatternSet::SubstituteRowCounts() {
  for (TLoopBlock &level : levels_)
    for (TBlock &block : level.blocks())
      for (TLoopInst &inst : block.instructions()) {
        if (LeadingInteger(inst.count) != 0) continue;
        if (inst.count == "NHS+VS")
          inst.count = std::to_string(vars.NHSVS);
        else if (inst.count == "NKCHS")
          inst.count = std::to_string(vars.NKCHS);
      }
}

void TPatternSet::FillExposureBlocks() {
  TPatternVariables &v = vars;
  const int32_t acq = settings.AcquisitionMode;
  v.NoExposureFill = false;
  if (acq == 6 || acq == 7) {
    FillHSBlock(0.0f, 6);
    FillHSBlock(0.0f, 7);
    GetReadoutTime(v.Exposure, 0.0f);
  } else if (acq == 4) {
    FillHSBlock(0.0f, 6);
    FillHSBlock(0.0f, 7);
    FillFastKineticsExposure(GetKeepCleanTime(v.FKExposure));
  } else if (acq != 10) {
    FillHSBlock(settings.ExpWaitTime, 6);
    FillHSBlock(v.ExpWaitTime2, 7);
    const float r = GetReadoutTime(v.Exposure, v.DualTime2);
    // A sequence that runs an image's accumulations as a block fills each frame to the accumulate
    // cycle and the image to the kinetic cycle; otherwise every frame is filled to the mode's cycle.
    const int64_t perImage = AccumulationsRunPerImage();
    const float c = acq == 0 ? v.ScanCycle : (acq == 2 || perImage > 1) ? v.AccumulateCycle : v.KineticCycle;
    if (c > r) {
      SetPhaseRepeats(c - r);
    } else {
      if (settings.ReadMode == 0) v.NoExposureFill = true;
      SetPhaseRepeats(0.0f);
    }
    if (perImage > 1) {
      float s1 = 0, frame = 0, s3 = 0, s4 = 0, extra = 0;
      SumBlockTime(s1, frame, s3, s4, 32, "");
      GetRandomTrackExtraTime(extra);
      SetImageRepeats(static_cast<float>(v.KineticCycle - static_cast<double>(perImage) * (double{frame} + extra)));
    }
  }
  SubstituteRowCounts();
}

}  // namespace qpcam
