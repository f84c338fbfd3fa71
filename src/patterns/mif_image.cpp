/*
 * Turns the text form of a sequencer memory into MIF text and can pick a single line out of it.
 * WriteMifImage splits the text, keeps the digits of a word line, has Reorder put them into
 * hardware order and writes one addressed line per word. Addresses after the last word are filled
 * with zeros, so the image covers the whole depth of the mode.
 */
#include "patterns/mif_image.h"

#include <cstdio>
#include <vector>

namespace qpcam {

namespace {
// Lines of the text without their line ends (cut at a carriage return).
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    size_t cr = line.find('\r');
    if (cr != std::string_view::npos) line = line.substr(0, cr);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// Mode 0 writes the groups in reverse, so six groups come out as 5 4 3 2 1 0. The loop modes swap
// neighbours instead: four groups become 1 0 3 2, and mode 1 then drops 3 of the 32 digits to
// reach its width of 29. A group beyond the end of the line adds nothing.
std::string Reorder(std::string_view digits, const TMifMode &m, int mode) {
  auto group = [&](int g) -> std::string_view {
    size_t start = static_cast<size_t>(g) * 8;
    return start < digits.size() ? digits.substr(start, 8) : std::string_view{};
  };
  std::string out;
  if (mode == 0) {
    for (int g = m.groups - 1; g >= 0; --g) out += group(g);
  } else {
    for (int g = 0; g + 1 < m.groups; g += 2) {
      out += group(g + 1);
      out += group(g);
    }
    out.erase(0, std::min<size_t>(out.size(), static_cast<size_t>(m.shift)));
  }
  if (out.size() > static_cast<size_t>(m.width)) out.resize(static_cast<size_t>(m.width));
  return out;
}
}  // namespace

std::string GetTextLine(std::string_view text, uint32_t lineNumber) {
  std::vector<std::string_view> lines = SplitLines(text);
  if (lineNumber >= lines.size() || lines[lineNumber].size() >= kMifMaxLineLength) return {};
  return std::string(lines[lineNumber]);
}

std::string WriteMifImage(std::string_view text, int mode) {
  if (mode < 0 || mode > 2) return {};
  const TMifMode &m = kMifModes[static_cast<size_t>(mode)];
  std::vector<std::string_view> lines = SplitLines(text);
  for (std::string_view line : lines)
    if (line.size() >= kMifMaxLineLength) return kMifLineTooLong;

  std::string out;
  out.reserve(128 + static_cast<size_t>(m.depth) * (static_cast<size_t>(m.width) + 12));
  char buf[128];
  std::snprintf(buf, sizeof buf, "WIDTH=%d;\nDEPTH=%d;\n\nADDRESS_RADIX=HEX;\nDATA_RADIX=BIN;\nCONTENT BEGIN\n",
                m.width, m.depth);
  out += buf;
  const char *addressFormat = mode == 0 ? "%.3x : " : "%.2x : ";
  int k = 0;
  for (; k < m.depth; ++k) {
    if (static_cast<size_t>(k) >= lines.size()) break;
    std::string_view line = lines[static_cast<size_t>(k)];
    // The end mark stops the words here; k is then the first address still to be filled.
    if (line.find("-1") != std::string_view::npos) break;
    std::string digits;
    for (char c : line)
      if (c >= '0' && c <= '9') digits.push_back(c);
    std::snprintf(buf, sizeof buf, addressFormat, k);
    out += buf;
    out += Reorder(digits, m, mode);
    out += ";\n";
  }
  const std::string zeros(static_cast<size_t>(m.width), '0');
  // With k at 510 and a depth of 512 this writes one range, 1fe to 1ff; a full memory needs no
  // filler.
  if (k < m.depth - 1) {
    std::snprintf(buf, sizeof buf, mode == 0 ? "[%.3x..%.3x] : " : "[%.2x..%.2x] : ", k, m.depth - 1);
    out += buf;
    out += zeros;
    out += ";\n";
  } else if (k == m.depth - 1) {
    // One address left: a range of one would be malformed, so it gets a line of its own.
    std::snprintf(buf, sizeof buf, addressFormat, k);
    out += buf;
    out += zeros;
    out += ";\n";
  }
  out += "END;";
  return out;
}

}  // namespace qpcam
