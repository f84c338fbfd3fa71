// The text of one ini file as the profile-string calls interpret it (see profile.cpp for the rules),
// held by the object alone: reading a file, lookups, edits and the text to write back. The
// profile-string calls keep their cache of these; code that must not share process-wide state (the
// head-ini reader, which the simulator links too) reads a file into one of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct TProfileText {
  enum class ReadResult { kOk, kMissing, kError };

  std::vector<std::string> lines;
  bool bom = false;  // kept on rewrite: editors that wrote it expect it back

  // The file at diskPath (taken as it is); out is left empty unless the read succeeds.
  static ReadResult Read(const std::string &diskPath, TProfileText &out);
  // The file found without case; a missing or unreadable file reads as an empty one.
  static TProfileText ForLookup(const char *path);

  // As GetPrivateProfileStringA and GetPrivateProfileIntA answer on this text.
  uint32_t GetString(const char *section, const char *key, const char *defaultValue, char *buffer,
                     uint32_t size) const;
  int32_t GetInt(const char *section, const char *key, int32_t defaultValue) const;

  // As WritePrivateProfileStringA changes the text (section and key trimmed by the caller);
  // each answers whether the lines changed.
  bool SetValue(std::string_view section, std::string_view key, const char *value);
  bool DeleteKey(std::string_view section, std::string_view key);
  bool DeleteSection(std::string_view section);

  // The file's new content: every line ended with CRLF, the BOM first when the file had one.
  std::string Content() const;

  // What lookups read instead of parsing every line again: each line's kind (0 other, 1 section,
  // 2 key), its trimmed name and value as offsets into the line, and the section headers' lines.
  // Remade by Read and by every edit; lookups parse the lines themselves when it does not match them.
  struct LineEntry {
    uint8_t kind = 0;
    bool hasValue = false;
    uint32_t nameAt = 0, nameLength = 0, valueAt = 0, valueLength = 0;
  };
  std::vector<LineEntry> index;
  std::vector<uint32_t> sectionLines;
  void Reindex();
};

// Trimming as the profile calls trim names and values.
std::string_view TrimProfileName(std::string_view text);
std::string_view TrimProfileRight(std::string_view text);

}  // namespace platform
