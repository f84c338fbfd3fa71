/*
 * Peeks at each line of a mode section, skips blank lines and those opening with '/', and rewinds
 * so that TLoopBlock parses a level from its first line.
 */
#include "patterns/trigger.h"

#include <istream>

#include "patterns/master_limits.h"
#include "patterns/pattern_text.h"

namespace qpcam {

// Levels append to those already held and stay on failure; Clear empties the list for reuse.
bool TTrigger::Parse(std::istream &in, std::string &error) {
  std::string line;
  for (;;) {
    std::streampos mark = in.tellg();
    if (!ReadTextLine(in, line)) return true;
    if (IsBlankLine(line) || line[0] == '/') continue;
    if (Contains(line, "<\\")) return true;
    in.clear();
    in.seekg(mark);
    TLoopBlock level;
    if (!level.Parse(in, error)) return false;
    if (levels_.size() >= kListCapacity) {
      error = "Mode \"" + key_ + "\" holds more than " + std::to_string(kListCapacity) + " levels";
      return false;
    }
    levels_.push_back(std::move(level));
  }
}

}  // namespace qpcam
