/*
 * Loads patterns and master modes, compiles a selected mode into one program text per loop level
 * and builds the matching pattern memory. SelectMode copies the levels of a loaded mode into
 * levels_, which Compile and BuildPatternMemory then read, so loading and selecting come first,
 * and random tracks must be set before Compile. Levels refer to each other by word address,
 * counted from the instructions of the level below; expansions and skipped instructions have to
 * respect that count. RememberVariables and the saved memory text let IsUpToDate tell whether the
 * sent programs still hold.
 */
#include "patterns/pattern_set.h"

#include <cstdio>
#include <istream>

#include "core/camera_table.h"
#include "patterns/loop_word.h"
#include "patterns/master_limits.h"
#include "patterns/mif_image.h"
#include "patterns/pattern_file.h"
#include "patterns/pattern_text.h"
#include "patterns/random_track_sequence.h"
#include "patterns/symbol_source.h"

namespace qpcam {

namespace {
constexpr int kMarkRead = 1;
constexpr int kMarkDump = 2;
// Stays below the 65536 runs that a word's 16-bit count minus 1 can express, so a long series can
// be cut into words of this size.
constexpr int64_t kSeriesChunk = 65000;

uint32_t Bit(uint32_t value, int n) { return (value >> n) & 1u; }

// Compiled copies of the patterns that level LB1 calls, in first-use order. The compiler and the
// pattern memory builder both place through this, so the addresses and the memory agree.
class TPlacedPatterns {
 public:
  // Index of the copy with this name and attribute bits, or -1.
  int Find(const std::string &name, uint32_t flags1) const {
    // The vertical repeat is not compared: with fixed settings it follows from the name and flag
    // bit 9, and that bit is among the attribute bits compared here.
    for (size_t i = 0; i < placed_.size(); ++i)
      if ((placed_[i].placementFlags() == (flags1 & kPatternAttributeMask)) && EqualsNoCase(placed_[i].name(), name))
        return static_cast<int>(i);
    return -1;
  }
  // Copies lie one after another, so after copies of 3 and 5 rows index 2 starts at address 8.
  uint32_t AddressOf(int index) const {
    uint32_t address = 0;
    for (int i = 0; i < index; ++i) address += static_cast<uint32_t>(placed_[static_cast<size_t>(i)].rowCount());
    return address;
  }
  int Place(const TPattern &pattern, uint32_t flags1, const TPatternSettings &s) {
    TPattern copy(pattern);
    int32_t repeat = 0;
    // Only names that begin with VS carry a repeat; bit 9 of the flags picks the alternative one.
    // Others are placed with 0.
    if (StartsWithNoCase(copy.name(), "VS")) repeat = (flags1 & 0x200) ? s.VSRepeatAlt : s.VSRepeat;
    copy.SetAttributes(flags1, repeat);
    placed_.push_back(std::move(copy));
    totalRows_ += static_cast<int64_t>(pattern.rowCount());
    return static_cast<int>(placed_.size()) - 1;
  }
  const TPattern &at(int index) const { return placed_[static_cast<size_t>(index)]; }
  int64_t totalRows() const { return totalRows_; }

 private:
  std::vector<TPattern> placed_;
  int64_t totalRows_ = 0;
};

bool IsSpecialCount(std::string_view count) {
  return EqualsNoCase(count, "RTREAD") || EqualsNoCase(count, "RTDUMP") ||
         Contains(ToLowerAscii(count), "serieslength");
}
}  // namespace

// The text of the level being compiled, with its word limit.
struct TPatternSet::TLevelWriter {
  // Grows even with a word that is refused for the level limit; CompileLevel hands the text on
  // only when it succeeds.
  std::string text;
  uint32_t line = 0;

  int Word(uint32_t address, uint32_t flags, int64_t countMinus1) {
    // The repeat field holds count - 1 in 16 bits; a count that does not fit would be cut silently.
    if (countMinus1 > 0xFFFF) return kCompileCountTooLarge;
    FormatLoopWord(address, flags, countMinus1, line, text);
    ++line;
    return line > static_cast<uint32_t>(kMaxLevelWords) ? kCompileTooManyWords : kCompileOk;
  }
  int Word(const TCaptured &c) { return Word(c.address, c.flags, c.countMinus1); }
};

// The settings, track lists and pattern memory text stay as they are. With the saved programs
// gone, IsUpToDate answers false until a new compilation has been remembered.
void TPatternSet::Clear() {
  levelPrograms_.clear();
  savedLevelPrograms_.clear();
  for (auto &list : patterns_) list.clear();
  modes_.clear();
  levels_.clear();
  listsPresent_ = false;
  missingName_.clear();
  loadError_.clear();
}

void TPatternSet::EnsureLists() { listsPresent_ = true; }

int TPatternSet::LoadPatternFile(uint32_t channel, const std::string &fileName, const std::string &directory) {
  std::unique_ptr<std::istream> in = opener ? opener(fileName, directory, true) : OpenConfigText(fileName, directory, true);
  if (!in) return kLoadNotFound;
  int result = LoadPatternStream(channel, *in);
  if (result == kLoadRejected) loadError_ = fileName + ": " + loadError_;
  return result;
}

// Adds to the channel's list instead of replacing it, and FindPattern searches from the end, so
// the pattern loaded last wins among equal names. A rejected file leaves the patterns read before
// the refusal in the list.
int TPatternSet::LoadPatternStream(uint32_t channel, std::istream &in) {
  EnsureLists();
  if (channel >= static_cast<uint32_t>(kAdChannels)) {
    loadError_ = "AD channel " + std::to_string(channel) + " does not exist";
    return kLoadRejected;
  }
  std::vector<TPattern> &list = patterns_[channel];
  std::string line;
  while (ReadTextLine(in, line)) {
    if (IsBlankLine(line) || line[0] == '/' || !Contains(line, "<") || Contains(line, "<\\")) continue;
    std::string_view name = FirstToken(line, "<>");
    if (name.empty()) continue;
    if (name.size() > kMaxPatternNameLength) {
      loadError_ = "Pattern name longer than " + std::to_string(kMaxPatternNameLength) + " characters";
      return kLoadRejected;
    }
    if (list.size() >= kListCapacity) {
      loadError_ = "More than " + std::to_string(kListCapacity) + " patterns";
      return kLoadRejected;
    }
    TPattern pattern{std::string(name)};
    pattern.Parse(in);
    list.push_back(std::move(pattern));
  }
  return kLoadOk;
}

int TPatternSet::LoadMasterFile(const std::string &fileName, const std::string &directory) {
  std::unique_ptr<std::istream> in = opener ? opener(fileName, directory, true) : OpenConfigText(fileName, directory, true);
  if (!in) return kLoadNotFound;
  // Random-track preparation reads block lengths from the file named here, so the name and folder
  // have to belong to the modes being loaded.
  settings.MasterFileName = fileName;
  settings.ConfigDirectory = directory;
  int result = LoadMasterStream(*in);
  if (result == kLoadRejected) loadError_ = fileName + ": " + loadError_;
  return result;
}

int TPatternSet::LoadMasterStream(std::istream &in) {
  EnsureLists();
  std::string line;
  while (ReadTextLine(in, line)) {
    if (IsBlankLine(line) || line[0] == '/') continue;
    if (Contains(line, "-1")) break;
    if (!Contains(line, "<")) continue;
    const size_t open = line.find('<');
    // With a six-letter key at the start of the line, close is 7 and the description starts at 9,
    // after the pair of brackets. If the closing bracket is missing, the rest of the line is taken
    // as the key.
    const size_t close = line.find('>', open + 1);
    std::string key = line.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    std::string description;
    if (close != std::string::npos && line.compare(close, 2, "><") == 0) {
      const size_t end = line.find('>', close + 2);
      description = line.substr(close + 2, end == std::string::npos ? std::string::npos : end - close - 2);
    }
    if (key.size() > kMaxModeKeyLength) {
      loadError_ = "Mode key longer than " + std::to_string(kMaxModeKeyLength) + " characters: \"" + key + "\"";
      return kLoadRejected;
    }
    if (description.size() > kMaxDescriptionLength) {
      loadError_ = "Description of mode \"" + key + "\" longer than " + std::to_string(kMaxDescriptionLength) +
                   " characters";
      return kLoadRejected;
    }
    if (modes_.size() >= kListCapacity) {
      loadError_ = "More than " + std::to_string(kListCapacity) + " mode sections";
      return kLoadRejected;
    }
    TTrigger mode(key);
    if (!mode.Parse(in, loadError_)) return kLoadRejected;
    modes_.push_back(std::move(mode));
  }
  return kLoadOk;
}

int TPatternSet::SelectMode(const std::string &key, TSymbolSource *symbols) {
  levels_.clear();
  settings.SequenceKey = key;
  const TTrigger *mode = nullptr;
  for (const TTrigger &m : modes_)
    if (EqualsNoCase(m.key(), key)) {
      mode = &m;
      break;
    }
  if (mode == nullptr) return kCompileNoLevels;
  // A working copy: count evaluation and the RTDUMP copies change levels_ only, so selecting the
  // same mode again starts from the loaded instructions.
  levels_ = mode->levels();
  if (symbols != nullptr) EvaluateCounts(*symbols);
  return kCompileOk;
}

// Runs on the fresh copy made by SelectMode; a second run would multiply the RTDUMP instructions
// again. A count that the symbol source cannot resolve keeps its text.
void TPatternSet::EvaluateCounts(TSymbolSource &symbols) {
  const bool randomTracks = settings.ReadMode == 2 && vars.TrackCount >= 2;
  for (TLoopBlock &level : levels_)
    for (TBlock &block : level.blocks()) {
      if (randomTracks && EqualsNoCase(block.name(), "RTDUMP")) {
        // One copy of the block's instructions per track, in track order.
        const std::vector<TLoopInst> once = block.instructions();
        std::vector<TLoopInst> &all = block.instructions();
        all.reserve(once.size() * static_cast<size_t>(vars.TrackCount));
        for (int32_t t = 1; t < vars.TrackCount; ++t) all.insert(all.end(), once.begin(), once.end());
      }
      for (TLoopInst &inst : block.instructions()) {
        int64_t value = 0;
        // The compiler itself reads decimal counts and its special words.
        if (inst.count.empty() || LeadingInteger(inst.count) != 0 || IsSpecialCount(inst.count)) continue;
        // A value of 0 becomes the text 0, the very form CallsNothing looks for.
        if (symbols.ValueOf(inst.count, value)) inst.count = std::to_string(value);
      }
    }
}

int32_t TPatternSet::GetVSAllSetting() const {
  if (!listsPresent_) return 8;
  const std::vector<TPattern> &list = patterns_[0];
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (EqualsNoCase(it->name(), "VS-all")) return it->rowCount();
  return 8;
}

void TPatternSet::AllocateTrackArrays(int32_t count) {
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  heights_.assign(n, 0);
  gaps_.assign(n, 0);
  trackCount_ = count > 0 ? count : 0;
}

// A refused list clears the track count, so Compile in read mode 2 fails instead of using the
// arrays of an earlier list.
bool TPatternSet::SetRandomTracks(const uint32_t *tracks, int32_t count, int32_t listCapacity) {
  trackListCapacity_ = listCapacity;
  if (!TrackTransitions(tracks, count, heights_, gaps_)) {
    AllocateTrackArrays(0);
    return false;
  }
  trackCount_ = count;
  return true;
}

std::string TPatternSet::ResolvePatternName(const TLoopInst &inst) const {
  std::string t = inst.name;
  // This replacement comes before the suffix step, because the short name HS must still receive
  // the gain and amplifier texts.
  if (settings.IsVimbo && settings.PatternListIndex == 0 &&
      (EqualsNoCase(t, "HS-RD") || EqualsNoCase(t, "HS-AMP-POB") || EqualsNoCase(t, "HS-AMP-PDM")))
    t = "HS";
  for (const char *word : {"HS", "HBIN", "PREEXP", "POSTEXP", "PIXCLK"})
    if (Contains(t, word)) return t + settings.GainText + settings.AmpSuffix;
  if (settings.IsRaskXL && (Contains(t, "HV") || Contains(t, "VH"))) return t + settings.AmpSuffix;
  return t;
}

const TPattern *TPatternSet::FindPattern(const std::string &name) const {
  if (settings.PatternListIndex >= static_cast<uint32_t>(kAdChannels)) return nullptr;
  const std::vector<TPattern> &list = patterns_[settings.PatternListIndex];
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (EqualsNoCase(it->name(), name)) return &*it;
  return nullptr;
}

// Gives the repeats of a serieslength count, less the offset written after it: mode 3 with A 2, K
// 5, P 1 and offset 1 gives 2 * 5 + 1 - 1 = 10. Modes without a rule use offset + 1, which leaves
// 1 when no divisor applies.
int64_t TPatternSet::SeriesCount(int64_t offset) const {
  const TPatternSettings &s = settings;
  const bool continuous = s.AcquisitionMode == 0 || s.AcquisitionMode == 5 || s.AcquisitionMode == 7 || s.VirtualChip;
  if (continuous) return (s.UsbHead && s.AcquisitionMode == 0) ? 1 : kSeriesChunk;
  const int64_t A = s.AccumulationCount, K = s.KineticsCount, P = s.PrescanCount;
  int64_t length;
  if (s.AlternativeSeries) {
    length = s.FrameTransferSeries == 1 ? A * K + P : s.FrameTransferSeries == 0 ? P + A : 1;
    length -= s.SubtractedCount1 + s.SubtractedCount2;
  } else {
    switch (s.AcquisitionMode) {
      case 3: length = A * K + P; break;
      case 10: length = K; break;
      case 2: length = P + A; break;
      case 6:
        length = s.FrameTransferSeries == 1 ? A * K + P : s.FrameTransferSeries == 0 ? P + A : offset + 1;
        break;
      case 4: length = s.FKSeriesLength; break;
      default: length = offset + 1; break;
    }
  }
  // A divisor of 0 would divide by zero; the series then stays undivided.
  if (s.ReadMode == 6 && s.MultiTrackScanDivisor > 0) length /= s.MultiTrackScanDivisor;
  return length - offset;
}

TPatternSet::CaptureKind TPatternSet::MarkRandomTrackBlock(const std::string &name, int level) const {
  struct Entry {
    const char *name;
    int level;
    CaptureKind kind;
  };
  // Levels here are indexes, so 0 is LB1, while PrepareRandomTrackBlocks asks the master file with
  // LB numbers from 1. A listed name on another level is compiled like an ordinary block.
  static constexpr Entry kEntries[] = {
      {"READROWS", 0, kReadRows},  {"DUMPROWS", 0, kDumpRows},     {"READROWSA", 0, kReadRowsA},
      {"DUMPROWSA", 0, kDumpRowsA}, {"RTPART2R", 1, kRtPart2R},    {"RTPART2RA", 1, kRtPart2RA},
      {"RNDTRKS", 2, kRndTrks},    {"RNDTRKSA", 2, kRndTrksA},     {"BLOCK2", 3, kBlock2},
      {"BLOCK2A", 3, kBlock2A}};
  for (const Entry &e : kEntries)
    if (e.level == level && EqualsNoCase(name, e.name)) return e.kind;
  return kNoCapture;
}

// Gathers the sizes the expansions need: block lengths from the master text, then the pairs and
// runs of the track list. Compile calls it only with two or more tracks, which keeps trackCount_ -
// 1 positive. A result other than 0 makes the compilation fail.
int TPatternSet::PrepareRandomTrackBlocks() {
  const TPatternSettings &s = settings;
  const bool aFlag = s.AcquisitionMode == 6 || s.AcquisitionMode == 7;
  // The key is built letter by letter, not taken from SequenceKey: acquisition mode 6, trigger
  // mode 1 and a track dump, without the H case, give FENCDN.
  std::string key = "SINCIN";
  if (aFlag) key[0] = 'F';
  switch (s.TriggerMode) {
    case 0: key[1] = 'I'; break;
    case 1: key[1] = 'E'; break;
    case 6: key[1] = 'S'; break;
    default: return 1;
  }
  if (s.TrackHorizontalBinning >= 2 || (s.UsbOrNewEngine && !s.InGaAsHead)) key[2] = 'H';
  if (s.RandomTrackDump) key[4] = 'D';

  TMasterBlockIndex &master = masterIndex_;
  master.Refresh(s.MasterFileName, s.ConfigDirectory, opener);
  if (int r = master.GetBlockLength(key, 1, "READROWS", R_); r != 0) return r;
  if (int r = master.GetBlockLength(key, 1, "DUMPROWS", D_); r != 0) return r;
  if (int r = master.GetBlockLength(key, 2, "RTPART2R", T2_); r != 0) return r;
  if (int r = master.GetBlockLength(key, 3, "RNDTRKS", N3_); r != 0) return r;
  const uint32_t X = s.TrailingInstruction;
  // With X 1 the last instruction is not repeated per pair, so it leaves the length. Four
  // instructions in the file thus mean the extra layout either way: seen as 4 with X 0 and as 3
  // with X 1.
  if (T2_ >= 3 && X == 1) T2_ -= 1;
  extraLayout_ = (X == 0 && T2_ == 4) || (X == 1 && T2_ == 3);

  const size_t transitions = static_cast<size_t>(trackCount_) - 1;
  if (heights_.size() < transitions || gaps_.size() < transitions) return 1;
  sequenceBlocks_.Allocate(trackListCapacity_);
  if (!sequenceBlocks_.Build(heights_.data(), gaps_.data(), transitions, aFlag)) return 1;
  for (auto *list : {&sequenceBlocks_.pairs, &sequenceBlocks_.pairsA})
    for (TTrackPair &p : *list) {
      // Must equal the number of words WriteExpansion writes for the pair, as later addresses add
      // these lengths up. A gap of 0 drops the dump call, and in the extra layout the word after
      // it too: 4 becomes 2 there, while 3 becomes 2 in the plain layout.
      p.rtpart2rLength = p.gap != 0 ? T2_ : (extraLayout_ ? T2_ - 2 : T2_ - 1);
      p.rndtrksLength = N3_;
    }
  runs_ = TSequenceBlocks::CountRuns(heights_.data(), gaps_.data(), transitions);
  return 0;
}

// Writes a captured block once for each entry of its height, gap or pair list; BLOCK2 repeats only
// its second word, once per run. Captured addresses were computed as if the blocks below had one
// copy, so the cases shift them to the right copy. The A kinds write from their own lists and also
// step over the copies of the plain blocks.
int TPatternSet::WriteExpansion(CaptureKind kind, const TBlock &block, TLevelWriter &out) {
  TSequenceBlocks &sb = sequenceBlocks_;
  sb.MarkAllNotWritten();
  const std::vector<TCaptured> &c = capture_;
  const int64_t R = R_, D = D_;
  const bool a = kind == kReadRowsA || kind == kDumpRowsA || kind == kRtPart2RA || kind == kRndTrksA || kind == kBlock2A;
  std::vector<TTrackValue> &heights = a ? sb.heightsA : sb.heights;
  std::vector<TTrackValue> &gaps = a ? sb.gapsA : sb.gaps;
  std::vector<TTrackPair> &pairs = a ? sb.pairsA : sb.pairs;
  const int64_t nA = static_cast<int64_t>(sb.heightsA.size()), dA = static_cast<int64_t>(sb.gapsA.size());
  auto shifted = [](const TCaptured &w, int64_t by) {
    TCaptured moved = w;
    moved.address = static_cast<uint32_t>(static_cast<int64_t>(w.address) + by);
    return moved;
  };
  int r = kCompileOk;
  switch (kind) {
    case kReadRows:
    case kReadRowsA:
    case kDumpRows:
    case kDumpRowsA: {
      const bool read = kind == kReadRows || kind == kReadRowsA;
      // With heights 10 and 4 and two captured words, four words are written and the marked one
      // carries 9, then 3. Unmarked words keep their own count.
      for (TTrackValue &v : read ? heights : gaps) {
        for (const TCaptured &w : c) {
          TCaptured word = w;
          if (w.mark == (read ? kMarkRead : kMarkDump)) word.countMinus1 = static_cast<int64_t>(v.value) - 1;
          if ((r = out.Word(word)) != 0) return r;
        }
        v.state = kEntryWritten;
      }
      return r;
    }
    case kRtPart2R:
    case kRtPart2RA: {
      const size_t readIndex = extraLayout_ ? 2 : 1;
      const bool trailing = settings.TrailingInstruction == 0;
      // The indexing below needs the dump call, the read call and, if used, the extra and trailing
      // words; a shorter capture is refused rather than read past its end.
      if (c.size() < readIndex + 1 + (trailing ? 1 : 0)) return kCompileNoLevels;
      for (TTrackPair &p : pairs) {
        const int64_t h = sb.HeightIndex(p.height);
        if (p.gap >= 1) {
          // The shift counts on the dump copies following the read copies on the level below. With
          // R 2, D 3, three heights and gap index 1 the plain shift is 2 * 2 + 3 * 1 = 7; only two
          // heights count because the captured address already includes one read copy.
          const int64_t g = sb.GapIndex(p.gap);
          const int64_t by = a ? R * (nA - 1) + D * (dA - 1) + R * (nA - 1) + D * g
                               : R * (sb.heightCount() - 1) + D * g;
          if ((r = out.Word(shifted(c[0], by))) != 0) return r;
          if (extraLayout_ && (r = out.Word(c[1])) != 0) return r;
        }
        const int64_t by = a ? D * (dA - 1) + R * (nA - 1) + R * h : R * h;
        if ((r = out.Word(shifted(c[readIndex], by))) != 0) return r;
        // The pair's copy length counts the trailing word whenever it was captured (X = 0).
        if (trailing && (r = out.Word(c[readIndex + 1])) != 0) return r;
        p.state = kEntryWritten;
      }
      return r;
    }
    case kRndTrks:
    case kRndTrksA: {
      if (c.empty()) return kCompileNoLevels;
      int64_t base = 0;
      if (a) {
        // The loop starts at 1 because the captured address already counts one plain RTPART2R
        // block. If the first pair has no gap, its copy is shorter than that block, and the next
        // step takes the difference off.
        for (size_t q = 1; q < sb.pairs.size(); ++q) base += sb.pairs[q].rtpart2rLength;
        if (!sb.pairs.empty() && sb.pairs[0].gap == 0) base -= extraLayout_ ? 2 : 1;
      }
      int64_t before = 0;
      for (TTrackPair &p : pairs) {
        // Pairs with lengths 3, 2 and 3 are called at shifts 0, 3 and 5 from the base.
        if ((r = out.Word(shifted(c[0], base + before))) != 0) return r;
        for (size_t w = 1; w < c.size(); ++w)
          if ((r = out.Word(c[w])) != 0) return r;
        before += p.rtpart2rLength;
        p.state = kEntryWritten;
      }
      return r;
    }
    case kBlock2:
    case kBlock2A: {
      if (c.size() < 2) return kCompileNoLevels;
      if ((r = out.Word(c[0])) != 0) return r;
      int64_t base = 0;
      if (a)
        for (size_t q = 1; q < sb.pairs.size(); ++q) base += sb.pairs[q].rndtrksLength;
      const size_t transitions = static_cast<size_t>(trackCount_) - 1;
      for (size_t i = 0; i < transitions;) {
        // Equal neighbouring transitions become one word with a higher count: A A B gives two
        // words, whose counts minus 1 are 1 and 0.
        size_t j = i + 1;
        while (j < transitions && heights_[j] == heights_[i] && gaps_[j] == gaps_[i]) ++j;
        const int32_t k = a ? [&] {
          for (size_t q = 0; q < sb.pairsA.size(); ++q)
            if (sb.pairsA[q].height == heights_[i] && sb.pairsA[q].gap == gaps_[i]) return static_cast<int32_t>(q);
          return -1;
        }() : sb.PairIndex(heights_[i], gaps_[i]);
        if (k < 0) return kCompileNoLevels;
        int64_t before = 0;
        for (int32_t q = 0; q < k; ++q) before += pairs[static_cast<size_t>(q)].rndtrksLength;
        TCaptured word = shifted(c[1], base + before);
        // With two instructions the RNDTRKS call was the block's last word; only the last run keeps that.
        if (block.instructionCount() == 2 && j < transitions) word.address -= 128;
        word.countMinus1 = static_cast<int64_t>(j - i) - 1;
        if ((r = out.Word(word)) != 0) return r;
        i = j;
      }
      for (size_t w = 2; w < c.size(); ++w)
        if ((r = out.Word(c[w])) != 0) return r;
      return r;
    }
    case kNoCapture:
      break;
  }
  return r;
}

// Works from the lowest level up, because CallsNothing looks at the finished answers of the level
// below. A block without instructions counts as idle.
void TPatternSet::FindIdleBlocks() {
  idleBlocks_.assign(levels_.size(), {});
  for (size_t L = 0; L < levels_.size(); ++L) {
    const std::vector<TBlock> &blocks = levels_[L].blocks();
    idleBlocks_[L].assign(blocks.size(), false);
    for (size_t b = 0; b < blocks.size(); ++b) {
      bool idle = true;
      for (const TLoopInst &inst : blocks[b].instructions())
        if (!CallsNothing(static_cast<int>(L), inst)) {
          idle = false;
          break;
        }
      idleBlocks_[L][b] = idle;
    }
  }
}

// True for a count that is exactly the text 0 or a target block that is idle itself, so idleness
// passes upward through the levels. Level 0 calls patterns, so only its count matters.
bool TPatternSet::CallsNothing(int L, const TLoopInst &inst) const {
  if (inst.count == "0") return true;
  if (L == 0 || static_cast<size_t>(L) > idleBlocks_.size()) return false;
  const std::string target = ResolvePatternName(inst);
  const std::vector<TBlock> &below = levels_[static_cast<size_t>(L) - 1].blocks();
  const std::vector<bool> &idle = idleBlocks_[static_cast<size_t>(L) - 1];
  for (size_t b = 0; b < below.size() && b < idle.size(); ++b)
    if (EqualsNoCase(below[b].name(), target)) return idle[b];
  return false;  // a missing target is the compilation's own error
}

// Compiles one level in file order. Higher levels find their targets by adding up instruction
// counts, so zero words make up for skipped instructions, and address shifts allow for the extra
// words of random-track expansions. The program argument is set only on success.
int TPatternSet::CompileLevel(int L, bool randomTracks, std::string &program) {
  TLevelWriter out;
  out.text.reserve(8192);
  TPlacedPatterns placed;
  const TPatternSettings &s = settings;
  const TLoopBlock &level = levels_[static_cast<size_t>(L)];
  const bool continuous = s.AcquisitionMode == 0 || s.AcquisitionMode == 5 || s.AcquisitionMode == 7 || s.VirtualChip;
  int r = kCompileOk;

  for (const TBlock &block : level.blocks()) {
    const CaptureKind kind = randomTracks ? MarkRandomTrackBlock(block.name(), L) : kNoCapture;
    const int32_t n = block.instructionCount();
    size_t captureWanted = static_cast<size_t>(n);
    // With X 1 the last instruction is left out of the capture and is written once, after the
    // copies.
    if ((kind == kRtPart2R || kind == kRtPart2RA) && n >= 3 && s.TrailingInstruction == 1) captureWanted -= 1;
    bool captureDone = kind == kNoCapture;
    capture_.clear();
    int skipped = 0;

    for (int32_t i = 1; i <= n; ++i) {
      TLoopInst inst = block.instructions()[static_cast<size_t>(i) - 1];
      const bool notFirst = s.UsbOrNewEngine || i > 1;
      int64_t count = LeadingInteger(inst.count);
      const std::string target = ResolvePatternName(inst);
      uint32_t address = 0;
      if (L > 0) {
        const std::vector<TBlock> &below = levels_[static_cast<size_t>(L) - 1].blocks();
        bool found = false;
        for (const TBlock &b : below) {
          if (EqualsNoCase(b.name(), target)) {
            found = true;
            break;
          }
          address += static_cast<uint32_t>(b.instructionCount());
        }
        if (!found) {
          missingName_ = target;
          return kCompileMissingTarget;
        }
      } else {
        // BuildPatternMemory clears the same bit; if only one of them did, Find would tell the
        // copies apart differently and the addresses would miss their patterns.
        if (s.ExpWaitTime > 0 && EqualsNoCase(block.name(), "EXPWAIT")) inst.flags1 &= ~0x4u;
        // Placing comes before the test for instructions that do nothing, because
        // BuildPatternMemory places the patterns of such instructions too. Skipping first would
        // shift the addresses of later copies.
        int index = placed.Find(target, inst.flags1);
        if (index < 0) {
          const TPattern *pattern = FindPattern(target);
          if (pattern == nullptr) {
            missingName_ = target;
            return kCompileMissingTarget;
          }
          index = placed.Place(*pattern, inst.flags1, s);
          // The pattern memory holds 511 rows: a copy placed beyond them has no address.
          if (placed.totalRows() > kPatternMemoryRows) return kCompileTooManyWords;
        }
        address = placed.AddressOf(index);
      }

      // Later instructions that do nothing are all skipped, so this word ends the block.
      bool last = i == n;
      if (!last) {
        last = true;
        for (int32_t j = i; j < n; ++j)
          if (!CallsNothing(L, block.instructions()[static_cast<size_t>(j)])) {
            last = false;
            break;
          }
      }
      // Has to precede the reading of f1, since bit 3 set here ends up in the word's flags.
      if (L > 0 && !s.SuppressSeriesFlag && Contains(inst.count, "SeriesLength") && continuous) inst.flags1 |= 0x8;

      const uint32_t f1 = inst.flags1;
      uint32_t flags;
      uint32_t wordAddress = address;
      if (L == 0) {
        // The last-word mark is flag 2 on this level; higher levels add 128 to the address
        // instead, so address 5 becomes 133.
        flags = Bit(f1, 3) * 8 + (Bit(f1, 4) ? 4 : 0) + (Bit(f1, 5) ? 16 : 0) + (last ? 2 : 0);
      } else {
        flags = 0;
        if (L <= 4) flags |= Bit(f1, 3) << 1;
        if (L <= 3) flags |= Bit(f1, 4) | Bit(f1, 5) << 2;
        if (last) wordAddress += 128;
      }

      // An instruction that does nothing gets no word, first or not: a word always runs at least
      // once (a count of 0 cannot be written), so writing it would run its code once. Its place
      // is kept by a zero word after the block, which the head never reaches: the word before it
      // carries the last-word flag, and a block of nothing but such words is never called.
      if (CallsNothing(L, inst)) {
        ++skipped;
        continue;
      }

      if (L > 0) {
        const std::string lower = ToLowerAscii(inst.count);
        if (Contains(lower, "serieslength")) {
          long offset = 0;
          if (std::sscanf(lower.c_str(), "serieslength-%ld", &offset) != 1) offset = 0;
          count = SeriesCount(offset);
          // A series of image blocks counts images of ACCUMS frames.
          if (Contains(lower, "/accums")) count /= AccumulationsPerImage(s);
          // Long series run as repeated words of 65000; only the final word ends the block.
          while (count > kSeriesChunk && out.line < 127) {
            // A count of 150000 gives two words of 65000 here and leaves 20000 for the final word.
            // These words use the plain address, without the 128 that marks the last word.
            if ((r = out.Word(address, flags, kSeriesChunk - 1)) != 0) return r;
            count -= kSeriesChunk;
          }
          if (count == 0 && notFirst) {
            ++skipped;
            continue;
          }
        }
      }

      if (!captureDone) {
        int mark = 0;
        if (L == 0 && EqualsNoCase(inst.count, "RTREAD")) mark = kMarkRead;
        if (L == 0 && EqualsNoCase(inst.count, "RTDUMP")) mark = kMarkDump;
        capture_.push_back(TCaptured{wordAddress, flags, count - 1, mark});
        if (capture_.size() >= captureWanted) {
          captureDone = true;
          if ((r = WriteExpansion(kind, block, out)) != 0) return r;
        }
        continue;
      }
      // BLOCK2 on the level below repeats its second word for each run, so BLOCK2A moves by runs_
      // - 1: four runs move it by 3.
      if (randomTracks && L == 4 && EqualsNoCase(inst.name, "BLOCK2A"))
        wordAddress += static_cast<uint32_t>(runs_ > 0 ? runs_ - 1 : 0);

      if ((r = out.Word(wordAddress, flags, count - 1)) != 0) return r;
    }
    for (int k = 0; k < skipped; ++k)
      if ((r = out.Word(0, 0, 0)) != 0) return r;
  }
  out.text += "-1\n";
  program = std::move(out.text);
  return kCompileOk;
}

// The track sizes and idle blocks are worked out before the first level, since CompileLevel reads
// both. levelPrograms_ is emptied at the start and filled only when no level failed, so a failure
// leaves no partial set of programs.
int TPatternSet::Compile() {
  levelPrograms_.clear();
  if (!listsPresent_ || levels_.empty()) return kCompileNoLevels;
  if (settings.ReadMode == 2 && trackCount_ < 1) return kCompileNoLevels;
  const bool randomTracks = settings.ReadMode == 2 && trackCount_ >= 2;
  if (randomTracks && PrepareRandomTrackBlocks() != 0) {
    capture_.clear();
    return kCompileNoLevels;
  }
  FindIdleBlocks();
  std::vector<std::string> programs(levels_.size());
  for (int L = static_cast<int>(levels_.size()) - 1; L >= 0; --L) {
    int r = CompileLevel(L, randomTracks, programs[static_cast<size_t>(L)]);
    if (r != kCompileOk) {
      capture_.clear();
      return r;
    }
    if (settings.DebugDump) {
      const std::string &program = programs[static_cast<size_t>(L)];
      WriteDebugFile("mylp" + std::to_string(L + 1) + ".txt", program + "<" + settings.SequenceKey + ">");
      WriteDebugFile("ram_lb" + std::to_string(L + 1) + ".mif", WriteMifImage(program, L == 0 ? 1 : 2));
    }
  }
  capture_.clear();
  levelPrograms_ = std::move(programs);
  return kCompileOk;
}

// Repeats the placing walk of level LB1 in CompileLevel: same order, same names, same flags.
// Without a selected mode it returns kMemoryOk and leaves the old text.
int TPatternSet::BuildPatternMemory() {
  if (!listsPresent_ || levels_.empty()) return kMemoryOk;
  patternMemory_.clear();
  // 512 lines of up to 66 characters and the end line.
  patternMemory_.reserve(512 * 66 + 4);
  missingPatternName_.clear();
  bool missing = false;
  uint32_t n = 0;
  TPlacedPatterns placed;
  for (const TBlock &block : levels_[0].blocks()) {
    for (const TLoopInst &original : block.instructions()) {
      uint32_t flags1 = original.flags1;
      if (settings.ExpWaitTime > 0 && EqualsNoCase(block.name(), "EXPWAIT")) flags1 &= ~0x4u;
      const std::string target = ResolvePatternName(original);
      if (placed.Find(target, flags1) >= 0) continue;
      const TPattern *pattern = FindPattern(target);
      if (pattern == nullptr) {
        if (!missing) missingPatternName_ = target;
        missing = true;
        continue;
      }
      const TPattern &copy = placed.at(placed.Place(*pattern, flags1, settings));
      for (int32_t row = 1; row <= copy.rowCount(); ++row) {
        uint64_t word = 0;
        copy.BuildWord(row, settings, word);
        AppendWordLine(word, n, patternMemory_);
        if (++n >= 512) {
          savedPatternMemory_.reset();
          return kMemoryFull;
        }
      }
    }
  }
  patternMemory_ += "-1\n";
  if (settings.DebugDump) {
    WriteDebugFile("mypb.txt", patternMemory_);
    WriteDebugFile("ram_pl.mif", WriteMifImage(patternMemory_, 0));
  }
  savedPatternMemory_.reset();
  // An incomplete memory is not saved, which keeps IsUpToDate false.
  if (!missing) savedPatternMemory_ = std::make_unique<std::string>(patternMemory_);
  return missing ? kMemoryMissingPattern : kMemoryOk;
}

// Compares two things: the programs with those last remembered, and the saved pattern memory with
// the text the caller last sent. An empty saved set counts as out of date.
bool TPatternSet::IsUpToDate(const std::string *lastSent) const {
  if (savedLevelPrograms_.empty() || savedLevelPrograms_ != levelPrograms_) return false;
  return savedPatternMemory_ != nullptr && lastSent != nullptr && *savedPatternMemory_ == *lastSent;
}

void TPatternSet::RememberVariables() { savedLevelPrograms_ = levelPrograms_; }

// One array serves the whole process and is built on the first call; an index out of range gives
// null.
TPatternSet *PatternSets(uint32_t cameraIndex) {
  // Never destroyed, so that the detach still finds them after static destruction has begun.
  static TPatternSet *const sets = new TPatternSet[MaxCameras];
  return cameraIndex < MaxCameras ? &sets[cameraIndex] : nullptr;
}

}  // namespace qpcam
