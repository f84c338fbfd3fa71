// The palette text file of the TIFF palette, BMP and clipboard exports: the file reader and the text
// parser agree on any input, and a palette written back as text reads as the same palette.
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "imagefiles/palette_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using qpcam::TPalette;
  TPalette fromText;
  qpcam::ParsePaletteText(reinterpret_cast<const char *>(data), size, fromText);

  const std::string path = qpcam_fuzz::ScratchFolder() + "palette.txt";
  FILE *file = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  if (size) FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
  std::fclose(file);
  TPalette fromFile;
  FUZZ_CHECK(qpcam::ReadPaletteFile(path.c_str(), fromFile));
  FUZZ_CHECK(std::memcmp(&fromText, &fromFile, sizeof fromText) == 0);

  std::string text;
  for (const auto &entry : fromText.Rgb)
    text += std::to_string(entry[0]) + " " + std::to_string(entry[1]) + " " + std::to_string(entry[2]) + "\n";
  TPalette again;
  qpcam::ParsePaletteText(text.data(), text.size(), again);
  FUZZ_CHECK(std::memcmp(&fromText, &again, sizeof again) == 0);
  return 0;
}
