/*
 * Serves lookups from one in-memory copy of the ini text, loaded by the first of them and shared
 * by the later ones; floats are fetched as text and parsed apart from the profile code.
 */
#include "head/head_ini_file.h"

#include <vector>

#include "head/ini_number_format.h"
#include "platform/profile_text.h"

namespace qpcam {

THeadIniFile::THeadIniFile(std::string path) : path_(std::move(path)) {}

THeadIniFile::~THeadIniFile() = default;

const platform::TProfileText &THeadIniFile::Contents() const {
  if (!text_) text_ = std::make_unique<platform::TProfileText>(platform::TProfileText::ForLookup(path_.c_str()));
  return *text_;
}

std::string THeadIniFile::Text(const char *section, const char *key, const char *def, uint32_t maxChars) const {
  // One byte more for the terminator: 255 characters need 256.
  std::vector<char> buffer(size_t{maxChars} + 1, '\0');
  const uint32_t n = Contents().GetString(section, key, def, buffer.data(), maxChars + 1);
  return std::string(buffer.data(), n <= maxChars ? n : maxChars);
}

void THeadIniFile::TextInto(const char *section, const char *key, const char *def, char *field, uint32_t size) const {
  // Must come first: with size 0 the unsigned size - 1 below would wrap to a huge index.
  if (size == 0) return;
  field[0] = '\0';
  Contents().GetString(section, key, def, field, size);
  field[size - 1] = '\0';
}

int32_t THeadIniFile::Int(const char *section, const char *key, int32_t def) const {
  return Contents().GetInt(section, key, def);
}

double THeadIniFile::Float(const char *section, const char *key, const char *def) const {
  return ininum::ParseDouble(Text(section, key, def).c_str());
}

}  // namespace qpcam
