// The level compiler and the pattern memory: sequences of the test's own in a head's master,
// compiled by the library with the settings the exports took; and the compiler's limits on sets of
// its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "patterns/config_text.h"
#include "patterns/pattern_set.h"
#include "tests/patterns/camera_patterns.h"
#include "tests/patterns/pattern_fixture.h"

namespace qpcam {
namespace {

using test::Block;
using test::Level;
using test::Lines;
using test::Load;
using test::MapSymbols;
using test::Mode;
using test::PatternText;
using test::Row;

// The camera reads at 1A, 1 MHz: "HS" resolves to "HS1A1".
const std::string kPatterns = "Free text before the first pattern.\n" +
                              PatternText("PDT", {0x800000000000ull, 0x400000000000ull, 0x100000000000ull}) +
                              PatternText("HS1A1", {0x010000000000ull, 0x100000000001ull}) +
                              PatternText("VS-st", {0x100000000002ull}) +
                              PatternText("HS-EXP1A1", {0x100000000000ull});

// "R" counts the sensor's 256 rows.
const std::string kSingleLevels = Level(1, Block("START", Row("PDT", "1") + Row("HS", "2", 0x10)) +
                                               Block("SHIFT", Row("VS-st", "R") + Row("HS", "1", 0x40) + Row("HS", "0"))) +
                                  Level(2, Block("FRAME", Row("START", "1") + Row("SHIFT", "R"))) +
                                  Level(3, Block("SERIES", Row("FRAME", "SeriesLength")));
const std::string kSingle = Mode("SIHFIN", kSingleLevels);

// The heads the sequences run on: a demo head of no product (the PCI form), the demo USB head,
// the simulated USB head, whose firmware is not the legacy one, and a ProductID 12 head of the
// feature master whose binned multi-track scan (CIHCDN) holds the levels.
enum class On { kOlderHead, kUsbHead, kSimulatedHead, kScanHead };

class Compiler : public ::testing::Test {
 protected:
  // The levels as the sequence of the head, compiled by the library from a kinetic series of 3 at
  // the first vertical speed and what settings adds; the compiler's answer on the camera's state.
  int CompileOnCamera(const std::string &levels, On head = On::kOlderHead, const std::function<void()> &settings = {},
                      test::Keys system = {}) {
    camera.reset();
    usb.reset();
    if (head == On::kSimulatedHead) {
      testing::HostUsbHeadOptions o;
      o.systemKeys = {{"TryDir", "1"}};
      o.configFiles = {{"master.TXT", test::MasterWithSequence(levels)},
                       {"simhead_1A.txt", blackbox::ReadFile(test::ShippedConfigDir() + "simhead_1A.txt") + kPatterns}};
      usb.emplace(o);
      EXPECT_EQ(usb->result(), RC_SUCCESS) << usb->log();
    } else if (head == On::kScanHead) {
      camera.emplace(test::SequenceHead("compiler", levels, kPatterns, true, {{"ProductID", "12"}}, "master_ext.TXT",
                                        {"CIHCDN"}));
      EXPECT_EQ(camera->result(), RC_SUCCESS);
    } else {
      camera.emplace(test::SequenceHead("compiler", levels, kPatterns, head == On::kUsbHead, std::move(system)));
      EXPECT_EQ(camera->result(), RC_SUCCESS);
    }
    sequenceKey = head == On::kScanHead ? "CIHCDN" : head == On::kOlderHead ? "SINSIN" : "SIHSIN";
    test::ReadAt1A1MHz();
    EXPECT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
    EXPECT_EQ(SetNumberKinetics(3), RC_SUCCESS);
    EXPECT_EQ(SetVSSpeed(0), RC_SUCCESS);
    if (settings) settings();
    return Recompile();
  }
  int Recompile() {
    TPatternSet &compiled = test::CompiledPatternSet();
    EXPECT_EQ(compiled.settings.SequenceKey, sequenceKey);
    return compiled.Compile();
  }
  TPatternSet &cameraSet() { return *PatternSets(CurrentCamera()); }
  // A set of the test's own for the compiler's limits: its default settings, the symbols given.
  int CompileMode(const std::string &master, const std::string &key, std::map<std::string, int64_t> symbols = {}) {
    Load(set, kPatterns, master);
    MapSymbols table(std::move(symbols));
    EXPECT_EQ(set.SelectMode(key, &table), 0);
    return set.Compile();
  }
  std::optional<test::DemoCamera> camera;
  std::optional<testing::HostUsbHead> usb;
  std::string sequenceKey;  // the sequence the head picks
  TPatternSet set;
};

TEST_F(Compiler, GoldenSingleScan) {
  ASSERT_EQ(CompileOnCamera(kSingleLevels), kCompileOk) << cameraSet().missingName();
  TPatternSet &set = cameraSet();
  ASSERT_EQ(set.levelCount(), 3);
  EXPECT_EQ(set.levelPrograms()[0],
            "00000000 00000000 00000000 00000000        00 00h 0000\n"
            "00000011 00000110 00000001 00000000        01 03h 0001\n"
            "00000101 00000000 11111111 00000000        02 05h 00ff\n"
            "00000110 00000010 00000000 00000000        03 06h 0000\n"
            "00000000 00000000 00000000 00000000        04 00h 0000\n"
            "-1\n");
  EXPECT_EQ(set.levelPrograms()[1],
            "00000000 00000000 00000000 00000000        00 00h 0000\n"
            "10000010 00000000 11111111 00000000        01 82h 00ff\n"
            "-1\n");
  EXPECT_EQ(set.levelPrograms()[2], "10000000 00000000 00000010 00000000        00 80h 0002\n-1\n");

  ASSERT_EQ(set.BuildPatternMemory(), kMemoryOk);
  EXPECT_EQ(set.patternMemoryText(),
            "10000000 00000000 00000000 00000000 00000000 00000000         00\n"
            "01000000 00000000 00000000 00000000 00000000 00000000         01\n"
            "00010000 00000000 00000000 00000000 00000000 00000000         02\n"
            "00000001 00000000 00000000 00000000 00000000 00000000         03\n"
            "00010000 00000000 00000000 00000000 00000000 00000001         04\n"
            "00010100 00000000 00000000 00000000 00000000 00000010         05\n"
            "00000001 00000000 00000010 00000000 00000000 00000000         06\n"
            "00010000 00000000 00000010 00000000 00000000 00000001         07\n"
            "-1\n");
  ASSERT_NE(set.savedPatternMemory(), nullptr);

  // Unchanged programs and a memory equal to the one sent are up to date.
  EXPECT_FALSE(set.IsUpToDate(set.savedPatternMemory()));
  set.RememberVariables();
  const std::string sent = *set.savedPatternMemory();
  EXPECT_TRUE(set.IsUpToDate(&sent));
  EXPECT_FALSE(set.IsUpToDate(nullptr));
  ASSERT_EQ(SetNumberKinetics(4), RC_SUCCESS);
  ASSERT_EQ(Recompile(), kCompileOk);
  EXPECT_FALSE(set.IsUpToDate(&sent));
}

TEST_F(Compiler, SkipsAndLastWordFlags) {
  struct Case {
    const char *what;
    std::string rows;
    bool usbOrNewEngine;
    std::vector<std::string> words;  // address, flags and count bytes of each LB1 word
  } cases[] = {
      // A word runs at least once, so a first instruction with count 0 gets no word on either form.
      {"an only instruction with count 0 leaves a zero word", Row("PDT", "0"), false,
       {"00000000 00000000 00000000 00000000"}},
      {"on the USB form too", Row("PDT", "0"), true, {"00000000 00000000 00000000 00000000"}},
      {"a first instruction with count 0: the next word moves up and ends the block",
       Row("PDT", "0") + Row("HS", "2"), false,
       {"00000011 00000010 00000001 00000000", "00000000 00000000 00000000 00000000"}},
      {"two trailing zero counts: the first word is last and two zero words follow",
       Row("PDT", "4") + Row("VS-st", "0") + Row("HS", "0"), false,
       {"00000000 00000010 00000011 00000000", "00000000 00000000 00000000 00000000",
        "00000000 00000000 00000000 00000000"}},
      {"a count that is not a number runs once", Row("PDT", "Shutter"), false,
       {"00000000 00000010 00000000 00000000"}},
      {"flags1 bits 3, 4 and 5 go to flags bits 3, 2 and 4", Row("PDT", "1", 0x38), false,
       {"00000000 00011110 00000000 00000000"}},
      {"targets resolve without case", Row("HS-exp", "1"), false, {"00000000 00000010 00000000 00000000"}},
      {"equal attribute bits share one copy, another bit 6 makes a second",
       Row("HS", "1") + Row("HS", "1", 0x10) + Row("HS", "1", 0x40), false,
       {"00000000 00000000 00000000 00000000", "00000000 00000100 00000000 00000000",
        "00000010 00000010 00000000 00000000"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(CompileOnCamera(Level(1, Block("B", c.rows)), c.usbOrNewEngine ? On::kUsbHead : On::kOlderHead), kCompileOk) << cameraSet().missingName();
    std::vector<std::string> lines = Lines(cameraSet().levelPrograms()[0]);
    ASSERT_EQ(lines.size(), c.words.size() + 1);
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(lines[i].substr(0, 35), c.words[i]) << i;
    EXPECT_EQ(lines.back(), "-1");
  }
  // The comment of a count that is not a number shows count - 1.
  ASSERT_EQ(CompileOnCamera(Level(1, Block("B", Row("PDT", "Shutter")))), kCompileOk);
  EXPECT_NE(cameraSet().levelPrograms()[0].find("00 00h ffffffff"), std::string::npos);
}

// A block that does nothing (all its instructions count 0 or call such blocks) is never called: the
// calls are skipped like counts of 0, on every level, so the head never reaches its zero words.
TEST_F(Compiler, CallsOfBlocksThatDoNothingAreSkipped) {
  const std::string levels =
      Level(1, Block("BELOW", Row("PDT", "0")) + Block("LINE", Row("PDT", "1"))) +
      Level(2, Block("NONE", Row("BELOW", "1")) + Block("READ", Row("BELOW", "1") + Row("LINE", "2") + Row("BELOW", "3"))) +
      Level(3, Block("TOP", Row("NONE", "5") + Row("READ", "1")));
  for (bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "USB form" : "PCI form");
    ASSERT_EQ(CompileOnCamera(levels, usb ? On::kUsbHead : On::kOlderHead), kCompileOk) << cameraSet().missingName();
    const TPatternSet &set = cameraSet();
    const std::vector<std::string> lb2 = Lines(set.levelPrograms()[1]);
    ASSERT_EQ(lb2.size(), 5u);
    EXPECT_EQ(lb2[0].substr(0, 35), "00000000 00000000 00000000 00000000");  // NONE: nothing to call
    EXPECT_EQ(lb2[1].substr(0, 35), "10000001 00000000 00000001 00000000");  // LINE x 2, last
    EXPECT_EQ(lb2[2].substr(0, 35), "00000000 00000000 00000000 00000000");
    EXPECT_EQ(lb2[3].substr(0, 35), "00000000 00000000 00000000 00000000");
    const std::vector<std::string> lb3 = Lines(set.levelPrograms()[2]);
    ASSERT_EQ(lb3.size(), 3u);
    EXPECT_EQ(lb3[0].substr(0, 35), "10000001 00000000 00000000 00000000");  // READ, last: NONE is skipped
    EXPECT_EQ(lb3[1].substr(0, 35), "00000000 00000000 00000000 00000000");
  }
}

TEST_F(Compiler, UpperLevelFlagsAndAddresses) {
  const std::string levels =
      Level(1, Block("A", Row("PDT", "1") + Row("PDT", "1")) + Block("B", Row("PDT", "1"))) +
      Level(2, Block("C", Row("b", "3", 0x38) + Row("A", "1"))) + Level(3, Block("D", Row("C", "1", 0x38))) +
      Level(4, Block("E", Row("D", "1", 0x38))) + Level(5, Block("F", Row("E", "1", 0x38))) +
      Level(6, Block("G", Row("F", "1", 0x38)));
  ASSERT_EQ(CompileOnCamera(levels), kCompileOk) << cameraSet().missingName();
  const TPatternSet &set = cameraSet();
  // LB2: block B lies after A's two words; flags bits 1, 0 and 2 from flags1 bits 3, 4 and 5.
  EXPECT_EQ(Lines(set.levelPrograms()[1])[0].substr(0, 35), "00000010 00000111 00000010 00000000");
  EXPECT_EQ(Lines(set.levelPrograms()[1])[1].substr(0, 35), "10000000 00000000 00000000 00000000");
  EXPECT_EQ(Lines(set.levelPrograms()[2])[0].substr(0, 17), "10000000 00000111");  // LB3
  EXPECT_EQ(Lines(set.levelPrograms()[3])[0].substr(0, 17), "10000000 00000111");  // LB4
  EXPECT_EQ(Lines(set.levelPrograms()[4])[0].substr(0, 17), "10000000 00000010");  // LB5: series flag only
  EXPECT_EQ(Lines(set.levelPrograms()[5])[0].substr(0, 17), "10000000 00000000");  // LB6: none
}

TEST_F(Compiler, Limits) {
  auto rows = [](int n, const std::string &target) {
    std::string text;
    for (int i = 0; i < n; ++i) text += Row(target, "1");
    return text;
  };
  EXPECT_EQ(CompileOnCamera(Level(1, Block("B", rows(128, "PDT")))), kCompileOk);
  EXPECT_EQ(Lines(cameraSet().levelPrograms()[0]).size(), 129u);
  EXPECT_EQ(CompileOnCamera(Level(1, Block("B", rows(64, "PDT")) + Block("C", rows(65, "PDT")))), kCompileTooManyWords);
  EXPECT_TRUE(cameraSet().levelPrograms().empty());

  EXPECT_EQ(CompileOnCamera(Level(1, Block("B", Row("NOPE", "1")))), kCompileMissingTarget);
  EXPECT_EQ(cameraSet().missingName(), "NOPE");
  EXPECT_EQ(CompileOnCamera(Level(1, Block("B", Row("HS-RD", "1")))), kCompileMissingTarget);
  EXPECT_EQ(cameraSet().missingName(), "HS-RD1A1");  // the resolved name
  EXPECT_EQ(CompileOnCamera(Level(1, Block("B", Row("PDT", "1"))) + Level(2, Block("C", Row("X", "1")))),
            kCompileMissingTarget);
  EXPECT_EQ(cameraSet().missingName(), "X");

  TPatternSet empty;
  EXPECT_EQ(empty.Compile(), kCompileNoLevels);
  Load(set, kPatterns, kSingle);
  EXPECT_EQ(set.SelectMode("NOSUCH", nullptr), kCompileNoLevels);
  EXPECT_EQ(set.Compile(), kCompileNoLevels);
  ASSERT_EQ(set.SelectMode("SIHFIN", nullptr), 0);
  // Random tracks without a track list: the library reads such a state as an image, so only a
  // set of the test's own has these settings.
  set.settings.ReadMode = 2;
  EXPECT_EQ(set.Compile(), kCompileNoLevels);
}

const std::string kSeriesLevels =
    Level(1, Block("A", Row("PDT", "1"))) + Level(2, Block("S", Row("A", "SeriesLength") + Row("A", "seriesLength-2")));

TEST_F(Compiler, SeriesLengthCounts) {
  struct Case {
    const char *what;
    std::function<void()> settings;
    std::vector<std::string> words;
    On head = On::kOlderHead;
  } cases[] = {
      {"kinetic series of 150000: two words of 65000 and the remainder",
       [] { ASSERT_EQ(SetNumberKinetics(150000), RC_SUCCESS); },
       {"00000000 00000000 11100111 11111101", "00000000 00000000 11100111 11111101",
        "00000000 00000000 00011111 01001110", "00000000 00000000 11100111 11111101",
        "00000000 00000000 11100111 11111101", "10000000 00000000 00011101 01001110"}},
      {"accumulation: A", [] {
         ASSERT_EQ(SetAcquisitionMode(2), RC_SUCCESS);
         ASSERT_EQ(SetNumberAccumulations(5), RC_SUCCESS);
       },
       {"00000000 00000000 00000100 00000000", "10000000 00000000 00000010 00000000"}},
      {"continuous series: 65000, and the series flag where the word is spelt exactly",
       [] { ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS); },
       {"00000000 00000010 11100111 11111101", "10000000 00000000 11100111 11111101"}, On::kSimulatedHead},
      {"no series flag on a head of the legacy firmware, as a demo head is",
       [] { ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS); },
       {"00000000 00000000 11100111 11111101", "10000000 00000000 11100111 11111101"}},
      {"multi-track scan divides the series by its sub-frames", [] {
         ASSERT_EQ(SetNumberKinetics(12), RC_SUCCESS);
         ASSERT_EQ(SetMultiTrackScan(4, 3, 1, 1024, 2, 4, 2, 10, 1, 4), RC_SUCCESS);
         ASSERT_EQ(SetReadMode(6), RC_SUCCESS);
       },
       {"00000000 00000000 00000010 00000000", "10000000 00000000 00000000 00000000"}, On::kScanHead},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(CompileOnCamera(kSeriesLevels, c.head, c.settings), kCompileOk);
    std::vector<std::string> lines = Lines(cameraSet().levelPrograms()[1]);
    ASSERT_EQ(lines.size(), c.words.size() + 1);
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(lines[i].substr(0, 35), c.words[i]) << i;
  }
}

// Series settings no camera brought up through the exports has, on a set of the test's own:
// acquisition mode 0 on a USB head (the export refuses it on these heads), prescans in an
// accumulation (refused there too), and a multi-track scan of no sub-frames (refused as well).
TEST_F(Compiler, SeriesLengthCountsOfOtherSeries) {
  const std::string master = Mode("K", kSeriesLevels);
  struct Case {
    const char *what;
    void (*adjust)(TPatternSettings &);
    std::vector<std::string> words;
  } cases[] = {
      {"continuous on a USB head in single scan: 1", [](TPatternSettings &s) {
         s.AcquisitionMode = 0;
         s.UsbHead = true;
       },
       {"00000000 00000010 00000000 00000000", "10000000 00000000 00000000 00000000"}},
      {"accumulation: P + A", [](TPatternSettings &s) {
         s.AcquisitionMode = 2;
         s.AccumulationCount = 5;
         s.PrescanCount = 2;
       },
       {"00000000 00000000 00000110 00000000", "10000000 00000000 00000100 00000000"}},
      {"a zero divisor leaves the series undivided", [](TPatternSettings &s) {
         s.KineticsCount = 12;
         s.ReadMode = 6;
         s.MultiTrackScanDivisor = 0;
       },
       {"00000000 00000000 00001011 00000000", "10000000 00000000 00001001 00000000"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    set.settings = TPatternSettings{};
    set.settings.AcquisitionMode = 3;
    set.settings.AccumulationCount = 1;
    c.adjust(set.settings);
    ASSERT_EQ(CompileMode(master, "K"), kCompileOk);
    std::vector<std::string> lines = Lines(set.levelPrograms()[1]);
    ASSERT_EQ(lines.size(), c.words.size() + 1);
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(lines[i].substr(0, 35), c.words[i]) << i;
  }
}

TEST_F(Compiler, SeriesRemainderMustFitTheRepeatField) {
  // 127 words before the series leave no room for 65000-frame words: the remainder must fit alone.
  std::string rows;
  for (int i = 0; i < 127; ++i) rows += Row("A", "1");
  const std::string levels = Level(1, Block("A", Row("PDT", "1"))) + Level(2, Block("S", rows + Row("A", "SeriesLength")));
  auto series = [](int32_t n) { return [n] { ASSERT_EQ(SetNumberKinetics(n), RC_SUCCESS); }; };
  EXPECT_EQ(CompileOnCamera(levels, On::kOlderHead, series(65536)), kCompileOk);
  EXPECT_EQ(Lines(cameraSet().levelPrograms()[1])[127].substr(0, 35), "10000000 00000000 11111111 11111111");
  EXPECT_EQ(CompileOnCamera(levels, On::kOlderHead, series(65537)), kCompileCountTooLarge);
  EXPECT_TRUE(cameraSet().levelPrograms().empty());
  // Any count beyond the field fails the same way.
  EXPECT_EQ(CompileOnCamera(Level(1, Block("A", Row("PDT", "65537")))), kCompileCountTooLarge);
  EXPECT_EQ(CompileOnCamera(Level(1, Block("A", Row("PDT", "65536")))), kCompileOk);
}

TEST_F(Compiler, PatternMemoryCapacityAndMissingPatterns) {
  auto rows = [](int n) { return std::vector<uint64_t>(static_cast<size_t>(n), 0x000100000000ull); };
  struct Case {
    int first, second, result;
  } cases[] = {{300, 211, kMemoryOk}, {300, 212, kMemoryFull}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.second);
    const std::string patterns = PatternText("P1", rows(c.first)) + PatternText("P2", rows(c.second));
    Load(set, patterns, Mode("K", Level(1, Block("A", Row("P1", "1") + Row("P2", "1") + Row("P1", "1")))));
    ASSERT_EQ(set.SelectMode("K", nullptr), 0);
    EXPECT_EQ(set.BuildPatternMemory(), c.result);
    std::vector<std::string> lines = Lines(set.patternMemoryText());
    if (c.result == kMemoryOk) {
      EXPECT_EQ(lines.size(), 512u);
      EXPECT_EQ(lines.back(), "-1");
      EXPECT_GT(set.patternMemoryText().size(), 32768u);  // more than a fixed buffer of that size holds
      EXPECT_NE(set.savedPatternMemory(), nullptr);
      EXPECT_EQ(set.Compile(), kCompileOk);
    } else {
      EXPECT_EQ(lines.size(), 512u);  // the first 512 rows, no end line
      EXPECT_NE(lines.back(), "-1");
      EXPECT_EQ(set.savedPatternMemory(), nullptr);
      EXPECT_EQ(set.Compile(), kCompileTooManyWords);  // no address beyond the memory
    }
  }
  Load(set, kPatterns, Mode("K", Level(1, Block("A", Row("GONE", "1") + Row("PDT", "1") + Row("LOST", "1")))));
  ASSERT_EQ(set.SelectMode("K", nullptr), 0);
  EXPECT_EQ(set.BuildPatternMemory(), kMemoryMissingPattern);
  EXPECT_EQ(set.missingPatternName(), "GONE");
  EXPECT_EQ(Lines(set.patternMemoryText()).size(), 4u);
  EXPECT_EQ(set.savedPatternMemory(), nullptr);
}

TEST_F(Compiler, VerticalRepeatCopiesAndExposureWait) {
  // A different 0x200 bit gives VS patterns the alternative repeat code (15) and a copy of their
  // own; with an exposure wait (the automatic shutter's opening time, on a head with an FPGA) the
  // EXPWAIT block's 0x4 bit is dropped before placement.
  const std::string levels = Level(1, Block("A", Row("VS-st", "1") + Row("VS-st", "1", 0x200)) +
                                          Block("expwait", Row("PDT", "1", 0x4) + Row("PDT", "1")));
  ASSERT_EQ(CompileOnCamera(levels, On::kSimulatedHead, [] { ASSERT_EQ(SetShutter(1, 0, 0, 500), RC_SUCCESS); }),
            kCompileOk);
  TPatternSet &set = cameraSet();
  ASSERT_GT(set.settings.ExpWaitTime, 0.0f);
  ASSERT_EQ(set.BuildPatternMemory(), kMemoryOk);
  std::vector<std::string> lines = Lines(set.patternMemoryText());
  ASSERT_EQ(lines.size(), 6u);  // VS-st twice, PDT once
  EXPECT_EQ(lines[0].substr(0, 8), "00010100");
  EXPECT_EQ(lines[1].substr(0, 8), "00011111");
  ASSERT_EQ(set.Compile(), kCompileOk);
  std::vector<std::string> words = Lines(set.levelPrograms()[0]);
  EXPECT_EQ(words[2].substr(0, 8), "00000010");  // both PDT calls at address 2
  EXPECT_EQ(words[3].substr(0, 8), "00000010");
}

TEST_F(Compiler, EachCameraCompilesWithItsOwnSettings) {
  TPatternSet *first = PatternSets(CurrentCamera());
  TPatternSet *second = PatternSets(CurrentCamera() + 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second, first);
  EXPECT_EQ(PatternSets(8), nullptr);
  const std::string levels = Level(1, Block("A", Row("VS-st", "1", 0x100)));
  // A8 reaches bit 4 only on a USB head; the repeat code is the head's first vertical speed's.
  ASSERT_EQ(CompileOnCamera(levels, On::kUsbHead), kCompileOk);
  ASSERT_EQ(first->BuildPatternMemory(), kMemoryOk);
  EXPECT_EQ(Lines(first->patternMemoryText())[0].substr(0, 53),
            "00010100 00000000 00000000 00000000 00000000 00010010");
  EXPECT_TRUE(second->patternMemoryText().empty()) << "another camera's set took this camera's program";
  EXPECT_FALSE(second->settings.UsbHead);
  ASSERT_EQ(SetVSSpeed(2), RC_SUCCESS);
  ASSERT_EQ(Recompile(), kCompileOk);
  EXPECT_EQ(Lines(first->patternMemoryText())[0].substr(0, 53),
            "00010110 00000000 00000000 00000000 00000000 00010010");
  ASSERT_EQ(CompileOnCamera(levels), kCompileOk);
  EXPECT_EQ(Lines(first->patternMemoryText())[0].substr(0, 53),
            "00010100 00000000 00000000 00000000 00000000 00000010");
}

TEST_F(Compiler, DebugDumpsGoToTheConfiguredFolder) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "patterns-dump-test";
  std::filesystem::remove_all(folder);
  setenv("QPCAM_APPDATA", folder.c_str(), 1);
  // The ini's debug switch turns the dumps on.
  ASSERT_EQ(CompileOnCamera(kSingleLevels, On::kOlderHead, {}, {{"Debug", "1"}}), kCompileOk);
  TPatternSet &set = cameraSet();
  ASSERT_TRUE(set.settings.DebugDump);
  ASSERT_EQ(set.BuildPatternMemory(), kMemoryOk);
  unsetenv("QPCAM_APPDATA");
  EXPECT_EQ(DebugDumpFolder().find(folder.string()), std::string::npos);
  auto read = [&](const char *name) {
    std::ifstream in(folder / "NivraTarsk" / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read("mylp3.txt"), set.levelPrograms()[2] + "<SINSIN>");
  EXPECT_EQ(read("ram_lb1.mif").substr(0, 10), "WIDTH=29;\n");
  EXPECT_EQ(read("ram_lb2.mif").substr(0, 10), "WIDTH=27;\n");
  EXPECT_EQ(read("mypb.txt"), set.patternMemoryText());
  EXPECT_EQ(read("ram_pl.mif").substr(0, 10), "WIDTH=48;\n");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qpcam
