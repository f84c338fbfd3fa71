// A small reader of little-endian TIFF files for the tests: the chain of IFDs and their entries,
// read from the bytes as TIFF 6.0 lays them out (not from the writer's code).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qpcam::test {

inline uint16_t U16(const std::string &b, size_t at) {
  return at + 2 <= b.size() ? uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8) : 0;
}
inline uint32_t U32(const std::string &b, size_t at) { return U16(b, at) | uint32_t(U16(b, at + 2)) << 16; }
inline float F32(const std::string &b, size_t at) {
  const uint32_t bits = U32(b, at);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
inline double F64(const std::string &b, size_t at) {
  const uint64_t bits = U32(b, at) | uint64_t(U32(b, at + 4)) << 32;
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

struct TiffEntry {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0, value = 0;
};

struct TiffIfd {
  uint32_t offset = 0;
  std::vector<TiffEntry> entries;
  uint32_t next = 0;
  const TiffEntry *Find(uint16_t tag) const {
    for (const TiffEntry &e : entries)
      if (e.tag == tag) return &e;
    return nullptr;
  }
};

// Every IFD of the chain (at most 10,000, so that a loop in a broken file ends).
inline std::vector<TiffIfd> ReadIfds(const std::string &b) {
  std::vector<TiffIfd> out;
  if (b.size() < 8 || b.compare(0, 4, std::string("II\x2a\0", 4)) != 0) return out;
  for (uint32_t at = U32(b, 4); at != 0 && at + 2 <= b.size() && out.size() < 10000;) {
    TiffIfd ifd;
    ifd.offset = at;
    const uint16_t n = U16(b, at);
    for (uint16_t i = 0; i < n; ++i) {
      const size_t e = at + 2 + 12u * i;
      ifd.entries.push_back({U16(b, e), U16(b, e + 2), U32(b, e + 4), U32(b, e + 8)});
    }
    ifd.next = U32(b, at + 2 + 12u * n);
    out.push_back(ifd);
    at = ifd.next;
  }
  return out;
}

// An ASCII value: inline when it has 4 bytes or fewer by TIFF's rule, except where the writer keeps
// texts in its block (offset given).
inline std::string TiffText(const std::string &b, const TiffEntry &e) {
  if (e.count == 0) return {};
  // Up to four bytes are the entry's value itself (little-endian file).
  if (e.count <= 4) {
    std::string t;
    for (uint32_t i = 0; i < e.count; ++i) t += static_cast<char>((e.value >> (8 * i)) & 0xFF);
    return t.substr(0, t.find('\0'));
  }
  if (uint64_t{e.value} + e.count > b.size()) return {};
  const std::string t = b.substr(e.value, e.count);
  return t.substr(0, t.find('\0'));
}

}  // namespace qpcam::test
