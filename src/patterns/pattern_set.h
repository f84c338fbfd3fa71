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
#include <vector>

#include "patterns/config_text.h"
#include "patterns/pattern.h"
#include "patterns/pattern_settings.h"
#include "patterns/sequence_blocks.h"
#include "patterns/trigger.h"

namespace qpcam {

class TSymbolSource;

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
  int SelectMode(const std::string &key, const TSymbolSource *symbols);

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

  TPatternSettings settings;
  // Tests serve files from memory through this; empty: the configuration file opener.
  TTextOpener opener;

  const std::vector<std::string> &levelPrograms() const { return levelPrograms_; }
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
  int PrepareRandomTrackBlocks();
  CaptureKind MarkRandomTrackBlock(const std::string &blockName, int level) const;
  int WriteExpansion(CaptureKind kind, const TBlock &block, TLevelWriter &out);
  int64_t SeriesCount(int64_t offset) const;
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
};

// The pattern set of a camera index (0..7; null beyond). Created on first use and never destroyed.
TPatternSet *PatternSets(uint32_t cameraIndex);

}  // namespace qpcam
