// One loop level (LBn) of a mode section: its blocks in file order.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "patterns/block.h"

namespace qpcam {

class TLoopBlock {
 public:
  TLoopBlock() = default;

  bool Parse(std::istream &in, std::string &error);

  // Copies block index (1-based) into block; 1 when index is outside 1..count.
  int GetBlock(int32_t index, TBlock &block) const;
  void Clear() { blocks_.clear(); }

  const std::string &name() const { return name_; }
  int32_t blockCount() const { return static_cast<int32_t>(blocks_.size()); }
  const std::vector<TBlock> &blocks() const { return blocks_; }
  std::vector<TBlock> &blocks() { return blocks_; }

  void SetName(std::string name) { name_ = std::move(name); }
  void Append(TBlock block) { blocks_.push_back(std::move(block)); }

 private:
  std::vector<TBlock> blocks_;
  std::string name_;
};

}  // namespace qpcam
