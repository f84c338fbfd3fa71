// The formats of our own controller programs and controller FPGA images, as the generator writes
// them (config/, at build time) and the simulated card checks them.
//
// Program (".cof"): a big-endian COFF file with a text, a data and a bss section. The text section
// starts with kProgramMagic (big-endian in the file, so a card that receives it in the wrong byte
// order sees the reversed word) followed by the file's name; the data section is the file's name
// with its terminator.
//
// FPGA image (".rbf"): kImageMagic, the name (32 bytes, zero-padded), the payload length and the
// 32-bit sum of the payload bytes (both little-endian), then the payload.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qpcam::cardimage {

constexpr uint32_t kProgramMagic = 0x51504354u;  // "QPCT"
constexpr uint16_t kCoffMagic = 0x0093;
constexpr uint16_t kOptionalMagic = 0x0108;
constexpr uint32_t kTextFlag = 0x20;
constexpr uint32_t kDataFlag = 0x40;
constexpr uint32_t kBssFlag = 0x80;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kOptionalHeaderSize = 28;
constexpr size_t kSectionHeaderSize = 40;

constexpr char kImageMagic[8] = {'Q', 'P', 'R', 'B', 'F', '1', 0, 0};
constexpr size_t kImageNameSize = 32;
constexpr size_t kImageHeaderSize = 48;

inline uint32_t ByteSum(const uint8_t *bytes, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum += bytes[i];
  return sum;
}

}  // namespace qpcam::cardimage
