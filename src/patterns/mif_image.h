// Memory Initialization File text of a compiled sequencer memory, for inspection only. The input is
// a memory's text form (one line of binary digit groups per word, ending with "-1"); the groups are
// reordered into the bit order of the hardware word.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qpcam {

struct TMifMode {
  int width;
  int depth;
  int groups;  // groups of eight digits taken from each line
  int shift;   // leading digits dropped after the reordering
};

// 0 pattern memory, 1 loop level LB1, 2 loop levels LB2 and above.
inline constexpr std::array<TMifMode, 3> kMifModes = {{{48, 512, 6, 0}, {29, 128, 4, 3}, {27, 128, 4, 5}}};

inline constexpr size_t kMifMaxLineLength = 512;
inline constexpr const char *kMifLineTooLong = "Line with more than 512 characters: OUT OF RANGE!";

// Line n (0-based) without its line end; empty when there is no such line or it holds 512 or more
// characters.
std::string GetTextLine(std::string_view text, uint32_t lineNumber);

// The whole file content; kMifLineTooLong when a line of the text is too long; empty for a mode
// outside 0..2.
std::string WriteMifImage(std::string_view text, int mode);

}  // namespace qpcam
