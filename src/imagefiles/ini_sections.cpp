#include "imagefiles/ini_sections.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/profile.h"

namespace qpcam {

namespace {

constexpr uint32_t kListSize = 65536;

// The names as the profile call lists them and the number of characters it copied.
uint32_t ReadList(const char *iniPath, std::vector<char> &list) {
  list.assign(kListSize, '\0');
  const uint32_t copied = platform::GetPrivateProfileSectionNamesA(list.data(), kListSize, iniPath);
  return copied < kListSize ? copied : kListSize - 1;
}

int32_t CountNames(const std::vector<char> &list, uint32_t copied) {
  int32_t count = 0;
  for (uint32_t i = 0; i < copied; ++i)
    if (list[i] == '\0') ++count;
  return count;
}

}  // namespace

int32_t CountIniSections(const char *iniPath) {
  if (!iniPath) return 0;
  std::vector<char> list;
  const uint32_t copied = ReadList(iniPath, list);
  return CountNames(list, copied);
}

int32_t GetIniSectionNames(const char *iniPath, char **names, size_t bufferCount, size_t nameSize) {
  const int32_t count = CountIniSections(iniPath);
  if (count <= 0 || !names || nameSize == 0) return count;
  std::vector<char> list;
  const uint32_t copied = ReadList(iniPath, list);
  // The file may have changed since it was counted: only names that are whole in this read count.
  const size_t available = static_cast<size_t>(CountNames(list, copied));
  const size_t take = std::min({static_cast<size_t>(count), available, bufferCount});
  const char *p = list.data();
  for (size_t n = 0; n < take; ++n) {
    const size_t length = std::strlen(p);
    char *out = names[n];
    if (out) {
      const size_t kept = length < nameSize - 1 ? length : nameSize - 1;
      std::memcpy(out, p, kept);
      out[kept] = '\0';
    }
    p += length + 1;
  }
  return count;
}

}  // namespace qpcam
