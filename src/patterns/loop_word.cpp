#include "patterns/loop_word.h"

#include <cstdio>

namespace qpcam {

namespace {
void AppendBits(uint64_t value, int highBit, int count, std::string &text) {
  for (int b = highBit; b > highBit - count; --b) text.push_back(((value >> b) & 1u) ? '1' : '0');
}
}  // namespace

void FormatLoopWord(uint32_t address, uint32_t flags, int64_t countMinus1, uint32_t line, std::string &text) {
  if (address >= 256) {
    address -= 256;
    flags += 1;
  }
  const uint32_t count = (countMinus1 >= 0 && countMinus1 <= 0xFFFF) ? static_cast<uint32_t>(countMinus1) : 0;
  AppendBits(address, 7, 8, text);
  text.push_back(' ');
  AppendBits(flags, 7, 8, text);
  text.push_back(' ');
  AppendBits(count, 7, 8, text);
  text.push_back(' ');
  AppendBits(count, 15, 8, text);
  char comment[64];
  std::snprintf(comment, sizeof comment, "        %02x %02xh %04x\n", line, address & 0xFFu,
                static_cast<uint32_t>(countMinus1));
  text += comment;
}

void AppendWordLine(uint64_t word, uint32_t line, std::string &text) {
  for (int group = 0; group < 6; ++group) {
    AppendBits(word, 47 - 8 * group, 8, text);
    text.push_back(' ');
  }
  char tail[32];
  std::snprintf(tail, sizeof tail, "        %02x\n", line);
  text += tail;
}

}  // namespace qpcam
