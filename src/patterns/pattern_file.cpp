/*
 * Answers questions about a timing file by scanning its text through one stream. The constructors
 * read the header first and then, if wanted, the list of mode keys; lookups depend on that list
 * and return its status when it could not be built. SeekToLabel and SkipToLabel share the stream
 * position and rowCounter_, and GetBlockLength goes on reading where SeekToLabel stopped, so no
 * other read may come between the two.
 */
#include "patterns/pattern_file.h"

#include <cctype>
#include <istream>

#include "patterns/pattern_text.h"

namespace qpcam {

namespace {
std::unique_ptr<std::istream> OpenWith(const TTextOpener &opener, const std::string &name,
                                       const std::string &directory) {
  return opener ? opener(name, directory, false) : OpenConfigText(name, directory, false);
}

// Header key words, tested in this order: the first one the line contains decides.
enum HeaderKey { kFileVersion, kStructureVersion, kVersion, kCcd, kKeepClean, kStartUp, kAcceleratedCrop, kNone };
// The order matches HeaderKey, whose values index this table. The two longer version words stand
// before the plain Version, which they contain; otherwise a FileVersion line would be taken for
// Version.
constexpr std::string_view kHeaderKeys[] = {"FileVersion",
                                            "StructureVersion",
                                            "Version",
                                            "CCD",
                                            "SupportsGetKeepCleanTimeFunction",
                                            "SupportsStartUpTimeFunction",
                                            "SupportsAcceleratedCropMode"};

HeaderKey FindHeaderKey(std::string_view line) {
  for (int i = 0; i < kNone; ++i)
    if (Contains(line, kHeaderKeys[i])) return static_cast<HeaderKey>(i);
  return kNone;
}

uint32_t AsU32(std::string_view text) { return static_cast<uint32_t>(LeadingInteger(text)); }
}  // namespace

TPatternFile::TPatternFile(const std::string &fileName, const std::string &directory, bool indexWanted,
                           const TTextOpener &opener)
    : stream_(OpenWith(opener, fileName, directory)), indexWanted_(indexWanted) {
  Init();
}

TPatternFile::TPatternFile(std::unique_ptr<std::istream> stream, bool indexWanted)
    : stream_(std::move(stream)), indexWanted_(indexWanted) {
  Init();
}

TPatternFile::~TPatternFile() = default;

void TPatternFile::Init() {
  headerResult = ReadHeader();
  if (indexWanted_) indexStatus_ = IndexLabels();
}

// Reading ends at the first label or once the four required values are in, so a Supports line
// counts only when it comes before both. Without a stream the defaults stay and the result is 1.
int TPatternFile::ReadHeader() {
  if (!stream_) return 1;
  std::istream &in = *stream_;
  RewindStream(in);
  bool haveFile = false, haveStructure = false, haveVersion = false, haveCcd = false;
  int result = 1;
  std::string line;
  while (ReadTextLine(in, line)) {
    if (Contains(line, "<")) break;
    if (IsBlankLine(line) || line[0] == '/') continue;
    HeaderKey key = FindHeaderKey(line);
    std::string_view value = SecondToken(line, "=");
    // A key word without a value counts as not read, which leaves the result at 1 for a required
    // key.
    if (key != kNone && !value.empty()) {
      switch (key) {
        case kFileVersion: FileVersion = AsU32(value); haveFile = true; break;
        case kStructureVersion: StructureVersion = AsU32(value); haveStructure = true; break;
        case kVersion: Version = AsU32(value); haveVersion = true; break;
        case kCcd: CCD = std::string(value); haveCcd = true; break;
        case kKeepClean: SupportsGetKeepCleanTimeFunction = LeadingInteger(value) != 0; break;
        case kStartUp: SupportsStartUpTimeFunction = LeadingInteger(value) != 0; break;
        case kAcceleratedCrop: SupportsAcceleratedCropMode = LeadingInteger(value) != 0; break;
        case kNone: break;
      }
    }
    if (haveFile && haveStructure && haveVersion && haveCcd) {
      result = 0;
      break;
    }
  }
  RewindStream(in);
  return result;
}

int TPatternFile::IndexLabels() {
  keys_.clear();
  if (!stream_) return 1;
  // Mode keys are six characters; anything else between angle brackets is not one.
  return CollectLabels(*stream_, keys_, kMaxIndexedLabels, [](size_t length) { return length == 6; });
}

int TPatternFile::FindLabel(std::string_view key) const {
  if (!indexWanted_) return 4;
  if (indexStatus_ != 0) return indexStatus_;
  for (const std::string &k : keys_)
    if (k == key) return 0;
  return 2;
}

// Labels are compared by the text between the brackets, so the end line of LB1 yields \LB1 and can
// serve as a stop name. The first stop name also decides about the counter: a plain search sets it
// to 0 at the label found, a bounded one leaves it for the caller to read.
int TPatternFile::SkipToLabel(std::string_view name, std::string_view stop, std::string_view stop2) {
  if (!stream_) return 1;
  std::string line;
  while (ReadTextLine(*stream_, line)) {
    if (Contains(line, "<")) {
      std::string_view token = FirstToken(line, "<>");
      if (EqualsNoCase(token, name)) {
        if (stop.empty()) rowCounter_ = 0;
        return 0;
      }
      if ((!stop.empty() && EqualsNoCase(token, stop)) || (!stop2.empty() && EqualsNoCase(token, stop2)))
        return 1;
    }
    unsigned char first = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
    if (std::isalpha(first)) ++rowCounter_;
  }
  return 1;
}

int TPatternFile::SeekToLabel(std::string_view key, int level, std::string_view block, uint32_t &address) {
  address = 0;
  if (!indexWanted_) return 4;
  if (indexStatus_ != 0) return indexStatus_;
  // A missing stream has index status 1 and has returned above, so the stream exists from here on.
  RewindStream(*stream_);
  if (int found = FindLabel(key); found != 0) return found;
  if (SkipToLabel(key) != 0) return 1;
  const std::string levelName = "LB" + std::to_string(level);
  const std::string levelEnd = "\\" + levelName;
  // The search stays inside the section: a section without this level does not borrow the next one's.
  const std::string sectionEnd = "\\" + std::string(key);
  if (SkipToLabel(levelName, levelEnd, sectionEnd) != 0) return 1;
  // Counting starts at the level's own label and runs over the blocks before the wanted one: after
  // blocks of 3 and 2 rows the third has address 5.
  rowCounter_ = 0;
  if (SkipToLabel(block, levelEnd, sectionEnd) != 0) return 1;
  address = rowCounter_;
  return 0;
}

int TPatternFile::GetBlockLength(std::string_view key, int level, std::string_view block, uint32_t &length) {
  length = 0;
  uint32_t address = 0;
  int result = SeekToLabel(key, level, block, address);
  if (result != 0) return result;
  std::string line;
  while (ReadTextLine(*stream_, line)) {
    // The next label ends the block, be it another block or an end line.
    if (!line.empty() && line[0] == '<') break;
    unsigned char first = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
    if (std::isalpha(first)) ++length;
  }
  return length > 0 ? 0 : 1;
}

void ReadPatternFileVersions(const std::string &fileName, const std::string &directory, uint32_t &fileVersion,
                             uint32_t &structureVersion, const TTextOpener &opener) {
  // Without an index only the header is scanned.
  TPatternFile file(fileName, directory, false, opener);
  fileVersion = file.FileVersion;
  structureVersion = file.StructureVersion;
}

}  // namespace qpcam
