// What the black-box tests share: the test's temporary folder, whole-file reads and configuration
// folders made from the shipped detector ini.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace blackbox {

inline std::string TempFolder() {
  const char *tmp = std::getenv("TMPDIR");
  std::string folder = tmp && *tmp ? tmp : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A configuration folder of the test's own: the shipped detector ini with some keys of its
// "System" section and of its head section ("SIMhead") replaced (or added). Returns the folder.
inline std::string ConfigFolder(const std::string &name, const std::map<std::string, std::string> &system,
                                const std::map<std::string, std::string> &head = {}) {
  const std::string folder = TempFolder() + name;
  mkdir(folder.c_str(), 0700);
  std::istringstream shipped(ReadFile(std::string(QPCAM_SOURCE_DIR) + "/config/detector.ini"));
  std::map<std::string, std::map<std::string, std::string>> pending = {{"[System]", system}, {"[SIMhead]", head}};
  std::string out, line, section;
  auto flush = [&] {
    auto keys = pending.find(section);
    if (keys == pending.end()) return;
    for (const auto &[key, value] : keys->second) out += key + "=" + value + "\n";
    keys->second.clear();
  };
  while (std::getline(shipped, line)) {
    if (!line.empty() && line[0] == '[') {
      flush();
      section = line;
    } else if (auto keys = pending.find(section); keys != pending.end()) {
      const size_t equals = line.find('=');
      auto found = equals == std::string::npos ? keys->second.end() : keys->second.find(line.substr(0, equals));
      if (found != keys->second.end()) {
        line = found->first + "=" + found->second;
        keys->second.erase(found);
      }
    }
    out += line + "\n";
  }
  flush();
  std::ofstream(folder + "/detector.ini", std::ios::binary) << out;
  return folder;
}

}  // namespace blackbox
