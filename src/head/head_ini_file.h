// One head ini file seen through the profile-string calls, with the head ini's number forms (the
// same text under any locale). Remembers whether any write failed.
#pragma once

#include <cstdint>
#include <string>

namespace qpcam {

class THeadIniFile {
 public:
  explicit THeadIniFile(std::string path) : path_(std::move(path)) {}

  const std::string &Path() const { return path_; }

  // The value, or the default, cut at maxChars characters.
  std::string Text(const char *section, const char *key, const char *def, uint32_t maxChars = 255) const;
  // Into a text field of size bytes (size - 1 characters and the terminator).
  void TextInto(const char *section, const char *key, const char *def, char *field, uint32_t size) const;
  int32_t Int(const char *section, const char *key, int32_t def) const;
  double Float(const char *section, const char *key, const char *def) const;

  void Write(const char *section, const char *key, const std::string &value);
  void WriteInt(const char *section, const char *key, int64_t value);
  void WriteFloat(const char *section, const char *key, double value);
  bool WriteFailed() const { return writeFailed_; }

 private:
  std::string path_;
  bool writeFailed_ = false;
};

}  // namespace qpcam
