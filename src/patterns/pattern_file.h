// Facts about a master (or pattern) file read straight from its text, without compiling it: the
// header values, an index of the six-letter mode keys, and where a block lies in a mode section.
// Built, asked and dropped within one call.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "patterns/config_text.h"

namespace qpcam {

inline constexpr size_t kMaxIndexedLabels = 255;

class TPatternFile {
 public:
  // Opens the file (through opener, or the configuration file opener when it is empty), reads the
  // header and, when wanted, indexes the mode keys.
  TPatternFile(const std::string &fileName, const std::string &directory, bool indexWanted,
               const TTextOpener &opener = {});
  // The same over a stream that the object takes (null: a file that could not be opened).
  TPatternFile(std::unique_ptr<std::istream> stream, bool indexWanted);
  ~TPatternFile();
  TPatternFile(const TPatternFile &) = delete;
  TPatternFile &operator=(const TPatternFile &) = delete;

  // 0 when FileVersion, StructureVersion, Version and CCD were all read, else 1; rewinds.
  int ReadHeader();
  // 0 built, 3 when 255 keys were reached, 1 unusable stream or the last key's end line missing.
  int IndexLabels();
  // 0 the key is indexed (exact case), 2 not, 4 no index wanted, else the index status.
  int FindLabel(std::string_view key) const;
  // Positions the stream at block of level LBn of the section key; address = instruction rows
  // before it in that level. 0, the index status, 4 no index, 2 no such key, 1 level or block missing.
  int SeekToLabel(std::string_view key, int level, std::string_view block, uint32_t &address);
  // Instruction rows of the block: 0 for a non-empty block, 1 empty or missing, or the lookup's code.
  int GetBlockLength(std::string_view key, int level, std::string_view block, uint32_t &length);
  // Reads to the label line whose first token is name (0) or one of the stop names (1), or to the
  // end (1), counting the lines that begin with a letter. Names compare without case.
  int SkipToLabel(std::string_view name, std::string_view stop = {}, std::string_view stop2 = {});

  bool isOpen() const { return stream_ != nullptr; }
  int indexStatus() const { return indexStatus_; }
  const std::vector<std::string> &keys() const { return keys_; }
  uint32_t rowCounter() const { return rowCounter_; }

  uint32_t FileVersion = 1;
  uint32_t StructureVersion = 1;
  uint32_t Version = 1;
  bool SupportsGetKeepCleanTimeFunction = false;
  bool SupportsStartUpTimeFunction = false;
  bool SupportsAcceleratedCropMode = false;
  std::string CCD;
  int headerResult = 1;

 private:
  void Init();

  std::unique_ptr<std::istream> stream_;
  std::vector<std::string> keys_;
  uint32_t rowCounter_ = 0;
  int indexStatus_ = 0;
  bool indexWanted_ = false;
};

// The two version numbers of a timing file (1 each when it or the keys are absent).
void ReadPatternFileVersions(const std::string &fileName, const std::string &directory, uint32_t &fileVersion,
                             uint32_t &structureVersion, const TTextOpener &opener = {});

}  // namespace qpcam
