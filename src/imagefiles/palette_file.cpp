#include "imagefiles/palette_file.h"

#include <cstdio>
#include <memory>

#include "platform/paths.h"

namespace qpcam {

namespace {

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads integers as a C++ stream does: blanks, an optional sign, decimal digits; a value beyond
// 32 bits fails the stream as it does.
template <class Next>
void Parse(Next next, TPalette &palette) {
  palette = TPalette{};
  int c = next();  // the character the next value starts from
  for (auto &entry : palette.Rgb) {
    int32_t values[3];
    for (int32_t &value : values) {
      while (IsSpace(c)) c = next();
      bool negative = false;
      if (c == '+' || c == '-') {
        negative = c == '-';
        c = next();
      }
      if (c < '0' || c > '9') return;
      int64_t v = 0;
      for (; c >= '0' && c <= '9'; c = next()) {
        v = v * 10 + (c - '0');
        if (v > int64_t{INT32_MAX} + 1) return;
      }
      if (negative) v = -v;
      if (v > INT32_MAX || v < INT32_MIN) return;
      value = static_cast<int32_t>(v);
    }
    for (int k = 0; k < 3; ++k) entry[k] = static_cast<uint8_t>(values[k] & 0xFF);
  }
}

}  // namespace

bool ReadPaletteFile(const char *path, TPalette &palette) {
  palette = TPalette{};
  if (!path) return false;
  std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(platform::ToDiskPath(path).c_str(), "rb"), &std::fclose);
  if (!file) return false;
  FILE *f = file.get();
  Parse([f] { return std::getc(f); }, palette);
  return true;
}

void ParsePaletteText(const char *text, size_t length, TPalette &palette) {
  size_t at = 0;
  Parse([&] { return at < length ? static_cast<unsigned char>(text[at++]) : EOF; }, palette);
}

}  // namespace qpcam
