// Where the detector ini is, and the "System" switches it holds.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "core/config_file.h"
#include "platform/ascii_case.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace qpcam {

char DetectorIniPath[kMaxPath] = {};

namespace {

// Every text that goes into the path is cut to what the 260-character buffer holds.
void StorePath(std::string_view path) {
  const size_t n = std::min(path.size(), kMaxPath - 1);
  if (n > 0) std::memcpy(DetectorIniPath, path.data(), n);
  DetectorIniPath[n] = '\0';
}

constexpr bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The separator a folder added to this path gets: the one the path already uses, else a
// backslash as the host's Windows paths have it.
char SeparatorOf(std::string_view path) {
  for (size_t i = path.size(); i-- > 0;)
    if (IsSeparator(path[i])) return path[i];
  return '\\';
}

}  // namespace

void GetDetectorIniPath(const char *dir) {
  const platform::PathParts module = platform::SplitPath(platform::ModulePath());
  // Read no further than the buffer keeps: a longer host text is cut, never copied past its end.
  const size_t length = dir ? strnlen(dir, kMaxPath - 1) : 0;
  if (length == 0) {
    StorePath(platform::MakePath(module.drive, module.dir, "detector", ".ini"));
    return;
  }
  StorePath(std::string_view(dir, length));
  platform::PathParts parts = platform::SplitPath(DetectorIniPath);

  if (parts.drive.empty()) {
    // Relative to the library's folder; the parts of the host's text stay as they were split.
    StorePath(platform::MakePath(module.drive, module.dir + parts.dir, parts.fname, parts.ext));
  }

  // Any other extension names a folder such as "cfg.v2". The case of ".ini" does not matter:
  // Windows names ignore it, so "DETECTOR.INI" names the ini, not a folder.
  if (!parts.ext.empty() && !platform::ContainsNoCase(parts.ext, ".ini")) {
    std::string folder = DetectorIniPath;
    if (folder.empty() || !IsSeparator(folder.back())) folder += SeparatorOf(folder);
    StorePath(folder);
    parts = platform::SplitPath(DetectorIniPath);
  }

  if (!parts.ext.empty()) return;  // the host named the ini itself

  std::string folder = parts.dir;
  if (!parts.fname.empty()) {
    folder += parts.fname;
    folder += SeparatorOf(parts.drive + folder);
  }
  StorePath(platform::MakePath(parts.drive, folder, "detector", ".ini"));
}

namespace {

struct SwitchKey {
  const char *key;
  uint32_t TSystemSwitches::*field;
};

// In the order the keys are read, which is not quite the order of the record.
constexpr std::array<SwitchKey, 12> kSwitchKeys = {{
    {"Debug", &TSystemSwitches::Debug},
    {"Expert", &TSystemSwitches::Expert},
    {"DemoMode", &TSystemSwitches::DemoMode},
    {"RemoteMode", &TSystemSwitches::RemoteMode},
    {"MSTimings", &TSystemSwitches::MSTimings},
    {"automate", &TSystemSwitches::automate},
    {"DisableStrictVersionControl", &TSystemSwitches::DisableStrictVersionControl},
    {"TryDir", &TSystemSwitches::TryDir},
    {"IgnoreAcquisitionMessages", &TSystemSwitches::IgnoreAcquisitionMessages},
    {"MaxUSBBulkReadSize", &TSystemSwitches::MaxUSBBulkReadSize},
    {"SpeechRecognition", &TSystemSwitches::SpeechRecognition},
    {"plogSeverity", &TSystemSwitches::plogSeverity},
}};

}  // namespace

void ReadSystemSwitches(TSystemSwitches &record) {
  for (const SwitchKey &entry : kSwitchKeys)
    record.*entry.field = uint32_t(platform::GetPrivateProfileIntA("System", entry.key, 0, record.iniPath));
}

uint32_t ReadDebugSwitch() {
  TSystemSwitches switches;
  switches.iniPath = DetectorIniPath;
  ReadSystemSwitches(switches);
  return switches.Debug;
}

}  // namespace qpcam
