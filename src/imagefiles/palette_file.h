// The palette text file of the TIFF palette, BMP and clipboard exports: 256 lines of three
// whitespace-separated decimal integers, red green blue, each kept as its low 8 bits. From the first
// entry that cannot be read whole (missing value, other text, end of file) on, entries are 0, 0, 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qpcam {

struct TPalette {
  uint8_t Rgb[256][3] = {};
};

// False (all entries 0, 0, 0) when the file cannot be opened.
bool ReadPaletteFile(const char *path, TPalette &palette);
// The same rules over text in memory.
void ParsePaletteText(const char *text, size_t length, TPalette &palette);

}  // namespace qpcam
