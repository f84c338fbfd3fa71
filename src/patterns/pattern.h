// One named pattern of a pattern file: its 48-bit rows (bit 47 = first column) and, once an
// instruction has placed it, the attributes taken from that instruction's flags.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "patterns/pattern_settings.h"

namespace qpcam {

// Rows a pattern stores; rows beyond still count toward its length but read as zero.
inline constexpr size_t kPatternRowCapacity = 129;
// Bits of an instruction's flags1 that are pattern attributes (0, 1, 2, 6, 7, 8, 9, 10, 11): two
// placements with different bits are different copies in the pattern memory.
inline constexpr uint32_t kPatternAttributeMask = 0xFC7;

struct TPatternAttributes {
  int32_t A6 = 0, A0 = 0, A1 = 0, A2 = 0, S = 0, A7 = 0, A8 = 0, A9 = 0, A10 = 0, A11 = 0;
};

class TPattern {
 public:
  explicit TPattern(std::string name = {}) : name_(std::move(name)) {}
  virtual ~TPattern() = default;
  TPattern(const TPattern &) = default;
  TPattern &operator=(const TPattern &) = default;

  // Reads the rows that follow the label line.
  void Parse(std::istream &in);

  // The sequencer word of row (1-based) under the given camera's settings; 1 when the row is
  // outside 1..RowCount.
  int BuildWord(int32_t row, const TPatternSettings &settings, uint64_t &word) const;
  // Seconds the pattern lasts at the settings' clock period.
  float GetDuration(const TPatternSettings &settings) const;
  // The same with a vertical repeat code in place of the placed one (the length field depends on
  // nothing else).
  float DurationWithRepeat(float clockPeriodNs, int32_t verticalRepeat) const;

  // Sets the attributes An from bit n of flags1 and the vertical repeat code.
  void SetAttributes(uint32_t flags1, int32_t verticalRepeat);

  const std::string &name() const { return name_; }
  int32_t rowCount() const { return rowCount_; }
  const std::vector<uint64_t> &rows() const { return rows_; }
  const TPatternAttributes &attributes() const { return attributes_; }
  uint32_t placementFlags() const { return placementFlags_; }

 private:
  TPatternAttributes attributes_;
  std::string name_;
  int32_t rowCount_ = 0;
  std::vector<uint64_t> rows_;
  uint32_t placementFlags_ = 0;  // flags1 & kPatternAttributeMask of the placing instruction
};

}  // namespace qpcam
