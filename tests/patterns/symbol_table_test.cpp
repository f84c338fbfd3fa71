// The symbol table: settings to the sequence key, the region list and the values of the count
// expressions, on heads brought up through the C interface with the shipped timing files (or small
// ones beside their configuration), the settings taken through the exports.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "api/readout_regions.h"
#include "patterns/symbol_table.h"
#include "qpcam/qpcam.h"
#include "tests/patterns/camera_patterns.h"
#include "tests/patterns/pattern_fixture.h"
#include "tests/patterns/timing_fixture.h"

namespace qpcam {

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

// The exports' answers must be success for the case to be what it says.
void Ok(uint32_t code) { ASSERT_EQ(code, RC_SUCCESS); }

void MultiTrack(int32_t number, int32_t height) {
  int32_t bottom = 0, gap = 0;
  Ok(SetReadMode(1));
  Ok(SetMultiTrack(number, height, 0, &bottom, &gap));
}

void RandomTracks(std::vector<int32_t> rows) {
  Ok(SetReadMode(2));
  Ok(SetRandomTracks(static_cast<int32_t>(rows.size() / 2), rows.data()));
}

// The cases read channel 1A at 1 MHz (a pipeline of 3), the channel their counts are worked out for.
struct KeyCase {
  const char *name;
  std::function<void()> settings;             // the host's calls on the shipped demo head
  const char *key;                            // the sequence selected
  std::map<std::string, int64_t> symbols;     // values the table gives
  std::vector<TReadoutRegion> regions;        // the state's region list (empty: not checked)
  test::DemoHead head = test::TumaUsbHead();
  bool simulatedHead = false;  // the simulated USB head, whose exposure sequencer takes these triggers
};

TEST(SymbolTable, SettingsChooseTheSequenceTheRegionsAndTheValues) {
  const KeyCase cases[] = {
      {"full image, internal trigger, on the USB head", [] {}, "SIHSIN",
       // A USB head without overscan columns takes one of the leading dummy pixels as one.
       {{"A", 7}, {"H", 1}, {"C+A+B", 1039}, {"X/XBIN-PIPE", 1021}, {"E+Y1-1", 0}, {"R-Y2", 0}, {"EKCP", 256}},
       {{1, 256, 1024, 1, 1, 1}}},
      {"full vertical binning", [] { Ok(SetReadMode(0)); Ok(SetFVBHBin(3)); }, "VIHSIN",
       {{"Y/YBIN", 1}, {"X/XBIN", 341}, {"YBIN", 256}}, {{1, 256, 1023, 1, 256, 3}}},
      {"external trigger", [] { Ok(SetTriggerMode(1)); }, "SEHSIN", {{"EXTERNAL", 1}, {"INTFLAG", 0}}, {}},
      {"external start", [] { Ok(SetTriggerMode(6)); }, "SSHSIN", {{"EXTFLAG", 1}}, {}},
      {"external exposure", [] { Ok(SetTriggerMode(7)); }, "SBHSIN", {}, {}, test::TumaUsbHead(), true},
      {"software trigger", [] { Ok(SetTriggerMode(13)); }, "SRHSIN", {}, {}, test::TumaUsbHead(), true},
      {"charge shifting, on a head whose master holds it", [] { Ok(SetTriggerMode(12)); }, "SEHPSN", {}, {},
       test::Product12Head()},
      {"external trigger without keep cleans",
       [] {
         Ok(SetTriggerMode(1));
         Ok(EnableKeepCleans(0));
       },
       "SEHSNK", {}, {}},
      {"time-delayed integration wins over the rest",
       [] {
         Ok(SetAcquisitionMode(10));
         Ok(SetTriggerMode(6));
         Ok(SetReadMode(0));
       },
       "SEHTDI", {}, {}},
      {"fast kinetics", [] {
         Ok(SetAcquisitionMode(4));
         Ok(SetFastKineticsEx(20, 5, 0.01f, 4, 1, 20, 80));
       },
       "KIHSIN", {{"FKROWS", 20}, {"FKTRACKS", 5}, {"FKDUMP", 1 - 100 + 80}}, {{1, 100, 1024, 81, 20, 1}}},
      {"fast kinetics time scan", [] {
         Ok(SetAcquisitionMode(4));
         Ok(SetFastKineticsEx(20, 5, 0.01f, 4, 1, 20, 80));
         Ok(SetFastKineticsTimeScanMode(20, 5, 1));
       },
       "KIHLIN", {}, {}},
      {"single track: the image sequence over the track", [] {
         Ok(SetReadMode(3));
         Ok(SetSingleTrack(128, 20));
       },
       "SIHSIN", {{"Y", 20}, {"E+Y1-1", 118}, {"R-Y2", 118}}, {{1, 138, 1024, 119, 20, 1}}},
      {"multi-track with one track: the image sequence over it", [] { MultiTrack(1, 10); }, "SIHSIN", {{"Y", 10}},
       {{1, 133, 1024, 124, 10, 1}}},
      {"multi-track where tracks may bin: random tracks", [] { MultiTrack(3, 10); }, "SIHCIN",
       {{"MTTRACKS", 3}, {"Y", 10}}, {{1, 47, 1024, 38, 10, 1}, {1, 132, 1024, 123, 10, 1}, {1, 217, 1024, 208, 10, 1}}},
      {"random tracks", [] { RandomTracks({11, 20, 41, 60}); }, "SIHCIN", {{"MTTRACKS", 2}, {"Y1", 11}, {"Y2", 60}},
       {{1, 20, 1024, 11, 10, 1}, {1, 60, 1024, 41, 20, 1}}},
      {"multi-track scan: the tracks a gap apart", [] {
         Ok(SetMultiTrackScan(4, 3, 1, 1024, 1, 4, 2, 10, 1, 1));
         Ok(SetReadMode(6));
       },
       "CINCDN", {}, {{1, 14, 1024, 11, 4, 1}, {1, 20, 1024, 17, 4, 1}, {1, 26, 1024, 23, 4, 1}},
       test::Product12Head()},
      {"complex image: the full sensor stands in for a region", [] {
         int32_t areas[] = {1, 10, 1, 1024, 1, 1, 20, 30, 1, 1024, 1, 1};
         Ok(SetComplexImage(2, areas));
         Ok(SetReadMode(5));
       },
       "SIHSIN", {{"X", 1024}, {"Y", 256}}, {{1, 256, 1024, 1, 1, 1}}},
  };
  for (const KeyCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test::DemoCamera> demo;
    std::optional<testing::HostUsbHead> usb;
    if (c.simulatedHead) {
      usb.emplace(testing::HostUsbHeadOptions{});
      ASSERT_EQ(usb->result(), RC_SUCCESS) << usb->log();
    } else {
      demo.emplace(c.head);
      ASSERT_EQ(demo->result(), RC_SUCCESS);
    }
    test::ReadAt1A1MHz();
    c.settings();
    TPatternSet &set = test::CompiledPatternSet();
    EXPECT_EQ(set.settings.SequenceKey, c.key);
    if (set.modes().end() != std::find_if(set.modes().begin(), set.modes().end(),
                                          [&](const TTrigger &m) { return m.key() == c.key; })) {
      EXPECT_FALSE(set.levels().empty());
      EXPECT_EQ(test::UnresolvedCount(set), "");
      EXPECT_EQ(set.Compile(), kCompileOk) << set.missingName();
    } else {
      EXPECT_TRUE(set.levels().empty()) << "the files hold no such sequence";
    }
    for (const auto &[expression, value] : c.symbols) EXPECT_EQ(Symbol(set, expression.c_str()), value) << expression;
    if (!c.regions.empty()) {
      EXPECT_EQ(Regions(test::CameraStateNow()), c.regions);
    }
  }
  // A trigger whose sequence the files do not hold is refused: nothing is compiled for it.
  test::DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  EXPECT_EQ(SetTriggerMode(12), RC_INVALID_TRIGGER_MODE) << "charge shifting, which master.TXT does not hold";
}

// Records the exports never leave behind, each standing for the library's state: the start-up
// calibration's flag is the controller's own, set only while it runs the converters' start-up and
// cleared before anything reads the set; and multi-track read-out that stays multi-track, which
// no head brought up through the exports gives (a head whose tracks bin reads them as random
// tracks, and one whose tracks do not bin refuses them).
TEST(SymbolTable, SequencesOfRecordsTheExportsDoNotMake) {
  const struct {
    const char *name;
    std::function<void(TCameraState &)> settings;
    const char *key;
    std::map<std::string, int64_t> symbols;
  } cases[] = {
      {"start-up calibration", [](TCameraState &s) { s.FPGAResetFlag = 1; }, "CANSIN", {}},
      {"start-up calibration, binned", [](TCameraState &s) {
         s.FPGAResetFlag = 1;
         s.FullImageFlag = 0;
         s.ImageHBin = 2;
       },
       "CABSIN", {{"XBIN", 2}, {"X/XBIN", 512}}},
      {"fast kinetics over several tracks: the full sensor stands in for a region", [](TCameraState &s) {
         s.AcquisitionMode = 4;
         s.ReadMode = 1;
         s.MultiTrackNumber = 3;
         s.MultiTrackHeight = 10;
       },
       "KIHSIN", {{"Y", 256}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TCameraState s;
    test::SimHeadState(s);
    c.settings(s);
    TPatternSet set;
    test::LoadShipped(set);
    test::PrepareSettings(set, s);
    set.SetVariables(s);
    EXPECT_EQ(set.settings.SequenceKey, c.key);
    EXPECT_FALSE(set.levels().empty());
    EXPECT_EQ(test::UnresolvedCount(set), "");
    EXPECT_EQ(set.Compile(), kCompileOk) << set.missingName();
    for (const auto &[expression, value] : c.symbols) EXPECT_EQ(Symbol(set, expression.c_str()), value) << expression;
    if (s.AcquisitionMode == 4) {
      EXPECT_EQ(Regions(s), (std::vector<TReadoutRegion>{{1, 256, 1024, 1, 1, 1}}));
    }
  }
}

// A head of the older engine (no USB: a demo head of no product) with a sensor of the given size,
// as the edge cases describe it.
test::DemoHead OlderHead(const char *name, int32_t columns, int32_t rows, test::Keys head = {},
                         std::string model = "SIMhead") {
  head.emplace("Format", std::to_string(columns) + "," + std::to_string(rows));
  return {name, {{"ProductID", "0"}}, std::move(head), std::move(model)};
}

TEST(SymbolTable, RegisterAndPipelineCounts) {
  struct Case {
    const char *name;
    int32_t columns;
    int32_t imageHEnd;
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
    const std::string pipe = std::to_string(c.pipe);
    test::DemoCamera camera(OlderHead("counts", c.columns, 1024,
                                      {{"AD1APipeLine", pipe + "," + pipe + ",0"},
                                       {"NoDarkColumnsRight", std::to_string(c.trailing)}}));
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    test::ReadAt1A1MHz();
    Ok(SetImage(1, 1, 1, c.imageHEnd, 1, 1024));
    TPatternSet &set = test::CompiledPatternSet();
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
    test::DemoCamera camera(
        OlderHead("em", 512, 512, {{"EMCCDRegisterSize", std::to_string(c.registerSize)}, {"NoSensorOutputs", "2"}},
                  "SIMhead_697"));
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    test::ReadAt1A1MHz();
    Ok(SetOutputAmplifier(static_cast<int32_t>(c.amplifier)));
    TPatternSet &set = test::CompiledPatternSet();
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
  // The head's timing files are the small ones, beside its configuration; two dummy rows (E) below
  // the image.
  std::string master = blackbox::ReadFile(test::ShippedConfigDir() + "master.TXT");
  const size_t from = master.find("<SIHCIN>"), to = master.find("<\\SIHCIN>");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
  const std::string section = kTrackMaster.substr(kTrackMaster.find("<SIHCIN>"));
  master.replace(from, to + 9 - from, section.substr(0, section.find("<\\SIHCIN>") + 9));
  test::DemoCamera camera(test::HeadWithFiles("rtgap", {}, {{"HellMaster", "tracks.TXT"}, {"NoDarkRowsBottom", "2"}},
                                              {{"tracks.TXT", master}}));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  test::ReadAt1A1MHz();
  RandomTracks({11, 14, 20, 25, 40, 40});
  TPatternSet &set = test::CompiledPatternSet();
  ASSERT_EQ(set.settings.SequenceKey, "SIHCIN");
  ASSERT_FALSE(set.levels().empty());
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

  test::DemoCamera camera(test::Product12Head());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  Ok(SetMultiTrackScan(4, 3, 1, 1024, 1, 4, 2, 10, 1, 1));
  Ok(SetReadMode(6));
  TPatternSet &set = test::CompiledPatternSet();
  EXPECT_EQ(Regions(camera.state()), tracks);
  EXPECT_EQ(set.vars.ScanTrackList, tracks);
  EXPECT_EQ(Symbol(set, "SIGAP"), 2);
}

TEST(SymbolTable, SuccessiveScanSymbolsCountTheSubframes) {
  // Three sub-frames five rows apart.
  test::DemoCamera camera(test::Product12Head());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  Ok(SetMultiTrackScan(4, 3, 1, 1024, 1, 4, 2, 10, 5, 3));
  Ok(SetReadMode(6));
  TPatternSet &set = test::CompiledPatternSet();
  TSymbolTable table(set.vars, set.settings, nullptr);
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

// The table over variables of its own: the table is a function of them alone, and these hold
// values no settings give (binnings and band rows of 0, an odd number of charge-shift repeats, a
// count past 31 bits).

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
  // More tracks than half the rows (every other row, the first and the last among them): the
  // tables hold every transition.
  test::DemoCamera camera(OlderHead("odd", 1024, 9));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  test::ReadAt1A1MHz();
  RandomTracks({1, 1, 3, 3, 5, 5, 7, 7, 9, 9});
  TPatternSet &set = test::CompiledPatternSet();
  EXPECT_EQ(set.settings.SequenceKey, "SINCIN");
  EXPECT_EQ(set.Compile(), kCompileOk) << set.missingName();
}

TEST(SymbolTable, KeepCleanModeIsInForceForThePatternMemory) {
  // The keep-clean flush word carries bit 18 for an external trigger unless the mode is 2; the
  // memory built by this compilation follows this compilation's mode.
  std::string withMode0, withMode2;
  {
    // Purging (mode 2) is a ProductID 17 / 18 keep-clean mode.
    test::DemoCamera camera(test::FrameTransferHead(17));
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    Ok(SetTriggerMode(1));
    for (int32_t mode : {0, 2, 0}) {
      Ok(SetKeepCleanMode(mode));
      (mode == 0 ? withMode0 : withMode2) = test::CompiledPatternSet().patternMemoryText();
    }
  }
  test::DemoCamera fresh(test::FrameTransferHead(17));
  ASSERT_EQ(fresh.result(), RC_SUCCESS);
  Ok(SetTriggerMode(1));
  Ok(SetKeepCleanMode(2));
  EXPECT_EQ(withMode2, test::CompiledPatternSet().patternMemoryText());
  EXPECT_NE(withMode0, withMode2);
}

}  // namespace
}  // namespace qpcam

#include "datapath/port_converters.h"
#include "head/hs_speed_tables.h"

namespace qpcam {
namespace {

TEST(SymbolTable, APortConverterOnlyLivesForTheCallThatMadeIt) {
  test::DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  TCameraState &s = camera.state();
  ASSERT_LE(s.SensorPortMode, 2u);  // a mode the compilation makes a converter for
  Ok(SetExposureTime(0.02f));
  TPatternSet &set = test::CompiledPatternSet();
  EXPECT_EQ(s.PortConverter, nullptr);
  // A converter made for the data path stays.
  ASSERT_TRUE(CreatePortConverter(s));
  const IConvertPort *owned = s.PortConverter.get();
  Ok(SetExposureTime(0.03f));
  test::CompiledPatternSet();
  EXPECT_EQ(s.PortConverter.get(), owned);
  EXPECT_EQ(&set, PatternSets(CurrentCamera()));
  s.PortConverter.reset();  // the converter this test made for the data path
}

}  // namespace
}  // namespace qpcam

namespace qpcam {
namespace {

// Every section of the shipped master, compiled on the library's state of a head of its kind ("H":
// the simulated USB head, "N": a demo head of no product) brought to the section's trigger,
// acquisition and read mode by the exports. The demo head has no exposure sequencer, so its
// external-exposure section is compiled under the internal trigger.
TEST(SymbolTable, EveryShippedSectionResolvesEveryCountAndCompiles) {
  for (const char kind : {'H', 'N'}) {
    std::optional<testing::HostUsbHead> usb;
    std::optional<test::DemoCamera> demo;
    if (kind != 'N') {
      testing::HostUsbHeadOptions o;
      usb.emplace(o);
      ASSERT_EQ(usb->result(), RC_SUCCESS) << usb->log();
    } else {
      demo.emplace(OlderHead("sections", 1024, 256));
      ASSERT_EQ(demo->result(), RC_SUCCESS);
    }
    std::vector<std::string> keys;
    for (const TTrigger &mode : PatternSets(CurrentCamera())->modes()) keys.push_back(mode.key());
    ASSERT_GE(keys.size(), 40u);
    test::ReadAt1A1MHz();
    Ok(SetNumberKinetics(3));
    Ok(SetExposureTime(0.01f));
    for (const std::string &key : keys) {
      // The multi-track sections are compiled below: no head keeps its tracks multi-track.
      if (key[2] != kind || key[3] == 'M') continue;
      SCOPED_TRACE(key);
      const int32_t trigger = key[1] == 'E' ? 1 : key[1] == 'S' ? 6 : key[1] == 'B' ? 7 : key[1] == 'R' ? 13 : 0;
      const int32_t acquisition = key[0] == 'K' ? 4 : key[0] == 'F' ? 7 : key[3] == 'T' ? 10 : 3;
      Ok(SetReadMode(4));
      Ok(SetAcquisitionMode(acquisition));
      if (SetTriggerMode(trigger) != RC_SUCCESS) {
        ASSERT_TRUE(kind == 'N' && trigger == 7) << "refused trigger " << trigger;
        Ok(SetTriggerMode(0));
      }
      if (key[0] == 'V') Ok(SetReadMode(0));
      if (key[3] == 'M') MultiTrack(3, 10);
      if (key[3] == 'C') RandomTracks({11, 20, 41, 60, 81, 90});
      TPatternSet &set = test::CompiledPatternSet();
      TSymbolTable table(set.vars, set.settings, nullptr);
      ASSERT_EQ(set.SelectMode(key, &table), kCompileOk);
      set.FillExposureBlocks();
      EXPECT_EQ(test::UnresolvedCount(set), "");
      EXPECT_EQ(set.BuildPatternMemory(), kMemoryOk) << set.missingPatternName();
      EXPECT_EQ(set.Compile(), kCompileOk) << set.missingName();
    }
  }
}

// The multi-track sections: tracks that stay multi-track are a record no head brought up through
// the exports makes (see above), so this one stands for the library's state.
TEST(SymbolTable, EveryShippedMultiTrackSectionResolvesEveryCountAndCompiles) {
  TPatternSet set;
  test::LoadShipped(set);
  std::vector<std::string> keys;
  for (const TTrigger &mode : set.modes())
    if (mode.key()[3] == 'M') keys.push_back(mode.key());
  ASSERT_GE(keys.size(), 4u);
  for (const std::string &key : keys) {
    SCOPED_TRACE(key);
    TCameraState s;
    test::SimHeadState(s);
    s.TriggerMode = key[1] == 'E' ? 1 : key[1] == 'S' ? 6 : key[1] == 'B' ? 7 : key[1] == 'R' ? 13 : 0;
    s.AcquisitionMode = 3;
    s.NumberKinetics = 3;
    s.ExposureTime = s.ExposureTimeActual = 0.01f;
    s.ReadMode = 1;
    s.MultiTrackNumber = 3;
    s.MultiTrackHeight = 10;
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
