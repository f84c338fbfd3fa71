// One mode section of a master file (<KEY><Description>): its loop levels LB1, LB2, ... in order.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "patterns/loop_block.h"

namespace qpcam {

class TTrigger {
 public:
  explicit TTrigger(std::string key = {}) : key_(std::move(key)) {}

  // Reads levels up to the section's end line.
  bool Parse(std::istream &in, std::string &error);
  void Clear() { levels_.clear(); }

  const std::string &key() const { return key_; }
  int32_t levelCount() const { return static_cast<int32_t>(levels_.size()); }
  const std::vector<TLoopBlock> &levels() const { return levels_; }

 private:
  std::vector<TLoopBlock> levels_;
  std::string key_;
};

}  // namespace qpcam
