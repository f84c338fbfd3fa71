#include "patterns/loop_word.h"


namespace qpcam {

namespace {
// The lines are built in a small buffer and appended once: a compilation writes thousands of them.
char *PutBits(uint64_t value, int highBit, int count, char *out) {
  for (int b = highBit; b > highBit - count; --b) *out++ = ((value >> b) & 1u) ? '1' : '0';
  return out;
}

// As printf's "%0<digits>x".
char *PutHex(uint32_t value, int digits, char *out) {
  char reversed[8];
  int n = 0;
  do {
    reversed[n++] = "0123456789abcdef"[value & 0xFu];
    value >>= 4;
  } while (value != 0);
  for (int i = n; i < digits; ++i) *out++ = '0';
  while (n > 0) *out++ = reversed[--n];
  return out;
}

char *PutBlanks(int count, char *out) {
  for (int i = 0; i < count; ++i) *out++ = ' ';
  return out;
}
}  // namespace

void FormatLoopWord(uint32_t address, uint32_t flags, int64_t countMinus1, uint32_t line, std::string &text) {
  if (address >= 256) {
    address -= 256;
    flags += 1;
  }
  const uint32_t count = (countMinus1 >= 0 && countMinus1 <= 0xFFFF) ? static_cast<uint32_t>(countMinus1) : 0;
  // "%08b %08b %08b %08b" of the four bytes, then "        %02x %02xh %04x\n".
  char buffer[80];
  char *p = PutBits(address, 7, 8, buffer);
  *p++ = ' ';
  p = PutBits(flags, 7, 8, p);
  *p++ = ' ';
  p = PutBits(count, 7, 8, p);
  *p++ = ' ';
  p = PutBits(count, 15, 8, p);
  p = PutBlanks(8, p);
  p = PutHex(line, 2, p);
  *p++ = ' ';
  p = PutHex(address & 0xFFu, 2, p);
  *p++ = 'h';
  *p++ = ' ';
  p = PutHex(static_cast<uint32_t>(countMinus1), 4, p);
  *p++ = '\n';
  text.append(buffer, static_cast<size_t>(p - buffer));
}

void AppendWordLine(uint64_t word, uint32_t line, std::string &text) {
  char buffer[80];
  char *p = buffer;
  for (int group = 0; group < 6; ++group) {
    p = PutBits(word, 47 - 8 * group, 8, p);
    *p++ = ' ';
  }
  p = PutBlanks(8, p);
  p = PutHex(line, 2, p);
  *p++ = '\n';
  text.append(buffer, static_cast<size_t>(p - buffer));
}

}  // namespace qpcam
