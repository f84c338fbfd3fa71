#include "platform/paths.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/ascii_case.h"

namespace platform {

namespace {

constexpr bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Keeps a path in the style it is written in: a Linux folder gets '/', a Windows one '\'.
char SeparatorFor(std::string_view context) {
  for (size_t i = context.size(); i-- > 0;)
    if (IsSeparator(context[i])) return context[i];
  return '\\';
}

}  // namespace

PathParts SplitPath(std::string_view path) {
  PathParts parts;
  std::string_view rest = path;
  if (rest.size() >= 2 && rest[1] == ':') {
    parts.drive = rest.substr(0, 2);
    rest.remove_prefix(2);
  } else if (!rest.empty() && IsSeparator(rest[0])) {
    // An absolute Linux path: its root plays the drive, so nothing is ever put in front of it.
    parts.drive = "/";
    rest.remove_prefix(1);
  }
  std::string_view name = rest;
  const size_t lastSeparator = rest.find_last_of("/\\");
  if (lastSeparator != std::string_view::npos) {
    parts.dir = rest.substr(0, lastSeparator + 1);
    name = rest.substr(lastSeparator + 1);
  }
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    parts.fname = name.substr(0, dot);
    parts.ext = name.substr(dot);
  } else {
    parts.fname = name;
  }
  return parts;
}

std::string MakePath(std::string_view drive, std::string_view dir, std::string_view fname, std::string_view ext) {
  std::string out;
  out.reserve(drive.size() + dir.size() + fname.size() + ext.size() + 3);
  if (!drive.empty()) {
    if (IsSeparator(drive[0])) {
      if (dir.empty() || !IsSeparator(dir[0])) out += '/';
    } else {
      out += drive[0];  // _makepath takes the letter and writes its own colon
      out += ':';
    }
  }
  if (!dir.empty()) {
    out += dir;
    if (!IsSeparator(dir.back())) out += SeparatorFor(out);
  }
  out += fname;
  if (!ext.empty()) {
    if (ext[0] != '.') out += '.';
    out += ext;
  }
  return out;
}

std::string ToDiskPath(std::string_view path) {
  std::string out(path);
  for (char &c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string FindFileNoCase(std::string_view path) {
  std::string disk = ToDiskPath(path);
  struct stat st;
  if (disk.empty() || stat(disk.c_str(), &st) == 0) return disk;
  const size_t slash = disk.rfind('/');
  const std::string prefix = slash == std::string::npos ? std::string() : disk.substr(0, slash + 1);
  const std::string name = disk.substr(prefix.size());
  if (name.empty()) return disk;
  DIR *folder = opendir(prefix.empty() ? "." : prefix.c_str());
  if (!folder) return disk;
  // Several entries may differ only in case; take the smallest so the choice does not depend on
  // the order the folder lists them in.
  std::string best;
  while (const dirent *entry = readdir(folder)) {
    if (EqualsNoCase(entry->d_name, name) && (best.empty() || best > entry->d_name)) best = entry->d_name;
  }
  closedir(folder);
  return best.empty() ? disk : prefix + best;
}

bool FileExists(std::string_view path) {
  struct stat st;
  return stat(ToDiskPath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string TempFolder() {
  const char *tmp = std::getenv("TMPDIR");
  std::string folder = tmp && *tmp ? tmp : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

namespace {

std::string FindModulePath() {
  Dl_info info{};
  link_map *map = nullptr;
  if (dladdr1(reinterpret_cast<void *>(&ModulePath), &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) &&
      map && map->l_name && *map->l_name) {
    if (map->l_name[0] == '/') return map->l_name;
    if (char *real = realpath(map->l_name, nullptr)) {  // loaded by a relative name
      std::string name = real;
      std::free(real);
      return name;
    }
  }
  // Linked into the main program (its map has no name): the kernel knows its full path.
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

}  // namespace

std::string ModulePath() {
  // Never destroyed: exports still running on host threads while the process exits read it.
  static const std::string *path = new std::string(FindModulePath());
  return *path;
}

}  // namespace platform
