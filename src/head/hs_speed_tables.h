// Horizontal speed tables of a camera: an AD channel's speeds and digitisation depth from the code
// in its pattern-file name (built-in tables, or the speed tags of the file), the merged speed list
// that the exported speed functions index, the amplifier slots, and the availability checks that
// rest on them. All of it works on one camera's state record under the caller's hold of ApiLock.
#pragma once

#include <cstdint>

namespace qpcam {

struct TCameraState;

// Room of the tables: a caller's speed array, each pattern speed slot, the merged list, and the
// enable flags (which cover the first positions of the merged list only).
constexpr int32_t kMaxChannelSpeeds = 16;
constexpr int32_t kPatternSpeedSlots = 8;
constexpr int32_t kMaxMergedSpeeds = 64;
constexpr int32_t kSpeedEnableFlags = 16;

// How a speed code's row gets its speeds. File rows read the pattern file's speed tags.
struct TSpeedCodeRow {
  char Digit;           // '1' .. '4'
  const char *Letters;  // upper-case letters of the row; nullptr: any other letter of the digit
  bool FromFile;
  bool IncludeHR;   // file rows: "-HR" tags count too
  bool Sorted;      // file rows: sort the result fastest first
  int32_t Bits;     // fixed rows
  int32_t Count;    // fixed rows
  float Speeds[4];  // fixed rows, MHz, in table order
};

// The built-in rows in lookup order (each digit's "any other" row last).
const TSpeedCodeRow *SpeedCodeRows(int32_t &count);
// The row of a digit and letter (case ignored); null for a digit outside 1..4.
const TSpeedCodeRow *FindSpeedCodeRow(char digit, char letter);

// The speed code of a pattern-file name: the second '_'-separated field of its base name. False
// when there is none.
bool PatternSpeedCode(const char *patternFileName, char *code, int32_t size);

// Fills a channel's speed table and bit depth from the code of the name.
void DecodePatternSpeeds(TCameraState &state, const char *patternFileName, int32_t &count,
                         float (&speeds)[kMaxChannelSpeeds], int32_t &bits);
// Reads the speed tags, inversion-delay sections and "Digitization=" line of the pattern file.
void ReadPatternSpeeds(TCameraState &state, const char *patternFileName, int32_t &count,
                       float (&speeds)[kMaxChannelSpeeds], int32_t &bits, bool includeHR);
// Exchange sort, fastest (highest MHz) first: the order of the fixed rows, which the speed
// queries and setters of every channel assume.
void SortSpeedsFastestFirst(int32_t count, float *speeds);

// Rebuilds the merged list from the AD channel records.
void BuildHSSpeedList(TCameraState &state);

// Slot 0..3 of the speed tables for an output amplifier.
void GetAmplifierTableIndex(const TCameraState &state, uint32_t amplifier, uint32_t &slot);
// Position 0..7 of a merged-list speed in the pattern speed table of the amplifier's slot.
int32_t FindSpeedInAmplifierTable(const TCameraState &state, int32_t speedIndex, uint32_t amplifier);

// The position of a merged-list speed in its AD channel's decoded speed list (the sum of the
// positions holding that speed exactly; 0 when none does) and that list's length. False for a
// channel or speed index outside the tables.
bool ChannelSpeedPosition(TCameraState &state, int32_t channel, int32_t hsSpeedIndex, int32_t &position,
                          int32_t &count);

bool IsHSSpeedAvailable(const TCameraState &state, int32_t channel, uint32_t amplifier, int32_t speedIndex);
bool IsPreAmpGainAvailableForSpeed(TCameraState &state, int32_t channel, uint32_t amplifier, int32_t hsSpeedIndex,
                                   int32_t preAmpGainIndex);
bool CheckCountConvertMode(const TCameraState &state, bool isProduct18, uint32_t mode);

bool IsAcqMode6To7ReadMode0Or4(const TCameraState &state);
bool IsAcqMode6To7ReadMode4(const TCameraState &state);
bool IsMinimumTiming20000Required(const TCameraState &state);

// True when it made an adapter (none existed, and one was made).
bool CreatePortConverter(TCameraState &state);
// Stores an amplifier reset value into the gain table that the selected speed, amplifier and gain use.
void SetAmpRSTTableEntry(TCameraState &state, int16_t value);

}  // namespace qpcam
