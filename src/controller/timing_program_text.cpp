/*
 * Turns the text of one program section into a flat byte array, line by line. Comment lines and
 * lines without a leading bit group are skipped, and reading stops at the closing line, at
 * maxLines or at the end of the text.
 */
#include "controller/timing_program_text.h"

#include <algorithm>
#include <cctype>

namespace qpcam {

namespace {

bool IsBit(char c) { return c == '0' || c == '1'; }

bool ClosesSection(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  // " -1" closes the section; "-0" and a lone "-" do not, because a nonzero digit must follow the
  // sign.
  if (i >= line.size() || line[i] != '-') return false;
  bool nonZero = false;
  for (++i; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) nonZero |= line[i] != '0';
  return nonZero;
}

}  // namespace

std::vector<uint8_t> ParseTimingProgramSection(std::string_view text, uint32_t bytesPerLine, uint32_t maxLines) {
  std::vector<uint8_t> bytes;
  uint8_t word[8] = {};
  const uint32_t width = bytesPerLine < sizeof word ? bytesPerLine : static_cast<uint32_t>(sizeof word);
  uint32_t lines = 0;
  size_t pos = 0;
  while (pos < text.size() && lines < maxLines) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '/') continue;
    if (ClosesSection(line)) break;
    std::fill(word, word + sizeof word, uint8_t{0});
    uint32_t groups = 0;
    size_t i = 0;
    // With bytesPerLine 3, "10000001 00000011" gives 0x81, 0x03 and a padding 0x00; a tail shorter
    // than eight characters is ignored.
    while (groups < width && i + 8 <= line.size()) {
      uint8_t value = 0;
      bool ok = true;
      for (size_t b = 0; b < 8; ++b) {
        if (!IsBit(line[i + b])) {
          ok = false;
          break;
        }
        value = static_cast<uint8_t>(value << 1 | (line[i + b] - '0'));
      }
      if (!ok) break;
      word[groups++] = value;
      i += 8;
      // Text after a double blank is not read, even if it looks like bits.
      if (i + 1 < line.size() && line[i] == ' ' && line[i + 1] == ' ') break;
      ++i;  // the separator
    }
    // Such a line adds no bytes and does not count towards maxLines.
    if (groups == 0) continue;
    bytes.insert(bytes.end(), word, word + width);
    // Whole lines of bytesPerLine, which the callers step through, also past the groups kept.
    bytes.insert(bytes.end(), bytesPerLine - width, uint8_t{0});
    ++lines;
  }
  return bytes;
}

}  // namespace qpcam
