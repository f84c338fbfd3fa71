// Whether a random-track list fits the sequencer before it is accepted: looks the random-track blocks
// up in the master file's mode section, derives the distinct heights, gaps and pairs, and counts the
// words each loop level would need after the expansion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patterns/config_text.h"
#include "patterns/sequence_blocks.h"

namespace qpcam {

class TMasterBlockIndex;
class TPatternFile;

enum RandomTrackStatus : int32_t {
  kTracksFit = 0,
  kTracksNoIndex = 2,      // the master file cannot be opened or indexed
  kTracksLevel1 = 3,       // LB1 block missing or LB1 overflows; 4..6 the same for LB2..LB4
  kTracksLevel2 = 4,
  kTracksLevel3 = 5,
  kTracksLevel4 = 6,
  kTracksRefused = 7,      // no tracks, tracks out of order or overlapping, or more distinct values than fit
};

// Heights and gaps of the transitions from track i to track i + 1 (tracks as (first, last) row pairs):
// gap = rows between the two tracks, height = rows of track i + 1. The last gap entry is 0. False when a
// track ends before it starts or a track does not lie above the one before.
bool TrackTransitions(const uint32_t *tracks, int32_t count, std::vector<uint32_t> &heights,
                      std::vector<uint32_t> &gaps);

class TRandomTrackSequence {
 public:
  // tracks: count pairs (first row, last row). rowCount: the sensor's rows; the lists may hold half
  // of them unless fullHeight. aFlag: frame-transfer acquisition (the A blocks).
  TRandomTrackSequence(TPatternFile &master, uint32_t rowCount, const uint32_t *tracks, int32_t count,
                       bool fullHeight, const std::string &key, bool aFlag);
  // The same over a kept index of the master file (refreshed by the caller).
  TRandomTrackSequence(TMasterBlockIndex &master, uint32_t rowCount, const uint32_t *tracks, int32_t count,
                       bool fullHeight, const std::string &key, bool aFlag);
  // Opens the master file by name (through opener, or the configuration file opener).
  TRandomTrackSequence(const std::string &masterFileName, const std::string &directory, uint32_t rowCount,
                       const uint32_t *tracks, int32_t count, bool fullHeight, const std::string &key, bool aFlag,
                       const TTextOpener &opener = {});

  int32_t status() const { return status_; }
  int32_t zeroGapCount() const { return zeroGaps_; }
  const TSequenceBlocks &blocks() const { return blocks_; }
  size_t runCount() const { return runs_; }

  // Block addresses and lengths found in the master file.
  uint32_t readRowsAddress = 0, rtpart2rAddress = 0, rndtrksAddress = 0, block2End = 0;
  uint32_t readRowsLength = 0, dumpRowsLength = 0, rtpart1Length = 0, rtpart2rLength = 0, rndtrksLength = 0;

 private:
  // Master: a TPatternFile or a TMasterBlockIndex, which answer the same questions.
  template <class Master>
  void Construct(Master &master, uint32_t rowCount, const uint32_t *tracks, int32_t count, bool fullHeight,
                 const std::string &key);
  template <class Master>
  int32_t LoadBlocks(Master &master, const std::string &key);
  void BuildBlocks(uint32_t rowCount, const uint32_t *tracks, int32_t count, bool fullHeight);
  int32_t CheckCapacity() const;

  std::vector<uint32_t> tracks_;
  std::vector<uint32_t> heights_, gaps_;
  TSequenceBlocks blocks_;
  int32_t status_ = kTracksRefused;
  int32_t count_ = 0;
  int32_t zeroGaps_ = 0;
  size_t runs_ = 0;
  bool aFlag_ = false;
};

}  // namespace qpcam
