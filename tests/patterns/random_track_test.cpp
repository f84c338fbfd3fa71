#include <gtest/gtest.h>

#include <optional>

#include "core/guards.h"
#include "patterns/loop_word.h"
#include "patterns/pattern_file.h"
#include "patterns/random_track_sequence.h"
#include "tests/patterns/pattern_fixture.h"
#include "tests/patterns/timing_files_head.h"

namespace qpcam {
namespace {

using test::Block;
using test::Level;
using test::Lines;
using test::Load;
using test::Mode;
using test::PatternText;
using test::Row;

// The patterns of AD channel 1A; the horizontal ones at its one speed, which the exposure pattern's name
// gives the head (1 MHz).
const std::string kPatterns = PatternText("PDT", {0x800000000000ull, 0x400000000000ull, 0x100000000000ull}) +
                              PatternText("HV", {0x100000000000ull}) + PatternText("VS-st", {0x100000000000ull}) +
                              PatternText("HS-VH1A1", {0x100000000000ull}) + PatternText("HS-exp1A1", {0x100000000000ull}) +
                              PatternText("HS-exp1A1-HR", {0x100000000000ull});

// The random-track blocks as a sequence variant lays them out; blocks that the expansion does not
// touch come before the expanded ones of their level. On a USB head the key's third letter is H.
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
    "FIHCIN",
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

const std::string kMaster = "FileVersion = 1\n" + RandomTrackSection("SIHCIN") + RandomTrackSection("SINCIN", false) +
                            RandomTrackSection("SIHSIN") + kFrameTransferSection;

std::string Words(std::initializer_list<std::array<uint32_t, 3>> words) {
  std::string text;
  uint32_t line = 0;
  for (const auto &w : words) FormatLoopWord(w[0], w[1], static_cast<int64_t>(w[2]), line++, text);
  return text + "-1\n";
}

// The simulated USB head reading kMaster (or another master) and kPatterns, in random-track read
// mode at channel 1A's first speed.
class TrackHead : public test::TimingFilesHead {
 public:
  explicit TrackHead(const std::string &master = kMaster, testing::HostUsbHeadOptions o = {})
      : TimingFilesHead("rtmaster.txt", master, kPatterns, o) {
    EXPECT_EQ(result(), RC_SUCCESS) << log();
    EXPECT_EQ(SetReadMode(2), RC_SUCCESS);
  }
  // The library's preparation of its pattern set, and the level programs it compiled.
  const std::vector<std::string> &Compiled() const {
    PrepareTimingPattern(CurrentCamera());
    EXPECT_EQ(patterns().settings.GainText, "1A1");
    return patterns().levelPrograms();
  }
};

// Heights (5, 5, 7) after gaps (10, 10, 0), as the export takes them.
int32_t trackPairs[] = {1, 5, 16, 20, 31, 35, 36, 42};

TEST(RandomTrackCompile, ExpandsPerDistinctHeightGapAndPair) {
  TrackHead head;
  ASSERT_EQ(SetRandomTracks(4, trackPairs), RC_SUCCESS) << head.log();
  const std::vector<std::string> programs = head.Compiled();
  EXPECT_EQ(head.patterns().settings.SequenceKey, "SIHCIN");
  ASSERT_EQ(programs.size(), 5u);
  // LB1: READROWS once per height (5, 7), DUMPROWS once per gap (10).
  EXPECT_EQ(programs[0],
            Words({{0, 2, 0}, {3, 0, 0}, {4, 0, 4}, {5, 2, 0}, {3, 0, 0}, {4, 0, 6}, {5, 2, 0}, {3, 0, 0}, {4, 2, 9}}));
  // LB2: RTPART1 unchanged; RTPART2R per pair: (5, 10) dumps, reads and runs the trailing word; (7, 0) only
  // reads and runs it.
  EXPECT_EQ(programs[1], Words({{4, 0, 0}, {129, 0, 0}, {7, 0, 0}, {1, 0, 0}, {128, 0, 0}, {4, 0, 0}, {128, 0, 0}}));
  // LB3: RNDTRKS per pair, calling the pair's RTPART2R copy at 2 and 5.
  EXPECT_EQ(programs[2], Words({{128, 0, 0}, {128, 0, 0}, {2, 0, 0}, {128, 0, 0}, {5, 0, 0}, {128, 0, 0}}));
  // LB4: BLOCK2 with one word per run: 2 x (5, 10), then 1 x (7, 0).
  EXPECT_EQ(programs[3], Words({{0, 0, 0}, {2, 0, 1}, {4, 0, 0}, {129, 0, 0}}));
  EXPECT_EQ(programs[4], Words({{128, 0, 0}}));
  EXPECT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();

  // A single track is read as an image: the image sequence of the same blocks, nothing expanded.
  ASSERT_EQ(SetRandomTracks(1, trackPairs), RC_SUCCESS);
  const std::vector<std::string> single = head.Compiled();
  EXPECT_EQ(head.patterns().settings.SequenceKey, "SIHSIN");
  ASSERT_FALSE(single.empty());
  EXPECT_EQ(Lines(single[0]).size(), 7u);
}

// The library never compiles a random-track sequence without tracks (the export refuses none, and
// a single track is read as an image), so that failure is shown on a pattern set of the test's own.
TEST(RandomTrackCompile, NoTracksCompileNothing) {
  TPatternSet set;
  Load(set, kPatterns, kMaster);
  set.settings.GainText = "1A1";
  set.settings.ReadMode = 2;
  set.settings.UsbOrNewEngine = true;
  const uint32_t tracks[] = {1, 5, 16, 20, 31, 35, 36, 42};
  ASSERT_TRUE(set.SetRandomTracks(tracks, 4, 512));
  ASSERT_EQ(set.SelectMode("SIHCIN", nullptr), 0);
  ASSERT_EQ(set.Compile(), kCompileOk) << set.missingName();
  set.AllocateTrackArrays(0);
  EXPECT_EQ(set.Compile(), kCompileNoLevels);
}

TEST(RandomTrackCompile, FrameTransferTwinsCallTheirOwnCopies) {
  // A frame-transfer head: an EM model with a storage area.
  testing::HostUsbHeadOptions o;
  o.productId = 17;
  o.model = "SIMhead_697";
  o.headKeys = {{"FTStorageRows", "512"}};
  TrackHead head(kMaster, o);
  ASSERT_EQ(SetAcquisitionMode(6), RC_SUCCESS);
  ASSERT_EQ(SetRandomTracks(4, trackPairs), RC_SUCCESS) << head.log();
  const std::vector<std::string> programs = head.Compiled();
  EXPECT_EQ(head.patterns().settings.SequenceKey, "FIHCIN");
  ASSERT_EQ(programs.size(), 5u);
  // LB1: READROWSA copies at 9 and 12, DUMPROWSA at 15.
  EXPECT_EQ(Lines(programs[0]).size(), 18u);
  EXPECT_EQ(programs[1], Words({{4, 0, 0}, {129, 0, 0}, {7, 0, 0}, {1, 0, 0}, {128, 0, 0}, {4, 0, 0},
                                {128, 0, 0}, {15, 0, 0}, {9, 0, 0}, {128, 0, 0}, {12, 0, 0}, {128, 0, 0}}));
  // RTPART2RA copies lie at 7 and 10.
  EXPECT_EQ(programs[2], Words({{128, 0, 0}, {128, 0, 0}, {2, 0, 0}, {128, 0, 0}, {5, 0, 0}, {128, 0, 0},
                                {7, 0, 0}, {128, 0, 0}, {10, 0, 0}, {128, 0, 0}}));
  // RNDTRKSA copies lie at 6 and 8.
  EXPECT_EQ(programs[3],
            Words({{0, 0, 0}, {2, 0, 1}, {4, 0, 0}, {129, 0, 0}, {0, 0, 0}, {6, 0, 1}, {8, 0, 0}, {129, 0, 0}}));
  // BLOCK2 grew by one word (two runs), so BLOCK2A starts at 4.
  EXPECT_EQ(programs[4], Words({{0, 0, 0}, {132, 0, 0}}));
}

TEST(RandomTrackCompile, PreparationFailures) {
  int32_t tracks[] = {1, 5, 16, 20, 31, 35};
  struct Case {
    const char *what;
    std::string master;
    int32_t triggerMode;
    uint32_t setTracks, prepare;
  } cases[] = {
      {"internal trigger: SIHCIN", kMaster, 0, RC_SUCCESS, RC_SUCCESS},
      {"a SIHCIN without RNDTRKS: the tracks are refused",
       "FileVersion = 1\n" + RandomTrackSection("SIHCIN", false), 0, RC_RANDOM_TRACK_ERROR, RC_RANDOM_TRACK_ERROR},
      {"external trigger: SEHCIN is not in the file", kMaster, 1, RC_RANDOM_TRACK_ERROR, RC_RANDOM_TRACK_ERROR},
      {"external start: SSHCIN is not in the file", kMaster, 6, RC_RANDOM_TRACK_ERROR, RC_RANDOM_TRACK_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TrackHead head(c.master);
    // Tracks taken while the internal trigger's sequence has them, then the trigger asked for.
    ASSERT_EQ(SetRandomTracks(3, tracks), c.master == kMaster ? RC_SUCCESS : c.setTracks);
    ASSERT_EQ(SetTriggerMode(c.triggerMode), RC_SUCCESS);
    if (c.master == kMaster) EXPECT_EQ(SetRandomTracks(3, tracks), c.setTracks);
    EXPECT_EQ(PrepareAcquisition(), c.prepare) << head.log();
    EXPECT_EQ(head.Compiled().empty(), c.prepare != RC_SUCCESS);
  }
}

// On a USB head the key's third letter is always H and the exports take no trigger mode outside
// 0, 1 and 6, so binned tracks' H and a trigger without a key letter are shown on a pattern set of
// the test's own.
TEST(RandomTrackCompile, KeyLettersTheUsbHeadNeverChooses) {
  const uint32_t tracks[] = {1, 5, 16, 20, 31, 35};
  struct Case {
    const char *what;
    int triggerMode;
    int binning;
    int expected;
  } cases[] = {
      {"internal trigger, no binning: SINCIN, which lacks RNDTRKS", 0, 1, kCompileNoLevels},
      {"binned tracks select SIHCIN", 0, 2, kCompileOk},
      {"a trigger mode without a key letter", 10, 2, kCompileNoLevels},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TPatternSet set;
    Load(set, kPatterns, kMaster);
    set.settings.GainText = "1A1";
    set.settings.ReadMode = 2;
    set.settings.TriggerMode = c.triggerMode;
    set.settings.TrackHorizontalBinning = c.binning;
    ASSERT_TRUE(set.SetRandomTracks(tracks, 3, 512));
    ASSERT_EQ(set.SelectMode("SIHCIN", nullptr), 0);
    EXPECT_EQ(set.Compile(), c.expected);
  }
}

// Every preparation compiles again; the master file's block lengths are indexed once and kept
// while its text stays the same. What the kept index compiles equals what a fresh head compiles
// from the same file, and a changed or missing file is read as it now is.
TEST(RandomTrackCompile, KeepsTheMasterIndexWhileTheFileIsUnchanged) {
  // READROWS one row longer moves every DUMPROWS copy the expansion calls.
  const std::string longerReadRows = [] {
    std::string text = kMaster;
    const std::string rows = Row("HV", "1") + Row("VS-st", "RTREAD") + Row("HS-VH", "1");
    text.replace(text.find(rows), rows.size(), rows + Row("HS-VH", "1"));
    return text;
  }();
  // A head that read kMaster at Initialize and finds the file as `now` when it prepares.
  auto fresh = [](const std::string &now) {
    TrackHead head;
    EXPECT_EQ(SetRandomTracks(4, trackPairs), RC_SUCCESS);
    std::ofstream(head.masterPath(), std::ios::binary | std::ios::trunc) << now;
    return head.Compiled();
  };
  const std::vector<std::string> longer = fresh(longerReadRows);
  const std::vector<std::string> original = fresh(kMaster);

  TrackHead head;
  ASSERT_EQ(SetRandomTracks(4, trackPairs), RC_SUCCESS);
  const std::vector<std::string> first = head.Compiled();
  ASSERT_FALSE(first.empty());
  const TMasterBlockIndex &index = head.patterns().masterBlockIndex();
  const uint32_t indexings = index.indexings(), lookups = index.lookups();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(head.Compiled(), first);
  EXPECT_EQ(index.indexings(), indexings);
  EXPECT_EQ(index.lookups(), lookups);
  EXPECT_EQ(first, original);

  auto serve = [&](const std::string &text) {
    std::ofstream(head.masterPath(), std::ios::binary | std::ios::trunc) << text;
  };
  serve(longerReadRows);
  EXPECT_EQ(head.Compiled(), longer);
  EXPECT_NE(longer, first);
  EXPECT_EQ(index.indexings(), indexings + 1);

  // A file that can no longer be opened fails the preparation; back again, it compiles as before.
  ASSERT_EQ(std::remove(head.masterPath().c_str()), 0);
  EXPECT_TRUE(head.Compiled().empty());
  serve(kMaster);
  EXPECT_EQ(head.Compiled(), first);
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
    const char *key = "SIHCIN";
  } cases[] = {
      {"equal heights and gaps", {10, 14, 25, 29, 40, 44}, 256, false, kTracksFit, 1, 1, 1, 0, 1},
      {"adjacent tracks have no gap; their height counts as zero-gap", {10, 14, 15, 19}, 256, false, kTracksFit, 1, 0,
       1, 1, 1},
      {"with the A flag the zero-gap heights count twice", {10, 14, 15, 19}, 256, true, kTracksFit, 1, 0, 1, 2, 1,
       "FIHCIN"},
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
  EXPECT_EQ(TRandomTrackSequence(master, 4096, many.data(), 44, false, "SIHCIN", false).status(), kTracksLevel1);
  // 130 tracks of one height alternating two gaps: 129 runs overflow BLOCK2 only.
  std::vector<uint32_t> runs;
  row = 1;
  for (int i = 0; i < 130; ++i) {
    runs.push_back(row);
    runs.push_back(row + 1);
    row += (i % 2) ? 4 : 5;
  }
  EXPECT_EQ(TRandomTrackSequence(master, 4096, runs.data(), 130, false, "SIHCIN", false).status(), kTracksLevel4);

  const uint32_t tracks[] = {10, 14, 25, 29};
  EXPECT_EQ(TRandomTrackSequence(master, 256, tracks, 2, false, "SINCIN", false).status(), kTracksLevel3);
  EXPECT_EQ(TRandomTrackSequence(master, 256, tracks, 2, false, "SIHCIN", true).status(), kTracksLevel1);  // no READROWSA
  EXPECT_EQ(TRandomTrackSequence(master, 256, tracks, 0, false, "SIHCIN", false).status(), kTracksRefused);
  TPatternFile none(nullptr, true);
  EXPECT_EQ(TRandomTrackSequence(none, 256, tracks, 2, false, "SIHCIN", false).status(), kTracksNoIndex);
}

}  // namespace
}  // namespace qpcam
