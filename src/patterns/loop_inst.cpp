/*
 * Splits one instruction row at blanks into at most six fields and fills the record in their
 * order: target name, count text, then four flag fields read as binary digits. Parse resets the
 * record first, so a short row leaves the missing fields at their defaults. After a false return
 * the record can be partly filled: a bad count leaves the name set.
 */
#include "patterns/loop_inst.h"

#include <limits>

#include "patterns/master_limits.h"
#include "patterns/pattern_text.h"

namespace qpcam {

namespace {
constexpr std::string_view kBlanks = " \t\r\n\v\f";

// Every character counts: '1' is a one, anything else a zero.
uint32_t EveryCharacterBinary(std::string_view field) {
  // Past 32 characters the earliest digits shift out at the top, so the last 32 decide the value.
  uint32_t value = 0;
  for (char c : field) value = value << 1 | (c == '1' ? 1u : 0u);
  return value;
}

// Stops at the first character that is no binary digit: "101x1" gives 5 here, while
// EveryCharacterBinary reads the x as a zero and gives 21.
uint32_t LeadingBinary(std::string_view field) {
  uint32_t value = 0;
  for (char c : field) {
    if (c != '0' && c != '1') break;
    value = value << 1 | (c == '1' ? 1u : 0u);
  }
  return value;
}

// A count is a 32-bit number where the compiler reads it; a larger one cannot be meant, and one
// saturated to the 64-bit bounds would overflow the compiler's count - 1.
bool CountOutOfRange(std::string_view field, std::string &error) {
  const int64_t count = LeadingInteger(field);
  if (count >= std::numeric_limits<int32_t>::min() && count <= std::numeric_limits<int32_t>::max()) return false;
  error = "Count \"" + std::string(field) + "\" outside " + std::to_string(std::numeric_limits<int32_t>::min()) +
          " to " + std::to_string(std::numeric_limits<int32_t>::max());
  return true;
}

bool TooLong(std::string_view field, const char *what, std::string &error) {
  if (field.size() <= kMaxNameLength) return false;
  error = std::string(what) + " longer than " + std::to_string(kMaxNameLength) + " characters: \"" +
          std::string(field) + "\"";
  return true;
}
}  // namespace

bool TLoopInst::Parse(std::string_view line, std::string &error) {
  *this = TLoopInst{};
  std::string_view fields[6];
  int n = 0;
  size_t pos = 0;
  while (n < 6) {
    pos = line.find_first_not_of(kBlanks, pos);
    if (pos == std::string_view::npos) break;
    size_t end = line.find_first_of(kBlanks, pos);
    if (end == std::string_view::npos) end = line.size();
    fields[n++] = line.substr(pos, end - pos);
    pos = end;
  }
  // n is tested first because fields[0] is empty on a blank row and has no first character. Blank
  // rows and rows starting with a backslash succeed with an empty record.
  if (n == 0 || fields[0][0] == '\\') return true;
  if (TooLong(fields[0], "Target name", error)) return false;
  name = std::string(fields[0]);
  // A first field ending in ">" is kept whole as the name, and whatever follows it on the row is
  // ignored.
  if (fields[0].back() == '>') return true;
  if (n > 1) {
    if (TooLong(fields[1], "Count expression", error) || CountOutOfRange(fields[1], error)) return false;
    count = std::string(fields[1]);
  }
  if (n > 2) flags1 = EveryCharacterBinary(fields[2]);
  if (n > 3) flags2 = EveryCharacterBinary(fields[3]);
  if (n > 4) flags3 = EveryCharacterBinary(fields[4]);
  if (n > 5) flags4 = LeadingBinary(fields[5]);
  return true;
}

}  // namespace qpcam
