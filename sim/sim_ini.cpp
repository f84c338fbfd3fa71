/*
 * Parses the whole file once in the constructor into a flat map, which Get and GetInt then search.
 * Names are lowered both when stored and when looked up, so the two sides must build the key
 * alike.
 */
#include "sim_ini.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace qpsim {

namespace {

std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

SimIni::SimIni(const std::string &path) {
  std::ifstream in(path);
  if (!in) return;
  loaded_ = true;
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t end = line.find(']');
      // A missing ']' takes the rest of the line as the name; otherwise end - 1 is the length
      // after the '['.
      section = Lower(Trim(line.substr(1, end == std::string::npos ? std::string::npos : end - 1)));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    size_t comment = value.find(';');
    if (comment != std::string::npos) value.resize(comment);
    // A repeated key overwrites the earlier value. The newline separator cannot occur in a name,
    // because getline splits on it.
    values_[section + "\n" + Lower(Trim(line.substr(0, eq)))] = Trim(value);
  }
}

std::string SimIni::Get(const std::string &section, const std::string &key, const std::string &fallback) const {
  auto it = values_.find(Lower(section) + "\n" + Lower(key));
  return it == values_.end() ? fallback : it->second;
}

int64_t SimIni::GetInt(const std::string &section, const std::string &key, int64_t fallback) const {
  std::string text = Get(section, key, "");
  if (text.empty()) return fallback;
  char *end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  // Text without leading digits gives the fallback; trailing text is ignored, so "12 ms" gives 12.
  return end == text.c_str() ? fallback : v;
}

}  // namespace qpsim
