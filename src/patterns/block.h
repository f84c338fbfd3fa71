// A named block of a loop level: the instruction rows between its label and end lines.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "patterns/loop_inst.h"

namespace qpcam {

class TBlock {
 public:
  TBlock() = default;

  // Reads the label line and the rows up to the end line. False (with a message) when a name is
  // too long or the block holds more rows than a list may.
  bool Parse(std::istream &in, std::string &error);

  // Copies instruction index (1-based) into inst; 1 when index is outside 1..count.
  int GetInst(int32_t index, TLoopInst &inst) const;

  const std::string &name() const { return name_; }
  int32_t instructionCount() const { return static_cast<int32_t>(instructions_.size()); }
  const std::vector<TLoopInst> &instructions() const { return instructions_; }
  std::vector<TLoopInst> &instructions() { return instructions_; }

  void SetName(std::string name) { name_ = std::move(name); }
  void Append(const TLoopInst &inst) { instructions_.push_back(inst); }

 private:
  std::vector<TLoopInst> instructions_;
  std::string name_;
};

}  // namespace qpcam
