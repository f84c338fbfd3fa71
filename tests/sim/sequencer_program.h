// Hand-made programs for the simulated head's sequencer: pattern rows laid out in the pattern
// memory and loop words per level, in the form the head's FPGA holds them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qpsim::programs {

// Pattern row columns (the map of config/simhead_1A.txt's header).
constexpr uint64_t kEnd = 1ull << 44;
constexpr uint64_t Len(uint64_t code) { return code << 40; }
constexpr uint64_t Image(uint64_t phases) { return phases << 36; }
constexpr uint64_t Store(uint64_t phases) { return phases << 32; }
constexpr uint64_t Reg(uint64_t phases) { return phases << 29; }
constexpr uint64_t kDump = 1ull << 28, kWell = 1ull << 27, kGate = 1ull << 24, kConv = 1ull << 23,
                   kShutter = 1ull << 19;

// A sequencer image under construction: patterns laid out in the pattern memory, loop words per level.
struct Program {
  std::array<uint8_t, 5632> image{};
  uint32_t rows = 0;
  std::array<uint32_t, 5> words{};

  uint32_t Pattern(std::vector<uint64_t> r) {
    const uint32_t address = rows;
    r.back() |= kEnd;
    for (uint64_t w : r) {
      for (int b = 0; b < 6; ++b) image[rows * 6 + b] = static_cast<uint8_t>(w >> (8 * (5 - b)));
      ++rows;
    }
    return address;
  }
  // Appends a word to a level (1 to 5); gives its index. flags as the level's flags byte.
  uint32_t Word(int level, uint32_t address, uint32_t count, bool last, uint8_t flags = 0) {
    const uint32_t i = words[level - 1]++;
    uint8_t *b = image.data() + 3072 + (level - 1) * 512 + i * 4;
    if (level == 1) {
      b[0] = static_cast<uint8_t>(address);
      b[1] = static_cast<uint8_t>(flags | (address >> 8) | (last ? 2 : 0));
    } else {
      b[0] = static_cast<uint8_t>(address | (last ? 0x80 : 0));
      b[1] = flags;
    }
    b[2] = static_cast<uint8_t>((count - 1) & 0xFF);
    b[3] = static_cast<uint8_t>((count - 1) >> 8);
    return i;
  }
  // Levels 3 to 5 each run block 0 of the level below once; the top word's count and flags given.
  void Chain(uint32_t count = 1, uint8_t topFlags = 0) {
    Word(3, 0, 1, true);
    Word(4, 0, 1, true);
    Word(5, 0, count, true, topFlags);
  }
};

}  // namespace qpsim::programs
