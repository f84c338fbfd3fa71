/*
 * Opens configuration text through TConfigFile and writes debug dumps. The opened stream is
 * returned in a wrapper that owns its file, so the caller has one object to keep.
 */
#include "patterns/config_text.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <istream>

#include "core/config_file.h"
#include "platform/paths.h"

namespace qpcam {

namespace {
// Keeps the configuration file handle alive for as long as its stream is read.
class TConfigStream : public std::istream {
 public:
  // The base borrows the file's stream buffer, so file_ must live as long as reading goes on.
  TConfigStream(std::unique_ptr<TConfigFile> file, std::istream *stream)
      : std::istream(stream->rdbuf()), file_(std::move(file)) {}

 private:
  std::unique_ptr<TConfigFile> file_;
};
}  // namespace

std::unique_ptr<std::istream> OpenConfigText(const std::string &name, const std::string &directory,
                                             bool allowCamera) {
  platform::PathParts parts = platform::SplitPath(name);
  std::string path = name;
  // With directory "/cfg", "a.txt" becomes "/cfg/a.txt", while "sub/a.txt" is used as given.
  if (parts.drive.empty() && parts.dir.empty() && !directory.empty()) {
    path = directory;
    if (path.back() != '/' && path.back() != '\\') path.push_back('/');
    path += name;
  }
  auto file = std::make_unique<TConfigFile>(path.c_str(), DetectorIniPath, OwnModule());
  std::istream *stream = file->Open(allowCamera);
  if (stream == nullptr) return nullptr;
  return std::make_unique<TConfigStream>(std::move(file), stream);
}

std::string DebugDumpFolder() {
  std::string base;
  // A variable that is set but empty counts as unset, so the next choice is tried.
  if (const char *appData = std::getenv("QPCAM_APPDATA"); appData != nullptr && *appData != '\0') {
    base = appData;
  } else if (const char *cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache != '\0') {
    base = cache;
  } else if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = std::string(home) + "/.cache";
  } else {
    base = platform::TempFolder();
  }
  if (base.back() != '/') base.push_back('/');
  return base + "NivraTarsk/";
}

void WriteDebugFile(const std::string &fileName, const std::string &text) {
  const std::string folder = DebugDumpFolder();
  std::error_code ec;
  // The error code overload reports failure without throwing; if the folder is still missing, the
  // stream below fails to open and nothing is written.
  std::filesystem::create_directories(folder, ec);
  std::ofstream out(folder + fileName, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace qpcam
