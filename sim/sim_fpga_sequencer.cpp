// The sequencer's pattern memory and loop-level memories behind the FPGA register file, loaded
// word by word or as blocks, and the record of register writes the tests read.
#include <algorithm>
#include <cstring>

#include "sim_fpga.h"

namespace qpsim {

namespace {

constexpr uint8_t kSequencerRun = 35;
constexpr uint8_t kLoadStart = 45;
constexpr uint32_t kOffsets[6] = {0, 3072, 3584, 4096, 4608, 5120};
constexpr uint32_t kWordBytes[6] = {6, 4, 4, 4, 4, 4};
constexpr uint8_t kFirstData[6] = {1, 7, 11, 16, 21, 28};
constexpr uint8_t kStrobes[6] = {38, 34, 37, 20, 25, 32};
// Register 35's value during a block load names the section it fills.
constexpr uint8_t kSectionCodes[6] = {0, 2, 6, 10, 14, 18};

}  // namespace

uint32_t SimFpga::SequencerOffset(uint32_t section) { return section < 6 ? kOffsets[section] : kSequencerImageBytes; }

// The size is the distance to the next section: 3584 - 3072 = 512 bytes for section 1, and 5632 -
// 5120 = 512 for the last. An unknown section has size 0.
uint32_t SimFpga::SequencerBytes(uint32_t section) {
  if (section >= 6) return 0;
  return (section + 1 < 6 ? kOffsets[section + 1] : kSequencerImageBytes) - kOffsets[section];
}

void SimFpga::SequencerRegister(uint8_t reg, uint8_t value) {
  ++writeCounts_[reg];
  // The values stop being kept at kHistory, while the count above goes on.
  if (history_[reg].size() < kHistory) history_[reg].push_back(value);
  if (reg == kLoadStart && value == 1) std::fill(std::begin(wordIndex_), std::end(wordIndex_), 0u);
  if (reg == kSequencerRun) {
    const uint8_t *code = std::find(std::begin(kSectionCodes), std::end(kSectionCodes), value);
    // A value outside the table ends the block load, so later port data no longer goes to these
    // memories.
    blockLoad_ = code != std::end(kSectionCodes);
    if (blockLoad_) blockPosition_ = kOffsets[code - std::begin(kSectionCodes)];
    return;
  }
  for (uint32_t s = 0; s < 6; ++s) {
    if (reg != kStrobes[s]) continue;
    // 3072 / 6 = 512 patterns, or 512 / 4 = 128 loop words. Strobes past the last word store
    // nothing until register 45 = 1 rewinds the index.
    const uint32_t capacity = SequencerBytes(s) / kWordBytes[s];
    if (wordIndex_[s] < capacity) {
      uint8_t *word = sequencer_.data() + kOffsets[s] + wordIndex_[s] * kWordBytes[s];
      // Takes the data registers as they stand at the strobe, so they must be written before it;
      // those not rewritten repeat their last value.
      for (uint32_t b = 0; b < kWordBytes[s]; ++b) word[b] = registers_[static_cast<uint8_t>(kFirstData[s] + b)];
      ++wordIndex_[s];
    }
  }
}

void SimFpga::SequencerData(const uint8_t *data, uint32_t length) {
  // Data past the end of the image is dropped, yet blockBytes_ below counts the full length
  // received.
  const uint32_t room = blockPosition_ < kSequencerImageBytes ? kSequencerImageBytes - blockPosition_ : 0;
  const uint32_t n = std::min(room, length);
  std::memcpy(sequencer_.data() + blockPosition_, data, n);
  blockPosition_ += n;
  blockBytes_ += length;
}

// Clears the records alone: the memories, the word indices and a block load in progress stay as
// they are.
void SimFpga::ClearHistory() {
  std::fill(std::begin(writeCounts_), std::end(writeCounts_), 0u);
  for (auto &h : history_) h.clear();
  blockBytes_ = 0;
}

}  // namespace qpsim
