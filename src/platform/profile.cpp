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

#include "platform/profile_text.h"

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

using IniText = TProfileText;
using ReadResult = TProfileText::ReadResult;

ReadResult ReadIni(const std::string &diskPath, IniText &ini) { return TProfileText::Read(diskPath, ini); }

std::string_view Trim(std::string_view text) { return TrimProfileName(text); }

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

// The parsed file, from the cache while the file is unchanged (identity: the file's as the caller
// just took it); caller holds ProfileMutex. Null with kMissing or kError in result when it cannot be
// read.
std::shared_ptr<IniText> LoadIni(const std::string &diskPath, ReadResult &result,
                                 std::optional<FileIdentity> identity) {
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

// Reads the ini for a lookup: a missing or unreadable file reads as an empty one.
std::shared_ptr<const IniText> ReadForLookup(const char *path) {
  // Never destroyed: exports still running while the process exits read through it.
  static const std::shared_ptr<const IniText> &empty = *new std::shared_ptr<const IniText>(std::make_shared<IniText>());
  if (!path || !*path) return empty;
  // One look at the file as written serves both the name and the cache: the search without case
  // runs only when no such file exists.
  std::string disk = ToDiskPath(path);
  std::optional<FileIdentity> identity = IdentityOf(disk);
  if (!identity) {
    disk = FindFileNoCase(path);
    identity = IdentityOf(disk);
  }
  std::lock_guard<std::mutex> lock(ProfileMutex());
  ReadResult result;
  std::shared_ptr<IniText> ini = LoadIni(disk, result, identity);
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
  const std::string content = ini.Content();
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

}  // namespace

uint32_t GetPrivateProfileStringA(const char *section, const char *key, const char *defaultValue, char *buffer,
                                  uint32_t size, const char *path) {
  if (!buffer || size == 0) return 0;
  try {
    return ReadForLookup(path)->GetString(section, key, defaultValue, buffer, size);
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
    return ReadForLookup(path)->GetInt(section, key, defaultValue);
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
    std::shared_ptr<IniText> cached = LoadIni(disk, read, IdentityOf(disk));
    if (read == ReadResult::kError) return false;
    // Changed on a copy: a lookup still holding the cached text must not see it change under it, and
    // a failed write must not leave the cache ahead of the file.
    auto ini = std::make_shared<IniText>(cached ? *cached : IniText());
    bool changed;
    if (!key) {
      changed = ini->DeleteSection(sectionName);
    } else if (!value) {
      changed = ini->DeleteKey(sectionName, Trim(key));
    } else {
      changed = ini->SetValue(sectionName, Trim(key), value);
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
