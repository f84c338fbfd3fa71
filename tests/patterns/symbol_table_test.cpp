// The symbol table: settings to the sequence key, the region list and the values of the count
// expressions, over the shipped timing files and small fixtures.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "api/readout_regions.h"
#include "patterns/symbol_table.h"
#include "qpcam/qpcam.h"
#include "tests/patterns/pattern_fixture.h"
#include "tests/patterns/timing_fixture.h"

namespace qpcam {

bool operator==(const TReadoutRegion &a, const TReadoutRegion &b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom && a.VBin == b.VBin &&
         a.HBin == b.HBin;
}

namespace {

using test::Block;
using test::Level;
using test::Mode;
using test::PatternText;
using test::Row;

int64_t Symbol(TPatternSet &set, const char *expression) {
  TSymbolTable table(set.vars, set.settings, nullptr);
  int64_t value = -999999;
  EXPECT_TRUE(table.ValueOf(expression, value)) << expression;
  return value;
}

std::vector<TReadoutRegion> Regions(const TCameraState &s) {
  return std::vector<TReadoutRegion>(s.ReadoutRegions.begin(), s.ReadoutRegions.end());
}

void SetTracks(TCameraState &s, std::initializer_list<TReadoutRegion> tracks) {
  s.RandomTracks.assign(std::vector<TReadoutRegion>(tracks));
}

struct KeyCase {
  const char *name;
  std::function<void(TCameraState &)> settings;
  const char *key;                            // the sequence selected ("" when the files have none)
  std::map<std::string, int64_t> symbols;     // values the table gives
  std::vector<TReadoutRegion> regions;        // the state's region list (empty: not checked)
};

TEST(SymbolTable, SettingsChooseTheSequenceTheRegionsAndTheValues) {
  const KeyCase cases[] = {
      {"full image, internal trigger, on the USB head", [](TCameraState &) {}, "SIHSIN",
       // A USB head without overscan columns takes one of the leading dummy pixels as one.
       {{"A", 7}, {"H", 1}, {"C+A+B", 1039}, {"X/XBIN-PIPE", 1021}, {"E+Y1-1", 0}, {"R-Y2", 0}, {"EKCP", 256}},
       {{1, 256, 1024, 1, 1, 1}}},
      {"full vertical binning", [](TCameraState &s) { s.ReadMode = 0; s.FVBHBin = 3; }, "VIHSIN",
       {{"Y/YBIN", 1}, {"X/XBIN", 341}, {"YBIN", 256}}, {{1, 256, 1023, 1, 256, 3}}},
      {"external trigger", [](TCameraState &s) { s.TriggerMode = 1; }, "SEHSIN", {{"EXTERNAL", 1}, {"INTFLAG", 0}}, {}},
      {"external start", [](TCameraState &s) { s.TriggerMode = 6; }, "SSHSIN", {{"EXTFLAG", 1}}, {}},
      {"external exposure", [](TCameraState &s) { s.TriggerMode = 7; }, "SBHSIN", {}, {}},
      {"software trigger", [](TCameraState &s) { s.TriggerMode = 13; }, "SRHSIN", {}, {}},
      {"charge shifting, which these files do not hold", [](TCameraState &s) { s.TriggerMode = 12; }, "", {}, {}},
      {"external trigger without keep cleans",
       [](TCameraState &s) {
         s.TriggerMode = 1;
         s.KeepCleansEnabled = 0;
       },
       "SEHSNK", {}, {}},
      {"time-delayed integration wins over the rest",
       [](TCameraState &s) {
         s.AcquisitionMode = 10;
         s.TriggerMode = 6;
         s.ReadMode = 0;
       },
       "SEHTDI", {}, {}},
      {"fast kinetics", [](TCameraState &s) {
         s.AcquisitionMode = 4;
         s.FKExposedRows = 20;
         s.FKSeriesLength = 5;
         s.FKVBin = 20;
       },
       "KIHSIN", {{"FKROWS", 20}, {"FKTRACKS", 5}, {"FKDUMP", 1 - 100 + 0}}, {{1, 20, 1024, 1, 20, 1}}},
      {"fast kinetics time scan", [](TCameraState &s) {
         s.AcquisitionMode = 4;
         s.FKTimeScanMode = 0;
       },
       "KIHLIN", {}, {}},
      {"single track: the image sequence over the track", [](TCameraState &s) {
         s.ReadMode = 3;
         s.SingleTrackCentre = 128;
         s.SingleTrackHeight = 20;
       },
       "SIHSIN", {{"Y", 20}, {"E+Y1-1", 118}, {"R-Y2", 118}}, {{1, 138, 1024, 119, 20, 1}}},
      {"multi-track with one track: the image sequence over it", [](TCameraState &s) {
         s.ReadMode = 1;
         s.MultiTrackNumber = 1;
         s.MultiTrackHeight = 10;
       },
       "SIHSIN", {{"Y", 10}}, {{1, 133, 1024, 124, 10, 1}}},
      {"multi-track where tracks may bin: random tracks", [](TCameraState &s) {
         s.ReadMode = 1;
         s.MultiTrackNumber = 3;
         s.MultiTrackHeight = 10;
         s.HeadCapabilityFlags[1] = 1;
       },
       "SIHCIN", {{"MTTRACKS", 3}, {"Y", 10}}, {{1, 47, 1024, 38, 10, 1}, {1, 132, 1024, 123, 10, 1}, {1, 217, 1024, 208, 10, 1}}},
      {"random tracks", [](TCameraState &s) {
         s.ReadMode = 2;
         SetTracks(s, {{1, 20, 1024, 11, 10, 1}, {1, 60, 1024, 41, 20, 1}});
       },
       "SIHCIN", {{"MTTRACKS", 2}, {"Y1", 11}, {"Y2", 60}}, {{1, 20, 1024, 11, 10, 1}, {1, 60, 1024, 41, 20, 1}}},
      {"multi-track scan, which these files do not hold: the tracks a gap apart", [](TCameraState &s) {
         s.ReadMode = 6;
         const uint32_t scan[10] = {3, 4, 4, 2, 10, 1, 1, 1024, 1, 1};
         std::copy(std::begin(scan), std::end(scan), s.MultiTrackScan);
       },
       "", {}, {{1, 14, 1024, 11, 4, 1}, {1, 20, 1024, 17, 4, 1}, {1, 26, 1024, 23, 4, 1}}},
      {"start-up calibration", [](TCameraState &s) { s.FPGAResetFlag = 1; }, "CANSIN", {}, {}},
      {"start-up calibration, binned", [](TCameraState &s) {
         s.FPGAResetFlag = 1;
         s.FullImageFlag = 0;
         s.ImageHBin = 2;
       },
       "CABSIN", {{"XBIN", 2}, {"X/XBIN", 512}}, {}},
      {"fast kinetics over several tracks: the full sensor stands in for a region", [](TCameraState &s) {
         s.AcquisitionMode = 4;
         s.ReadMode = 1;
         s.MultiTrackNumber = 3;
         s.MultiTrackHeight = 10;
       },
       "KIHSIN", {{"Y", 256}}, {{1, 256, 1024, 1, 1, 1}}},
      {"complex image: the full sensor stands in for a region", [](TCameraState &s) { s.ReadMode = 5; }, "SIHSIN",
       {{"X", 1024}, {"Y", 256}}, {{1, 256, 1024, 1, 1, 1}}},
  };
  for (const KeyCase &c : cases) {
    SCOPED_TRACE(c.name);
    TCameraState s;
    test::SimHeadState(s);
    c.settings(s);
    TPatternSet set;
    test::LoadShipped(set);
    test::PrepareSettings(set, s);
    set.SetVariables(s);
    if (*c.key) {
      EXPECT_EQ(set.settings.SequenceKey, c.key);
      EXPECT_FALSE(set.levels().empty());
      EXPECT_EQ(test::UnresolvedCount(set), "");
      EXPECT_EQ(set.Compile(), kCompileOk) << set.missingName();
    } else {
      EXPECT_TRUE(set.levels().empty());
    }
    for (const auto &[expression, value] : c.symbols) EXPECT_EQ(Symbol(set, expression.c_str()), value) << expression;
    if (!c.regions.empty()) {
      EXPECT_EQ(Regions(s), c.regions);
    }
  }
}

// A head of the older engine (no USB) with a square sensor, as the edge cases describe it.
void OlderHead(TCameraState &s, int32_t columns, int32_t rows) {
  test::SimHeadState(s);
  s.USBCamera = 0;
  s.DetectorWidth = columns;
  s.DetectorHeight = rows;
  s.ImageHEnd = columns;
  s.ImageVEnd = rows;
}

TEST(SymbolTable, RegisterAndPipelineCounts) {
  struct Case {
    const char *name;
    int32_t columns;
    uint32_t imageHEnd;
    uint32_t pipe;
    uint32_t trailing;
    std::map<std::string, int64_t> symbols;
  };
  const Case cases[] = {
      {"full 1024 x 1024 image", 1024, 1024, 3, 8,
       {{"C+A+B", 1040}, {"C+B-X2-PIPE", 5}, {"X/XBIN-PIPE", 1021}, {"HRIGHT", 1}, {"(C+B-X2-PIPE)/2", 2}}},
      {"nothing right of the region and no pipeline", 1024, 1024, 0, 0, {{"C+B-X2-PIPE", 0}, {"HRIGHT", 0}}},
      {"columns right of the region, no pipeline", 1024, 1000, 0, 0, {{"C+B-X2-PIPE", 24}, {"HRIGHT", 1}}},
      {"no columns right, a pipeline", 1024, 1024, 3, 0, {{"C+B-X2-PIPE", -3}, {"HRIGHT", 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TCameraState s;
    OlderHead(s, c.columns, 1024);
    s.ADChannels[0].PipelineDepth = c.pipe;
    s.DummyPixels[0] = c.trailing;
    s.FullImageFlag = 0;
    s.ImageHEnd = c.imageHEnd;
    TPatternSet set;
    test::LoadShipped(set);
    test::PrepareSettings(set, s);
    set.SetVariables(s);
    EXPECT_EQ(set.settings.SequenceKey, "SINSIN");
    for (const auto &[expression, value] : c.symbols) EXPECT_EQ(Symbol(set, expression.c_str()), value) << expression;
  }
}

TEST(SymbolTable, ElectronMultiplyingRegisterFactor) {
  struct Case {
    uint32_t registerSize;
    uint32_t amplifier;
    int32_t z;
  };
  // S = A + H + C + B = 8 + 0 + 512 + 8 = 528.
  const Case cases[] = {{1056, 0, 4}, {528, 0, 1}, {500, 0, 0}, {1056, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.registerSize);
    TCameraState s;
    OlderHead(s, 512, 512);
    s.EMSensor = 1;
    s.RegisterSize = c.registerSize;
    s.OutputAmplifier = c.amplifier;
    TPatternSet set;
    test::LoadShipped(set);
    test::PrepareSettings(set, s);
    set.SetVariables(s);
    EXPECT_EQ(set.vars.Z, c.z);
    EXPECT_EQ(Symbol(set, "G"), c.amplifier == 0 ? c.registerSize : 0);
  }
}

// A small master whose random-track section reads its tracks with RTGAP and RTROW.
const std::string kTrackPatterns = PatternText("VS-all", {0x100000000000ull}) + PatternText("VS-st", {0x100000000000ull});
const std::string kTrackMaster =
    "FileVersion = 1\n" +
    Mode("SIHCIN", Level(1, Block("RTDUMP", Row("VS-all", "RTGAP") + Row("VS-st", "RTROW")) +
                                Block("ZERO", Row("VS-all", "0") + Row("VS-st", "2") + Row("VS-st", "XSKIP")))) +
    "-1\n";

TEST(SymbolTable, RandomTrackRowsAndGapsTakeTheTracksInOrder) {
  TCameraState s;
  test::SimHeadState(s);
  s.DummyPixels[3] = 2;  // E: rows below the image
  s.ReadMode = 2;
  SetTracks(s, {{1, 14, 1024, 11, 4, 1}, {1, 25, 1024, 20, 6, 1}, {1, 40, 1024, 40, 1, 1}});
  TPatternSet set;
  test::Load(set, kTrackPatterns, kTrackMaster);
  test::PrepareSettings(set, s);
  set.SetVariables(s);
  ASSERT_EQ(set.settings.SequenceKey, "SIHCIN");
  const TBlock &dump = set.levels()[0].blocks()[0];
  ASSERT_EQ(dump.instructionCount(), 6) << "two instructions, one copy per track";
  std::vector<std::string> counts;
  for (const TLoopInst &inst : dump.instructions()) counts.push_back(inst.count);
  // Gap of track 0 (rows below it and the dummy rows), its height; gap of track 1, its height ...
  EXPECT_EQ(counts, (std::vector<std::string>{"12", "4", "5", "6", "14", "1"}));
  // "0" is looked up like any expression and, naming nothing, stays; a number stays; an unknown
  // word stays for the compiler.
  const TBlock &zero = set.levels()[0].blocks()[1];
  EXPECT_EQ(zero.instructions()[0].count, "0");
  EXPECT_EQ(zero.instructions()[1].count, "2");
  EXPECT_EQ(zero.instructions()[2].count, "XSKIP");
}

TEST(SymbolTable, ScanTracksAreOneGapApartInTheRegionsAndTheSymbols) {
  // Height 4, gap 2, offset 10: bottoms 11, 17, 23 and the last top 26, the extent the scan check
  // allows ((4 + 2) * 2 + 4 + 10).
  const std::vector<TReadoutRegion> tracks = BuildTrackTable(4, 3, 4, 1, 2, 10, 1, 1024);
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].Bottom, 11);
  EXPECT_EQ(tracks[1].Bottom, 17);
  EXPECT_EQ(tracks[2].Bottom, 23);
  EXPECT_EQ(tracks[2].Top, 26);
  for (size_t i = 1; i < tracks.size(); ++i) EXPECT_EQ(tracks[i].Bottom - tracks[i - 1].Top - 1, 2);

  TCameraState s;
  test::SimHeadState(s);
  s.ReadMode = 6;
  const uint32_t scan[10] = {3, 4, 4, 2, 10, 1, 1, 1024, 1, 1};
  std::copy(std::begin(scan), std::end(scan), s.MultiTrackScan);
  ASSERT_EQ(BuildReadoutRegions(s), RC_SUCCESS);
  EXPECT_EQ(Regions(s), tracks);
  TPatternSet set;
  test::LoadShipped(set);
  test::PrepareSettings(set, s);
  set.SetVariables(s);
  EXPECT_EQ(set.vars.ScanTrackList, tracks);
  EXPECT_EQ(Symbol(set, "SIGAP"), 2);
}

TEST(SymbolTable, SuccessiveScanSymbolsCountTheSubframes) {
  TPatternVariables v;
  v.ScanSubframes = 3;
  v.ScanSkip = 5;
  TPatternSettings s;
  TSymbolTable table(v, s, nullptr);
  std::vector<int64_t> skips, calls, ex;
  for (int i = 0; i < 4; ++i) {
    ex.push_back(table.Value(TSymbol::SIEx));
    skips.push_back(table.Value(TSymbol::SISkip));
    calls.push_back(table.Value(TSymbol::SICall));
  }
  EXPECT_EQ(skips, (std::vector<int64_t>{0, 5, 10, 0}));
  EXPECT_EQ(calls, (std::vector<int64_t>{1, 1, 0, 0}));
  EXPECT_EQ(ex, (std::vector<int64_t>{20, 15, 10, 0}));
}

TEST(SymbolTable, ZeroDivisorsGiveZero) {
  TPatternVariables v;
  v.K = 0;
  v.XBIN = 0;
  v.YBIN = 0;
  v.KV = 0;
  v.IsSK = 1;
  TPatternSettings s;
  TSymbolTable table(v, s, nullptr);
  for (const char *expression : {"VFILL", "X/XBIN", "Y/YBIN", "FKTRACKS", "NSFKTRACKS", "VFVBPRE", "FKDUMP2", "REGREAD"}) {
    int64_t value = -1;
    EXPECT_TRUE(table.ValueOf(expression, value)) << expression;
  }
  int64_t value = -1;
  ASSERT_TRUE(table.ValueOf("X/XBIN", value));
  EXPECT_EQ(value, 0);
}

TEST(SymbolTable, UnsignedSymbolsAndTheTestOrder) {
  int32_t count = 0;
  const TSymbolEntry *entries = SymbolEntries(count);
  std::set<std::string> names;
  for (int32_t i = 0; i < count; ++i) EXPECT_TRUE(names.insert(entries[i].text).second) << entries[i].text;
  TPatternVariables v;
  v.ChargeShiftRepeats = 9;
  v.FIRELOW = 4000000000u;
  TPatternSettings s;
  TSymbolTable table(v, s, nullptr);
  int64_t value = 0;
  ASSERT_TRUE(table.ValueOf("FIRELOW", value));
  EXPECT_EQ(value, 4000000000);
  ASSERT_TRUE(table.ValueOf("SWAP/2", value));
  EXPECT_EQ(value, 4);
  EXPECT_FALSE(table.ValueOf("c+a+b", value)) << "symbols are matched with their case";
}

TEST(SymbolTable, ManyRandomTracksOnAnOlderHeadWithAnOddHeight) {
  // More tracks than half the rows: the tables hold every transition.
  TCameraState s;
  OlderHead(s, 1024, 9);
  s.ReadMode = 2;
  SetTracks(s, {{1, 1, 1024, 1, 1, 1}, {1, 3, 1024, 3, 1, 1}, {1, 5, 1024, 5, 1, 1}, {1, 6, 1024, 6, 1, 1},
                {1, 8, 1024, 7, 2, 1}, {1, 9, 1024, 9, 1, 1}});
  TPatternSet set;
  test::LoadShipped(set);
  test::PrepareSettings(set, s);
  set.SetVariables(s);
  EXPECT_EQ(set.settings.SequenceKey, "SINCIN");
  EXPECT_EQ(set.Compile(), kCompileOk) << set.missingName();
}

TEST(SymbolTable, KeepCleanModeIsInForceForThePatternMemory) {
  // The keep-clean flush word carries bit 18 for an external trigger unless the mode is 2; the
  // memory built by this call follows this call's mode.
  TPatternSet set;
  test::LoadShipped(set);
  std::string withMode0, withMode2;
  for (uint32_t mode : {0u, 2u, 0u}) {
    TCameraState s;
    test::SimHeadState(s);
    s.TriggerMode = 1;
    s.KeepCleanMode = mode;
    test::PrepareSettings(set, s);
    set.SetVariables(s);
    (mode == 0 ? withMode0 : withMode2) = set.patternMemoryText();
  }
  TPatternSet fresh;
  test::LoadShipped(fresh);
  TCameraState s;
  test::SimHeadState(s);
  s.TriggerMode = 1;
  s.KeepCleanMode = 2;
  test::PrepareSettings(fresh, s);
  fresh.SetVariables(s);
  EXPECT_EQ(withMode2, fresh.patternMemoryText());
  EXPECT_NE(withMode0, withMode2);
}

}  // namespace
}  // namespace qpcam

#include "datapath/port_converters.h"
#include "head/hs_speed_tables.h"

namespace qpcam {
namespace {

TEST(SymbolTable, APortConverterOnlyLivesForTheCallThatMadeIt) {
  InstallPortConverters();
  TPatternSet set;
  test::LoadShipped(set);
  TCameraState s;
  test::SimHeadState(s);
  test::PrepareSettings(set, s);
  ASSERT_LE(s.SensorPortMode, 2u);  // a mode the call makes a converter for
  set.SetVariables(s);
  EXPECT_EQ(s.PortConverter, nullptr);
  // The data path's converter stays.
  ASSERT_TRUE(CreatePortConverter(s));
  const IConvertPort *owned = s.PortConverter.get();
  set.SetVariables(s);
  EXPECT_EQ(s.PortConverter.get(), owned);
  s.PortConverter.reset();
}

}  // namespace
}  // namespace qpcam

namespace qpcam {
namespace {

TEST(SymbolTable, EveryShippedSectionResolvesEveryCountAndCompiles) {
  TPatternSet set;
  test::LoadShipped(set);
  ASSERT_GE(set.modes().size(), 40u);
  std::vector<std::string> keys;
  for (const TTrigger &mode : set.modes()) keys.push_back(mode.key());
  for (const std::string &key : keys) {
    SCOPED_TRACE(key);
    TCameraState s;
    test::SimHeadState(s);
    s.USBCamera = key[2] == 'H' ? 1 : 0;
    s.TriggerMode = key[1] == 'E' ? 1 : key[1] == 'S' ? 6 : key[1] == 'B' ? 7 : key[1] == 'R' ? 13 : 0;
    s.AcquisitionMode = key[0] == 'K' ? 4 : key[0] == 'F' ? 7 : key[3] == 'T' ? 10 : 3;
    s.NumberKinetics = 3;
    s.ExposureTime = s.ExposureTimeActual = 0.01f;
    if (key[0] == 'V') s.ReadMode = 0;
    if (key[3] == 'M') {
      s.ReadMode = 1;
      s.MultiTrackNumber = 3;
      s.MultiTrackHeight = 10;
    }
    if (key[3] == 'C') {
      s.ReadMode = 2;
      SetTracks(s, {{1, 20, 1024, 11, 10, 1}, {1, 60, 1024, 41, 20, 1}, {1, 90, 1024, 81, 10, 1}});
    }
    test::PrepareSettings(set, s);
    set.SetVariables(s);
    TSymbolTable table(set.vars, set.settings, nullptr);
    ASSERT_EQ(set.SelectMode(key, &table), kCompileOk);
    set.FillExposureBlocks();
    EXPECT_EQ(test::UnresolvedCount(set), "");
    EXPECT_EQ(set.BuildPatternMemory(), kMemoryOk) << set.missingPatternName();
    EXPECT_EQ(set.Compile(), kCompileOk) << set.missingName();
  }
}

}  // namespace
}  // namespace qpcam
