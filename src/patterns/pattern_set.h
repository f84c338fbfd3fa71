// One camera's timing compiler: the parsed pattern and master files, the level list of the selected
// mode, and the compiled level programs and pattern memory text that the controller downloads.
// Not locked by itself: every caller holds the API lock. Each camera has its own set (PatternSets),
// and everything a compilation reads comes from that set, so compiling for one camera never reads
// another camera's settings.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "patterns/config_text.h"
#include "patterns/master_block_index.h"
#include "patterns/pattern.h"
#include "patterns/pattern_settings.h"
#include "patterns/pattern_variables.h"
#include "patterns/sequence_blocks.h"
#include "patterns/trigger.h"

namespace qpcam {

class TSymbolSource;
struct TCameraState;

// Results of the loaders.
enum LoadResult : int {
  kLoadOk = 0,
  kLoadNotFound = 3,   // the file cannot be opened
  kLoadRejected = 5,   // a name, count or list exceeds its field; loadError() says which
};

// Results of Compile.
enum CompileResult : int {
  kCompileOk = 0,
  kCompileTooManyWords = 1,   // a level needs more than 128 words, or the patterns more than 511 rows
  kCompileMissingTarget = 2,  // missingName() holds the resolved name
  kCompileNoLevels = 3,       // no level list, or the random-track preparation failed
  kCompileCountTooLarge = 4,  // a count does not fit the 16-bit repeat field
};

// Results of BuildPatternMemory.
enum PatternMemoryResult : int {
  kMemoryOk = 0,
  kMemoryMissingPattern = 1,
  kMemoryFull = 2,  // the 512th row was reached
};

inline constexpr int kMaxLevelWords = 128;
inline constexpr int kPatternMemoryRows = 511;
inline constexpr int kAdChannels = 4;
// The marks of the fill between kinetic images (flags3 and flags4 bit 5).
inline constexpr uint32_t kImageFillMaskA = 32, kImageFillMaskB = 32;

class TPatternSet {
 public:
  TPatternSet() = default;

  void Clear();
  void EnsureLists();

  // Appends the patterns of a pattern file to the channel's list.
  int LoadPatternFile(uint32_t channel, const std::string &fileName, const std::string &directory);
  int LoadPatternStream(uint32_t channel, std::istream &in);
  // Appends the mode sections of a master file.
  int LoadMasterFile(const std::string &fileName, const std::string &directory);
  int LoadMasterStream(std::istream &in);

  // Deep copies of the levels of the mode key (without case) become the level list; count
  // expressions that the symbol source knows become decimal numbers. 0, or 3 when there is no such mode.
  int SelectMode(const std::string &key, TSymbolSource *symbols);
  // Replaces the count expressions of the level list that the symbol source knows; an expression
  // whose integer value is not 0 stays. In random-track mode each RTDUMP block first repeats its
  // instructions once per track.
  void EvaluateCounts(TSymbolSource &symbols);

  // Rows of the last "VS-all" of channel 0; 8 without one.
  int32_t GetVSAllSetting() const;

  // The random-track list (count pairs of first and last row). listCapacity bounds the distinct
  // values (the sensor's rows, halved unless the full height is used). False for tracks out of order.
  bool SetRandomTracks(const uint32_t *tracks, int32_t count, int32_t listCapacity);
  void AllocateTrackArrays(int32_t count);

  int Compile();
  int BuildPatternMemory();
  std::string ResolvePatternName(const TLoopInst &inst) const;

  // The compiled programs equal the remembered ones and the pattern memory equals what was sent.
  bool IsUpToDate(const std::string *lastSentPatternMemory) const;
  void RememberVariables();

  // ---- Symbol table, exposure fill and timing evaluation (set_variables.cpp, exposure_fill.cpp,
  // pattern_timing.cpp) ----

  // Derives the variables from the camera state, rebuilds its read-out region list, selects and
  // copies the sequence of the key the settings give, builds the pattern memory and evaluates the
  // counts; then fills the exposure blocks. 0, or the pattern memory's failure (1 or 2).
  int SetVariables(TCameraState &state);
  // Duration (seconds) of the channel's last pattern of that name, its vertical repeat as a "VS"
  // name gets it; 0 when there is none.
  float GetPatternTime(std::string_view name) const;
  // The inversion delay of the current amplifier at the read-out rate, at least 1.
  int32_t GetInversionDelay(const TCameraState &state) const;

  // Sums over the level list (level: 0-based, at or beyond the last level the last; name: one block
  // name, or empty for every block of the level). Seconds.
  void SumBlockTime(float &s1, float &s2, float &s3, float &s4, int32_t level, std::string_view name) const;
  void SumDualExposureTime(float &s, int32_t level, std::string_view name) const;
  float GetBlockTime(int32_t level, std::string_view name) const;
  float GetStartUpBlockTime(int32_t level, std::string_view name) const;
  float GetLoopTime(int32_t level, std::string_view name) const;
  float GetLoopTime2(int32_t level, std::string_view name) const;
  float GetOverlapTime();
  float GetCurlFixTime() const;
  float GetKeepCleanTime(float exposure);
  double GetDualExposureCycleTime(float secondExposure);
  float GetReadoutTime(float exposure, float secondExposure);
  void GetMinimumExposureTime(float &time) const;
  void GetRandomTrackExtraTime(float &time) const;
  bool IsMasterX() const;
  bool IsMaster694() const;

  // Exposure and repeat-count fills.
  void BuildExposureBlocks(float exposure);
  void FillSecondExposure(float secondExposure);
  void FillCustomExposure(float exposure);
  void FillFastKineticsExposure(float exposure);
  void FillFrameTransferExposure(float exposure);
  void FillHSBlock(float time, int k);
  void SetPhaseRepeats(float time);
  // The fill after an image's accumulations up to the kinetic cycle (time: what is missing).
  void SetImageRepeats(float time);
  // Whether the level list has the fill between kinetic images (an image block).
  bool HasImageFill() const;
  // The frames of one image the sequence runs as a block: its sums then hold one frame as the
  // accumulate cycle and one frame plus the image's fill as the kinetic time. 1 without a block.
  int64_t AccumulationsRunPerImage() const;
  void SetLoopCounts(double total, uint32_t maskA, uint32_t maskB);
  void SetMasterXCounts(float exposure);
  void SubstituteRowCounts();
  // The final fill of SetVariables, from the timing copies held in vars.
  void FillExposureBlocks();

  TPatternVariables vars;
  TPatternSettings settings;
  // Tests serve files from memory through this; empty: the configuration file opener.
  TTextOpener opener;

  const std::vector<std::string> &levelPrograms() const { return levelPrograms_; }
  // The level texts as RememberVariables last kept them (empty before).
  const std::vector<std::string> &rememberedLevelPrograms() const { return savedLevelPrograms_; }
  int32_t levelCount() const { return static_cast<int32_t>(levelPrograms_.size()); }
  const std::string &missingName() const { return missingName_; }
  const std::string &patternMemoryText() const { return patternMemory_; }
  const std::string *savedPatternMemory() const { return savedPatternMemory_.get(); }
  const std::string &missingPatternName() const { return missingPatternName_; }
  const std::string &loadError() const { return loadError_; }
  const std::vector<TPattern> &patterns(uint32_t channel) const { return patterns_[channel % kAdChannels]; }
  const std::vector<TTrigger> &modes() const { return modes_; }
  const std::vector<TLoopBlock> &levels() const { return levels_; }
  std::vector<TLoopBlock> &levels() { return levels_; }
  bool listsPresent() const { return listsPresent_; }
  // The master file's blocks as the random-track compilations and checks keep them.
  const TMasterBlockIndex &masterBlockIndex() const { return masterIndex_; }
  TMasterBlockIndex &masterBlockIndex() { return masterIndex_; }

 private:
  struct TCaptured {
    uint32_t address;
    uint32_t flags;
    int64_t countMinus1;
    int mark;  // 0, or the RTREAD / RTDUMP mark of an LB1 count
  };
  enum CaptureKind { kNoCapture, kReadRows, kDumpRows, kReadRowsA, kDumpRowsA, kRtPart2R, kRtPart2RA,
                     kRndTrks, kRndTrksA, kBlock2, kBlock2A };
  struct TLevelWriter;

  int CompileLevel(int level, bool randomTracks, std::string &program);
  // Blocks that do nothing: every instruction has count "0" or calls such a block (none at all
  // counts too). Indexed [level][block], filled before the levels are compiled.
  void FindIdleBlocks();
  bool CallsNothing(int level, const TLoopInst &inst) const;
  std::vector<std::vector<bool>> idleBlocks_;

  // The steps of SetVariables.
  void BuildTrackList(const TCameraState &state);
  void BuildScanTrackList(const TCameraState &state);
  void BuildRegionList(TCameraState &state);
  void BuildRandomTrackTables(const TCameraState &state);
  void ChooseSequenceKey(TCameraState &state, std::string &key);
  void SetRegisterBlocks(const TCameraState &state);
  void SetCropCounts(const TCameraState &state);
  void SetVimboExposureCounts(const TCameraState &state);
  // One sum of the walk of SumBlockTime: at level 0 d x c when (flags2 & bit0), above it the sub-sum
  // times c when (flags2 & bit2 or flags4 & bit4) is set.
  double SumOne(int32_t level, std::string_view name, uint32_t bit0, uint32_t flags2Bit, uint32_t flags4Bit,
                bool level0OnFlags3) const;
  double PatternSeconds(std::string_view resolvedName, uint32_t flags1, double count) const;
  // GetPatternTime of a base name after the compiler's name resolution (speed and amplifier text).
  float GetPatternTimeResolvedForFill(std::string_view base) const;
  int PrepareRandomTrackBlocks();
  CaptureKind MarkRandomTrackBlock(const std::string &blockName, int level) const;
  int WriteExpansion(CaptureKind kind, const TBlock &block, TLevelWriter &out);
  int64_t SeriesCount(int64_t offset) const;
  // The cycle fills: the time of one fill unit, the time a fill may leave uncovered, and the
  // repeats n written as two factors into the instructions of the masks (0 where zeroA / zeroB).
  double FillUnitTime() const;
  double FillTolerance() const;
  void WriteFillCounts(int64_t n, uint32_t maskA, uint32_t maskB, bool zeroA, bool zeroB);
  const TPattern *FindPattern(const std::string &name) const;

  std::vector<TPattern> patterns_[kAdChannels];
  std::vector<TTrigger> modes_;
  std::vector<TLoopBlock> levels_;
  bool listsPresent_ = false;
  std::string loadError_;

  std::vector<std::string> levelPrograms_;
  std::vector<std::string> savedLevelPrograms_;
  std::string missingName_;
  std::string patternMemory_;
  std::unique_ptr<std::string> savedPatternMemory_;
  std::string missingPatternName_;

  // Random-track state.
  int32_t trackCount_ = 0;
  int32_t trackListCapacity_ = 0;
  std::vector<uint32_t> heights_, gaps_;
  TSequenceBlocks sequenceBlocks_;
  uint32_t R_ = 0, D_ = 0, T2_ = 0, N3_ = 0;
  bool extraLayout_ = false;
  size_t runs_ = 0;
  std::vector<TCaptured> capture_;
  TMasterBlockIndex masterIndex_;
};

// The pattern set of a camera index (0..7; null beyond). Created on first use and never destroyed.
TPatternSet *PatternSets(uint32_t cameraIndex);

}  // namespace qpcam
