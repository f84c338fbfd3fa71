// The profile-string calls over an ini written from the input: listings, lookups and integers of
// every section and key it holds, then writes, each of which must read back as written and leave
// every other value as it was. Input: the ini text, optionally followed by a line "%%" and three
// lines (section, key, value) for one more write.
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "platform/ascii_case.h"
#include "platform/profile.h"

namespace {

using qpcam_fuzz::SplitParts;

constexpr size_t kMaxNames = 24;
constexpr std::string_view kBlanks = " \t\v\f\r";

std::string_view Trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

// What a lookup answers for a value that was written.
std::string ReadBack(std::string_view value) {
  value = Trim(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

// A listing: names each terminated, the list closed by one more terminator, all within the buffer.
std::vector<std::string> List(const char *section, const char *path, uint32_t size) {
  std::vector<char> buffer(size + 1, '\x7f');
  const uint32_t n = platform::GetPrivateProfileStringA(section, nullptr, nullptr, buffer.data(), size, path);
  FUZZ_CHECK(buffer[size] == '\x7f');  // nothing written past the size given
  std::vector<std::string> names;
  if (size == 0) return names;
  FUZZ_CHECK(n < size && buffer[n] == '\0');
  // Closed by two terminators: the last name's and the list's, or, cut short, two after the cut.
  FUZZ_CHECK(size < 2 || (n > 0 && buffer[n - 1] == '\0') || (n + 1 < size && buffer[n + 1] == '\0'));
  for (size_t at = 0; at < n;) {
    const size_t length = strnlen(buffer.data() + at, n - at);
    names.emplace_back(buffer.data() + at, length);
    at += length + 1;
  }
  return names;
}

std::string Get(const char *section, const char *key, const char *path, uint32_t size = 4096) {
  std::vector<char> buffer(size + 1, '\x7f');
  const uint32_t n = platform::GetPrivateProfileStringA(section, key, "\x01", buffer.data(), size, path);
  FUZZ_CHECK(buffer[size] == '\x7f');
  if (size == 0) return {};
  FUZZ_CHECK(n < size && buffer[n] == '\0');
  return std::string(buffer.data(), n);
}

// The first n lines of the text as C strings (cut at a NUL, without the CR of a CR LF).
std::vector<std::string> Fields(std::string_view text, size_t n) {
  std::vector<std::string> fields;
  while (fields.size() < n) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    line = line.substr(0, line.find('\0'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fields.emplace_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return fields;
}

using Snapshot = std::map<std::pair<std::string, std::string>, std::string>;

// Every value of every listed key, as lookups give them.
Snapshot Take(const char *path) {
  Snapshot values;
  std::vector<std::string> sections = List(nullptr, path, 8192);
  if (sections.size() > kMaxNames) sections.resize(kMaxNames);
  for (const std::string &section : sections) {
    std::vector<std::string> keys = List(section.c_str(), path, 8192);
    if (keys.size() > kMaxNames) keys.resize(kMaxNames);
    for (const std::string &key : keys) values[{section, key}] = Get(section.c_str(), key.c_str(), path);
  }
  return values;
}

bool SameName(std::string_view a, std::string_view b) { return platform::EqualsNoCase(Trim(a), Trim(b)); }

// A write that succeeds reads back as written and changes no other value. before holds every value
// as the file has them; it becomes what the file holds after the write (each snapshot serves two
// writes: a lookup is most of an execution's time).
void CheckedWrite(Snapshot &before, const std::string &section, const std::string &key, const std::string &value,
                  const char *path) {
  if (!platform::WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path)) return;
  FUZZ_CHECK(Get(section.c_str(), key.c_str(), path) == ReadBack(value));
  Snapshot after = Take(path);
  for (const auto &[name, text] : before) {
    if (SameName(name.first, section) && SameName(name.second, key)) continue;
    const auto still = after.find(name);
    FUZZ_CHECK(still != after.end() && still->second == text);
  }
  before = std::move(after);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string file = qpcam_fuzz::ScratchPath("fuzz.ini");
  const char *path = file.c_str();
  const std::vector<std::string_view> parts = SplitParts(data, size, 2);
  platform::ForgetCachedProfiles();
  qpcam_fuzz::WriteFile(file, parts[0]);

  // Listings and lookups, with buffers too small for them as well.
  for (uint32_t small : {0u, 1u, 2u, 3u, 7u}) {
    List(nullptr, path, small);
    char one[8];
    platform::GetPrivateProfileSectionNamesA(one, small, path);
  }
  Snapshot values = Take(path);
  for (const auto &[name, text] : values) {
    for (uint32_t small : {1u, 2u, 5u}) Get(name.first.c_str(), name.second.c_str(), path, small);
    List(name.first.c_str(), path, 3);
    platform::GetPrivateProfileIntA(name.first.c_str(), name.second.c_str(), -7, path);
  }

  // Writes: a value of an existing key, a new key, a new section, the input's own names, deletions.
  const std::string firstSection = values.empty() ? "S" : values.begin()->first.first;
  const std::string firstKey = values.empty() ? "k" : values.begin()->first.second;
  CheckedWrite(values, firstSection, firstKey, " \"written value\" ", path);
  CheckedWrite(values, firstSection, "NewKey", "1", path);
  CheckedWrite(values, "New Section", "k", "v", path);
  if (parts.size() == 2) {
    const std::vector<std::string> fields = Fields(parts[1], 3);
    CheckedWrite(values, fields[0], fields[1], fields[2], path);
  }
  if (platform::WritePrivateProfileStringA(firstSection.c_str(), firstKey.c_str(), nullptr, path))
    FUZZ_CHECK(Get(firstSection.c_str(), firstKey.c_str(), path) == "\x01");
  if (platform::WritePrivateProfileStringA(firstSection.c_str(), nullptr, nullptr, path))
    FUZZ_CHECK(List(firstSection.c_str(), path, 64).empty());
  return 0;
}
