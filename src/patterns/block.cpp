/*
 * Reads one block from a stream: lines before the label are passed over, then each content line is
 * parsed into an instruction until the end line or the end of the stream.
 */
#include "patterns/block.h"

#include <istream>

#include "patterns/master_limits.h"
#include "patterns/pattern_text.h"

namespace qpcam {

namespace {
bool NextContentLine(std::istream &in, std::string &line) {
  while (ReadTextLine(in, line))
    if (!IsBlankLine(line) && line[0] != '/') return true;
  return false;
}
}  // namespace

bool TBlock::Parse(std::istream &in, std::string &error) {
  std::string line;
  bool found = false;
  while (ReadTextLine(in, line))
    if (Contains(line, "<")) {
      found = true;
      break;
    }
  // Running out of input before a label is no error; the block stays as it was.
  if (!found) return true;
  name_ = LabelName(line);
  if (name_.size() > kMaxNameLength) {
    error = "Block name longer than " + std::to_string(kMaxNameLength) + " characters: \"" + name_ + "\"";
    return false;
  }
  while (NextContentLine(in, line) && !Contains(line, "<\\")) {
    TLoopInst inst;
    if (!inst.Parse(line, error)) return false;
    // Tested before the push, so exactly kListCapacity rows pass and one more fails.
    if (instructions_.size() >= kListCapacity) {
      error = "Block \"" + name_ + "\" holds more than " + std::to_string(kListCapacity) + " instructions";
      return false;
    }
    instructions_.push_back(std::move(inst));
  }
  return true;
}

int TBlock::GetInst(int32_t index, TLoopInst &inst) const {
  if (index < 1 || index > instructionCount()) return 1;
  inst = instructions_[static_cast<size_t>(index) - 1];
  return 0;
}

}  // namespace qpcam
