#include "head/head_ini_file.h"

#include <vector>

#include "head/ini_number_format.h"
#include "platform/profile.h"

namespace qpcam {

std::string THeadIniFile::Text(const char *section, const char *key, const char *def, uint32_t maxChars) const {
  std::vector<char> buffer(size_t{maxChars} + 1, '\0');
  const uint32_t n = platform::GetPrivateProfileStringA(section, key, def, buffer.data(), maxChars + 1, path_.c_str());
  return std::string(buffer.data(), n <= maxChars ? n : maxChars);
}

void THeadIniFile::TextInto(const char *section, const char *key, const char *def, char *field, uint32_t size) const {
  if (size == 0) return;
  field[0] = '\0';
  platform::GetPrivateProfileStringA(section, key, def, field, size, path_.c_str());
  field[size - 1] = '\0';
}

int32_t THeadIniFile::Int(const char *section, const char *key, int32_t def) const {
  return platform::GetPrivateProfileIntA(section, key, def, path_.c_str());
}

double THeadIniFile::Float(const char *section, const char *key, const char *def) const {
  return ininum::ParseDouble(Text(section, key, def).c_str());
}

void THeadIniFile::Write(const char *section, const char *key, const std::string &value) {
  if (!platform::WritePrivateProfileStringA(section, key, value.c_str(), path_.c_str())) writeFailed_ = true;
}

void THeadIniFile::WriteInt(const char *section, const char *key, int64_t value) {
  Write(section, key, ininum::FormatInt(value));
}

void THeadIniFile::WriteFloat(const char *section, const char *key, double value) {
  Write(section, key, ininum::FormatG(value));
}

}  // namespace qpcam
