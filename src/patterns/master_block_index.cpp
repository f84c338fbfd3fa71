/*
 * Answers questions about block lengths and addresses from an index built over a copy of the
 * file's text, and remembers each answer, failed ones included. Refresh has to run first: until
 * then Ask returns 1 with a value of 0. Each Refresh reads the file again, but rebuilds the index
 * and drops the answers only when the text, the name, the directory or the success of opening has
 * changed.
 */
#include "patterns/master_block_index.h"

#include <istream>
#include <sstream>

#include "patterns/pattern_file.h"

namespace qpcam {

namespace {
// The whole text of the stream into out (its memory kept from call to call).
void ReadAll(std::istream &in, std::string &out) {
  out.clear();
  // The last read normally comes up short and fails, yet gcount() still tells how many bytes
  // arrived; without that second test the tail of the text would be lost.
  char buffer[16384];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) out.append(buffer, static_cast<size_t>(in.gcount()));
}
}  // namespace

TMasterBlockIndex::TMasterBlockIndex() = default;
TMasterBlockIndex::~TMasterBlockIndex() = default;

void TMasterBlockIndex::Refresh(const std::string &fileName, const std::string &directory,
                                const TTextOpener &opener) {
  std::unique_ptr<std::istream> in =
      opener ? opener(fileName, directory, false) : OpenConfigText(fileName, directory, false);
  if (in) ReadAll(*in, read_);
  const bool opened = in != nullptr;
  // After a failed opening read_ still holds text from an earlier call, so the texts are compared
  // only when the file opened.
  if (file_ && opened == opened_ && fileName == fileName_ && directory == directory_ && (!opened || read_ == text_))
    return;
  fileName_ = fileName;
  directory_ = directory;
  opened_ = opened;
  // Swapping instead of copying leaves the old buffer's memory to the next read.
  text_.swap(read_);
  answers_.clear();
  ++indexings_;
  // The index reads a copy of the text the way it reads the file itself.
  file_ = std::make_unique<TPatternFile>(opened ? std::make_unique<std::istringstream>(text_) : nullptr, true);
}

int TMasterBlockIndex::indexStatus() const { return file_ ? file_->indexStatus() : 0; }

int TMasterBlockIndex::GetBlockLength(std::string_view key, int level, std::string_view block, uint32_t &length) {
  return Ask(kLength, key, level, block, length);
}

int TMasterBlockIndex::SeekToLabel(std::string_view key, int level, std::string_view block, uint32_t &address) {
  return Ask(kAddress, key, level, block, address);
}

int TMasterBlockIndex::Ask(TQuestion question, std::string_view key, int level, std::string_view block,
                           uint32_t &value) {
  value = 0;
  if (!file_) return 1;
  for (const TAnswer &a : answers_) {
    if (a.question == question && a.level == level && a.key == key && a.block == block) {
      value = a.value;
      return a.result;
    }
  }
  ++lookups_;
  const int result = question == kLength ? file_->GetBlockLength(key, level, block, value)
                                         : file_->SeekToLabel(key, level, block, value);
  answers_.push_back({question, std::string(key), level, std::string(block), result, value});
  return result;
}

}  // namespace qpcam
