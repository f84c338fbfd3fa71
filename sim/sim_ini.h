// A small reader of profile-string files for the simulator's ini: sections and keys compare
// without case, blanks around keys and values are trimmed, lines starting with ';' are comments,
// and a ';' after a value starts a comment too (the simulator's own files annotate their values).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qpsim {

class SimIni {
 public:
  // An unreadable file reads as empty.
  explicit SimIni(const std::string &path);
  std::string Get(const std::string &section, const std::string &key, const std::string &fallback) const;
  // Decimal, or hexadecimal after "0x".
  int64_t GetInt(const std::string &section, const std::string &key, int64_t fallback) const;
  bool loaded() const { return loaded_; }

 private:
  std::map<std::string, std::string> values_;  // by lower-case "section\nkey"
  bool loaded_ = false;
};

}  // namespace qpsim
