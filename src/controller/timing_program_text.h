// The compiled timing program's text as the sequencer takes it: one data line per word, each
// byte a group of eight '0'/'1' characters (most significant bit first) separated by one blank,
// the groups ending at the first double blank; "/" starts a comment line and a line whose leading
// number is negative (the closing "-1") ends the section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qpcam {

// The bytes of at most maxLines data lines of a section, bytesPerLine per line (a line with fewer
// groups is padded with zeros, further groups are ignored).
std::vector<uint8_t> ParseTimingProgramSection(std::string_view text, uint32_t bytesPerLine, uint32_t maxLines);

}  // namespace qpcam
