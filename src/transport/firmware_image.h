// Controller firmware files: Intel HEX text for the FX2 and the boot image of the FX3, parsed into
// what the loader sends. Sizes come from the file and are checked before anything is allocated.
#pragma once

#include <cstdint>
#include <istream>
#include <vector>

namespace qpcam {

// One HEX record: at most 255 data bytes (the byte count field).
struct FirmwareRecord {
  uint8_t length = 0;
  uint16_t address = 0;
  uint8_t type = 0;
  std::vector<uint8_t> data;
};

// 0 and the records up to and including the first whose type is not 0; 1 when the text ends first.
int ParseIntelHex(const std::vector<char> &text, std::vector<FirmwareRecord> &records);

struct Fx3Section {
  uint32_t address = 0;
  std::vector<uint8_t> data;
};

constexpr uint32_t kFx3SectionLimitBytes = 2u * 1024 * 1024;

// Reads the signature "CY", the flags and the sections; the end section's address is the entry.
// 0, or 9 for a short read, a missing signature or a section above kFx3SectionLimitBytes.
int ReadFx3Image(std::istream &in, std::vector<Fx3Section> &sections, uint32_t *entry);

// The two-stage loader that the library sends to a bare FX2 (records ending with a non-data one):
// it answers request 172 with a non-zero byte and writes the data of request 163 into external memory.
const std::vector<FirmwareRecord> &BuiltInFx2Loader();

}  // namespace qpcam
