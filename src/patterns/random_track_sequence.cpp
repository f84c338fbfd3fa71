/*
 * Checks whether a random-track list fits the sequence blocks of a master file. The constructors
 * all end in Construct, which first reads block addresses and lengths from the master and then
 * turns the tracks into row heights and gaps. From these it builds the distinct blocks and
 * compares the space they need at each of four levels with a limit of 128. The outcome is kept in
 * status_: it tells a fit from a missing index, a refused list and the level that failed.
 */
#include "patterns/random_track_sequence.h"

#include <set>

#include "patterns/master_block_index.h"
#include "patterns/pattern_file.h"

namespace qpcam {

// Tracks are pairs of first and last row, both inclusive. Tracks 10-19 and 25-34 give a gap of
// 25-19-1 = 5 and a height of 34-25+1 = 10. Entry i describes the step from track i to the next,
// so the first track's height is not stored and the last entry of both lists stays 0. On false the
// lists may be partly filled.
bool TrackTransitions(const uint32_t *tracks, int32_t count, std::vector<uint32_t> &heights,
                      std::vector<uint32_t> &gaps) {
  heights.clear();
  gaps.clear();
  if (tracks == nullptr || count < 1) return false;
  const size_t n = static_cast<size_t>(count);
  heights.assign(n, 0);
  gaps.assign(n, 0);
  for (size_t i = 0; i < n; ++i)
    if (tracks[2 * i + 1] < tracks[2 * i]) return false;
  for (size_t i = 0; i + 1 < n; ++i) {
    const uint32_t last = tracks[2 * i + 1];
    const uint32_t nextFirst = tracks[2 * i + 2];
    const uint32_t nextLast = tracks[2 * i + 3];
    // Unsigned differences of overlapping tracks would wrap into huge dump counts.
    if (nextFirst <= last) return false;
    gaps[i] = nextFirst - last - 1;
    heights[i] = nextLast - nextFirst + 1;
  }
  return true;
}

TRandomTrackSequence::TRandomTrackSequence(TPatternFile &master, uint32_t rowCount, const uint32_t *tracks,
                                           int32_t count, bool fullHeight, const std::string &key, bool aFlag)
    : aFlag_(aFlag) {
  Construct(master, rowCount, tracks, count, fullHeight, key);
}

TRandomTrackSequence::TRandomTrackSequence(TMasterBlockIndex &master, uint32_t rowCount, const uint32_t *tracks,
                                           int32_t count, bool fullHeight, const std::string &key, bool aFlag)
    : aFlag_(aFlag) {
  Construct(master, rowCount, tracks, count, fullHeight, key);
}

TRandomTrackSequence::TRandomTrackSequence(const std::string &masterFileName, const std::string &directory,
                                           uint32_t rowCount, const uint32_t *tracks, int32_t count,
                                           bool fullHeight, const std::string &key, bool aFlag,
                                           const TTextOpener &opener)
    : aFlag_(aFlag) {
  // A local master is enough, because Construct takes only addresses and lengths from it.
  TPatternFile master(masterFileName, directory, true, opener);
  Construct(master, rowCount, tracks, count, fullHeight, key);
}

template <class Master>
void TRandomTrackSequence::Construct(Master &master, uint32_t rowCount, const uint32_t *tracks, int32_t count,
                                     bool fullHeight, const std::string &key) {
  zeroGaps_ = 0;
  status_ = LoadBlocks(master, key);
  // Skipped after a failed load, so the load error stays in status_ and the lengths are not used
  // half read.
  if (status_ == kTracksFit) BuildBlocks(rowCount, tracks, count, fullHeight);
}

void TRandomTrackSequence::BuildBlocks(uint32_t rowCount, const uint32_t *tracks, int32_t count, bool fullHeight) {
  if (tracks == nullptr || count < 1) {
    status_ = kTracksRefused;
    return;
  }
  count_ = count;
  tracks_.assign(tracks, tracks + 2 * static_cast<size_t>(count));
  if (!TrackTransitions(tracks_.data(), count_, heights_, gaps_)) {
    status_ = kTracksRefused;
    return;
  }
  // Without full height the lists are sized for half the rows, so 1024 rows give 512.
  blocks_.Allocate(static_cast<int32_t>(fullHeight ? rowCount : rowCount / 2));
  const size_t transitions = static_cast<size_t>(count_) - 1;
  // A list that cannot hold every distinct value would lay out a wrong program: refuse the list.
  if (!blocks_.Build(heights_.data(), gaps_.data(), transitions, aFlag_)) {
    status_ = kTracksRefused;
    return;
  }
  // Counts distinct heights, not transitions: heights 10, 10 and 20 without gaps give 2, or 4 with
  // aFlag_. CheckCapacity takes this number off the level 2 total.
  std::set<uint32_t> zeroGapHeights;
  for (size_t i = 0; i < transitions; ++i)
    if (gaps_[i] == 0 && heights_[i] >= 1 && heights_[i] <= rowCount) zeroGapHeights.insert(heights_[i]);
  zeroGaps_ = static_cast<int32_t>(zeroGapHeights.size()) * (aFlag_ ? 2 : 1);
  runs_ = TSequenceBlocks::CountRuns(heights_.data(), gaps_.data(), transitions);
  status_ = CheckCapacity();
}

template <class Master>
int32_t TRandomTrackSequence::LoadBlocks(Master &master, const std::string &key) {
  if (master.indexStatus() != 0 || !master.isOpen()) return kTracksNoIndex;
  const char *suffix = aFlag_ ? "A" : "";
  auto name = [suffix](const char *base) { return std::string(base) + suffix; };
  if (master.SeekToLabel(key, 1, name("READROWS"), readRowsAddress) != 0) return kTracksLevel1;
  master.GetBlockLength(key, 1, "READROWS", readRowsLength);
  master.GetBlockLength(key, 1, "DUMPROWS", dumpRowsLength);
  master.SeekToLabel(key, 2, "RTPART1", rtpart2rAddress);
  if (master.SeekToLabel(key, 2, name("RTPART2R"), rtpart2rAddress) != 0) return kTracksLevel2;
  master.GetBlockLength(key, 2, "RTPART1", rtpart1Length);
  master.GetBlockLength(key, 2, "RTPART2R", rtpart2rLength);
  if (master.SeekToLabel(key, 3, name("RNDTRKS"), rndtrksAddress) != 0) return kTracksLevel3;
  master.GetBlockLength(key, 3, "RNDTRKS", rndtrksLength);
  uint32_t block2Address = 0;
  if (master.SeekToLabel(key, 4, name("BLOCK2"), block2Address) != 0) return kTracksLevel4;
  uint32_t block2Length = 0;
  master.GetBlockLength(key, 4, name("BLOCK2"), block2Length);
  // Address of the block's last word, so address 100 and length 4 give 103.
  block2End = block2Address + block2Length - 1;
  return kTracksFit;
}

// Tests the levels in order and reports the first that overflows; exactly 128 still fits. The
// 64-bit operands keep the products from wrapping and so passing by mistake.
int32_t TRandomTrackSequence::CheckCapacity() const {
  const int64_t R = readRowsLength, D = dumpRowsLength, T2 = rtpart2rLength, N3 = rndtrksLength;
  const int64_t nH = blocks_.heightCount(), nG = blocks_.gapCount(), nP = blocks_.pairCount();
  const int64_t nHA = static_cast<int64_t>(blocks_.heightsA.size()), nGA = static_cast<int64_t>(blocks_.gapsA.size()),
                nPA = static_cast<int64_t>(blocks_.pairsA.size());
  if (nGA * D + nHA * R + nG * D + nH * R + readRowsAddress > 128) return kTracksLevel1;
  // Ten pairs of 5 words with 2 zero gaps, starting at 60, end at 50-2+60 = 108 and fit.
  if ((nP + nPA) * T2 - zeroGaps_ + rtpart2rAddress > 128) return kTracksLevel2;
  if ((nP + nPA) * N3 + rndtrksAddress > 128) return kTracksLevel3;
  // A single track has no transitions and so no runs to add; only the block's own end has to fit.
  if (count_ - 1 < 1) {
    if (block2End > 128) return kTracksLevel4;
  } else {
    // Each run takes one more word after the block, or two with aFlag_.
    const int64_t runWords = static_cast<int64_t>(runs_) * (aFlag_ ? 2 : 1);
    if (static_cast<int64_t>(block2End) + runWords > 128) return kTracksLevel4;
  }
  return kTracksFit;
}

}  // namespace qpcam
