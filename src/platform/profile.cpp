// The profile-string calls. Every call looks at the file on disk: the parsed text of the few files
// used last is kept only while the file's identity (device, inode, size, modification and change
// times) is unchanged, so a change made by another process or by hand is seen at once. A head ini is
// read and written one key per call, thousands of times in a row, which without that would re-read
// and re-split the whole file each time. The text is interpreted as Windows does:
//  - sections and keys compare without case; blanks around names and values are trimmed; one pair
//    of enclosing quotes (" or ') around a value is removed;
//  - a line whose first non-blank character is ';' is a comment; a ';' later on a line is data;
//  - a key line without '=' is listed as a key but has no value (its lookups give the default);
//  - the first section of a name and its first key of a name are the ones that count;
//  - lines end with LF or CRLF when read and with CRLF when written; untouched lines keep their text.
// Writes replace the file through a temporary file in the same folder and a rename, so another
// reader, or a crash, sees the old file or the new one, never half of one.
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/paths.h"

namespace platform {

namespace {

// Serialises the file accesses of this process; in particular each read-modify-write of a write.
// Never destroyed: the detach may still read or write an ini after static destruction began.
std::mutex &ProfileMutex() {
  static std::mutex *mutex = new std::mutex();
  return *mutex;
}

// An ini is a few kilobytes; anything far larger is not one, and is not read into memory.
constexpr size_t kMaxIniBytes = 16u << 20;
constexpr std::string_view kBlanks = " \t\v\f\r";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view TrimRight(std::string_view text) {
  const size_t end = text.find_last_not_of(kBlanks);
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::string_view Trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(kBlanks);
  return begin == std::string_view::npos ? std::string_view() : TrimRight(text.substr(begin));
}

std::string_view StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

struct IniLine {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string_view name;   // trimmed section or key name
  std::string_view value;  // trimmed, quotes still on
  bool hasValue = false;
};

IniLine ParseLine(std::string_view text) {
  IniLine line;
  const std::string_view trimmed = Trim(text);
  if (trimmed.empty() || trimmed.front() == ';') return line;
  if (trimmed.front() == '[') {
    const size_t close = trimmed.rfind(']');
    if (close == std::string_view::npos) return line;
    line.kind = IniLine::kSection;
    line.name = Trim(trimmed.substr(1, close - 1));
    return line;
  }
  line.kind = IniLine::kKey;
  const size_t equals = trimmed.find('=');
  if (equals == std::string_view::npos) {
    line.name = trimmed;
  } else {
    line.name = TrimRight(trimmed.substr(0, equals));
    line.value = Trim(trimmed.substr(equals + 1));
    line.hasValue = true;
  }
  return line;
}

struct IniText {
  std::vector<std::string> lines;
  bool bom = false;  // kept on rewrite: editors that wrote it expect it back
};

enum class ReadResult { kOk, kMissing, kError };

ReadResult ReadIni(const std::string &diskPath, IniText &ini) {
  // Non-blocking open: a FIFO of that name must not hold the caller until someone writes to it.
  const int fd = open(diskPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadResult::kMissing : ReadResult::kError;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxIniBytes) {
    close(fd);
    return ReadResult::kError;
  }
  std::string content(size_t(st.st_size), '\0');
  size_t have = 0;
  for (;;) {
    if (have == content.size()) {
      if (content.size() >= kMaxIniBytes) break;  // grew while we read: take what the limit allows
      content.resize(std::min(kMaxIniBytes, content.size() + 4096));
    }
    const ssize_t n = read(fd, content.data() + have, content.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return ReadResult::kError;
    }
    if (n == 0) break;
    have += size_t(n);
  }
  close(fd);
  content.resize(have);

  std::string_view rest = content;
  if (rest.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    ini.bom = true;
    rest.remove_prefix(kUtf8Bom.size());
  }
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ini.lines.emplace_back(line);
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  return ReadResult::kOk;
}

// What identifies one version of a file on disk.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  struct timespec modified = {};
  struct timespec changed = {};
  bool operator==(const FileIdentity &o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

std::optional<FileIdentity> IdentityOf(const std::string &diskPath) {
  struct stat st;
  if (stat(diskPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The parsed files used last, under ProfileMutex.
struct CachedIni {
  std::string diskPath;
  FileIdentity identity;
  std::shared_ptr<IniText> ini;
};
constexpr size_t kCachedFiles = 4;

std::vector<CachedIni> &Cache() {
  static std::vector<CachedIni> *cache = new std::vector<CachedIni>();  // never destroyed, like the mutex
  return *cache;
}

void Forget(const std::string &diskPath) {
  std::vector<CachedIni> &cache = Cache();
  cache.erase(std::remove_if(cache.begin(), cache.end(), [&](const CachedIni &c) { return c.diskPath == diskPath; }),
              cache.end());
}

void Remember(const std::string &diskPath, std::shared_ptr<IniText> ini) {
  Forget(diskPath);
  std::optional<FileIdentity> identity = IdentityOf(diskPath);
  if (!identity) return;
  std::vector<CachedIni> &cache = Cache();
  if (cache.size() >= kCachedFiles) cache.erase(cache.begin());
  cache.push_back(CachedIni{diskPath, *identity, std::move(ini)});
}

// The parsed file, from the cache while the file is unchanged; caller holds ProfileMutex. Null with
// kMissing or kError in result when it cannot be read.
std::shared_ptr<IniText> LoadIni(const std::string &diskPath, ReadResult &result) {
  std::optional<FileIdentity> identity = IdentityOf(diskPath);
  if (identity) {
    for (const CachedIni &c : Cache()) {
      if (c.diskPath == diskPath && c.identity == *identity) {
        result = ReadResult::kOk;
        return c.ini;
      }
    }
  }
  auto ini = std::make_shared<IniText>();
  result = ReadIni(diskPath, *ini);
  if (result != ReadResult::kOk) {
    Forget(diskPath);
    return nullptr;
  }
  // Only a file whose identity was taken before the read and still holds may be kept.
  if (identity && IdentityOf(diskPath) == identity) Remember(diskPath, ini);
  return ini;
}

// The lines [begin, end) of the first section of that name; nullopt when there is none.
struct Span {
  size_t header;
  size_t begin;
  size_t end;
};

size_t SectionEnd(const std::vector<std::string> &lines, size_t begin) {
  size_t i = begin;
  while (i < lines.size() && ParseLine(lines[i]).kind != IniLine::kSection) ++i;
  return i;
}

std::optional<Span> FindSection(const std::vector<std::string> &lines, std::string_view section, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i) {
    const IniLine line = ParseLine(lines[i]);
    if (line.kind == IniLine::kSection && EqualsNoCase(line.name, section)) return Span{i, i + 1, SectionEnd(lines, i + 1)};
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const std::vector<std::string> &lines, const Span &span, std::string_view key) {
  for (size_t i = span.begin; i < span.end; ++i) {
    const IniLine line = ParseLine(lines[i]);
    if (line.kind == IniLine::kKey && EqualsNoCase(line.name, key)) return i;
  }
  return std::nullopt;
}

// The value as the caller sees it (quotes removed); nullopt for a missing key or a key without '='.
std::optional<std::string_view> FindValue(const std::vector<std::string> &lines, const char *section, const char *key) {
  const std::optional<Span> span = FindSection(lines, Trim(section));
  if (!span) return std::nullopt;
  const std::optional<size_t> index = FindKey(lines, *span, Trim(key));
  if (!index) return std::nullopt;
  const IniLine line = ParseLine(lines[*index]);
  if (!line.hasValue) return std::nullopt;
  return StripQuotes(line.value);
}

void AddUnique(std::vector<std::string_view> &names, std::string_view name) {
  for (std::string_view known : names)
    if (EqualsNoCase(known, name)) return;
  names.push_back(name);
}

std::vector<std::string_view> SectionNames(const std::vector<std::string> &lines) {
  std::vector<std::string_view> names;
  for (const std::string &text : lines) {
    const IniLine line = ParseLine(text);
    if (line.kind == IniLine::kSection) AddUnique(names, line.name);
  }
  return names;
}

std::vector<std::string_view> KeyNames(const std::vector<std::string> &lines, const char *section) {
  std::vector<std::string_view> names;
  const std::optional<Span> span = FindSection(lines, Trim(section));
  if (!span) return names;
  for (size_t i = span->begin; i < span->end; ++i) {
    const IniLine line = ParseLine(lines[i]);
    if (line.kind == IniLine::kKey) AddUnique(names, line.name);
  }
  return names;
}

uint32_t CopyText(std::string_view text, char *buffer, uint32_t size) {
  const size_t n = std::min<size_t>(text.size(), size - 1);
  if (n > 0) std::memcpy(buffer, text.data(), n);  // an empty view may have no data at all
  buffer[n] = '\0';
  return uint32_t(n);
}

// Each name terminated, then one more terminator. When the list does not fit, it is cut at
// size - 2 and closed with two terminators, and the result is size - 2, as Windows answers.
uint32_t CopyList(const std::vector<std::string_view> &names, char *buffer, uint32_t size) {
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  size_t total = 0;
  for (std::string_view name : names) total += name.size() + 1;
  if (total + 1 <= size) {
    char *out = buffer;
    for (std::string_view name : names) {
      if (!name.empty()) std::memcpy(out, name.data(), name.size());
      out += name.size();
      *out++ = '\0';
    }
    *out = '\0';
    if (names.empty() && size > 1) out[1] = '\0';
    return uint32_t(total);
  }
  size_t used = 0;
  const size_t limit = size - 2;
  for (std::string_view name : names) {
    const size_t n = std::min(name.size(), limit - used);
    if (n > 0) std::memcpy(buffer + used, name.data(), n);
    used += n;
    if (used == limit) break;
    buffer[used++] = '\0';
    if (used == limit) break;
  }
  buffer[limit] = '\0';
  buffer[limit + 1] = '\0';
  return uint32_t(limit);
}

// Reads the ini for a lookup: a missing or unreadable file reads as an empty one.
std::shared_ptr<const IniText> ReadForLookup(const char *path) {
  // Never destroyed: exports still running while the process exits read through it.
  static const std::shared_ptr<const IniText> &empty = *new std::shared_ptr<const IniText>(std::make_shared<IniText>());
  if (!path || !*path) return empty;
  const std::string disk = FindFileNoCase(path);
  std::lock_guard<std::mutex> lock(ProfileMutex());
  ReadResult result;
  std::shared_ptr<IniText> ini = LoadIni(disk, result);
  return ini ? std::shared_ptr<const IniText>(std::move(ini)) : empty;
}

// Line breaks would let a value add sections or keys of its own, and '=' in a key or ']' in a
// section name would be read back as something else: such writes are refused.
bool WritableName(const char *text, std::string_view forbidden) {
  return text && std::strpbrk(text, "\r\n") == nullptr && std::string_view(text).find_first_of(forbidden) == std::string_view::npos;
}

// A key written as "[x]=v" reads back as a section header and ";x=v" as a comment.
bool WritableKey(const char *key) {
  if (!WritableName(key, "=")) return false;
  const std::string_view name = Trim(key);
  return name.empty() || (name.front() != '[' && name.front() != ';');
}

// Where a write goes: the file found without case, and through a symbolic link to its target, so
// the rename replaces the file rather than the link.
std::string WriteTarget(const char *path) {
  std::string disk = FindFileNoCase(path);
  struct stat st;
  if (lstat(disk.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char *real = realpath(disk.c_str(), nullptr)) {
      disk = real;
      std::free(real);
    }
  }
  return disk;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

bool ReplaceFile(const std::string &disk, const IniText &ini, const struct stat *existing) {
  std::string content;
  if (ini.bom) content += kUtf8Bom;
  for (const std::string &line : ini.lines) {
    content += line;
    content += "\r\n";
  }
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = disk + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = true;
  if (existing) ok = fchmod(fd, existing->st_mode & 07777) == 0;
  // No fsync: a head ini is written one key per call, and the rename alone already keeps a crash
  // from leaving half a file behind.
  ok = ok && WriteAll(fd, content);
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), disk.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

// Each returns true when the lines changed.
bool SetValue(std::vector<std::string> &lines, std::string_view section, std::string_view key, const char *value) {
  const std::optional<Span> span = FindSection(lines, section);
  if (!span) {
    lines.push_back("[" + std::string(section) + "]");
    lines.push_back(std::string(key) + "=" + value);
    return true;
  }
  if (const std::optional<size_t> index = FindKey(lines, *span, key)) {
    // The key keeps its spelling from the file; only the value changes.
    std::string replaced = std::string(ParseLine(lines[*index]).name) + "=" + value;
    if (replaced == lines[*index]) return false;
    lines[*index] = std::move(replaced);
    return true;
  }
  // After the section's last key, so blank lines and comments before the next section stay there.
  size_t at = span->begin;
  for (size_t i = span->begin; i < span->end; ++i)
    if (ParseLine(lines[i]).kind == IniLine::kKey) at = i + 1;
  lines.insert(lines.begin() + std::ptrdiff_t(at), std::string(key) + "=" + value);
  return true;
}

// Every key of that name in every section of that name, so no later duplicate shows through.
bool DeleteKey(std::vector<std::string> &lines, std::string_view section, std::string_view key) {
  bool changed = false;
  size_t from = 0;
  while (const std::optional<Span> span = FindSection(lines, section, from)) {
    size_t end = span->end;
    for (size_t i = span->begin; i < end;) {
      const IniLine line = ParseLine(lines[i]);
      if (line.kind == IniLine::kKey && EqualsNoCase(line.name, key)) {
        lines.erase(lines.begin() + std::ptrdiff_t(i));
        --end;
        changed = true;
      } else {
        ++i;
      }
    }
    from = end;
  }
  return changed;
}

bool DeleteSection(std::vector<std::string> &lines, std::string_view section) {
  bool changed = false;
  while (const std::optional<Span> span = FindSection(lines, section)) {
    lines.erase(lines.begin() + std::ptrdiff_t(span->header), lines.begin() + std::ptrdiff_t(span->end));
    changed = true;
  }
  return changed;
}

}  // namespace

uint32_t GetPrivateProfileStringA(const char *section, const char *key, const char *defaultValue, char *buffer,
                                  uint32_t size, const char *path) {
  if (!buffer || size == 0) return 0;
  try {
    const std::shared_ptr<const IniText> ini = ReadForLookup(path);
    if (!section) return CopyList(SectionNames(ini->lines), buffer, size);
    if (!key) return CopyList(KeyNames(ini->lines, section), buffer, size);
    const std::optional<std::string_view> value = FindValue(ini->lines, section, key);
    return CopyText(value ? *value : TrimRight(defaultValue ? defaultValue : ""), buffer, size);
  } catch (...) {  // out of memory: answer as for an empty file
    buffer[0] = '\0';
    if (size > 1) buffer[1] = '\0';
    return 0;
  }
}

void ForgetCachedProfiles() {
  std::lock_guard<std::mutex> lock(ProfileMutex());
  Cache().clear();
}

uint32_t GetPrivateProfileSectionNamesA(char *buffer, uint32_t size, const char *path) {
  return GetPrivateProfileStringA(nullptr, nullptr, nullptr, buffer, size, path);
}

int32_t GetPrivateProfileIntA(const char *section, const char *key, int32_t defaultValue, const char *path) {
  if (!section || !key) return defaultValue;
  try {
    const std::shared_ptr<const IniText> ini = ReadForLookup(path);
    const std::optional<std::string_view> found = FindValue(ini->lines, section, key);
    // An empty value counts as missing, as the Windows call reads the text with an empty default.
    if (!found || found->empty()) return defaultValue;
    std::string_view text = Trim(*found);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
      negative = text.front() == '-';
      text.remove_prefix(1);
    }
    // Unsigned arithmetic: more digits than 32 bits hold wrap around instead of overflowing.
    uint32_t magnitude = 0;
    for (char c : text) {
      if (c < '0' || c > '9') break;
      magnitude = magnitude * 10u + uint32_t(c - '0');
    }
    return int32_t(negative ? 0u - magnitude : magnitude);
  } catch (...) {
    return defaultValue;
  }
}

bool WritePrivateProfileStringA(const char *section, const char *key, const char *value, const char *path) {
  if (!section && !key && !value) return true;  // the flush request: nothing is cached
  if (!section || !path || !*path) return false;
  if (!WritableName(section, "]") || (key && !WritableKey(key)) || (value && !WritableName(value, "")))
    return false;
  try {
    const std::string disk = WriteTarget(path);
    const std::string_view sectionName = Trim(section);
    std::lock_guard<std::mutex> lock(ProfileMutex());
    ReadResult read;
    std::shared_ptr<IniText> cached = LoadIni(disk, read);
    if (read == ReadResult::kError) return false;
    // Changed on a copy: a lookup still holding the cached text must not see it change under it, and
    // a failed write must not leave the cache ahead of the file.
    auto ini = std::make_shared<IniText>(cached ? *cached : IniText());
    bool changed;
    if (!key) {
      changed = DeleteSection(ini->lines, sectionName);
    } else if (!value) {
      changed = DeleteKey(ini->lines, sectionName, Trim(key));
    } else {
      changed = SetValue(ini->lines, sectionName, Trim(key), value);
    }
    if (!changed) return true;
    struct stat st;
    const bool exists = read == ReadResult::kOk && stat(disk.c_str(), &st) == 0;
    if (!ReplaceFile(disk, *ini, exists ? &st : nullptr)) {
      Forget(disk);
      return false;
    }
    Remember(disk, std::move(ini));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace platform
