// The distinct track heights, gaps and (height, gap) pairs of a random-track list, in the order they
// first occur, that the random-track expansion lays out once each. The A lists hold the same values
// for the frame-transfer twins of the blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qpcam {

inline constexpr uint32_t kEntryNotWritten = 3;
inline constexpr uint32_t kEntryWritten = 2;

struct TTrackValue {
  uint32_t value = 0;
  uint32_t state = kEntryNotWritten;
};

struct TTrackPair {
  uint32_t height = 0;
  uint32_t gap = 0;
  uint32_t state = kEntryNotWritten;
  uint32_t rtpart2rLength = 0;  // words of this pair's RTPART2R copy
  uint32_t rndtrksLength = 0;   // words of this pair's RNDTRKS copy
};

class TSequenceBlocks {
 public:
  // Empties the lists and sets the room each may use (capacity - 1 entries).
  void Allocate(int32_t capacity);
  void Clear();

  // Enters the transitions i = 0..count-1 (heights[i] rows read after gaps[i] rows dumped). A zero
  // gap is no gap. False when a list would need more entries than its room.
  bool Build(const uint32_t *heights, const uint32_t *gaps, size_t count, bool aFlag);

  int32_t heightCount() const { return static_cast<int32_t>(heights.size()); }
  int32_t gapCount() const { return static_cast<int32_t>(gaps.size()); }
  int32_t pairCount() const { return static_cast<int32_t>(pairs.size()); }

  // Position in first-occurrence order, or -1.
  int32_t HeightIndex(uint32_t height) const;
  int32_t GapIndex(uint32_t gap) const;
  int32_t PairIndex(uint32_t height, uint32_t gap) const;
  // Marks every entry of every list as not yet written.
  void MarkAllNotWritten();

  // Runs of consecutive transitions with equal (height, gap).
  static size_t CountRuns(const uint32_t *heights, const uint32_t *gaps, size_t count);

  int32_t capacity = 0;
  std::vector<TTrackValue> heights, gaps, heightsA, gapsA;
  std::vector<TTrackPair> pairs, pairsA;
};

}  // namespace qpcam
