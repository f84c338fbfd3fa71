// Small file helpers of the head ini tests: whole-file text, its lines without CR, its section names.
#pragma once

#include <cstring>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace qpcam::testing_ini {

// Sets a fixed text field of the record, cut to fit with its terminator.
template <size_t N>
void SetText(char (&field)[N], const char *text) {
  const size_t n = std::min(std::strlen(text), N - 1);
  std::memcpy(field, text, n);
  // Zeroing the whole tail both ends the text and clears what a longer earlier value left: "abc"
  // in a field of 8 is followed by five zeros.
  std::memset(field + n, 0, N - n);
}

inline std::string TempPath(const std::string &name) { return platform::TempFolder() + name; }

// Binary mode keeps each CR in the result; a file that cannot be opened reads as empty text.
inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string &path, const std::string &text) {
  // The temporary stream closes at the end of this statement, so the file can be read back at
  // once.
  std::ofstream(path, std::ios::binary) << text;
}

// A final newline adds no empty last line: "a\r\nb\n" gives "a" and "b".
inline std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Names come in file order, repeats included; "[General10]" has 11 characters, of which the middle
// 9 are kept.
inline std::vector<std::string> Sections(const std::string &path) {
  std::vector<std::string> names;
  for (const std::string &line : Lines(ReadFile(path)))
    if (!line.empty() && line.front() == '[') names.push_back(line.substr(1, line.size() - 2));
  return names;
}

inline bool HasLine(const std::string &path, const std::string &line) {
  for (const std::string &l : Lines(ReadFile(path)))
    if (l == line) return true;
  return false;
}

// Searching back from position 0 matches at the line start only, in whichever section the key
// stands.
inline bool HasKey(const std::string &path, const std::string &key) {
  for (const std::string &l : Lines(ReadFile(path)))
    if (l.rfind(key + "=", 0) == 0) return true;
  return false;
}

}  // namespace qpcam::testing_ini
