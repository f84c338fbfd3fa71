/*
 * Collects the non-zero gaps, the heights and the (height, gap) pairs of a transition list without
 * repeats, by linear search, so that a position returned by an index lookup stays valid while the
 * lists grow. Allocate must come before Build: until then the capacity is 0 and an append is
 * refused. With the A flag, a new entry goes into the twin list as well, which keeps both lists in
 * step when they start empty.
 */
#include "patterns/sequence_blocks.h"

namespace qpcam {

void TSequenceBlocks::Allocate(int32_t newCapacity) {
  Clear();
  capacity = newCapacity;
}

void TSequenceBlocks::Clear() {
  heights.clear();
  gaps.clear();
  heightsA.clear();
  gapsA.clear();
  pairs.clear();
  pairsA.clear();
  capacity = 0;
}

namespace {
bool HasValue(const std::vector<TTrackValue> &list, uint32_t v) {
  for (const TTrackValue &e : list)
    if (e.value == v) return true;
  return false;
}

bool HasPair(const std::vector<TTrackPair> &list, uint32_t h, uint32_t g) {
  for (const TTrackPair &e : list)
    if (e.height == h && e.gap == g) return true;
  return false;
}

template <typename List, typename Entry>
bool AppendWithin(List &list, const Entry &entry, int32_t capacity) {
  // The limit is capacity - 1, so a capacity of 4 admits three entries. The signed 64-bit
  // comparison makes a capacity of 0 a limit of -1, which refuses the first entry instead of
  // wrapping.
  if (static_cast<int64_t>(list.size()) >= static_cast<int64_t>(capacity) - 1) return false;
  list.push_back(entry);
  return true;
}
}  // namespace

bool TSequenceBlocks::Build(const uint32_t *h, const uint32_t *g, size_t count, bool aFlag) {
  for (size_t i = 0; i < count; ++i) {
    // A zero gap gets no gap entry, yet its pair is still entered below, so GapIndex(0) gives -1
    // where PairIndex(height, 0) finds a position.
    if (g[i] == 0 || HasValue(gaps, g[i])) continue;
    if (!AppendWithin(gaps, TTrackValue{g[i]}, capacity)) return false;
    if (aFlag && !AppendWithin(gapsA, TTrackValue{g[i]}, capacity)) return false;
  }
  for (size_t i = 0; i < count; ++i) {
    if (!HasValue(heights, h[i])) {
      if (!AppendWithin(heights, TTrackValue{h[i]}, capacity)) return false;
      if (aFlag && !AppendWithin(heightsA, TTrackValue{h[i]}, capacity)) return false;
    }
    if (!HasPair(pairs, h[i], g[i])) {
      TTrackPair pair;
      pair.height = h[i];
      pair.gap = g[i];
      if (!AppendWithin(pairs, pair, capacity)) return false;
      if (aFlag && !AppendWithin(pairsA, pair, capacity)) return false;
    }
  }
  return true;
}

int32_t TSequenceBlocks::HeightIndex(uint32_t height) const {
  for (size_t i = 0; i < heights.size(); ++i)
    if (heights[i].value == height) return static_cast<int32_t>(i);
  return -1;
}

int32_t TSequenceBlocks::GapIndex(uint32_t gap) const {
  for (size_t i = 0; i < gaps.size(); ++i)
    if (gaps[i].value == gap) return static_cast<int32_t>(i);
  return -1;
}

int32_t TSequenceBlocks::PairIndex(uint32_t height, uint32_t gap) const {
  for (size_t i = 0; i < pairs.size(); ++i)
    if (pairs[i].height == height && pairs[i].gap == gap) return static_cast<int32_t>(i);
  return -1;
}

void TSequenceBlocks::MarkAllNotWritten() {
  for (auto *list : {&heights, &gaps, &heightsA, &gapsA})
    for (TTrackValue &e : *list) e.state = kEntryNotWritten;
  for (auto *list : {&pairs, &pairsA})
    for (TTrackPair &e : *list) e.state = kEntryNotWritten;
}

// Heights 5, 5, 5 with gaps 2, 2, 0 make two runs, because a change in either value starts a new
// one.
size_t TSequenceBlocks::CountRuns(const uint32_t *h, const uint32_t *g, size_t count) {
  size_t runs = 0;
  for (size_t i = 0; i < count; ++i)
    if (i == 0 || h[i] != h[i - 1] || g[i] != g[i - 1]) ++runs;
  return runs;
}

}  // namespace qpcam
