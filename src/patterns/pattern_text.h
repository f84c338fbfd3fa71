// Small text rules that the pattern and master file readers share: reading a line, the label
// token, and the two kinds of name comparison (lookups ignore case, key words do not).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace qpcam {

// Reads up to the next line feed (dropped). A carriage return before it stays in the line. False at
// the end of the stream when nothing was read.
bool ReadTextLine(std::istream &in, std::string &line);

// True when the line holds nothing, or only the carriage return of a CRLF line.
bool IsBlankLine(std::string_view line);

// The first token of the line split at any of the delimiter characters, as strtok finds it
// (leading delimiters skipped); empty when there is none.
std::string_view FirstToken(std::string_view line, std::string_view delimiters);
// The second such token; empty when there is none.
std::string_view SecondToken(std::string_view line, std::string_view delimiters);

inline bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The text between the first '<' of a label line and the next '>' (or the end of the line).
std::string LabelName(std::string_view line);

// ASCII comparisons without case, as the name lookups of the timing files use them.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
std::string ToLowerAscii(std::string_view text);

// The leading decimal integer after optional blanks and an optional sign (0 when there is none), as
// atol reads it; saturates instead of overflowing.
int64_t LeadingInteger(std::string_view text);

// True for text that is an optional sign followed by decimal digits only.
bool IsDecimalNumber(std::string_view text);

// Rewinds a stream to its start (clears its state first).
void RewindStream(std::istream &in);

// Collects the names of the label lines ("<name>", each closed by its "<\name>" line) from the
// stream's start, keeping those of a length that `accept` takes, at most `limit` of them; leaves the
// stream rewound. 0 when every label found its end line, 1 when one did not (or there was none),
// 3 when the limit was reached.
int CollectLabels(std::istream &in, std::vector<std::string> &names, size_t limit, bool (*accept)(size_t length));

}  // namespace qpcam
