// Timing evaluation over the level list SetVariables left: sums of pattern durations times counts,
// keyed on the instructions' flag words, and the times built from them.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/camera_state.h"
#include "patterns/pattern_math.h"
#include "patterns/pattern_set.h"
#include "patterns/pattern_text.h"

namespace qpcam {

namespace {

// Four running totals in seconds, one per flag group. They are kept in double and narrowed to
// float only at the end, so many short durations add up with little rounding error.
struct TSums {
  double s[4] = {0, 0, 0, 0};
};

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

// Adds up the durations of all patterns with this name in the selected channel's list, times
// count. For names starting with VS, bit 0x200 of the flags picks the alternative repeat. An
// unknown name or a channel out of range gives 0, so it adds nothing to a block's sum.
double TPatternSet::PatternSeconds(std::string_view name, uint32_t flags1, double count) const {
  if (settings.PatternListIndex >= static_cast<uint32_t>(kAdChannels)) return 0.0;
  const int32_t repeat =
      StartsWithNoCase(name, "VS") ? ((flags1 & 0x200) ? settings.VSRepeatAlt : settings.VSRepeat) : 0;
  double total = 0.0;
  for (const TPattern &p : patterns_[settings.PatternListIndex])
    if (EqualsNoCase(p.name(), name))
      total += static_cast<double>(p.DurationWithRepeat(settings.ClockPeriodNs, repeat)) * count;
  return total;
}

// Unlike PatternSeconds, this takes the last pattern of that name instead of the sum, and applies
// the normal VS repeat wherever "VS" occurs in the name, in capitals only.
float TPatternSet::GetPatternTime(std::string_view name) const {
  if (settings.PatternListIndex >= static_cast<uint32_t>(kAdChannels)) return 0.0f;
  const int32_t repeat = Contains(name, "VS") ? settings.VSRepeat : 0;
  float out = 0.0f;
  for (const TPattern &p : patterns_[settings.PatternListIndex])
    if (EqualsNoCase(p.name(), name)) out = p.DurationWithRepeat(settings.ClockPeriodNs, repeat);
  return out;
}

// Adds four times for the blocks of that name at one level; an empty name takes the whole level. A
// level above the top is clamped, which is why callers pass 32 to reach the top level. Without
// lists the outputs keep their old values, so callers set them to zero first.
void TPatternSet::SumBlockTime(float &s1, float &s2, float &s3, float &s4, int32_t level,
                               std::string_view name) const {
  if (!listsPresent_) return;
  const int32_t last = static_cast<int32_t>(levels_.size()) - 1;
  if (level > last) level = last;
  if (level < 0) {
    s1 = s2 = s3 = s4 = 0.0f;
    return;
  }
  // Bottom-up: each block's four sums once, so a block called from many places is walked once.
  std::vector<std::vector<TSums>> sums(static_cast<size_t>(level) + 1);
  for (int32_t L = 0; L <= level; ++L) {
    const std::vector<TBlock> &blocks = levels_[static_cast<size_t>(L)].blocks();
    std::vector<TSums> &here = sums[static_cast<size_t>(L)];
    here.resize(blocks.size());
    for (size_t b = 0; b < blocks.size(); ++b) {
      TSums &out = here[b];
      for (const TLoopInst &inst : blocks[b].instructions()) {
        // A count without leading digits becomes 0. At level 0 the instruction then adds no time,
        // and higher up it cancels the blocks below wherever the count applies.
        const double c = static_cast<double>(LeadingInteger(inst.count));
        const std::string target = ResolvePatternName(inst);
        if (L == 0) {
          const double d = PatternSeconds(target, inst.flags1, c);
          if (inst.flags2 & 1) out.s[0] += d;
          if (inst.flags2 & 2) out.s[1] += d;
          // Bit 4 counts towards the third sum only, while bit 8 counts towards both the third and
          // the fourth.
          if (inst.flags2 & 12) out.s[2] += d;
          if (inst.flags2 & 8) out.s[3] += d;
          continue;
        }
        TSums sub;
        const std::vector<TBlock> &below = levels_[static_cast<size_t>(L) - 1].blocks();
        // An empty target names every block below, as an empty name does at the top.
        for (size_t q = 0; q < below.size(); ++q)
          if (target.empty() || EqualsNoCase(below[q].name(), target))
            for (int i = 0; i < 4; ++i) sub.s[i] += sums[static_cast<size_t>(L) - 1][q].s[i];
        // Above level 0 the flags no longer select what is summed, only whether the count
        // multiplies it. With a count of 5 and 2 ms below, a set bit gives 10 ms and a clear bit 2
        // ms.
        const uint32_t m = inst.flags4 | inst.flags2;
        out.s[0] += (m & 1) ? c * sub.s[0] : sub.s[0];
        out.s[1] += (m & 2) ? c * sub.s[1] : sub.s[1];
        out.s[2] += (m & 12) ? c * sub.s[2] : sub.s[2];
        out.s[3] += (m & 8) ? c * sub.s[3] : sub.s[3];
      }
    }
  }
  TSums total;
  const std::vector<TBlock> &blocks = levels_[static_cast<size_t>(level)].blocks();
  for (size_t b = 0; b < blocks.size(); ++b)
    if (name.empty() || EqualsNoCase(blocks[b].name(), name))
      for (int i = 0; i < 4; ++i) total.s[i] += sums[static_cast<size_t>(level)][b].s[i];
  s1 = static_cast<float>(total.s[0]);
  s2 = static_cast<float>(total.s[1]);
  s3 = static_cast<float>(total.s[2]);
  s4 = static_cast<float>(total.s[3]);
}

// The same bottom-up walk as SumBlockTime for a single sum. levelZeroBit selects the patterns that
// count, from flags3 or flags2; flags2Bit and flags4Bit decide higher up whether an instruction's
// count multiplies the time of the blocks below. A mask of 0 switches that test off.
double TPatternSet::SumOne(int32_t level, std::string_view name, uint32_t levelZeroBit, uint32_t flags2Bit,
                           uint32_t flags4Bit, bool levelZeroOnFlags3) const {
  if (!listsPresent_) return 0.0;
  const int32_t last = static_cast<int32_t>(levels_.size()) - 1;
  if (level > last) level = last;
  if (level < 0) return 0.0;
  std::vector<std::vector<double>> sums(static_cast<size_t>(level) + 1);
  for (int32_t L = 0; L <= level; ++L) {
    const std::vector<TBlock> &blocks = levels_[static_cast<size_t>(L)].blocks();
    std::vector<double> &here = sums[static_cast<size_t>(L)];
    here.assign(blocks.size(), 0.0);
    for (size_t b = 0; b < blocks.size(); ++b)
      for (const TLoopInst &inst : blocks[b].instructions()) {
        const double c = static_cast<double>(LeadingInteger(inst.count));
        const std::string target = ResolvePatternName(inst);
        if (L == 0) {
          const uint32_t key = levelZeroOnFlags3 ? inst.flags3 : inst.flags2;
          if (key & levelZeroBit) here[b] += PatternSeconds(target, inst.flags1, c);
          continue;
        }
        double sub = 0.0;
        const std::vector<TBlock> &below = levels_[static_cast<size_t>(L) - 1].blocks();
        for (size_t q = 0; q < below.size(); ++q)
          if (target.empty() || EqualsNoCase(below[q].name(), target)) sub += sums[static_cast<size_t>(L) - 1][q];
        here[b] += ((inst.flags2 & flags2Bit) || (inst.flags4 & flags4Bit)) ? c * sub : sub;
      }
  }
  double total = 0.0;
  const std::vector<TBlock> &blocks = levels_[static_cast<size_t>(level)].blocks();
  for (size_t b = 0; b < blocks.size(); ++b)
    if (name.empty() || EqualsNoCase(blocks[b].name(), name)) total += sums[static_cast<size_t>(level)][b];
  return total;
}

// Without lists s stays as it was, whereas the functions below return 0 in that case.
void TPatternSet::SumDualExposureTime(float &s, int32_t level, std::string_view name) const {
  if (!listsPresent_) return;
  s = static_cast<float>(SumOne(level, name, 0x40, 0x40, 0x10, false));
}
float TPatternSet::GetBlockTime(int32_t level, std::string_view name) const {
  return static_cast<float>(SumOne(level, name, 0x10, 0x10, 0, false));
}
float TPatternSet::GetStartUpBlockTime(int32_t level, std::string_view name) const {
  return static_cast<float>(SumOne(level, name, 0x20, 0x20, 0, false));
}
float TPatternSet::GetLoopTime(int32_t level, std::string_view name) const {
  return static_cast<float>(SumOne(level, name, 0x40, 0, 0x40, true));
}
float TPatternSet::GetLoopTime2(int32_t level, std::string_view name) const {
  return static_cast<float>(SumOne(level, name, 0x80, 0, 0x80, true));
}

// Searches the upper-cased name for the file name, so a leading directory and the case of the
// letters do not matter.
bool TPatternSet::IsMasterX() const {
  const std::string upper = Upper(settings.MasterFileName);
  return upper.find("MSTRX.TXT") != std::string::npos || upper.find("MSTRXNP.TXT") != std::string::npos;
}

bool TPatternSet::IsMaster694() const { return Upper(settings.MasterFileName).find("MASTER694.TXT") != std::string::npos; }

namespace {
// Ticks per second the times of each kind are rounded to.
float CycleRate(const TPatternSettings &s, const TPatternVariables &v, bool cycle) {
  // The order of the tests sets the precedence, as a later match overwrites an earlier one. Fast
  // kinetics gets its 1e8 only when the first test fails, and an InGaAs head, frame-transfer crop
  // or packing then replaces either with 1e7. The default of 1e5 means steps of 10 microseconds.
  float rate = 1e5f;
  if (s.IsVimbo || s.IsTumaZelto || v.CustomTracks)
    rate = 1e6f;
  else if (cycle && s.AcquisitionMode == 4)
    rate = 1e8f;
  if (s.InGaAsHead) rate = 1e7f;
  if (v.CropFT || v.Packing) rate = 1e7f;
  return rate;
}
// Gives the same rates as CycleRate with cycle false.
float ReadoutRate(const TPatternSettings &s, const TPatternVariables &v) {
  float rate = 1e5f;
  if (v.CustomTracks || s.IsVimbo || s.IsTumaZelto) rate = 1e6f;
  if (s.InGaAsHead || v.CropFT || v.Packing) rate = 1e7f;
  return rate;
}
}  // namespace

// Replaces the single RTPART1 and RTPART2R durations by the time the real track list takes, so
// that callers can add the result to a block sum. It stays 0 outside random-track mode and with
// fewer than two tracks.
void TPatternSet::GetRandomTrackExtraTime(float &t) const {
  t = 0.0f;
  if (settings.ReadMode != 2 || vars.TrackCount < 2) return;
  const double tVS = GetPatternTime("VS-st"), tHV = GetPatternTime("HV"), tVH = GetPatternTime("VH");
  float e = 0, b = 0, p1 = 0, p2 = 0, x = 0;
  SumBlockTime(x, x, e, x, 0, "ENDDUMP");
  SumBlockTime(x, x, b, x, 0, "BLOCK5D");
  SumBlockTime(x, x, p1, x, 1, "RTPART1");
  SumBlockTime(x, x, p2, x, 1, "RTPART2R");
  double sum = 0.0;
  // Bounded by both lists as well, so a track count that runs ahead of them cannot index past
  // their ends.
  const size_t transitions = std::min({static_cast<size_t>(vars.TrackCount - 1), heights_.size(), gaps_.size()});
  for (size_t i = 0; i < transitions; ++i) {
    // A height of 10 and a gap of 5 cost 15 row shifts, two HV and one VH pattern, plus the block
    // terms. ENDDUMP is added only when there are rows to dump.
    sum += heights_[i] * tVS + tHV + tVH + gaps_[i] * tVS + tHV + vars.Z * static_cast<double>(b) + p1;
    if (gaps_[i] > 0) sum += e;
  }
  t = static_cast<float>(sum - p2 - p1);
}

float TPatternSet::GetCurlFixTime() const {
  float x = 0, s3 = 0;
  SumBlockTime(x, x, s3, x, 0, "CURLFIX");
  return s3;
}

float TPatternSet::GetOverlapTime() {
  float s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  SumBlockTime(s1, s2, s3, s4, 32, "");
  float x = s4;
  if (settings.AcquisitionMode == 6 || settings.AcquisitionMode == 7) {
    float extra = 0;
    GetRandomTrackExtraTime(extra);
    x += extra;
  }
  if (vars.CropFT && settings.ReadMode == 4) x += GetPatternTime("PDT");
  // Stored as well as returned, so the rounded overlap remains available in vars after the call.
  vars.OverlapTime = RoundTimeToClock(x, CycleRate(settings, vars, false));
  return vars.OverlapTime;
}

// Not a pure query: it writes the exposure into the blocks before summing them, so the pattern set
// afterwards holds the fill for this exposure. The fill and the row counts must come before the
// sum, and the result is never shorter than the CURLFIX time before rounding.
float TPatternSet::GetKeepCleanTime(float exposure) {
  if (settings.AcquisitionMode == 10) return 0.0f;
  if (settings.AcquisitionMode == 4)
    FillFastKineticsExposure(exposure);
  else
    BuildExposureBlocks(exposure);
  SubstituteRowCounts();
  float s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  SumBlockTime(s1, s2, s3, s4, 32, "");
  return RoundTimeToClock(std::max(GetCurlFixTime(), s1), CycleRate(settings, vars, true));
}

double TPatternSet::GetDualExposureCycleTime(float secondExposure) {
  if (vars.DualExposure) FillSecondExposure(secondExposure);
  float s = 0;
  SumDualExposureTime(s, 32, "");
  return RoundTimeToClock(std::max(GetCurlFixTime(), s), CycleRate(settings, vars, false));
}

// First finds the exposure v to fill with, which depends on acquisition mode, trigger and EM
// register mode, then fills the blocks with it and sums the third group. The steps on the way
// leave their own fills in the shared blocks, so the final fill must come after them.
float TPatternSet::GetReadoutTime(float e, float e2) {
  const TPatternSettings &s = settings;
  float v = e;
  if (s.AcquisitionMode == 6 || s.AcquisitionMode == 7) {
    const int32_t t = s.TriggerMode;
    if (t == 1 || t == 7 || t == 10 || t == 11) {
      FillFrameTransferExposure(0.0f);
      v = GetKeepCleanTime(e);
    } else {
      float s1 = 0, s2 = 0, s3 = 0, s4 = 0, extra = 0;
      SumBlockTime(s1, s2, s3, s4, 32, "");
      GetRandomTrackExtraTime(extra);
      float x = s4 + extra;
      if (s.IsTumaZelto && s.ReadMode == 4 && !vars.CropFT) x -= GetPatternTime("PDT");
      FillFrameTransferExposure(x);
      if (s.IsVimbo && e <= s3) v = x;
    }
  } else if (vars.EMRegisterMode) {
    BuildExposureBlocks(0.0f);
    float s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    SumBlockTime(s1, s2, s3, s4, 32, "");
    const float h = GetPatternTime("HS-EXP" + s.GainText + s.AmpSuffix);
    // The zero-exposure fill above gives the base time s1. With s1 at 2 ms and e at 5 ms, 3 ms
    // plus the HS-EXP pattern remain; a shorter e leaves only the rounding difference plus that
    // pattern.
    v = e > s1 ? e - s1 + h : RoundTimeToClock(s1, ReadoutRate(s, vars)) - s1 + h;
  } else {
    v = GetKeepCleanTime(e);
  }
  // The inner call fills with e2 to measure the cycle, then the outer one fills again with the
  // measured time.
  if (vars.DualExposure) FillSecondExposure(static_cast<float>(GetDualExposureCycleTime(e2)));
  BuildExposureBlocks(v);
  // The read-out of one frame: no cycle fill, and no fill between kinetic images.
  SetPhaseRepeats(0.0f);
  SetImageRepeats(0.0f);
  float s1 = 0, s2 = 0, s3 = 0, s4 = 0, extra = 0;
  SumBlockTime(s1, s2, s3, s4, 32, "");
  GetRandomTrackExtraTime(extra);
  return RoundTimeToClock(s3 + extra, ReadoutRate(s, vars));
}

// The incoming time matters only for a Vimbo with the conventional amplifier: 0.0005 s raises the
// minimum to 0.001 s, while 0.002 s leaves it at the CURLFIX time. Trigger modes 1 and 8 then set
// a floor of 3 microseconds, which is three ticks at this head's rate.
void TPatternSet::GetMinimumExposureTime(float &time) const {
  float m = GetCurlFixTime();
  float rate = 1e5f;
  if (settings.IsVimbo) {
    if (vars.VimboConventionalAmp && time < 0.001f) m = 0.001f;
    if (settings.TriggerMode == 1 || settings.TriggerMode == 8) m = std::max(m, 3e-6f);
  }
  if (settings.IsVimbo || settings.IsTumaZelto) rate = 1e6f;
  time = RoundTimeToClock(m, rate);
}

}  // namespace qpcam
