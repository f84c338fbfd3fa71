/*
 * Holds one pattern from its text rows to the finished sequencer words. Parse stores the rows,
 * SetAttributes adds what the placing instruction decides, and BuildWord merges both with the
 * camera settings without changing the stored rows. DurationWithRepeat applies the same row length
 * rule as BuildWord, so a change to one has to be made in the other or times and words disagree.
 */
#include "patterns/pattern.h"

#include <istream>

#include "patterns/pattern_math.h"
#include "patterns/pattern_text.h"

namespace qpcam {

void TPattern::Parse(std::istream &in) {
  std::string line;
  while (ReadTextLine(in, line)) {
    if (IsBlankLine(line) || line[0] == '/') continue;
    if (Contains(line, "<\\")) return;
    if (LeadingInteger(line) < 0) return;
    uint64_t value = 0;
    // The first digit goes to bit 47 and tabs take no position; digits past the 48th are ignored.
    int bit = 47;
    for (char c : line) {
      if (c == '\t') continue;
      if (c != '0' && c != '1') break;
      if (bit >= 0) {
        if (c == '1') value |= uint64_t{1} << bit;
        --bit;
      }
    }
    ++rowCount_;
    if (rows_.size() < kPatternRowCapacity) rows_.push_back(value);
    // Column 4 is the end-of-pattern bit (44) of the last row.
    if (line.size() >= 4 && line[3] == '1') return;
  }
}

void TPattern::SetAttributes(uint32_t flags1, int32_t verticalRepeat) {
  auto bit = [flags1](int n) { return static_cast<int32_t>((flags1 >> n) & 1u); };
  attributes_.A0 = bit(0);
  attributes_.A1 = bit(1);
  attributes_.A2 = bit(2);
  attributes_.A6 = bit(6);
  attributes_.A7 = bit(7);
  attributes_.A8 = bit(8);
  attributes_.A9 = bit(9);
  attributes_.A10 = bit(10);
  attributes_.A11 = bit(11);
  attributes_.S = verticalRepeat;
  placementFlags_ = flags1 & kPatternAttributeMask;
}

static bool TriggerSetsKeepCleanBit(int32_t mode) { return mode == 1 || mode == 6 || mode == 8 || mode == 13; }

int TPattern::BuildWord(int32_t row, const TPatternSettings &s, uint64_t &word) const {
  if (row < 1 || row > rowCount_) return 1;
  const TPatternAttributes &a = attributes_;
  uint64_t w = static_cast<size_t>(row) <= rows_.size() ? rows_[static_cast<size_t>(row) - 1] : 0;

  if (TriggerSetsKeepCleanBit(s.TriggerMode) && Contains(name_, "HS-KC") && s.KeepCleanMode != 2)
    w |= uint64_t{1} << 18;

  // Bit 28 starts as 1, falls to 0 for A2 or A11 outside PDT patterns, and IsTolkCCD inverts the
  // result: with A2 set on such a camera it goes to 0 and back to 1.
  int b = 1;
  if (!Contains(name_, "PDT") && (a.A2 > 0 || a.A11 > 0)) b = 0;
  if (s.IsTolkCCD) b ^= 1;
  if ((s.IsZeph || s.IsTolkCCD) && Contains(s.HeadModelText, "LD,DD")) {
    if (b)
      w |= uint64_t{1} << 28;
    else
      w &= ~(uint64_t{1} << 28);
  }

  auto u = [](int32_t v) { return static_cast<uint64_t>(static_cast<uint32_t>(v) & 1u); };
  w |= u(a.A2) << 13 | u(a.A7) << 14;
  const int32_t t = s.TriggerMode;
  if (s.UsbHead || s.HeadPropertyG > 3 || t == 7 || t == 8 || t == 11 || t == 13) w |= u(a.A8) << 4;
  if (s.IsUSBDravo || t == 1) w |= u(a.A10) << 17;

  int64_t length;
  // Below 13 ns the repeat is spread over the rows: 3 rows with S 5 get code 3 each, with S 2 they
  // get 1, 1 and 0. From 13 ns on, S goes to each row unchanged.
  if (s.ClockPeriodNs < 13.0f) {
    if (a.S >= rowCount_)
      length = a.S - rowCount_ + 1;
    else
      length = row <= a.S ? 1 : 0;
  } else {
    length = a.S;
  }
  // The code ORs into the 4-bit length field; anything wider would spill into the end-of-pattern bit.
  const uint64_t code = static_cast<uint64_t>(length) & 0xFu;
  word = w | code << 40 | u(a.A6) << 25 | u(a.A1) << 9 | u(a.A0) << 8;
  return 0;
}

float TPattern::GetDuration(const TPatternSettings &settings) const {
  return DurationWithRepeat(settings.ClockPeriodNs, attributes_.S);
}

float TPattern::DurationWithRepeat(float clockPeriodNs, int32_t S) const {
  uint64_t cycles = 0;
  for (int32_t r = 1; r <= rowCount_; ++r) {
    const uint64_t w = static_cast<size_t>(r) <= rows_.size() ? rows_[static_cast<size_t>(r) - 1] : 0;
    int64_t length;
    if (clockPeriodNs < 13.0f)
      length = S >= rowCount_ ? S - rowCount_ + 1 : (r <= S ? 1 : 0);
    else
      length = S;
    // The codes are ORed as in BuildWord, not added: a stored 2 with a length of 1 gives 3, which
    // lasts 4 + 1 periods.
    const uint64_t code = ((w >> 40) | static_cast<uint64_t>(length)) & 0xFu;
    cycles += kRowLengthTable[code] + 1;
  }
  return static_cast<float>(static_cast<double>(cycles) * clockPeriodNs * 1e-9);
}

}  // namespace qpcam
