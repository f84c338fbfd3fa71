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

// A configuration folder of the test's own: the shipped detector ini with some "System" keys
// replaced (or added). Returns the folder.
inline std::string ConfigFolder(const std::string &name, const std::map<std::string, std::string> &system) {
  const std::string folder = TempFolder() + name;
  mkdir(folder.c_str(), 0700);
  std::istringstream shipped(ReadFile(std::string(QPCAM_SOURCE_DIR) + "/config/detector.ini"));
  std::map<std::string, std::string> pending = system;
  std::string out, line, section;
  while (std::getline(shipped, line)) {
    if (!line.empty() && line[0] == '[') {
      if (section == "[System]") {
        for (const auto &[key, value] : pending) out += key + "=" + value + "\n";
        pending.clear();
      }
      section = line;
    } else if (section == "[System]") {
      const size_t equals = line.find('=');
      auto found = equals == std::string::npos ? pending.end() : pending.find(line.substr(0, equals));
      if (found != pending.end()) {
        line = found->first + "=" + found->second;
        pending.erase(found);
      }
    }
    out += line + "\n";
  }
  std::ofstream(folder + "/detector.ini", std::ios::binary) << out;
  return folder;
}

}  // namespace blackbox
