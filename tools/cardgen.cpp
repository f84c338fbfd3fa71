// Writes our controller programs and controller FPGA images (the formats of card_image_format.h)
// under every name the PCI card table uses, into the folder given: they go into the configuration
// archive beside the files of config/.
//
//   qpcam_cardgen OUTDIR
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "card_image_format.h"

namespace img = qpcam::cardimage;

namespace {

struct Program {
  const char *name;
  uint32_t textAddress;
  uint32_t bodyWords;  // words of the text section after the magic and the name
};

// The 40 MHz, 10 MHz and older cards' programs.
constexpr Program kPrograms[] = {
    {"tuma.cof", 0x00809800u, 300},
    {"pcii29k.cof", 0x00400000u, 180},
};

constexpr const char *kImages[] = {"tuma.rbf", "tuma10.rbf", "tuma40.rbf", "pciifpga.rbf", "pciifpga_66.rbf"};

void Put16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

void Put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void PutLittle32(std::vector<uint8_t> &out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(v >> shift));
}

// A repeatable word sequence per file, so that every file's content is its own.
uint32_t Pattern(const std::string &name, uint32_t i) {
  uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ uint8_t(c)) * 16777619u;
  h ^= i * 2654435761u;
  h ^= h >> 15;
  return h * 2246822519u;
}

void PutSection(std::vector<uint8_t> &out, const char *name, uint32_t address, uint32_t size, uint32_t offset,
                uint32_t flags) {
  char field[8] = {};
  std::memcpy(field, name, strnlen(name, sizeof field));
  out.insert(out.end(), field, field + sizeof field);
  Put32(out, address);  // physical
  Put32(out, address);  // virtual
  Put32(out, size);
  Put32(out, offset);
  Put32(out, 0);  // relocations
  Put32(out, 0);  // line numbers
  Put16(out, 0);
  Put16(out, 0);
  Put32(out, flags);
}

std::vector<uint8_t> MakeProgram(const Program &p) {
  const std::string name = p.name;
  std::vector<uint8_t> text;
  Put32(text, img::kProgramMagic);
  std::vector<uint8_t> padded(name.begin(), name.end());
  padded.resize((padded.size() + 4) & ~size_t{3}, 0);  // at least one terminating zero
  text.insert(text.end(), padded.begin(), padded.end());
  for (uint32_t i = 0; i < p.bodyWords; ++i) Put32(text, Pattern(name, i));
  // The data section is the name with its terminator: its length is seldom a whole word.
  std::vector<uint8_t> data(name.begin(), name.end());
  data.push_back(0);

  const uint32_t headers = uint32_t(img::kFileHeaderSize + img::kOptionalHeaderSize + 3 * img::kSectionHeaderSize);
  const uint32_t textOffset = headers;
  const uint32_t dataOffset = textOffset + uint32_t(text.size());
  const uint32_t dataAddress = p.textAddress + uint32_t(text.size());

  std::vector<uint8_t> out;
  Put16(out, img::kCoffMagic);
  Put16(out, 3);
  Put32(out, 0);  // time stamp: the same file at every build
  Put32(out, 0);  // no symbol table
  Put32(out, 0);
  Put16(out, uint16_t(img::kOptionalHeaderSize));
  Put16(out, 0);
  Put16(out, img::kOptionalMagic);
  Put16(out, 1);
  Put32(out, uint32_t(text.size()));
  Put32(out, uint32_t(data.size()));
  Put32(out, 64);
  Put32(out, p.textAddress);  // entry point
  Put32(out, p.textAddress);
  Put32(out, dataAddress);
  PutSection(out, ".text", p.textAddress, uint32_t(text.size()), textOffset, img::kTextFlag);
  PutSection(out, ".data", dataAddress, uint32_t(data.size()), dataOffset, img::kDataFlag);
  PutSection(out, ".bss", dataAddress + uint32_t(data.size()), 64, 0, img::kBssFlag);
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<uint8_t> MakeImage(const std::string &name) {
  // Lengths that are not whole words, so that the loader's padding is exercised.
  const uint32_t length = 4001 + 13 * uint32_t(name.size());
  std::vector<uint8_t> payload(length);
  for (uint32_t i = 0; i < length; ++i) payload[i] = uint8_t(Pattern(name, i));
  std::vector<uint8_t> out(img::kImageMagic, img::kImageMagic + sizeof img::kImageMagic);
  char field[img::kImageNameSize] = {};
  std::strncpy(field, name.c_str(), sizeof field - 1);
  out.insert(out.end(), field, field + sizeof field);
  PutLittle32(out, length);
  PutLittle32(out, img::ByteSum(payload.data(), payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

bool Write(const std::string &folder, const std::string &name, const std::vector<uint8_t> &bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cardgen: cannot write %s/%s\n", folder.c_str(), name.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  bool ok = true;
  for (const Program &p : kPrograms) ok = Write(argv[1], p.name, MakeProgram(p)) && ok;
  for (const char *name : kImages) ok = Write(argv[1], name, MakeImage(name)) && ok;
  return ok ? 0 : 1;
}
