// One instruction row of a master file block: a target, a count expression and four flag fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qpcam {

struct TLoopInst {
  std::string count;   // decimal number or symbol expression
  uint32_t flags1 = 0;
  uint32_t flags2 = 0;
  uint32_t flags3 = 0;
  uint32_t flags4 = 0;
  std::string name;    // target: a pattern at LB1, a block of the level below above it

  // Fills the record from a row. False (with a message) when a field is longer than it may be, or
  // when the count's leading number lies outside the 32-bit range.
  bool Parse(std::string_view line, std::string &error);
};

}  // namespace qpcam
