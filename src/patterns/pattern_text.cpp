/*
 * Cuts timing and master file text into lines, tokens, label names and numbers. The helpers keep
 * no state between calls. CollectLabels builds on them: it rewinds the stream, reads line by line,
 * takes the first token of a label line and skips to the matching end line before it looks for the
 * next label. The token functions return views into the caller's line, so a token goes stale as
 * soon as that line is read over.
 */
#include "patterns/pattern_text.h"

#include <istream>
#include <limits>

namespace qpcam {

bool ReadTextLine(std::istream &in, std::string &line) {
  line.clear();
  if (!in.good()) return false;
  std::getline(in, line);
  // A last line without a line feed still counts; only a read that produced nothing at the end fails.
  return !(in.fail() && line.empty());
}

bool IsBlankLine(std::string_view line) { return line.empty() || line == "\r"; }

// Walks the line token by token until the zero-based index is reached. Runs of delimiters count as
// one, so "<<A>  B" split at "<> " gives "A" for index 0 and "B" for index 1.
static std::string_view TokenAt(std::string_view line, std::string_view delimiters, int index) {
  size_t pos = 0;
  for (int i = 0;; ++i) {
    pos = line.find_first_not_of(delimiters, pos);
    if (pos == std::string_view::npos) return {};
    size_t end = line.find_first_of(delimiters, pos);
    if (end == std::string_view::npos) end = line.size();
    if (i == index) return line.substr(pos, end - pos);
    pos = end;
  }
}

std::string_view FirstToken(std::string_view line, std::string_view delimiters) {
  return TokenAt(line, delimiters, 0);
}

std::string_view SecondToken(std::string_view line, std::string_view delimiters) {
  return TokenAt(line, delimiters, 1);
}

std::string LabelName(std::string_view line) {
  size_t open = line.find('<');
  if (open == std::string_view::npos) return {};
  size_t close = line.find('>', open + 1);
  return std::string(line.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
}

static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char &c : out) c = LowerAscii(c);
  return out;
}

int64_t LeadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' ||
                             text[i] == '\v' || text[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  // Leaves room for one more digit: a value up to this bound, times ten plus nine, still fits in
  // 64 bits. The test must come before the multiplication, because signed overflow is undefined.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 10 - 9;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > kMax) return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

bool IsDecimalNumber(std::string_view text) {
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

void RewindStream(std::istream &in) {
  in.clear();
  in.seekg(0, std::ios::beg);
}

int CollectLabels(std::istream &in, std::vector<std::string> &names, size_t limit, bool (*accept)(size_t length)) {
  names.clear();
  RewindStream(in);
  int result = 1;
  std::string line;
  while (ReadTextLine(in, line)) {
    // End lines contain "<\" and must not be taken for the start of another label.
    if (!Contains(line, "<") || Contains(line, "<\\")) continue;
    std::string_view token = FirstToken(line, "<>");
    if (!accept(token.size())) continue;
    names.emplace_back(token);
    if (names.size() >= limit) {
      result = 3;
      break;
    }
    // Built from the stored copy, because the token views the line that the inner loop overwrites.
    // The match keeps case.
    const std::string endLine = "<\\" + names.back() + ">";
    // Stays 1 if the stream ends before the end line turns up; the outer loop then stops as well.
    result = 1;
    while (ReadTextLine(in, line))
      if (Contains(line, endLine)) {
        result = 0;
        break;
      }
  }
  RewindStream(in);
  return result;
}

}  // namespace qpcam
