/*
 * Reads master-file text held in strings through two readers and compares what each makes of it.
 * TPatternSet turns the text into modes, levels, blocks and instructions, or refuses it with an
 * error text. TPatternFile reads the header in its constructor and, when asked, an index of the
 * section keys that its label lookups depend on. Both readers get the same sample text, so a row
 * added to it for one test shifts the counts and addresses another test expects.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "patterns/pattern_file.h"
#include "patterns/pattern_set.h"

namespace qpcam {
namespace {

// Shared by the grammar, header and index tests. Its irregularities are deliberate: columns split
// by tabs or by spaces, one row ending in CR LF, comment rows inside a block, a block without rows
// and text after the "-1" line. The header gives neither StructureVersion nor Version, which is
// why the header test expects a result of 1 for it.
const char *const kMaster =
    "FileVersion = 10\n"
    "CCD = SimSensor 1024\n"
    "SupportsGetKeepCleanTimeFunction = 0 // not implemented\n"
    "SupportsStartUpTimeFunction = 1;\n"
    "// notes: no version lines in this header\n"
    "<KIHLIN><Internal / Image / Single>\n"
    "<LB1>\n"
    "<DUMMY>\n"
    "HS\t1\t01000000\t00000000\t000000000\t00000000\n"
    "HS\t1\t01000000\t00000000\t000000000\t00000000\n"
    "<\\DUMMY>\n"
    "<OPEN>\n"
    "/ comment rows do not count\n"
    "HS\tShutter\t00000000\t10000000\t000000001\t0011x1\n"
    "\\ an empty row\n"
    "<\\OPEN>\n"
    "<EMPTY>\n"
    "<\\EMPTY>\n"
    "<READ>\n"
    "Hbin XBIN-1 00000000 00000000 000000000 00000000\r\n"
    "<\\READ>\n"
    "<\\LB1>\n"
    "<LB2>\n"
    "<BLOCK1>\n"
    "OPEN\t1\t00001000\t00000000\t000000000\t00000000\n"
    "<\\BLOCK1>\n"
    "<\\LB2>\n"
    "<\\KIHLIN>\n"
    "<KIHLINX><a seven-letter key is not indexed>\n"
    "<LB1>\n"
    "<\\LB1>\n"
    "<\\KIHLINX>\n"
    "-1\n"
    "<AFTER><not read>\n";

TEST(MasterFileGrammar, ModesLevelsBlocksAndInstructions) {
  TPatternSet set;
  std::istringstream in(kMaster);
  ASSERT_EQ(set.LoadMasterStream(in), kLoadOk) << set.loadError();
  ASSERT_EQ(set.modes().size(), 2u);
  const TTrigger &mode = set.modes()[0];
  EXPECT_EQ(mode.key(), "KIHLIN");
  ASSERT_EQ(mode.levelCount(), 2);
  const TLoopBlock &lb1 = mode.levels()[0];
  EXPECT_EQ(lb1.name(), "LB1");
  ASSERT_EQ(lb1.blockCount(), 4);
  EXPECT_EQ(lb1.blocks()[0].name(), "DUMMY");
  EXPECT_EQ(lb1.blocks()[0].instructionCount(), 2);

  // GetBlock and GetInst count from 1 and return 0 on success, while blocks() and instructions()
  // are indexed from 0, so GetBlock(2) is the OPEN block at blocks()[1].
  TBlock open;
  ASSERT_EQ(lb1.GetBlock(2, open), 0);
  ASSERT_EQ(open.instructionCount(), 2);
  TLoopInst inst;
  ASSERT_EQ(open.GetInst(1, inst), 0);
  EXPECT_EQ(inst.name, "HS");
  EXPECT_EQ(inst.count, "Shutter");
  EXPECT_EQ(inst.flags1, 0u);
  // The leftmost digit of a field is its highest bit: 10000000 gives 0x80, and the nine digits
  // 000000001 give 1.
  EXPECT_EQ(inst.flags2, 0x80u);
  EXPECT_EQ(inst.flags3, 1u);
  EXPECT_EQ(inst.flags4, 3u);  // read while '0' or '1'
  ASSERT_EQ(open.GetInst(2, inst), 0);
  EXPECT_TRUE(inst.name.empty());  // a row beginning with '\' is an empty instruction
  EXPECT_TRUE(inst.count.empty());

  EXPECT_EQ(lb1.blocks()[0].instructions()[0].flags1, 0x40u);
  EXPECT_EQ(lb1.blocks()[2].instructionCount(), 0);  // label followed by its end line
  // A position past the end returns 1: the empty block has no first instruction, and LB1 has four
  // blocks, so a fifth fails as well.
  EXPECT_EQ(lb1.blocks()[2].GetInst(1, inst), 1);
  EXPECT_EQ(lb1.GetBlock(5, open), 1);
  // The count stays as text at this stage; XBIN-1 is not evaluated by loading. This row is also
  // the one separated by spaces.
  EXPECT_EQ(lb1.blocks()[3].instructions()[0].count, "XBIN-1");
  EXPECT_EQ(mode.levels()[1].blocks()[0].instructions()[0].flags1, 0x8u);
  EXPECT_EQ(set.modes()[1].key(), "KIHLINX");  // the "-1" line ends the file before <AFTER>
}

// In the first three fields a character other than '1' still takes up a binary place, so 1x1 is
// read as 101, or 5, and a lone 2 is 0. The fourth field differs: in the sample text its reading
// stops at the 'x', and 0011x1 gives 3.
TEST(MasterFileGrammar, FlagFieldsCountEveryCharacter) {
  TLoopInst inst;
  std::string error;
  ASSERT_TRUE(inst.Parse("T 5 1x1 2 11 1101", error));
  EXPECT_EQ(inst.flags1, 5u);  // 'x' is a zero
  EXPECT_EQ(inst.flags2, 0u);
  EXPECT_EQ(inst.flags3, 3u);
  EXPECT_EQ(inst.flags4, 13u);
  ASSERT_TRUE(inst.Parse("  <\\BLOCK> 1 1", error));
  // The same instruction object is parsed into again, so the empty count and zero flags also show
  // that the count of 5 and the flags of the first row do not linger.
  ASSERT_TRUE(inst.Parse("END> 5 1 1", error));  // a target ending with '>' ends the row
  EXPECT_EQ(inst.name, "END>");
  EXPECT_TRUE(inst.count.empty());
  EXPECT_EQ(inst.flags1, 0u);
}

TEST(MasterFileGrammar, OverlongFieldsAreRefused) {
  const std::string k30(30, 'K'), k31(31, 'K'), n29(29, 'N'), n30(30, 'N');
  // Builds one complete section with a single level, block and row, so that a case can stretch one
  // field and leave the rest valid. Sections can be joined, as the case at the 32-bit bounds does
  // with two different keys.
  auto master = [](const std::string &key, const std::string &description, const std::string &block,
                   const std::string &target, const std::string &count) {
    return "<" + key + "><" + description + ">\n<LB1>\n<" + block + ">\n" + target + " " + count +
           " 0 0 0 0\n<\\" + block + ">\n<\\LB1>\n<\\" + key + ">\n";
  };
  // The range check applies to the number a count begins with, even when an expression follows:
  // 99999999999X-1 is refused, but X-99999999999 begins with a letter and loads.
  struct Case {
    const char *what;
    std::string text;
    int expected;
    const char *message;
  } cases[] = {
      {"fields at their limits", master(k30, std::string(150, 'd'), n29, n29, n29), kLoadOk, ""},
      {"mode key of 31", master(k31, "d", "B", "T", "1"), kLoadRejected, "Mode key longer than 30"},
      {"description of 151", master("KEY", std::string(151, 'd'), "B", "T", "1"), kLoadRejected,
       "longer than 150"},
      {"block name of 30", master("KEY", "d", n30, "T", "1"), kLoadRejected, "Block name longer than 29"},
      {"target of 30", master("KEY", "d", "B", n30, "1"), kLoadRejected, "Target name longer than 29"},
      {"count of 30", master("KEY", "d", "B", "T", n30), kLoadRejected, "Count expression longer than 29"},
      // The compiler reads a count as a 32-bit number; beyond it the value saturates and count - 1 overflows.
      {"count at the 32-bit bounds", master("KEY", "d", "B", "T", "-2147483648") + master("K2", "d", "B", "T", "2147483647"),
       kLoadOk, ""},
      {"count above 32 bits", master("KEY", "d", "B", "T", "2147483648"), kLoadRejected, "Count \"2147483648\" outside"},
      {"count below 32 bits", master("KEY", "d", "B", "T", "-2147483649"), kLoadRejected, "outside -2147483648 to"},
      {"count beyond 64 bits", master("KEY", "d", "B", "T", "-99999999999999999999"), kLoadRejected, "outside"},
      {"number before an expression", master("KEY", "d", "B", "T", "99999999999X-1"), kLoadRejected, "outside"},
      {"expression with a large number after it", master("KEY", "d", "B", "T", "X-99999999999"), kLoadOk, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TPatternSet set;
    std::istringstream in(c.text);
    EXPECT_EQ(set.LoadMasterStream(in), c.expected);
    EXPECT_NE(set.loadError().find(c.message), std::string::npos) << set.loadError();
  }
}

// Blocks B0 to B129 make 130, one more than the limit. Each is well formed and closed, so their
// number is the only reason to refuse the text.
TEST(MasterFileGrammar, MoreBlocksThanAListHoldsAreRefused) {
  std::string text = "<KEY><d>\n<LB1>\n";
  for (int i = 0; i < 130; ++i) text += "<B" + std::to_string(i) + ">\nT 1 0 0 0 0\n<\\B" + std::to_string(i) + ">\n";
  text += "<\\LB1>\n<\\KEY>\n";
  TPatternSet set;
  std::istringstream in(text);
  EXPECT_EQ(set.LoadMasterStream(in), kLoadRejected);
  EXPECT_NE(set.loadError().find("more than 129 blocks"), std::string::npos) << set.loadError();
}

// A version that the header does not give stays at 1. The result is 0 in the two cases that supply
// all three versions and CCD, and 1 in the others. Flags count as set for any of the nonzero
// values tried (1, 2 and 7), and the CCD text keeps the blank after its equals sign.
TEST(MasterHeader, KeysInTheirPrecedence) {
  struct Case {
    const char *what;
    const char *header;
    int result;
    uint32_t fileVersion, structureVersion, version;
    bool keepClean, startUp, acceleratedCrop;
    const char *ccd;
  } cases[] = {
      {"FileVersion, CCD and flags without the other versions", kMaster, 1, 10, 1, 1, false, true, false,
       " SimSensor 1024"},
      {"complete header stops reading at its last version key",
       "Version = 3\nStructureVersion = 2\nFileVersion = 4\nCCD =Y\nSupportsAcceleratedCropMode = 1\n<K>\n", 0, 4, 2,
       3, false, false, false, "Y"},
      {"flags before completion count",
       "SupportsAcceleratedCropMode = 7\nSupportsGetKeepCleanTimeFunction = 2\nFileVersion = 5\n"
       "StructureVersion = 1\nVersion = 1\nCCD = Z\n",
       0, 5, 1, 1, true, false, true, " Z"},
      {"FileVersion wins over Version; StructureVersion over Version",
       "FileVersion and Version = 7\nStructureVersion = 9\n", 1, 7, 9, 1, false, false, false, ""},
      {"comment lines and trailing text", "/FileVersion = 9\nFileVersion = 12 // note\n", 1, 12, 1, 1, false, false,
       false, ""},
      {"header ends at the first label", "<KEY><x>\nFileVersion = 3\n", 1, 1, 1, 1, false, false, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // With false as the second argument the constructor reads the header but builds no index.
    TPatternFile file(std::make_unique<std::istringstream>(c.header), false);
    EXPECT_EQ(file.headerResult, c.result);
    EXPECT_EQ(file.FileVersion, c.fileVersion);
    EXPECT_EQ(file.StructureVersion, c.structureVersion);
    EXPECT_EQ(file.Version, c.version);
    EXPECT_EQ(file.SupportsGetKeepCleanTimeFunction, c.keepClean);
    EXPECT_EQ(file.SupportsStartUpTimeFunction, c.startUp);
    EXPECT_EQ(file.SupportsAcceleratedCropMode, c.acceleratedCrop);
    EXPECT_EQ(file.CCD, c.ccd);
  }
}

// Keys are matched exactly, but block names without regard to case: "open" finds OPEN. An address
// is the number of instruction rows before the block within its level. The length of OPEN is 1
// here, although TPatternSet holds two instructions for it, because the two readers treat the row
// beginning with '\' differently.
TEST(MasterIndex, FindSeekAndLength) {
  TPatternFile file(std::make_unique<std::istringstream>(kMaster), true);
  EXPECT_EQ(file.indexStatus(), 0);
  EXPECT_EQ(file.keys(), (std::vector<std::string>{"KIHLIN"}));
  EXPECT_EQ(file.FindLabel("KIHLIN"), 0);
  EXPECT_EQ(file.FindLabel("kihlin"), 2);   // exact comparison
  EXPECT_EQ(file.FindLabel("KIHLINX"), 2);  // seven letters: not indexed

  struct Case {
    int level;
    const char *block;
    int seek;
    uint32_t address;
    int lengthResult;
    uint32_t length;
  } cases[] = {
      {1, "DUMMY", 0, 0, 0, 2}, {1, "open", 0, 2, 0, 1},   // the '\' row does not begin with a letter
      {1, "EMPTY", 0, 3, 1, 0}, {1, "READ", 0, 3, 0, 1},   // DUMMY 2 + OPEN 1; comments do not count
      {2, "BLOCK1", 0, 0, 0, 1}, {1, "BLOCK1", 1, 0, 1, 0}, // not in LB1
      {3, "BLOCK1", 1, 0, 1, 0},                            // no LB3: the search stays in the section
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.block);
    // Starting at 99 shows that both calls write their output even when they fail: a block that is
    // not found leaves 0 in each. EMPTY is found at address 3, yet its length call returns 1.
    uint32_t address = 99, length = 99;
    EXPECT_EQ(file.SeekToLabel("KIHLIN", c.level, c.block, address), c.seek);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(file.GetBlockLength("KIHLIN", c.level, c.block, length), c.lengthResult);
    EXPECT_EQ(length, c.length);
  }
  uint32_t address = 0;
  EXPECT_EQ(file.SeekToLabel("SIHFIN", 1, "DUMMY", address), 2);

  // Without an index the lookups return 4, which keeps "never indexed" apart from 2, "no such
  // key".
  TPatternFile unindexed(std::make_unique<std::istringstream>(kMaster), false);
  EXPECT_EQ(unindexed.FindLabel("KIHLIN"), 4);
  EXPECT_EQ(unindexed.SeekToLabel("KIHLIN", 1, "DUMMY", address), 4);

  // A null stream is accepted by the constructor: the versions keep their defaults and the lookups
  // return 1.
  TPatternFile missing(nullptr, true);
  EXPECT_EQ(missing.headerResult, 1);
  EXPECT_EQ(missing.indexStatus(), 1);
  EXPECT_EQ(missing.FindLabel("KIHLIN"), 1);
  EXPECT_EQ(missing.SeekToLabel("KIHLIN", 1, "DUMMY", address), 1);
  EXPECT_EQ(missing.FileVersion, 1u);
}

// A section without its end line fails the whole index, and FindLabel then returns 1 even for the
// key that was opened.
TEST(MasterIndex, MissingEndLineAndTooManyKeys) {
  TPatternFile open(std::make_unique<std::istringstream>("<KIHLIN><x>\n<LB1>\n"), true);
  EXPECT_EQ(open.indexStatus(), 1);
  EXPECT_EQ(open.FindLabel("KIHLIN"), 1);

  std::string many;
  // K and five digits make six-character keys, the length that gets indexed; with the terminator
  // they fit the buffer of 8. The index reports 3 when the keys exceed its limit but keeps as many
  // as it can hold.
  for (int i = 0; i < 256; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "K%05d", i);
    many += std::string("<") + key + "><x>\n<\\" + key + ">\n";
  }
  TPatternFile full(std::make_unique<std::istringstream>(many), true);
  EXPECT_EQ(full.indexStatus(), 3);
  EXPECT_EQ(full.keys().size(), kMaxIndexedLabels);
}

}  // namespace
}  // namespace qpcam
