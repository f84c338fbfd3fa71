#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "patterns/config_text.h"
#include "patterns/pattern_set.h"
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

const std::string kPatterns = "Free text before the first pattern.\n" +
                              PatternText("PDT", {0x800000000000ull, 0x400000000000ull, 0x100000000000ull}) +
                              PatternText("HS4C0.1", {0x010000000000ull, 0x100000000001ull}) +
                              PatternText("VS-st", {0x100000000002ull}) +
                              PatternText("HS-EXP4C0.1", {0x100000000000ull});

const std::string kSingle =
    Mode("SIHFIN",
         Level(1, Block("START", Row("PDT", "1") + Row("HS", "2", 0x10)) +
                      Block("SHIFT", Row("VS-st", "ROWS") + Row("HS", "1", 0x40) + Row("HS", "0"))) +
             Level(2, Block("FRAME", Row("START", "1") + Row("SHIFT", "ROWS"))) +
             Level(3, Block("SERIES", Row("FRAME", "SeriesLength"))));

class Compiler : public ::testing::Test {
 protected:
  void SetUp() override {
    set.settings.GainText = "4C0.1";
    set.settings.AcquisitionMode = 3;
    set.settings.KineticsCount = 3;
    set.settings.AccumulationCount = 1;
    set.settings.VSRepeat = 2;
  }
  int CompileMode(const std::string &master, const std::string &key,
                  std::map<std::string, int64_t> symbols = {{"ROWS", 256}}) {
    Load(set, kPatterns, master);
    MapSymbols table(std::move(symbols));
    EXPECT_EQ(set.SelectMode(key, &table), 0);
    return set.Compile();
  }
  TPatternSet set;
};

TEST_F(Compiler, GoldenSingleScan) {
  ASSERT_EQ(CompileMode(kSingle, "sihfin"), kCompileOk) << set.missingName();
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
            "00010010 00000000 00000000 00000000 00000000 00000010         05\n"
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
  set.settings.KineticsCount = 4;
  ASSERT_EQ(set.Compile(), kCompileOk);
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
    set.settings.UsbOrNewEngine = c.usbOrNewEngine;
    ASSERT_EQ(CompileMode(Mode("KEY", Level(1, Block("B", c.rows))), "KEY"), kCompileOk) << set.missingName();
    std::vector<std::string> lines = Lines(set.levelPrograms()[0]);
    ASSERT_EQ(lines.size(), c.words.size() + 1);
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(lines[i].substr(0, 35), c.words[i]) << i;
    EXPECT_EQ(lines.back(), "-1");
  }
  // The comment of a count that is not a number shows count - 1.
  ASSERT_EQ(CompileMode(Mode("KEY", Level(1, Block("B", Row("PDT", "Shutter")))), "KEY"), kCompileOk);
  EXPECT_NE(set.levelPrograms()[0].find("00 00h ffffffff"), std::string::npos);
}

// A block that does nothing (all its instructions count 0 or call such blocks) is never called: the
// calls are skipped like counts of 0, on every level, so the head never reaches its zero words.
TEST_F(Compiler, CallsOfBlocksThatDoNothingAreSkipped) {
  const std::string master =
      Mode("KEY", Level(1, Block("BELOW", Row("PDT", "0")) + Block("LINE", Row("PDT", "1"))) +
                      Level(2, Block("NONE", Row("BELOW", "1")) + Block("READ", Row("BELOW", "1") + Row("LINE", "2") + Row("BELOW", "3"))) +
                      Level(3, Block("TOP", Row("NONE", "5") + Row("READ", "1"))));
  for (bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "USB form" : "PCI form");
    set.settings.UsbOrNewEngine = usb;
    ASSERT_EQ(CompileMode(master, "KEY"), kCompileOk) << set.missingName();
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
  const std::string master = Mode(
      "KEY", Level(1, Block("A", Row("PDT", "1") + Row("PDT", "1")) + Block("B", Row("PDT", "1"))) +
                 Level(2, Block("C", Row("b", "3", 0x38) + Row("A", "1"))) + Level(3, Block("D", Row("C", "1", 0x38))) +
                 Level(4, Block("E", Row("D", "1", 0x38))) + Level(5, Block("F", Row("E", "1", 0x38))) +
                 Level(6, Block("G", Row("F", "1", 0x38))));
  ASSERT_EQ(CompileMode(master, "KEY"), kCompileOk) << set.missingName();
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
  EXPECT_EQ(CompileMode(Mode("K", Level(1, Block("B", rows(128, "PDT")))), "K"), kCompileOk);
  EXPECT_EQ(Lines(set.levelPrograms()[0]).size(), 129u);
  EXPECT_EQ(CompileMode(Mode("K", Level(1, Block("B", rows(64, "PDT")) + Block("C", rows(65, "PDT")))), "K"),
            kCompileTooManyWords);
  EXPECT_TRUE(set.levelPrograms().empty());

  EXPECT_EQ(CompileMode(Mode("K", Level(1, Block("B", Row("NOPE", "1")))), "K"), kCompileMissingTarget);
  EXPECT_EQ(set.missingName(), "NOPE");
  EXPECT_EQ(CompileMode(Mode("K", Level(1, Block("B", Row("HS-RD", "1")))), "K"), kCompileMissingTarget);
  EXPECT_EQ(set.missingName(), "HS-RD4C0.1");  // the resolved name
  EXPECT_EQ(CompileMode(Mode("K", Level(1, Block("B", Row("PDT", "1"))) + Level(2, Block("C", Row("X", "1")))), "K"),
            kCompileMissingTarget);
  EXPECT_EQ(set.missingName(), "X");

  TPatternSet empty;
  EXPECT_EQ(empty.Compile(), kCompileNoLevels);
  Load(set, kPatterns, kSingle);
  EXPECT_EQ(set.SelectMode("NOSUCH", nullptr), kCompileNoLevels);
  EXPECT_EQ(set.Compile(), kCompileNoLevels);
  ASSERT_EQ(set.SelectMode("SIHFIN", nullptr), 0);
  set.settings.ReadMode = 2;  // random tracks without a track list
  EXPECT_EQ(set.Compile(), kCompileNoLevels);
}

TEST_F(Compiler, SeriesLengthCounts) {
  const std::string master = Mode(
      "K", Level(1, Block("A", Row("PDT", "1"))) + Level(2, Block("S", Row("A", "SeriesLength") + Row("A", "seriesLength-2"))));
  struct Case {
    const char *what;
    void (*adjust)(TPatternSettings &);
    std::vector<std::string> words;
  } cases[] = {
      {"kinetic series of 150000: two words of 65000 and the remainder",
       [](TPatternSettings &s) { s.KineticsCount = 150000; },
       {"00000000 00000000 11100111 11111101", "00000000 00000000 11100111 11111101",
        "00000000 00000000 00011111 01001110", "00000000 00000000 11100111 11111101",
        "00000000 00000000 11100111 11111101", "10000000 00000000 00011101 01001110"}},
      {"accumulation: P + A", [](TPatternSettings &s) {
         s.AcquisitionMode = 2;
         s.AccumulationCount = 5;
         s.PrescanCount = 2;
       },
       {"00000000 00000000 00000110 00000000", "10000000 00000000 00000100 00000000"}},
      {"continuous series: 65000, and the series flag where the word is spelt exactly",
       [](TPatternSettings &s) { s.AcquisitionMode = 5; },
       {"00000000 00000010 11100111 11111101", "10000000 00000000 11100111 11111101"}},
      {"continuous on a USB head in single scan: 1", [](TPatternSettings &s) {
         s.AcquisitionMode = 0;
         s.UsbHead = true;
       },
       {"00000000 00000010 00000000 00000000", "10000000 00000000 00000000 00000000"}},
      {"no series flag where the head suppresses it", [](TPatternSettings &s) {
         s.AcquisitionMode = 5;
         s.SuppressSeriesFlag = true;
       },
       {"00000000 00000000 11100111 11111101", "10000000 00000000 11100111 11111101"}},
      {"multi-track scan divides the series", [](TPatternSettings &s) {
         s.KineticsCount = 12;
         s.ReadMode = 6;
         s.MultiTrackScanDivisor = 4;
       },
       {"00000000 00000000 00000010 00000000", "10000000 00000000 00000000 00000000"}},
      {"a zero divisor leaves the series undivided", [](TPatternSettings &s) {
         s.KineticsCount = 12;
         s.ReadMode = 6;
         s.MultiTrackScanDivisor = 0;
       },
       {"00000000 00000000 00001011 00000000", "10000000 00000000 00001001 00000000"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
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
  const std::string master =
      Mode("K", Level(1, Block("A", Row("PDT", "1"))) + Level(2, Block("S", rows + Row("A", "SeriesLength"))));
  set.settings.KineticsCount = 65536;
  EXPECT_EQ(CompileMode(master, "K"), kCompileOk);
  EXPECT_EQ(Lines(set.levelPrograms()[1])[127].substr(0, 35), "10000000 00000000 11111111 11111111");
  set.settings.KineticsCount = 65537;
  EXPECT_EQ(CompileMode(master, "K"), kCompileCountTooLarge);
  EXPECT_TRUE(set.levelPrograms().empty());
  // Any count beyond the field fails the same way.
  EXPECT_EQ(CompileMode(Mode("K", Level(1, Block("A", Row("PDT", "65537")))), "K"), kCompileCountTooLarge);
  EXPECT_EQ(CompileMode(Mode("K", Level(1, Block("A", Row("PDT", "65536")))), "K"), kCompileOk);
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
  // A different 0x200 bit gives VS patterns the alternative repeat code and a copy of their own;
  // with an exposure wait the EXPWAIT block's 0x4 bit is dropped before placement.
  set.settings.VSRepeat = 1;
  set.settings.VSRepeatAlt = 3;
  set.settings.ExpWaitTime = 0.5f;
  Load(set, kPatterns,
       Mode("K", Level(1, Block("A", Row("VS-st", "1") + Row("VS-st", "1", 0x200)) +
                              Block("expwait", Row("PDT", "1", 0x4) + Row("PDT", "1")))));
  ASSERT_EQ(set.SelectMode("K", nullptr), 0);
  ASSERT_EQ(set.BuildPatternMemory(), kMemoryOk);
  std::vector<std::string> lines = Lines(set.patternMemoryText());
  ASSERT_EQ(lines.size(), 6u);  // VS-st twice, PDT once
  EXPECT_EQ(lines[0].substr(0, 8), "00010001");
  EXPECT_EQ(lines[1].substr(0, 8), "00010011");
  ASSERT_EQ(set.Compile(), kCompileOk);
  std::vector<std::string> words = Lines(set.levelPrograms()[0]);
  EXPECT_EQ(words[2].substr(0, 8), "00000010");  // both PDT calls at address 2
  EXPECT_EQ(words[3].substr(0, 8), "00000010");
}

TEST_F(Compiler, EachCameraCompilesWithItsOwnSettings) {
  TPatternSet *first = PatternSets(0);
  TPatternSet *second = PatternSets(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, first);
  EXPECT_EQ(PatternSets(8), nullptr);
  for (TPatternSet *s : {first, second}) {
    Load(*s, kPatterns, Mode("K", Level(1, Block("A", Row("VS-st", "1", 0x100)))));
    ASSERT_EQ(s->SelectMode("K", nullptr), 0);
  }
  first->settings.UsbHead = true;  // A8 reaches bit 4 only on a USB head
  second->settings.VSRepeat = 4;
  ASSERT_EQ(second->BuildPatternMemory(), kMemoryOk);
  ASSERT_EQ(first->BuildPatternMemory(), kMemoryOk);
  EXPECT_EQ(Lines(first->patternMemoryText())[0].substr(0, 53),
            "00010000 00000000 00000000 00000000 00000000 00010010");
  EXPECT_EQ(Lines(second->patternMemoryText())[0].substr(0, 53),
            "00010100 00000000 00000000 00000000 00000000 00000010");
  first->Clear();
  second->Clear();
}

TEST_F(Compiler, DebugDumpsGoToTheConfiguredFolder) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "patterns-dump-test";
  std::filesystem::remove_all(folder);
  setenv("QPCAM_APPDATA", folder.c_str(), 1);
  set.settings.DebugDump = true;
  ASSERT_EQ(CompileMode(kSingle, "SIHFIN"), kCompileOk);
  ASSERT_EQ(set.BuildPatternMemory(), kMemoryOk);
  unsetenv("QPCAM_APPDATA");
  EXPECT_EQ(DebugDumpFolder().find(folder.string()), std::string::npos);
  auto read = [&](const char *name) {
    std::ifstream in(folder / "NivraTarsk" / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read("mylp3.txt"), set.levelPrograms()[2] + "<SIHFIN>");
  EXPECT_EQ(read("ram_lb1.mif").substr(0, 10), "WIDTH=29;\n");
  EXPECT_EQ(read("ram_lb2.mif").substr(0, 10), "WIDTH=27;\n");
  EXPECT_EQ(read("mypb.txt"), set.patternMemoryText());
  EXPECT_EQ(read("ram_pl.mif").substr(0, 10), "WIDTH=48;\n");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qpcam
