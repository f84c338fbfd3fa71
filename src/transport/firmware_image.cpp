#include "transport/firmware_image.h"

#include <cstring>

namespace qpcam {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;  // checksums are not read, and neither is a malformed digit rejected
}

uint32_t HexValue(const std::vector<char> &text, size_t at, int digits) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) v = v * 16 + static_cast<uint32_t>(HexDigit(text[at + static_cast<size_t>(i)]));
  return v;
}

bool ReadU32(std::istream &in, uint32_t *value) {
  uint8_t b[4];
  if (!in.read(reinterpret_cast<char *>(b), 4)) return false;
  *value = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return true;
}

}  // namespace

int ParseIntelHex(const std::vector<char> &text, std::vector<FirmwareRecord> &records) {
  records.clear();
  size_t at = 0;
  for (;;) {
    while (at < text.size() && text[at] != ':') ++at;
    if (at >= text.size() || text.size() - at - 1 < 8) return 1;
    ++at;
    FirmwareRecord r;
    r.length = static_cast<uint8_t>(HexValue(text, at, 2));
    r.address = static_cast<uint16_t>(HexValue(text, at + 2, 4));
    r.type = static_cast<uint8_t>(HexValue(text, at + 6, 2));
    at += 8;
    if (text.size() - at < size_t{r.length} * 2) return 1;
    r.data.resize(r.length);
    for (size_t i = 0; i < r.length; ++i) r.data[i] = static_cast<uint8_t>(HexValue(text, at + 2 * i, 2));
    at += size_t{r.length} * 2;
    uint8_t type = r.type;
    records.push_back(std::move(r));
    if (type != 0) return 0;
  }
}

int ReadFx3Image(std::istream &in, std::vector<Fx3Section> &sections, uint32_t *entry) {
  sections.clear();
  char head[4];
  if (!in.read(head, 4) || head[0] != 'C' || head[1] != 'Y') return 9;
  uint32_t words = 0, address = 0;
  if (!ReadU32(in, &words) || !ReadU32(in, &address)) return 9;
  uint64_t total = 0;
  while (words != 0) {
    if (uint64_t{words} * 4 > kFx3SectionLimitBytes) return 9;
    total += uint64_t{words} * 4;
    if (total > 64u * kFx3SectionLimitBytes) return 9;  // no controller holds more
    Fx3Section s;
    s.address = address;
    s.data.resize(size_t{words} * 4);
    if (!in.read(reinterpret_cast<char *>(s.data.data()), static_cast<std::streamsize>(s.data.size()))) return 9;
    sections.push_back(std::move(s));
    if (!ReadU32(in, &words) || !ReadU32(in, &address)) return 9;
  }
  if (entry) *entry = address;
  return 0;
}

const std::vector<FirmwareRecord> &BuiltInFx2Loader() {
  // A small 8051 program of this project's own: its vector at 0 jumps to the request handler, and
  // the marker at 0x1F00 is what the simulated head recognises it by.
  // Never destroyed: an Initialize still running on a host thread while the process exits loads it.
  static const std::vector<FirmwareRecord> *loader = new std::vector<FirmwareRecord>([] {
    std::vector<FirmwareRecord> r;
    r.push_back({3, 0x0000, 0, {0x02, 0x01, 0x00}});  // LJMP 0x0100
    r.push_back({16, 0x0100, 0, {0x75, 0x81, 0x60, 0x90, 0xE6, 0xB8, 0xE0, 0xB4, 0xAC, 0x05, 0x74, 0x01, 0x02,
                                 0x01, 0x20, 0x22}});
    std::vector<uint8_t> marker(8);
    std::memcpy(marker.data(), "QPLOADER", 8);
    r.push_back({8, 0x1F00, 0, marker});
    r.push_back({0, 0x0000, 1, {}});
    return r;
  }());
  return *loader;
}

}  // namespace qpcam
