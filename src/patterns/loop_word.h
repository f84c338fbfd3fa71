// The text lines of the compiled sequencer memories: loop words of the level programs and the
// 48-bit words of the pattern memory. The controller's download parses these lines.
#pragma once

#include <cstdint>
#include <string>

namespace qpcam {

// "aaaaaaaa ffffffff cccccccc hhhhhhhh        LL AAh CCCC\n": address byte, flags byte, low and high
// byte of count - 1, then the line number, the address byte's value and count - 1 in hex. Address bit
// 8 goes into bit 0 of the flags byte. A count - 1 outside 0..65535 (a count of 0 or less) writes zero
// count bytes, so the code runs once; the comment still shows the value.
void FormatLoopWord(uint32_t address, uint32_t flags, int64_t countMinus1, uint32_t line, std::string &text);

// Six groups of eight binary digits (bit 47 first), each followed by a blank, eight blanks, the line
// number as at least two hex digits, a line feed.
void AppendWordLine(uint64_t word, uint32_t line, std::string &text);

}  // namespace qpcam
