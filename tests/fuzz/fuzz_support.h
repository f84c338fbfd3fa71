// What the fuzz harnesses share: a scratch folder of the process's own (every file a harness writes
// goes there, and the library's temporary folder points at it; made in /dev/shm where there is one),
// and the input split into parts.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace qpcam_fuzz {

// A harness checks what must hold for any input; a breach aborts, so libFuzzer keeps the input and
// the replay test fails.
#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

inline int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }

inline std::string MakeScratchFolder() {
  const char *tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  // A memory file system when the machine has one: the ini surfaces open, stat and rename their
  // file on every call, which on a disk's file system is most of an execution's time.
  if (::access("/dev/shm", W_OK | X_OK) == 0) base = "/dev/shm";
  if (base.back() != '/') base += '/';
  std::string pattern = base + "qpcam-fuzz.XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  std::string folder = pattern + "/";
  // The library's temporary folder and application-data folder: nothing it writes lands elsewhere.
  setenv("TMPDIR", folder.c_str(), 1);
  setenv("QPCAM_APPDATA", folder.c_str(), 1);
  static std::string removeAtExit;
  removeAtExit = pattern;
  std::atexit([] { nftw(removeAtExit.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); });
  return folder;
}

// Made on first use, removed at exit; ends with '/'.
inline const std::string &ScratchFolder() {
  static const std::string folder = MakeScratchFolder();
  return folder;
}

inline std::string ScratchPath(const char *name) { return ScratchFolder() + name; }

inline void WriteFile(const std::string &path, std::string_view bytes) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
  std::fclose(file);
}

// The input cut at its lines that read "%%" (LF or CR LF), into at most maxParts parts; the last part
// keeps any further separators. Corpus files stay plain text: a pattern file, "%%", a master file.
inline std::vector<std::string_view> SplitParts(const uint8_t *data, size_t size, size_t maxParts) {
  const std::string_view all(reinterpret_cast<const char *>(data), size);
  std::vector<std::string_view> parts;
  size_t partStart = 0;
  for (size_t lineStart = 0; lineStart < all.size() && parts.size() + 1 < maxParts;) {
    const size_t lineEnd = all.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) break;
    const std::string_view line = all.substr(lineStart, lineEnd - lineStart);
    if (line == "%%" || line == "%%\r") {
      parts.push_back(all.substr(partStart, lineStart - partStart));
      partStart = lineEnd + 1;
    }
    lineStart = lineEnd + 1;
  }
  parts.push_back(all.substr(partStart));
  return parts;
}

}  // namespace qpcam_fuzz
