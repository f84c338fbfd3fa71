#include <gtest/gtest.h>

#include "patterns/loop_word.h"
#include "patterns/pattern_file.h"
#include "patterns/random_track_sequence.h"
#include "tests/patterns/pattern_fixture.h"

namespace qpcam {
namespace {

using test::Block;
using test::Level;
using test::Lines;
using test::Load;
using test::Mode;
using test::PatternText;
using test::Row;

const std::string kPatterns = PatternText("PDT", {0x800000000000ull, 0x400000000000ull, 0x100000000000ull}) +
                              PatternText("HV", {0x100000000000ull}) + PatternText("VS-st", {0x100000000000ull}) +
                              PatternText("HS-VH4C0.1", {0x100000000000ull});

// The random-track blocks as a sequence variant lays them out; blocks that the expansion does not
// touch come before the expanded ones of their level.
std::string RandomTrackSection(const std::string &key, bool withRndTrks = true) {
  return Mode(key,
              Level(1, Block("START", Row("PDT", "1")) +
                           Block("READROWS", Row("HV", "1") + Row("VS-st", "RTREAD") + Row("HS-VH", "1")) +
                           Block("DUMPROWS", Row("HV", "1") + Row("VS-st", "RTDUMP"))) +
                  Level(2, Block("RTPART1", Row("DUMPROWS", "1") + Row("READROWS", "1")) +
                               Block("RTPART2R", Row("DUMPROWS", "1") + Row("READROWS", "1") + Row("START", "1"))) +
                  Level(3, Block("PREP", Row("RTPART1", "1")) + Block("FIN", Row("RTPART1", "1")) +
                               (withRndTrks ? Block("RNDTRKS", Row("RTPART2R", "1") + Row("RTPART1", "1")) : "")) +
                  Level(4, Block("BLOCK2", Row("PREP", "1") + Row("RNDTRKS", "1") + Row("FIN", "1"))) +
                  Level(5, Block("TOP", Row("BLOCK2", "1"))));
}

// The frame-transfer variant: each expanded block has an A twin after it.
const std::string kFrameTransferSection = Mode(
    "FINCIN",
    Level(1, Block("START", Row("PDT", "1")) +
                 Block("READROWS", Row("HV", "1") + Row("VS-st", "RTREAD") + Row("HS-VH", "1")) +
                 Block("DUMPROWS", Row("HV", "1") + Row("VS-st", "RTDUMP")) +
                 Block("READROWSA", Row("HV", "1") + Row("VS-st", "RTREAD") + Row("HS-VH", "1")) +
                 Block("DUMPROWSA", Row("HV", "1") + Row("VS-st", "RTDUMP"))) +
        Level(2, Block("RTPART1", Row("DUMPROWS", "1") + Row("READROWS", "1")) +
                     Block("RTPART2R", Row("DUMPROWS", "1") + Row("READROWS", "1") + Row("START", "1")) +
                     Block("RTPART2RA", Row("DUMPROWSA", "1") + Row("READROWSA", "1") + Row("START", "1"))) +
        Level(3, Block("PREP", Row("RTPART1", "1")) + Block("FIN", Row("RTPART1", "1")) +
                     Block("RNDTRKS", Row("RTPART2R", "1") + Row("RTPART1", "1")) +
                     Block("RNDTRKSA", Row("RTPART2RA", "1") + Row("RTPART1", "1"))) +
        Level(4, Block("BLOCK2", Row("PREP", "1") + Row("RNDTRKS", "1") + Row("FIN", "1")) +
                     Block("BLOCK2A", Row("PREP", "1") + Row("RNDTRKSA", "1") + Row("FIN", "1"))) +
        Level(5, Block("TOP", Row("BLOCK2", "1") + Row("BLOCK2A", "1"))));

const std::string kMaster = "FileVersion = 1\n" + RandomTrackSection("SINCIN") + RandomTrackSection("SIHCIN", false) +
                            kFrameTransferSection;

std::string Words(std::initializer_list<std::array<uint32_t, 3>> words) {
  std::string text;
  uint32_t line = 0;
  for (const auto &w : words) FormatLoopWord(w[0], w[1], static_cast<int64_t>(w[2]), line++, text);
  return text + "-1\n";
}

TEST(RandomTrackCompile, ExpandsPerDistinctHeightGapAndPair) {
  // Heights (5, 5, 7) after gaps (10, 10, 0).
  const uint32_t tracks[] = {1, 5, 16, 20, 31, 35, 36, 42};
  TPatternSet set;
  Load(set, kPatterns, kMaster);
  set.settings.GainText = "4C0.1";
  set.settings.ReadMode = 2;
  set.settings.AcquisitionMode = 1;
  ASSERT_TRUE(set.SetRandomTracks(tracks, 4, 512));
  ASSERT_EQ(set.SelectMode("SINCIN", nullptr), 0);
  ASSERT_EQ(set.Compile(), kCompileOk) << set.missingName();
  ASSERT_EQ(set.levelCount(), 5);
  // LB1: READROWS once per height (5, 7), DUMPROWS once per gap (10).
  EXPECT_EQ(set.levelPrograms()[0],
            Words({{0, 2, 0}, {3, 0, 0}, {4, 0, 4}, {5, 2, 0}, {3, 0, 0}, {4, 0, 6}, {5, 2, 0}, {3, 0, 0}, {4, 2, 9}}));
  // LB2: RTPART1 unchanged; RTPART2R per pair: (5, 10) dumps, reads and runs the trailing word; (7, 0) only
  // reads and runs it.
  EXPECT_EQ(set.levelPrograms()[1],
            Words({{4, 0, 0}, {129, 0, 0}, {7, 0, 0}, {1, 0, 0}, {128, 0, 0}, {4, 0, 0}, {128, 0, 0}}));
  // LB3: RNDTRKS per pair, calling the pair's RTPART2R copy at 2 and 5.
  EXPECT_EQ(set.levelPrograms()[2], Words({{128, 0, 0}, {128, 0, 0}, {2, 0, 0}, {128, 0, 0}, {5, 0, 0}, {128, 0, 0}}));
  // LB4: BLOCK2 with one word per run: 2 x (5, 10), then 1 x (7, 0).
  EXPECT_EQ(set.levelPrograms()[3], Words({{0, 0, 0}, {2, 0, 1}, {4, 0, 0}, {129, 0, 0}}));
  EXPECT_EQ(set.levelPrograms()[4], Words({{128, 0, 0}}));

  // With exactly one track the compilation is an ordinary one; with none it fails.
  ASSERT_TRUE(set.SetRandomTracks(tracks, 1, 512));
  ASSERT_EQ(set.Compile(), kCompileOk);
  EXPECT_EQ(Lines(set.levelPrograms()[0]).size(), 7u);
  set.AllocateTrackArrays(0);
  EXPECT_EQ(set.Compile(), kCompileNoLevels);
}

TEST(RandomTrackCompile, FrameTransferTwinsCallTheirOwnCopies) {
  const uint32_t tracks[] = {1, 5, 16, 20, 31, 35, 36, 42};
  TPatternSet set;
  Load(set, kPatterns, kMaster);
  set.settings.GainText = "4C0.1";
  set.settings.ReadMode = 2;
  set.settings.AcquisitionMode = 6;
  ASSERT_TRUE(set.SetRandomTracks(tracks, 4, 512));
  ASSERT_EQ(set.SelectMode("FINCIN", nullptr), 0);
  ASSERT_EQ(set.Compile(), kCompileOk) << set.missingName();
  // LB1: READROWSA copies at 9 and 12, DUMPROWSA at 15.
  EXPECT_EQ(Lines(set.levelPrograms()[0]).size(), 18u);
  EXPECT_EQ(set.levelPrograms()[1], Words({{4, 0, 0}, {129, 0, 0}, {7, 0, 0}, {1, 0, 0}, {128, 0, 0}, {4, 0, 0},
                                           {128, 0, 0}, {15, 0, 0}, {9, 0, 0}, {128, 0, 0}, {12, 0, 0}, {128, 0, 0}}));
  // RTPART2RA copies lie at 7 and 10.
  EXPECT_EQ(set.levelPrograms()[2], Words({{128, 0, 0}, {128, 0, 0}, {2, 0, 0}, {128, 0, 0}, {5, 0, 0}, {128, 0, 0},
                                           {7, 0, 0}, {128, 0, 0}, {10, 0, 0}, {128, 0, 0}}));
  // RNDTRKSA copies lie at 6 and 8.
  EXPECT_EQ(set.levelPrograms()[3],
            Words({{0, 0, 0}, {2, 0, 1}, {4, 0, 0}, {129, 0, 0}, {0, 0, 0}, {6, 0, 1}, {8, 0, 0}, {129, 0, 0}}));
  // BLOCK2 grew by one word (two runs), so BLOCK2A starts at 4.
  EXPECT_EQ(set.levelPrograms()[4], Words({{0, 0, 0}, {132, 0, 0}}));
}

TEST(RandomTrackCompile, PreparationFailures) {
  const uint32_t tracks[] = {1, 5, 16, 20, 31, 35};
  struct Case {
    const char *what;
    int triggerMode;
    int binning;
    int expected;
  } cases[] = {
      {"internal trigger, no binning: SINCIN", 0, 1, kCompileOk},
      {"binned tracks select SIHCIN, which lacks RNDTRKS", 0, 2, kCompileNoLevels},
      {"external trigger: SENCIN is not in the file", 1, 1, kCompileNoLevels},
      {"a trigger mode without a key letter", 10, 1, kCompileNoLevels},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TPatternSet set;
    Load(set, kPatterns, kMaster);
    set.settings.GainText = "4C0.1";
    set.settings.ReadMode = 2;
    set.settings.TriggerMode = c.triggerMode;
    set.settings.TrackHorizontalBinning = c.binning;
    ASSERT_TRUE(set.SetRandomTracks(tracks, 3, 512));
    ASSERT_EQ(set.SelectMode("SINCIN", nullptr), 0);
    EXPECT_EQ(set.Compile(), c.expected);
  }
}

// Every preparation compiles again; the master file's block lengths are indexed once and kept
// while its text stays the same. What the kept index compiles equals what a fresh set compiles,
// and a changed or missing file is read as it now is.
TEST(RandomTrackCompile, KeepsTheMasterIndexWhileTheFileIsUnchanged) {
  const uint32_t tracks[] = {1, 5, 16, 20, 31, 35, 36, 42};
  // The served file: READROWS one row longer moves every DUMPROWS copy the expansion calls.
  const std::string longerReadRows = [] {
    std::string text = kMaster;
    const std::string rows = Row("HV", "1") + Row("VS-st", "RTREAD") + Row("HS-VH", "1");
    text.replace(text.find(rows), rows.size(), rows + Row("HS-VH", "1"));
    return text;
  }();
  auto served = std::make_shared<std::string>(kMaster);
  auto prepare = [&](TPatternSet &set) {
    set.settings.GainText = "4C0.1";
    set.settings.ReadMode = 2;
    set.settings.AcquisitionMode = 1;
    EXPECT_TRUE(set.SetRandomTracks(tracks, 4, 512));
    EXPECT_EQ(set.SelectMode("SINCIN", nullptr), 0);
    return set.Compile();
  };
  auto fresh = [&](const std::string &master) {
    TPatternSet set;
    Load(set, kPatterns, kMaster);
    set.opener = [master](const std::string &, const std::string &, bool) {
      return std::make_unique<std::istringstream>(master);
    };
    EXPECT_EQ(prepare(set), kCompileOk);
    return set.levelPrograms();
  };

  TPatternSet set;
  Load(set, kPatterns, kMaster);
  set.opener = [served](const std::string &, const std::string &, bool) -> std::unique_ptr<std::istream> {
    if (served->empty()) return nullptr;
    return std::make_unique<std::istringstream>(*served);
  };
  ASSERT_EQ(prepare(set), kCompileOk);
  const std::vector<std::string> first = set.levelPrograms();
  const uint32_t lookups = set.masterBlockIndex().lookups();
  EXPECT_EQ(set.masterBlockIndex().indexings(), 1u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(prepare(set), kCompileOk);
    EXPECT_EQ(set.levelPrograms(), first);
  }
  EXPECT_EQ(set.masterBlockIndex().indexings(), 1u);
  EXPECT_EQ(set.masterBlockIndex().lookups(), lookups);
  EXPECT_EQ(first, fresh(kMaster));

  *served = longerReadRows;
  ASSERT_EQ(prepare(set), kCompileOk);
  EXPECT_EQ(set.masterBlockIndex().indexings(), 2u);
  EXPECT_NE(set.levelPrograms(), first);
  EXPECT_EQ(set.levelPrograms(), fresh(longerReadRows));

  // A file that can no longer be opened fails the preparation; back again, it compiles as before.
  served->clear();
  EXPECT_EQ(prepare(set), kCompileNoLevels);
  *served = kMaster;
  ASSERT_EQ(prepare(set), kCompileOk);
  EXPECT_EQ(set.levelPrograms(), first);
}

TEST(RandomTrackSequence, DistinctValuesAndCapacity) {
  struct Case {
    const char *what;
    std::vector<uint32_t> tracks;
    uint32_t rowCount;
    bool aFlag;
    int32_t status;
    int32_t heights, gaps, pairs, zeroGaps;
    size_t runs;
    const char *key = "SINCIN";
  } cases[] = {
      {"equal heights and gaps", {10, 14, 25, 29, 40, 44}, 256, false, kTracksFit, 1, 1, 1, 0, 1},
      {"adjacent tracks have no gap; their height counts as zero-gap", {10, 14, 15, 19}, 256, false, kTracksFit, 1, 0,
       1, 1, 1},
      {"with the A flag the zero-gap heights count twice", {10, 14, 15, 19}, 256, true, kTracksFit, 1, 0, 1, 2, 1,
       "FINCIN"},
      {"a single track: only the BLOCK2 end is checked", {10, 14}, 256, false, kTracksFit, 0, 0, 0, 0, 0},
      {"heights (5, 5, 7) after gaps (10, 10, 0)", {1, 5, 16, 20, 31, 35, 36, 42}, 256, false, kTracksFit, 2, 1, 2, 1,
       2},
      {"overlapping tracks are refused", {10, 20, 15, 25}, 256, false, kTracksRefused, 0, 0, 0, 0, 0},
      {"a track that ends before it starts is refused", {10, 5}, 256, false, kTracksRefused, 0, 0, 0, 0, 0},
      {"more distinct heights than the lists hold are refused",
       {1, 1, 3, 4, 6, 8, 10, 13, 15, 19, 21, 26}, 10, false, kTracksRefused, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TPatternFile master(std::make_unique<std::istringstream>(kMaster), true);
    TRandomTrackSequence seq(master, c.rowCount, c.tracks.data(), static_cast<int32_t>(c.tracks.size() / 2), false,
                             c.key, c.aFlag);
    EXPECT_EQ(seq.status(), c.status);
    if (c.status != kTracksFit) continue;
    EXPECT_EQ(seq.blocks().heightCount(), c.heights);
    EXPECT_EQ(seq.blocks().gapCount(), c.gaps);
    EXPECT_EQ(seq.blocks().pairCount(), c.pairs);
    EXPECT_EQ(seq.zeroGapCount(), c.zeroGaps);
    EXPECT_EQ(seq.runCount(), c.runs);
    if (c.aFlag) continue;
    EXPECT_EQ(seq.readRowsAddress, 1u);
    EXPECT_EQ(seq.readRowsLength, 3u);
    EXPECT_EQ(seq.dumpRowsLength, 2u);
    EXPECT_EQ(seq.rtpart2rAddress, 2u);
    EXPECT_EQ(seq.rtpart2rLength, 3u);
    EXPECT_EQ(seq.rndtrksAddress, 2u);
    EXPECT_EQ(seq.block2End, 2u);
  }
}

TEST(RandomTrackSequence, LevelsThatDoNotFitAndMissingBlocks) {
  // 43 heights after one-row gaps: 43 x 3 READROWS words overflow LB1.
  std::vector<uint32_t> many;
  uint32_t row = 1;
  for (uint32_t h = 1; h <= 44; ++h) {
    many.push_back(row);
    many.push_back(row + h - 1);
    row += h + 1;
  }
  TPatternFile master(std::make_unique<std::istringstream>(kMaster), true);
  EXPECT_EQ(TRandomTrackSequence(master, 4096, many.data(), 44, false, "SINCIN", false).status(), kTracksLevel1);
  // 130 tracks of one height alternating two gaps: 129 runs overflow BLOCK2 only.
  std::vector<uint32_t> runs;
  row = 1;
  for (int i = 0; i < 130; ++i) {
    runs.push_back(row);
    runs.push_back(row + 1);
    row += (i % 2) ? 4 : 5;
  }
  EXPECT_EQ(TRandomTrackSequence(master, 4096, runs.data(), 130, false, "SINCIN", false).status(), kTracksLevel4);

  const uint32_t tracks[] = {10, 14, 25, 29};
  EXPECT_EQ(TRandomTrackSequence(master, 256, tracks, 2, false, "SIHCIN", false).status(), kTracksLevel3);
  EXPECT_EQ(TRandomTrackSequence(master, 256, tracks, 2, false, "SINCIN", true).status(), kTracksLevel1);  // no READROWSA
  EXPECT_EQ(TRandomTrackSequence(master, 256, tracks, 0, false, "SINCIN", false).status(), kTracksRefused);
  TPatternFile none(nullptr, true);
  EXPECT_EQ(TRandomTrackSequence(none, 256, tracks, 2, false, "SINCIN", false).status(), kTracksNoIndex);
}

}  // namespace
}  // namespace qpcam
