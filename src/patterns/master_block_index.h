// The block lengths and addresses that compilations and random-track checks ask of a master file,
// kept from one call to the next: each call reads the file's text again, and only another file or a
// changed text is indexed again (every preparation of a random-track acquisition asks the same blocks).
// Belongs to one pattern set and, like it, is not locked: its callers hold the API lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "patterns/config_text.h"

namespace qpcam {

class TPatternFile;

class TMasterBlockIndex {
 public:
  TMasterBlockIndex();
  ~TMasterBlockIndex();

  // Reads the file's text (through opener, or the configuration file opener when it is empty);
  // the answers kept so far stay while the name, folder and text are those of the last call.
  void Refresh(const std::string &fileName, const std::string &directory, const TTextOpener &opener);
  // TPatternFile::GetBlockLength over the text of the last Refresh (a file that could not be
  // opened answers as an unopened one does).
  int GetBlockLength(std::string_view key, int level, std::string_view block, uint32_t &length);
  // TPatternFile::SeekToLabel's code and address over the same text.
  int SeekToLabel(std::string_view key, int level, std::string_view block, uint32_t &address);
  // As TPatternFile's over the text of the last Refresh (unopened before the first).
  bool isOpen() const { return opened_; }
  int indexStatus() const;

  // How often a text was indexed, and how many block lookups read it, since construction.
  uint32_t indexings() const { return indexings_; }
  uint32_t lookups() const { return lookups_; }

 private:
  enum TQuestion : uint8_t { kLength, kAddress };
  struct TAnswer {
    TQuestion question;
    std::string key;
    int level;
    std::string block;
    int result;
    uint32_t value;
  };
  int Ask(TQuestion question, std::string_view key, int level, std::string_view block, uint32_t &value);

  std::string fileName_, directory_, text_, read_;
  bool opened_ = false;
  std::unique_ptr<TPatternFile> file_;
  std::vector<TAnswer> answers_;
  uint32_t indexings_ = 0;
  uint32_t lookups_ = 0;
};

}  // namespace qpcam
