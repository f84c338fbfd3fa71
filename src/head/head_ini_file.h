// One head ini file with the head ini's number forms (the same text under any locale). Reads come
// from the file's text as it was at the first read after the last write, held by this object (no
// process-wide state, so the simulator can read a head ini through the same code); writes go to the
// file through the profile-string calls (head_ini_file_write.cpp, library only) and are remembered
// when any fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
struct TProfileText;
}

namespace qpcam {

class THeadIniFile {
 public:
  explicit THeadIniFile(std::string path);
  ~THeadIniFile();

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
  const platform::TProfileText &Contents() const;

  std::string path_;
  bool writeFailed_ = false;
  mutable std::unique_ptr<platform::TProfileText> text_;
};

}  // namespace qpcam
