/*
 * Works out which horizontal read-out speeds each AD channel offers and answers questions that
 * depend on them. A pattern file's name yields a code of digit and letter; the code selects a
 * table row, which either lists the speeds or sends the decoder to the file itself.
 * BuildHSSpeedList then merges the channels' speeds into one ascending list in the camera state,
 * giving each speed to one channel. The later queries take an index into that list and decode the
 * channel's pattern again to find the speed's position in it. Decoding from a file also updates
 * speed lists and flags in the state, so such queries are not free of side effects.
 */
#include "head/hs_speed_tables.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <string>
#include <string_view>
#include <utility>

#include "core/camera_state.h"
#include "core/config_file.h"
#include "core/log.h"
#include "head/head_object_hooks.h"
#include "platform/ascii_case.h"
#include "platform/paths.h"

namespace qpcam {
namespace {

// Speeds that a code gives without reading its pattern file, and the codes that read it.
constexpr TSpeedCodeRow kRows[] = {
    {'1', "B", false, false, false, 16, 1, {5.0f}},
    {'1', "C", true, true, true, 0, 0, {}},
    {'1', "HIJ", true, false, false, 0, 0, {}},
    {'1', nullptr, true, false, true, 0, 0, {}},
    {'2', "AL", false, false, false, 14, 1, {5.0f}},
    {'2', "B", false, false, false, 14, 1, {10.0f}},
    {'2', "CD", false, false, false, 14, 3, {5.0f, 3.0f, 1.0f}},
    {'2', "E", false, false, false, 14, 4, {10.0f, 5.0f, 3.0f, 1.0f}},
    {'2', "F", false, false, false, 14, 4, {25.0f, 18.75f, 12.5f, 6.25f}},
    {'2', "H", false, false, false, 14, 1, {12.5f}},
    {'2', "J", false, false, false, 14, 4, {35.0f, 27.0f, 13.0f, 5.0f}},
    {'2', "K", false, false, false, 14, 4, {54.0f, 35.0f, 27.0f, 13.0f}},
    {'2', "M", false, false, false, 16, 1, {1.0f}},
    {'2', "N", true, true, true, 0, 0, {}},
    {'2', nullptr, true, false, false, 0, 0, {}},
    {'3', "A", false, false, false, 16, 1, {1.0f}},
    {'3', "B", false, false, false, 16, 4, {5.0f, 3.0f, 1.0f, 0.5f}},
    {'3', "G", false, false, false, 16, 1, {0.05f}},
    {'3', "P", true, true, false, 0, 0, {}},
    {'3', nullptr, true, false, false, 0, 0, {}},
    {'4', "AB", false, false, false, 18, 4, {0.2f, 0.1f, 0.05f, 0.025f}},
    {'4', "C", false, false, false, 16, 3, {0.1f, 0.05f, 0.033f}},
    {'4', "D", false, false, false, 16, 2, {0.1f, 0.05f}},
    {'4', "E", false, false, false, 16, 1, {0.1f}},
    {'4', "F", false, false, false, 16, 1, {3.0f}},
    {'4', "G", false, false, false, 16, 2, {2.5f, 1.0f}},
    {'4', "H", false, false, false, 16, 4, {5.0f, 3.0f, 1.0f, 0.05f}},
    {'4', "I", false, false, false, 16, 2, {0.2f, 0.1f}},
    {'4', "KM", false, false, false, 16, 4, {1.48f, 0.4f, 0.13f, 0.035f}},
    {'4', "L", false, false, false, 14, 2, {20.0f, 10.0f}},
    {'4', "N", false, false, false, 16, 4, {5.0f, 3.0f, 1.0f, 0.1f}},
    {'4', "X", false, false, false, 16, 4, {5.0f, 2.5f, 1.0f, 0.05f}},
    {'4', "P", true, true, false, 0, 0, {}},
    {'4', nullptr, true, false, false, 0, 0, {}},
};
constexpr int32_t kRowCount = static_cast<int32_t>(sizeof kRows / sizeof kRows[0]);

constexpr int32_t kDefaultBits = 14;
// fgets with a 256-byte buffer: longer lines arrive in pieces.
constexpr size_t kMaxLineLength = 255;

char ToUpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Splits at any of the delimiters, skipping leading ones (as strtok): the first token.
std::string_view FirstToken(std::string_view text, std::string_view delimiters, size_t &next) {
  // next ends up on the delimiter after the token, not past it; a following call that starts there
  // skips it as a leading delimiter. With "<>" as delimiters, "<noid5>" gives "noid5".
  size_t start = text.find_first_not_of(delimiters);
  if (start == std::string_view::npos) {
    next = text.size();
    return {};
  }
  size_t end = text.find_first_of(delimiters, start);
  if (end == std::string_view::npos) end = text.size();
  next = end;
  return text.substr(start, end - start);
}

// The next line without its line feed, cut into 255-character pieces as a fixed line buffer reads
// it. False at the end.
class TLineReader {
 public:
  explicit TLineReader(std::istream &in) : in_(in) {}
  bool Next(std::string &line) {
    if (pending_.empty()) {
      if (!std::getline(in_, pending_)) return false;
      // An empty line has to be reported as a line of its own, since an empty pending_ otherwise
      // means that the next line must be fetched.
      if (pending_.empty()) {
        line.clear();
        return true;
      }
    }
    // A line of 300 characters comes out as 255 and then 45. Callers see the second piece as a
    // separate line.
    const size_t take = pending_.size() < kMaxLineLength ? pending_.size() : kMaxLineLength;
    line.assign(pending_, 0, take);
    pending_.erase(0, take);
    return true;
  }

 private:
  std::istream &in_;
  std::string pending_;
};

// Adds a (speed, delay) pair unless the table is full or one of its eight entries has that speed.
void AddInversionDelay(TInversionDelay &table, float speed, int32_t delay) {
  if (table.Count < 0) table.Count = 0;
  if (table.Count >= TInversionDelay::kCapacity) return;
  for (const TInversionDelayPair &pair : table.Pairs)
    if (pair.Key == speed) return;
  table.Pairs[table.Count] = {speed, delay};
  ++table.Count;
}

bool ContainsText(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Counts come from the state record and may be out of range, so loops over the fixed arrays use
// the clamped value: with a limit of 8, -1 becomes 0 and 12 becomes 8.
int32_t ClampedCount(int32_t count, int32_t limit) { return count < 0 ? 0 : (count > limit ? limit : count); }

// Removes entry p of a channel from all three speed tables.
void RemoveChannelSpeed(TADChannelInfo &channel, int32_t p) {
  for (int32_t t = 0; t < 3; ++t) {
    const int32_t count = ClampedCount(channel.SpeedCounts[t], kMaxChannelSpeeds);
    if (p >= count) continue;
    // Later entries move down one place and the freed last one is zeroed: removing position 1 from
    // 10, 5, 3 leaves 10, 3, 0.
    for (int32_t i = p; i + 1 < count; ++i) channel.HSSpeeds[t][i] = channel.HSSpeeds[t][i + 1];
    channel.HSSpeeds[t][count - 1] = 0.0f;
  }
  for (int32_t &count : channel.SpeedCounts)
    if (count > 0) --count;
}

// Exact comparison works because the merged list holds unchanged copies of these same floats. Only
// the first of the three tables is searched; -1 means not found.
int32_t FindChannelSpeed(const TADChannelInfo &channel, float speed) {
  const int32_t count = ClampedCount(channel.SpeedCounts[0], kMaxChannelSpeeds);
  for (int32_t i = 0; i < count; ++i)
    if (channel.HSSpeeds[0][i] == speed) return i;
  return -1;
}

uint32_t ChannelsInUse(const TCameraState &state) {
  return state.NumberADChannels < kNumberADChannelRecords ? state.NumberADChannels : kNumberADChannelRecords;
}

// Checks against the array's size, not the number of speeds in use. Places past the end of the
// list hold 0, because BuildHSSpeedList clears them.
bool MergedSpeed(const TCameraState &state, int32_t index, float &speed) {
  if (index < 0 || index >= kMaxMergedSpeeds) return false;
  speed = state.HSSpeedTable[index];
  return true;
}

// Sum of the positions of the decoded table of a channel whose speed equals the merged-list speed.
bool DecodedPosition(TCameraState &state, int32_t channel, int32_t hsSpeedIndex, int32_t &position) {
  float merged = 0.0f;
  if (channel < 0 || channel >= static_cast<int32_t>(kNumberADChannelRecords) ||
      !MergedSpeed(state, hsSpeedIndex, merged))
    return false;
  int32_t count = 0, bits = 0;
  float speeds[kMaxChannelSpeeds] = {};
  // For codes that read the pattern file this opens it again and refreshes the state's pattern
  // speed lists and HRSpeedsPresent. That is why the state is not const here or in the callers.
  DecodePatternSpeeds(state, state.ADChannels[channel].PatternFileName.get(), count, speeds, bits);
  bool found = false;
  position = 0;
  for (int32_t i = 0; i < ClampedCount(count, kMaxChannelSpeeds); ++i)
    if (speeds[i] == merged) {
      position += i;
      found = true;
    }
  return found;
}

}  // namespace

const TSpeedCodeRow *SpeedCodeRows(int32_t &count) {
  count = kRowCount;
  return kRows;
}

// The first matching row wins, so the row without letters, which takes whatever letter is left for
// its digit, must stay behind that digit's other rows. A digit without rows gives null.
const TSpeedCodeRow *FindSpeedCodeRow(char digit, char letter) {
  const char upper = ToUpperAscii(letter);
  for (const TSpeedCodeRow &row : kRows) {
    if (row.Digit != digit) continue;
    // The test for NUL is needed because strchr also finds the terminator: a code of one character
    // would otherwise match the digit's first row.
    if (row.Letters == nullptr || (upper != '\0' && std::strchr(row.Letters, upper) != nullptr)) return &row;
  }
  return nullptr;
}

// Extracts the second underscore-separated field of the file's base name: "ABC123_2A" gives "2A".
// On failure the buffer holds an empty string, provided size is above 0. A field that is too long
// is cut to fit with its terminator.
bool PatternSpeedCode(const char *patternFileName, char *code, int32_t size) {
  if (size <= 0) return false;
  code[0] = '\0';
  if (patternFileName == nullptr) return false;
  const std::string base = platform::SplitPath(patternFileName).fname;
  size_t next = 0;
  // The first token itself is not needed; the call only moves next to the underscore, and the
  // second call skips it. Without an underscore rest is empty and the function answers false.
  FirstToken(base, "_", next);
  std::string_view rest = std::string_view(base).substr(next);
  std::string_view field = FirstToken(rest, "_", next);
  if (field.empty()) return false;
  const size_t copy = field.size() < static_cast<size_t>(size - 1) ? field.size() : static_cast<size_t>(size - 1);
  std::memcpy(code, field.data(), copy);
  code[copy] = '\0';
  return true;
}

// Turns a pattern file name into speeds and bit depth, from the code table or from the file. Only
// the first four speeds are cleared here, so callers pass an array that is already zeroed and rely
// on count for the rest.
void DecodePatternSpeeds(TCameraState &state, const char *patternFileName, int32_t &count,
                         float (&speeds)[kMaxChannelSpeeds], int32_t &bits) {
  count = 4;
  bits = kDefaultBits;
  for (int32_t i = 0; i < 4; ++i) speeds[i] = 0.0f;
  char code[64];
  // Such a name is treated as code 2A, which the table answers with one speed of 5 and 14 bits,
  // without opening a file.
  char digit = '2', letter = 'A';  // a name without a code field
  if (PatternSpeedCode(patternFileName, code, sizeof code)) {
    digit = code[0];
    letter = code[1];
  }
  if (digit == '1') {
    count = 1;
    speeds[0] = 5.0f;
  } else if (digit == '3' || digit == '4') {
    bits = 16;
  }
  const TSpeedCodeRow *row = FindSpeedCodeRow(digit, letter);
  // A digit other than 1 to 4 has no row: the result is no speeds and the default bit depth.
  if (row == nullptr) {
    count = 0;
    bits = kDefaultBits;
    return;
  }
  if (!row->FromFile) {
    count = row->Count;
    for (int32_t i = 0; i < row->Count; ++i) speeds[i] = row->Speeds[i];
    bits = row->Bits;
    return;
  }
  ReadPatternSpeeds(state, patternFileName, count, speeds, bits, row->IncludeHR);
  // Sorting changes the positions that later index the gain tables, so for unsorted codes the
  // order of the tags in the file is what counts.
  if (row->Sorted) SortSpeedsFastestFirst(count, speeds);
}

// Collects the speeds from the pattern file's tags that carry this code. Besides the output
// arguments it fills the state's two pattern speed lists, the inversion delays and
// HRSpeedsPresent. When the name has no code or the file cannot be opened, it returns no speeds
// and 14 bits and leaves those state fields as they were.
void ReadPatternSpeeds(TCameraState &state, const char *patternFileName, int32_t &count,
                       float (&speeds)[kMaxChannelSpeeds], int32_t &bits, bool includeHR) {
  count = 0;
  bits = kDefaultBits;
  char code[64];
  if (!PatternSpeedCode(patternFileName, code, sizeof code)) return;
  // The camera's own detector ini path takes precedence; the general one serves only when it is
  // empty.
  const char *iniPath = state.DetectorIniPath[0] != '\0' ? state.DetectorIniPath : DetectorIniPath;
  TConfigFile file(patternFileName, iniPath, OwnModule());
  std::istream *in = file.Open(true);
  if (in == nullptr) return;

  // Code and tag are both put in lower case, so their spelling may differ in case. The tests for
  // "-HR" and "Digitization" look at the raw line and do depend on case.
  const std::string key = "hs-exp" + platform::ToLowerAscii(code);
  int32_t slot0 = 0, slot1 = 0;
  bool hrAccepted = false;
  TLineReader reader(*in);
  std::string line;
  while (reader.Next(line)) {
    if (line.empty() || line[0] == '/') continue;
    // Lines with no tag and lines with a closing tag carry no speed; they are searched only for
    // the bit depth, so "Digitization=16" sets 16. If there are several, the last one counts.
    if (!ContainsText(line, "<") || ContainsText(line, "<\\")) {
      const size_t first = line.find('=');
      if (ContainsText(line, "Digitization") && first != std::string::npos && first + 1 < line.size())
        bits = std::atoi(line.c_str() + first + 1);
      continue;
    }
    const bool hrLine = ContainsText(line, "-HR");
    // Skipped before the tag is parsed, so without includeHR the inversion delays on HR lines are
    // ignored as well.
    if (hrLine && !includeHR) continue;
    size_t next = 0;
    const std::string tag = platform::ToLowerAscii(FirstToken(line, "<>", next));
    if (ContainsText(tag, key)) {
      // The number follows the key directly: for code 2A the tag "hs-exp2a12.5" gives 12.5.
      // Conversion stops at the first character that is not part of a number, so a trailing "-hr"
      // does no harm.
      const float speed = static_cast<float>(std::atof(tag.c_str() + key.size()));
      const float limit = hrLine ? state.HSSpeedLimits[1] : state.HSSpeedLimits[0];
      // A speed over the camera's limit goes into neither the result nor the state's lists, so it
      // does not set HRSpeedsPresent either.
      if (speed > limit) continue;
      if (count >= kMaxChannelSpeeds) {
        LOG_WARN("%s: more than %d speed tags, %g dropped", patternFileName, kMaxChannelSpeeds, speed);
        continue;
      }
      speeds[count++] = speed;
      if (hrLine) {
        hrAccepted = true;
        // The state's lists have their own capacity; once one is full, further speeds still reach
        // the caller's result but not that list.
        if (slot1 < kPatternSpeedSlots) state.PatternSpeedsSlot1[slot1++] = speed;
      } else if (slot0 < kPatternSpeedSlots) {
        state.PatternSpeedsSlot0[slot0++] = speed;
      }
    } else if (ContainsText(tag, "noid")) {
      const float speed = tag.size() > 4 ? static_cast<float>(std::atof(tag.c_str() + 4)) : 0.0f;
      std::string valueLine;
      // The delay stands on the line after the tag. Reading it here consumes that line, so the
      // main loop does not see it; at the end of the file the delay is 0.
      const int32_t delay = reader.Next(valueLine) ? std::atoi(valueLine.c_str()) : 0;
      // HR delays go to table 0 and the others to table 1, the reverse of the numbering of the two
      // speed lists.
      AddInversionDelay(state.GateInversionDelays[hrLine ? 0 : 1], speed, delay);
    }
  }
  state.HRSpeedsPresent = hrAccepted ? 1 : 0;
}

// Sorts in place, largest first: 1, 5, 3 becomes 5, 1, 3 after the first pass and 5, 3, 1 after
// the second. Counts of 0 and 1 change nothing.
void SortSpeedsFastestFirst(int32_t count, float *speeds) {
  for (int32_t i = 1; i < count; ++i)
    for (int32_t j = 0; j < i; ++j)
      if (speeds[j] < speeds[i]) {
        const float t = speeds[j];
        speeds[j] = speeds[i];
        speeds[i] = t;
      }
}

// Gives each speed to one channel, removing it from the others' tables, and then sorts and filters
// the merged list. The channel tables must be filled beforehand; they are changed here, so
// building again starts from the reduced tables. With a 14-bit channel 0 offering 10 and 5 and a
// 16-bit channel 1 offering 5 and 1, the 5 goes to channel 1 and channel 0 keeps 10.
void BuildHSSpeedList(TCameraState &state) {
  int32_t count = 0;
  for (int32_t k = 0; k < kMaxMergedSpeeds; ++k) {
    state.HSSpeedTable[k] = 0.0f;
    state.HSSpeedChannel[k] = 0;
  }
  const uint32_t channels = ChannelsInUse(state);
  for (uint32_t c = 0; c < channels; ++c) {
    TADChannelInfo &mine = state.ADChannels[c];
    int32_t e = 0;
    // The count is read afresh on each pass because removals shrink the table. e moves on only
    // when its entry is kept.
    while (e < ClampedCount(mine.SpeedCounts[0], kMaxChannelSpeeds)) {
      const float speed = mine.HSSpeeds[0][e];
      int32_t found = -1;
      for (int32_t k = 0; k < count; ++k)
        if (state.HSSpeedTable[k] == speed) {
          found = k;
          break;
        }
      if (found < 0) {
        if (count >= kMaxMergedSpeeds) {
          LOG_WARN("more than %d horizontal speeds; %g of channel %u dropped", kMaxMergedSpeeds, speed, c);
          // The speed is also taken out of the channel's table, so that the channel does not offer
          // a speed missing from the merged list.
          RemoveChannelSpeed(mine, e);
          continue;
        }
        state.HSSpeedTable[count] = speed;
        state.HSSpeedChannel[count] = static_cast<int32_t>(c);
        ++count;
        ++e;
        continue;
      }
      const int32_t owner = state.HSSpeedChannel[found];
      TADChannelInfo &theirs = state.ADChannels[owner];
      // The greater bit depth wins and a tie stays with the earlier owner. A speed listed twice in
      // one channel also ends here: the channel is then its own owner, the depths are equal and
      // the second entry goes.
      if (mine.BitDepth <= theirs.BitDepth) {
        RemoveChannelSpeed(mine, e);  // look again at the entry that moved into place e
        continue;
      }
      const int32_t p = FindChannelSpeed(theirs, speed);
      if (p >= 0) RemoveChannelSpeed(theirs, p);
      state.HSSpeedChannel[found] = static_cast<int32_t>(c);
      ++e;
    }
  }
  // Ascending order, slowest first, the opposite of SortSpeedsFastestFirst. Each owner is swapped
  // along with its speed so that the two arrays stay in step.
  for (int32_t i = 1; i < count; ++i)
    for (int32_t j = 0; j < i; ++j)
      if (state.HSSpeedTable[j] > state.HSSpeedTable[i]) {
        std::swap(state.HSSpeedTable[j], state.HSSpeedTable[i]);
        std::swap(state.HSSpeedChannel[j], state.HSSpeedChannel[i]);
      }
  // The enable flags refer to positions in the sorted list before anything is removed. Going from
  // the top down keeps that true, because a removal shifts only entries already checked. Speeds
  // beyond the last flag stay enabled.
  for (int32_t k = (count < kSpeedEnableFlags ? count : kSpeedEnableFlags) - 1; k >= 0; --k) {
    if (state.HSSpeedEnabled[k] != 0) continue;
    const int32_t owner = state.HSSpeedChannel[k];
    if (owner < 0 || owner >= static_cast<int32_t>(kNumberADChannelRecords)) continue;
    const int32_t p = FindChannelSpeed(state.ADChannels[owner], state.HSSpeedTable[k]);
    if (p < 0) continue;
    RemoveChannelSpeed(state.ADChannels[owner], p);
    for (int32_t i = k; i + 1 < count; ++i) {
      state.HSSpeedTable[i] = state.HSSpeedTable[i + 1];
      state.HSSpeedChannel[i] = state.HSSpeedChannel[i + 1];
    }
    --count;
    state.HSSpeedTable[count] = 0.0f;
    state.HSSpeedChannel[count] = 0;
  }
  state.NumberHSSpeeds = static_cast<uint32_t>(count);
  // An index outside the new list moves to the last entry, the fastest. With an empty list it
  // becomes -1, which is why the next line tests count before using it.
  if (state.HSSpeedIndex < 0 || state.HSSpeedIndex > count - 1) state.HSSpeedIndex = count - 1;
  if (count > 0) state.HSSpeed = 1e-6f / state.HSSpeedTable[state.HSSpeedIndex];
  state.HSSpeedCopy = state.HSSpeed;
}

// True means only that the channel and index were in range. A speed the channel does not have
// gives position 0 just like its first speed, whereas DecodedPosition reports that case as false.
bool ChannelSpeedPosition(TCameraState &state, int32_t channel, int32_t hsSpeedIndex, int32_t &position,
                          int32_t &count) {
  position = 0;
  count = 0;
  float merged = 0.0f;
  if (channel < 0 || channel >= static_cast<int32_t>(kNumberADChannelRecords) ||
      !MergedSpeed(state, hsSpeedIndex, merged))
    return false;
  int32_t bits = 0;
  float speeds[kMaxChannelSpeeds] = {};
  DecodePatternSpeeds(state, state.ADChannels[channel].PatternFileName.get(), count, speeds, bits);
  count = ClampedCount(count, kMaxChannelSpeeds);
  for (int32_t i = 0; i < count; ++i)
    if (speeds[i] == merged) position += i;
  return true;
}

// Chooses the table slot for an amplifier: 0 for the normal tables, 1 for HR, and 2 or 3 for
// products named "Vimbo". With a single amplifier the choice rests on HRSpeedsPresent, so the
// pattern file must have been decoded before. Callers that test only for non-zero treat 2 and 3
// like 1.
void GetAmplifierTableIndex(const TCameraState &state, uint32_t amplifier, uint32_t &slot) {
  if (std::strstr(state.ProductName, "Vimbo") != nullptr) {
    slot = amplifier == 0 ? 2 : 3;
  } else if (state.NumberAmplifiers == 1) {
    slot = (state.EMSensor == 0 && state.HRSpeedsPresent != 0) ? 1 : 0;
  } else {
    slot = amplifier == 0 ? 0 : 1;
  }
}

int32_t FindSpeedInAmplifierTable(const TCameraState &state, int32_t speedIndex, uint32_t amplifier) {
  float speed = 0.0f;
  if (!MergedSpeed(state, speedIndex, speed)) return 0;
  uint32_t slot = 0;
  GetAmplifierTableIndex(state, amplifier, slot);
  const float *table = slot != 0 ? state.PatternSpeedsSlot1 : state.PatternSpeedsSlot0;
  int32_t position = 0;
  // Starts at 1 because 0 is already the answer for the first place. A result of 0 can therefore
  // also mean that the speed was not found or its index was out of range.
  for (int32_t i = 1; i < kPatternSpeedSlots; ++i)
    if (std::fabs(static_cast<double>(speed) - static_cast<double>(table[i])) < 2.220446e-16) position = i;
  return position;
}

// speedIndex counts within the channel's own table, not within the merged list as in the functions
// around it.
bool IsHSSpeedAvailable(const TCameraState &state, int32_t channel, uint32_t amplifier, int32_t speedIndex) {
  if (channel < 0 || channel >= static_cast<int32_t>(kNumberADChannelRecords) || speedIndex < 0 ||
      speedIndex >= kMaxChannelSpeeds)
    return false;
  float limit = state.HSSpeedLimits[0];
  // The second amplifier is held to the lower of two limits: with 10 and 5 a speed of 10 is
  // refused.
  if (amplifier == 1)
    limit = state.HSSpeedLimits[1] < state.HSSpeedLimits[2] ? state.HSSpeedLimits[1] : state.HSSpeedLimits[2];
  const float speed = state.ADChannels[channel].HSSpeeds[0][speedIndex];
  if (speed > limit) return false;
  // Only "Tuma Zelto" products must also have the speed in the amplifier's pattern list; for the
  // others the limit settles it.
  if (std::strstr(state.ProductName, "Tuma Zelto") == nullptr) return true;
  uint32_t slot = 0;
  GetAmplifierTableIndex(state, amplifier, slot);
  const float *table = slot != 0 ? state.PatternSpeedsSlot1 : state.PatternSpeedsSlot0;
  for (int32_t i = 0; i < kPatternSpeedSlots; ++i)
    if (table[i] == speed) return true;
  return false;
}

bool IsPreAmpGainAvailableForSpeed(TCameraState &state, int32_t channel, uint32_t amplifier, int32_t hsSpeedIndex,
                                   int32_t preAmpGainIndex) {
  if (state.TumaHead == 0) return true;
  int32_t position = 0;
  // This must come before GetAmplifierTableIndex below, since decoding can change HRSpeedsPresent
  // and with it the slot.
  const bool found = DecodedPosition(state, channel, hsSpeedIndex, position);
  if (preAmpGainIndex < 0 || static_cast<uint32_t>(preAmpGainIndex) >= state.NumberPreAmpGains) return false;
  // Equal first and second gains rule out each gain index, unless the head has only one gain.
  if (state.PreAmpGains[0] == state.PreAmpGains[1] && state.NumberPreAmpGains != 1) return false;
  if (state.HeadVersion <= 4) return false;
  // The gain tables hold three gains of eight speed positions.
  if (!found || position >= static_cast<int32_t>(kGainTableSpeeds) ||
      preAmpGainIndex >= static_cast<int32_t>(kGainTablePreAmpGains))
    return false;
  uint32_t slot = 0;
  GetAmplifierTableIndex(state, amplifier, slot);
  const auto &tables = state.ADChannels[channel].GainTables;
  // Two of the four values depend on the slot, normal or HR, while the minimum and maximum tables
  // are shared. A gain counts as available only when none of the four is 0 or -1.
  const int32_t a = tables[slot == 0 ? kGainChNormal : kGainChHROffset][preAmpGainIndex][position];
  const int32_t b = tables[kGainChMin][preAmpGainIndex][position];
  const int32_t c = tables[kGainChMax][preAmpGainIndex][position];
  const float d = static_cast<float>(tables[slot == 0 ? kGainChRange : kGainChHRRange][preAmpGainIndex][position]);
  const auto usable = [](int32_t v) { return v != 0 && v != -1; };
  if (!usable(a) || !usable(b) || !usable(c) || d == 0.0f || d == -1.0f) return false;
  const THeadObjectHooks &hooks = HeadObjectHooks();
  // While count conversion is active the lowest gain index is refused, except in slot 1. An
  // uninstalled hook counts as inactive.
  if (state.CountConverter && hooks.CountConvertActive != nullptr && hooks.CountConvertActive(*state.CountConverter) &&
      slot != 1 && preAmpGainIndex == 0)
    return false;
  return true;
}

// Mode 0 is always allowed. Other modes need the baseline clamp on, photon counting off and,
// except on product 18, crop mode off; after that the amplifier slot decides.
bool CheckCountConvertMode(const TCameraState &state, bool isProduct18, uint32_t mode) {
  if (mode == 0) return true;
  if ((state.CropModeActive != 0 && !isProduct18) || state.BaselineClamp == 0) return false;
  const THeadObjectHooks &hooks = HeadObjectHooks();
  if (state.PhotonCounting != nullptr && hooks.PhotonCountingOn != nullptr &&
      hooks.PhotonCountingOn(*state.PhotonCounting))
    return false;
  uint32_t slot = 0;
  GetAmplifierTableIndex(state, state.OutputAmplifier, slot);
  if (slot == 1 || slot == 2) return true;
  if (slot == 3) return false;
  // Only slot 0 gets this far. It needs a pre-amp gain above the first or declared support, EM
  // gain mode 2 or 3, and an EM gain of at least 10, or 20 on "Tuma Zelto".
  const uint32_t minimumGain = std::strstr(state.ProductName, "Tuma Zelto") != nullptr ? 20 : 10;
  return (state.PreAmpGainIndex > 0 || state.CountConvertSupported != 0) &&
         (state.EMGainMode == 2 || state.EMGainMode == 3) && state.EMCCDGain >= minimumGain;
}

bool IsAcqMode6To7ReadMode0Or4(const TCameraState &state) {
  return state.CropModeActive != 0 && state.HeadType == 1 &&
         (state.AcquisitionMode == 6 || state.AcquisitionMode == 7) && (state.ReadMode == 0 || state.ReadMode == 4);
}

// Excludes the case of the function above, as this one needs crop mode off and that one needs it
// on.
bool IsAcqMode6To7ReadMode4(const TCameraState &state) {
  return state.ReadoutRegisterPacking == 1 && state.HeadType == 1 && state.CropModeActive == 0 &&
         (state.TriggerMode == 0 || state.TriggerMode == 6) &&
         (state.AcquisitionMode == 6 || state.AcquisitionMode == 7) && state.ReadMode == 4;
}

bool IsMinimumTiming20000Required(const TCameraState &state) {
  return state.DDGSettings.IOCEnabled != 0 && state.DDGSettings.IOCPulses > 1;
}

// True only when this call made a converter. If one exists already it is kept, its data stays
// unchanged and the answer is false.
bool CreatePortConverter(TCameraState &state) {
  if (state.PortConverter) return false;
  state.PortConverterData.NumberOfSubImages = state.ReadoutRegions.size();
  // The data borrows the region array and does not own it, so the array must outlive its use
  // through PortConverterData.
  state.PortConverterData.SubImages = state.ReadoutRegions.get();
  state.PortConverterData.PortMode = state.SensorPortMode;
  state.PortConverterData.SensorPort = state.SelectedSensorPort;
  const THeadObjectHooks &hooks = HeadObjectHooks();
  if (hooks.MakePortConverter != nullptr && state.PortConverterData.PortMode <= 2)
    state.PortConverter = hooks.MakePortConverter(state.PortConverterData.PortMode, state.PortConverterData,
                                                  state.DetectorWidth, state.DetectorHeight);
  // Nothing made (no maker, or an adapter whose validation failed): nothing to delete.
  return state.PortConverter != nullptr;
}

// Stores a value in the gain table entry for the current speed and pre-amp gain offset index, in
// the channel that owns that speed. An index outside the tables leaves them unchanged.
void SetAmpRSTTableEntry(TCameraState &state, int16_t value) {
  const int32_t index = state.HSSpeedIndex;
  if (index < 0 || index >= kMaxMergedSpeeds) return;
  const int32_t channel = state.HSSpeedChannel[index];
  if (channel < 0 || channel >= static_cast<int32_t>(kNumberADChannelRecords)) return;
  int32_t position = 0;
  // A speed missing from the channel's decoded list falls back to the first position, so the value
  // is still stored.
  if (!DecodedPosition(state, channel, index, position)) position = 0;
  uint32_t table = kGainChHROffset;
  const bool second = state.OutputAmplifier == 1;
  // On this product bit depth and amplifier together choose the table: 16 bits with the second
  // amplifier takes kGainChMin, with the first kGainChNormal. Other products use kGainChHROffset,
  // or kGainChHRRange from head version 42 on when HighCapacity is 1.
  if (std::strstr(state.ProductName, "Rask-XL") != nullptr) {
    switch (state.BitsPerPixel) {
      case 16:
        table = second ? kGainChMin : kGainChNormal;
        break;
      case 18:
        table = second ? kGainChRange : kGainChMax;
        break;
      case 20:
        table = second ? kGainChHRRange : kGainChHROffset;
        break;
      default:
        table = kGainChHROffset;
        break;
    }
  } else if (state.HeadVersion >= 42 && state.HighCapacity == 1) {
    table = kGainChHRRange;
  }
  const uint32_t row = state.PreAmpGainOffsetIndex;
  if (row >= kGainTablePreAmpGains || position < 0 || position >= static_cast<int32_t>(kGainTableSpeeds)) return;
  state.ADChannels[channel].GainTables[table][row][position] = value;
}

}  // namespace qpcam
