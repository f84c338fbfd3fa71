/*
 * Reads one level from a master file stream: it skips to the first line holding "<", takes the
 * level's name from that line, then lets one TBlock after another parse from the same stream until
 * a line holding "<\" or the end of the text.
 */
#include "patterns/loop_block.h"

#include <istream>

#include "patterns/master_limits.h"
#include "patterns/pattern_text.h"

namespace qpcam {

bool TLoopBlock::Parse(std::istream &in, std::string &error) {
  std::string line;
  bool found = false;
  while (ReadTextLine(in, line))
    if (Contains(line, "<")) {
      found = true;
      break;
    }
  // A text without any label line is no error: name and blocks stay as they were.
  if (!found) return true;
  name_ = LabelName(line);
  if (name_.size() > kMaxNameLength) {
    error = "Level name longer than " + std::to_string(kMaxNameLength) + " characters: \"" + name_ + "\"";
    return false;
  }
  for (;;) {
    std::streampos mark = in.tellg();
    if (!ReadTextLine(in, line)) return true;
    if (IsBlankLine(line) || line[0] == '/') continue;
    if (Contains(line, "<\\")) return true;
    // The line just read belongs to the block, so the stream returns to mark for TBlock::Parse to
    // read it again. The state is cleared first, since a stream in a failed state would not seek.
    in.clear();
    in.seekg(mark);
    TBlock block;
    if (!block.Parse(in, error)) return false;
    if (blocks_.size() >= kListCapacity) {
      error = "Level \"" + name_ + "\" holds more than " + std::to_string(kListCapacity) + " blocks";
      return false;
    }
    blocks_.push_back(std::move(block));
  }
}

int TLoopBlock::GetBlock(int32_t index, TBlock &block) const {
  if (index < 1 || index > blockCount()) return 1;
  block = blocks_[static_cast<size_t>(index) - 1];
  return 0;
}

}  // namespace qpcam
