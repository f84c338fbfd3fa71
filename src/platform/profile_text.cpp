/*
 * Holds an ini file as a list of text lines and answers lookups and edits on them. Read splits the
 * file into lines, then Reindex parses each line once and notes its kind and the offsets of its
 * name and value. GetString and GetInt work from that index, and parse the lines themselves when
 * index and lines differ in count. Edits parse the lines afresh, change the list and rebuild the
 * index; Content joins the lines into the text to write. Nothing here locks, so a shared object
 * must not be edited while others read it.
 */
#include "platform/profile_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/ascii_case.h"
#include "platform/paths.h"

namespace platform {

namespace {

// An ini is a few kilobytes; anything far larger is not one, and is not read into memory.
constexpr size_t kMaxIniBytes = 16u << 20;
// No line feed here: the reader has already split the text at those.
constexpr std::string_view kBlanks = " \t\v\f\r";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view TrimRight(std::string_view text) {
  const size_t end = text.find_last_not_of(kBlanks);
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::string_view Trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(kBlanks);
  return begin == std::string_view::npos ? std::string_view() : TrimRight(text.substr(begin));
}

// Takes off one pair only, and only when both ends match: ""a"" becomes "a", while a lone quote or
// "a' stays as it is.
std::string_view StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// The views point into the line that was parsed, so they are good only until that line is changed,
// moved or erased.
struct IniLine {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string_view name;   // trimmed section or key name
  std::string_view value;  // trimmed, quotes still on
  bool hasValue = false;
};

// Sorts one line by its first non-blank character. For example, " Gain = 1;2 " is a key with name
// "Gain" and value "1;2", and "=5" is a key with an empty name.
IniLine ParseLine(std::string_view text) {
  IniLine line;
  const std::string_view trimmed = Trim(text);
  if (trimmed.empty() || trimmed.front() == ';') return line;
  if (trimmed.front() == '[') {
    // The last bracket closes the name, so "[a]b] x" names the section "a]b" and the text behind
    // it is ignored. A header without a closing bracket is neither section nor key, even if it
    // holds '='.
    const size_t close = trimmed.rfind(']');
    if (close == std::string_view::npos) return line;
    line.kind = IniLine::kSection;
    line.name = Trim(trimmed.substr(1, close - 1));
    return line;
  }
  line.kind = IniLine::kKey;
  const size_t equals = trimmed.find('=');
  if (equals == std::string_view::npos) {
    line.name = trimmed;
  } else {
    line.name = TrimRight(trimmed.substr(0, equals));
    line.value = Trim(trimmed.substr(equals + 1));
    line.hasValue = true;
  }
  return line;
}

// Appends to ini.lines, so ini must come in empty. The index is left unbuilt; Read does that
// afterwards.
TProfileText::ReadResult ReadFile(const std::string &diskPath, TProfileText &ini) {
  using ReadResult = TProfileText::ReadResult;
  // Non-blocking open: a FIFO of that name must not hold the caller until someone writes to it.
  const int fd = open(diskPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // The distinction matters to a write: a missing file is created, while any other failure makes
  // the write give up rather than replace a file it could not read.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadResult::kMissing : ReadResult::kError;
  struct stat st;
  // A directory also opens for reading, so the type has to be checked on the descriptor.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxIniBytes) {
    close(fd);
    return ReadResult::kError;
  }
  std::string content(size_t(st.st_size), '\0');
  size_t have = 0;
  for (;;) {
    // A full buffer does not prove the end of the file; only a read of 0 bytes does. A 100-byte
    // file fills its 100 bytes, the buffer grows to 4196, and the next read returns 0.
    if (have == content.size()) {
      if (content.size() >= kMaxIniBytes) break;  // grew while we read: take what the limit allows
      content.resize(std::min(kMaxIniBytes, content.size() + 4096));
    }
    const ssize_t n = read(fd, content.data() + have, content.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return ReadResult::kError;
    }
    if (n == 0) break;
    have += size_t(n);
  }
  close(fd);
  // Cuts off the unused growth, and the zero bytes left if the file shrank after fstat.
  content.resize(have);

  std::string_view rest = content;
  // Left in place, the mark would be part of the first line, and a header there would be taken for
  // a key. The flag lets Content put it back.
  if (rest.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    ini.bom = true;
    rest.remove_prefix(kUtf8Bom.size());
  }
  // A final line break ends the last line and does not start another: "a\r\nb\n" gives "a" and
  // "b". Blank lines in between are kept as empty strings.
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ini.lines.emplace_back(line);
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  return ReadResult::kOk;
}


// The lines [begin, end) of the first section of that name; nullopt when there is none.
struct Span {
  // begin is header + 1; DeleteSection needs the header itself, the key searches start behind it.
  size_t header;
  size_t begin;
  size_t end;
};

// Index of the next section header at or after begin, or the line count when no other section
// follows.
size_t SectionEnd(const std::vector<std::string> &lines, size_t begin) {
  size_t i = begin;
  while (i < lines.size() && ParseLine(lines[i]).kind != IniLine::kSection) ++i;
  return i;
}

// DeleteKey passes `from` to continue behind a section it has finished with.
std::optional<Span> FindSection(const std::vector<std::string> &lines, std::string_view section, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i) {
    const IniLine line = ParseLine(lines[i]);
    if (line.kind == IniLine::kSection && EqualsNoCase(line.name, section)) return Span{i, i + 1, SectionEnd(lines, i + 1)};
  }
  return std::nullopt;
}

// A key line without '=' matches too, so "Gain" followed by "Gain=3" finds the first line, which
// has no value.
std::optional<size_t> FindKey(const std::vector<std::string> &lines, const Span &span, std::string_view key) {
  for (size_t i = span.begin; i < span.end; ++i) {
    const IniLine line = ParseLine(lines[i]);
    if (line.kind == IniLine::kKey && EqualsNoCase(line.name, key)) return i;
  }
  return std::nullopt;
}

// The index's view of line i.
std::string_view EntryName(const TProfileText &text, size_t i) {
  // The index holds offsets, not views, so it stays right when the whole object is copied or
  // moved. The returned view points into the line itself.
  const TProfileText::LineEntry &e = text.index[i];
  return std::string_view(text.lines[i]).substr(e.nameAt, e.nameLength);
}

// Compares counts only: a line changed in place goes unnoticed here, so each edit must be followed
// by Reindex.
bool Indexed(const TProfileText &text) { return text.index.size() == text.lines.size(); }

// The first section of that name through the index: [begin, end) of its lines.
std::optional<Span> IndexedSection(const TProfileText &text, std::string_view section) {
  for (size_t s = 0; s < text.sectionLines.size(); ++s) {
    const size_t header = text.sectionLines[s];
    if (!EqualsNoCase(EntryName(text, header), section)) continue;
    const size_t end = s + 1 < text.sectionLines.size() ? text.sectionLines[s + 1] : text.lines.size();
    return Span{header, header + 1, end};
  }
  return std::nullopt;
}

// The value as the caller sees it (quotes removed); nullopt for a missing key or a key without '='.
std::optional<std::string_view> FindValue(const std::vector<std::string> &lines, const char *section, const char *key) {
  const std::optional<Span> span = FindSection(lines, Trim(section));
  if (!span) return std::nullopt;
  const std::optional<size_t> index = FindKey(lines, *span, Trim(key));
  if (!index) return std::nullopt;
  const IniLine line = ParseLine(lines[*index]);
  if (!line.hasValue) return std::nullopt;
  return StripQuotes(line.value);
}

// Must give the same answers as the overload on plain lines, which serves when the index does not
// fit the lines.
std::optional<std::string_view> FindValue(const TProfileText &text, const char *section, const char *key) {
  if (!Indexed(text)) return FindValue(text.lines, section, key);
  const std::optional<Span> span = IndexedSection(text, Trim(section));
  if (!span) return std::nullopt;
  const std::string_view name = Trim(key);
  for (size_t i = span->begin; i < span->end; ++i) {
    const TProfileText::LineEntry &e = text.index[i];
    if (e.kind != IniLine::kKey || !EqualsNoCase(EntryName(text, i), name)) continue;
    // The search ends here even though a later line of the same name might have a value.
    if (!e.hasValue) return std::nullopt;
    return StripQuotes(std::string_view(text.lines[i]).substr(e.valueAt, e.valueLength));
  }
  return std::nullopt;
}

// Keeps the spelling and position of the first occurrence. The views still point into the lines
// they came from.
void AddUnique(std::vector<std::string_view> &names, std::string_view name) {
  for (std::string_view known : names)
    if (EqualsNoCase(known, name)) return;
  names.push_back(name);
}

std::vector<std::string_view> SectionNames(const std::vector<std::string> &lines) {
  std::vector<std::string_view> names;
  for (const std::string &text : lines) {
    const IniLine line = ParseLine(text);
    if (line.kind == IniLine::kSection) AddUnique(names, line.name);
  }
  return names;
}

std::vector<std::string_view> SectionNames(const TProfileText &text) {
  if (!Indexed(text)) return SectionNames(text.lines);
  std::vector<std::string_view> names;
  for (const uint32_t header : text.sectionLines) AddUnique(names, EntryName(text, header));
  return names;
}

// Lists the first section of that name only; keys of a later section with the same name do not
// appear.
std::vector<std::string_view> KeyNames(const std::vector<std::string> &lines, const char *section) {
  std::vector<std::string_view> names;
  const std::optional<Span> span = FindSection(lines, Trim(section));
  if (!span) return names;
  for (size_t i = span->begin; i < span->end; ++i) {
    const IniLine line = ParseLine(lines[i]);
    if (line.kind == IniLine::kKey) AddUnique(names, line.name);
  }
  return names;
}

std::vector<std::string_view> KeyNames(const TProfileText &text, const char *section) {
  if (!Indexed(text)) return KeyNames(text.lines, section);
  std::vector<std::string_view> names;
  const std::optional<Span> span = IndexedSection(text, Trim(section));
  if (!span) return names;
  for (size_t i = span->begin; i < span->end; ++i)
    if (text.index[i].kind == IniLine::kKey) AddUnique(names, EntryName(text, i));
  return names;
}

// size must be at least 1, or size - 1 would wrap around; GetString sees to that. "hello" into 4
// bytes gives "hel" and returns 3.
uint32_t CopyText(std::string_view text, char *buffer, uint32_t size) {
  const size_t n = std::min<size_t>(text.size(), size - 1);
  if (n > 0) std::memcpy(buffer, text.data(), n);  // an empty view may have no data at all
  buffer[n] = '\0';
  return uint32_t(n);
}

// Each name terminated, then one more terminator. When the list does not fit, it is cut at
// size - 2 and closed with two terminators, and the result is size - 2, as Windows answers.
uint32_t CopyList(const std::vector<std::string_view> &names, char *buffer, uint32_t size) {
  // One byte cannot hold the two closing terminators, and size - 2 below would wrap around.
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  size_t total = 0;
  for (std::string_view name : names) total += name.size() + 1;
  // The names "ab" and "c" make a total of 5 and need 6 bytes with the closing terminator; the
  // result is 5, which leaves that last one out.
  if (total + 1 <= size) {
    char *out = buffer;
    for (std::string_view name : names) {
      if (!name.empty()) std::memcpy(out, name.data(), name.size());
      out += name.size();
      *out++ = '\0';
    }
    *out = '\0';
    // An empty list also ends with two terminators, for callers that look for the pair.
    if (names.empty() && size > 1) out[1] = '\0';
    return uint32_t(total);
  }
  size_t used = 0;
  // With "ab" and "c" in 5 bytes the limit is 3: "ab" and its terminator fill it, two more
  // terminators follow and the result is 3.
  const size_t limit = size - 2;
  for (std::string_view name : names) {
    const size_t n = std::min(name.size(), limit - used);
    if (n > 0) std::memcpy(buffer + used, name.data(), n);
    used += n;
    // Checked after the name and again after its terminator, so used never passes limit and limit
    // - used cannot wrap around.
    if (used == limit) break;
    buffer[used++] = '\0';
    if (used == limit) break;
  }
  buffer[limit] = '\0';
  buffer[limit + 1] = '\0';
  return uint32_t(limit);
}

// Each returns true when the lines changed.
bool SetValue(std::vector<std::string> &lines, std::string_view section, std::string_view key, const char *value) {
  const std::optional<Span> span = FindSection(lines, section);
  // A new section goes to the end of the file, header first, then its key.
  if (!span) {
    lines.push_back("[" + std::string(section) + "]");
    lines.push_back(std::string(key) + "=" + value);
    return true;
  }
  if (const std::optional<size_t> index = FindKey(lines, *span, key)) {
    // The key keeps its spelling from the file; only the value changes.
    std::string replaced = std::string(ParseLine(lines[*index]).name) + "=" + value;
    // Compares the whole line, not just the value: "Gain = 5" set to 5 becomes "Gain=5" and counts
    // as a change. An identical line returns false, which spares the caller rewriting the file.
    if (replaced == lines[*index]) return false;
    lines[*index] = std::move(replaced);
    return true;
  }
  // After the section's last key, so blank lines and comments before the next section stay there.
  size_t at = span->begin;
  // With the lines "[A]", "x=1", an empty one and "[B]", `at` ends as 2 and the new key lands
  // before the empty line. A section without keys gets it right below its header.
  for (size_t i = span->begin; i < span->end; ++i)
    if (ParseLine(lines[i]).kind == IniLine::kKey) at = i + 1;
  lines.insert(lines.begin() + std::ptrdiff_t(at), std::string(key) + "=" + value);
  return true;
}

// Every key of that name in every section of that name, so no later duplicate shows through.
bool DeleteKey(std::vector<std::string> &lines, std::string_view section, std::string_view key) {
  bool changed = false;
  size_t from = 0;
  while (const std::optional<Span> span = FindSection(lines, section, from)) {
    size_t end = span->end;
    // After an erase the next line has moved to i, so i stays and the local end shrinks instead.
    for (size_t i = span->begin; i < end;) {
      const IniLine line = ParseLine(lines[i]);
      if (line.kind == IniLine::kKey && EqualsNoCase(line.name, key)) {
        lines.erase(lines.begin() + std::ptrdiff_t(i));
        --end;
        changed = true;
      } else {
        ++i;
      }
    }
    // end is now the next header or the end of the file, so each section is visited once.
    from = end;
  }
  return changed;
}

// Removes every section of that name, together with the comments and blank lines up to the next
// header. The search can start from the top each time because the match found is gone.
bool DeleteSection(std::vector<std::string> &lines, std::string_view section) {
  bool changed = false;
  while (const std::optional<Span> span = FindSection(lines, section)) {
    lines.erase(lines.begin() + std::ptrdiff_t(span->header), lines.begin() + std::ptrdiff_t(span->end));
    changed = true;
  }
  return changed;
}

}  // namespace

std::string_view TrimProfileName(std::string_view text) { return Trim(text); }
std::string_view TrimProfileRight(std::string_view text) { return TrimRight(text); }

// Parses into a local object first, so out keeps its old contents unless the result is kOk.
TProfileText::ReadResult TProfileText::Read(const std::string &diskPath, TProfileText &out) {
  TProfileText text;
  const ReadResult result = ReadFile(diskPath, text);
  if (result == ReadResult::kOk) {
    text.Reindex();
    out = std::move(text);
  }
  return result;
}

// Rebuilds everything from the lines, so the cost grows with the whole file and not with the edit.
// Each change of lines has to end with this call.
void TProfileText::Reindex() {
  index.assign(lines.size(), LineEntry{});
  sectionLines.clear();
  for (size_t i = 0; i < lines.size(); ++i) {
    const IniLine line = ParseLine(lines[i]);
    LineEntry &e = index[i];
    e.kind = uint8_t(line.kind);
    e.hasValue = line.hasValue;
    const char *base = lines[i].data();
    // An empty view may not point into the line at all, so no offset is computed from it.
    if (!line.name.empty()) e.nameAt = uint32_t(line.name.data() - base);
    e.nameLength = uint32_t(line.name.size());
    if (!line.value.empty()) e.valueAt = uint32_t(line.value.data() - base);
    e.valueLength = uint32_t(line.value.size());
    if (line.kind == IniLine::kSection) sectionLines.push_back(uint32_t(i));
  }
}

// The read result is dropped on purpose: a missing or unreadable file gives an empty text, whose
// lookups return the defaults.
TProfileText TProfileText::ForLookup(const char *path) {
  TProfileText text;
  if (path && *path) Read(FindFileNoCase(path), text);
  return text;
}

uint32_t TProfileText::GetString(const char *section, const char *key, const char *defaultValue, char *buffer,
                                 uint32_t size) const {
  if (!buffer || size == 0) return 0;
  // A null section wins over the key, whatever the key is.
  if (!section) return CopyList(SectionNames(*this), buffer, size);
  if (!key) return CopyList(KeyNames(*this, section), buffer, size);
  const std::optional<std::string_view> value = FindValue(*this, section, key);
  // The default loses only its trailing blanks; its leading blanks and any quotes reach the
  // caller, unlike those of a value from the file.
  return CopyText(value ? *value : TrimRight(defaultValue ? defaultValue : ""), buffer, size);
}

int32_t TProfileText::GetInt(const char *section, const char *key, int32_t defaultValue) const {
  if (!section || !key) return defaultValue;
  const std::optional<std::string_view> found = FindValue(*this, section, key);
  // An empty value counts as missing, as the Windows call reads the text with an empty default.
  if (!found || found->empty()) return defaultValue;
  // Blanks inside the quotes survive until now: a value written as " 7" in quotes still starts
  // with one.
  std::string_view text = Trim(*found);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Unsigned arithmetic: more digits than 32 bits hold wrap around instead of overflowing.
  uint32_t magnitude = 0;
  // Stops at the first other character, so "-12abc" gives -12. Text without leading digits, such
  // as "abc", gives 0 and not the default.
  for (char c : text) {
    if (c < '0' || c > '9') break;
    magnitude = magnitude * 10u + uint32_t(c - '0');
  }
  // Negation stays unsigned too: for "-5", 0 - 5 wraps to 4294967291, which converts to -5.
  return int32_t(negative ? 0u - magnitude : magnitude);
}

// Section and key must come trimmed: parsed names are, so one with outer blanks would match
// nothing and be added again on each call. value must not be null. The qualified call is needed
// because the member's name hides the function above.
bool TProfileText::SetValue(std::string_view section, std::string_view key, const char *value) {
  const bool changed = ::platform::SetValue(lines, section, key, value);
  if (changed) Reindex();
  return changed;
}

bool TProfileText::DeleteKey(std::string_view section, std::string_view key) {
  const bool changed = ::platform::DeleteKey(lines, section, key);
  if (changed) Reindex();
  return changed;
}

bool TProfileText::DeleteSection(std::string_view section) {
  const bool changed = ::platform::DeleteSection(lines, section);
  if (changed) Reindex();
  return changed;
}

// Every line gets CRLF, also a last line that had no line break in the file.
std::string TProfileText::Content() const {
  std::string content;
  if (bom) content += kUtf8Bom;
  for (const std::string &line : lines) {
    content += line;
    content += "\r\n";
  }
  return content;
}

}  // namespace platform
