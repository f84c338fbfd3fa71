/*
 * Checks how pattern text becomes 48-bit rows and how those rows become the words and durations
 * used for a given camera setup. Parse feeds text through a pattern set and copies out the
 * results, while MakePattern builds a single pattern by writing its rows as digits and parsing
 * them back. The word and duration tests take their settings from CameraSettings, which brings up
 * a demo camera through the C interface, so the camera must stay alive while those settings are
 * read. The last test covers the list of labels found in pattern and master texts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "patterns/pattern.h"
#include "patterns/pattern_label_list.h"
#include "patterns/pattern_set.h"
#include "tests/patterns/camera_patterns.h"

namespace qpcam {
namespace {

struct ParsedPattern {
  std::string name;
  int32_t rowCount;
  std::vector<uint64_t> rows;
};

// The load check is non-fatal, so a rejected text still returns whatever the set holds and the
// caller's own comparisons fail as well. Name, count and rows are copied because the set is
// destroyed on return.
std::vector<ParsedPattern> Parse(const std::string &text) {
  TPatternSet set;
  std::istringstream in(text);
  EXPECT_EQ(set.LoadPatternStream(0, in), kLoadOk);
  std::vector<ParsedPattern> out;
  for (const TPattern &p : set.patterns(0)) out.push_back({p.name(), p.rowCount(), p.rows()});
  return out;
}

TEST(PatternFileGrammar, RowsLabelsAndEnds) {
  // The first digit of a row is bit 47, so 00000000 00001010 00000100 00001000 followed by zeros
  // packs to 0x000A04080000. The fourth digit is bit 44, the end-of-pattern column: 00010000 packs
  // to 0x100000000000, and that row is itself stored and counted before the pattern ends. Rows
  // after such an end are dropped until the next label.
  struct Case {
    const char *what;
    const char *text;
    std::vector<ParsedPattern> expected;
  } cases[] = {
      {"tab-separated groups; the 0001 row ends the pattern and the end line is free text",
       "Column headers: S I I B\n<VS-st>\tvertical shift\n"
       "00000000\t00001010\t00000100\t00001000\t00000000\t00000000\n"
       "00010000\t00000000\t00000000\t00000000\t00000000\t00000001\n<\\VS-st>\n",
       {{"VS-st", 2, {0x000A04080000ull, 0x100000000001ull}}}},
      {"a blank ends the row after its first group", "<A>\n11111111 11111111\n<\\A>\n",
       {{"A", 1, {0xFF0000000000ull}}}},
      {"the end-of-pattern column ends it without an end line",
       "<A>\n00010000\n11111111\n<B>\n01000000\n<\\B>\n",
       {{"A", 1, {0x100000000000ull}}, {"B", 1, {0x400000000000ull}}}},
      {"a negative leading number ends the pattern", "<A>\n10000000\n-1\n01000000\n",
       {{"A", 1, {0x800000000000ull}}}},
      {"comment and empty lines inside a pattern are skipped", "<A>\n/ note\n\n10000000\n<\\A>\n",
       {{"A", 1, {0x800000000000ull}}}},
      {"CRLF lines and a leading TAB", "<A>\r\n\t10000000\r\n00010000\r\n<\\A>\r\n",
       {{"A", 2, {0x800000000000ull, 0x100000000000ull}}}},
      {"digits after the 48th have no effect", "<A>\n1111111111111111111111111111111111111111111111111\n<\\A>\n",
       {{"A", 1, {0xFFFFFFFFFFFFull}}}},
      {"a label without a token starts nothing", "<>\n10000000\n", {}},
      {"a line of another character ends the row at once", "<A>\nx1000000\n<\\A>\n", {{"A", 1, {0}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ParsedPattern> got = Parse(c.text);
    // The size must match before the loop indexes the expected list. A mismatch ends the whole
    // test, so the cases after it do not run.
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.expected[i].name);
      EXPECT_EQ(got[i].rowCount, c.expected[i].rowCount);
      EXPECT_EQ(got[i].rows, c.expected[i].rows);
    }
  }
}

TEST(PatternFileGrammar, RowsBeyondTheStoreCountButReadAsZero) {
  std::string text = "<LONG>\n";
  for (int i = 0; i < 130; ++i) text += "10000000\n";
  text += "<\\LONG>\n";
  std::vector<ParsedPattern> got = Parse(text);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rowCount, 130);
  // The count follows the text, 130 rows, while the row list keeps its fixed capacity, so the two
  // must not be used interchangeably as a bound.
  EXPECT_EQ(got[0].rows.size(), kPatternRowCapacity);

  TPatternSet set;
  std::istringstream in(text);
  set.LoadPatternStream(0, in);
  const TPattern &p = set.patterns(0)[0];
  // Starts non-zero so that the zero expected for row 130 proves BuildWord wrote it.
  uint64_t word = 1;
  // Rows are numbered from 1. Row 129 still comes from the store; row 130 is within the count but
  // past the store, so it succeeds with zero. Rows 131 and 0 lie outside 1 to 130 and return 1.
  EXPECT_EQ(p.BuildWord(129, set.settings, word), 0);
  EXPECT_EQ(word, 0x800000000000ull);
  EXPECT_EQ(p.BuildWord(130, set.settings, word), 0);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(p.BuildWord(131, set.settings, word), 1);
  EXPECT_EQ(p.BuildWord(0, set.settings, word), 1);
}

TEST(PatternFileGrammar, LastPatternOfANameWinsWithoutCase) {
  TPatternSet set;
  EXPECT_EQ(set.GetVSAllSetting(), 8);  // no lists yet
  // The two patterns have one and three rows, so the answer 3 shows both that the later one is
  // taken and that case is ignored. Before loading, the answer is the default of 8.
  std::istringstream in("<VS-all>\n10000000\n<\\VS-all>\n<vs-ALL>\n10000000\n10000000\n10000000\n<\\vs-ALL>\n");
  set.LoadPatternStream(0, in);
  EXPECT_EQ(set.GetVSAllSetting(), 3);
}

TEST(PatternFileGrammar, RefusesAChannelThatDoesNotExist) {
  TPatternSet set;
  // The stream holds an ordinary label and row, so the rejection comes from channel index 4.
  std::istringstream in("<A>\n1\n");
  EXPECT_EQ(set.LoadPatternStream(4, in), kLoadRejected);
}

// One-row pattern with the given name and row value, placed with flags1 and a vertical repeat code.
TPattern MakePattern(const std::string &name, std::vector<uint64_t> rows, uint32_t flags1, int32_t repeat) {
  std::string text;
  for (uint64_t r : rows) {
    // Digits are written from bit 47 down, the order the parser reads them in; bits above 47 are
    // lost.
    for (int b = 47; b >= 0; --b) text.push_back(((r >> b) & 1) ? '1' : '0');
    text += "\n";
  }
  // The text has no opening label because the constructor already took the name, and Parse begins
  // at the rows.
  text += "<\\" + name + ">\n";
  TPattern p(name);
  std::istringstream in(text);
  p.Parse(in);
  p.SetAttributes(flags1, repeat);
  return p;
}

// The settings a camera brought up through the C interface compiles its patterns with: the demo
// head given, the calls made.
const TPatternSettings &CameraSettings(std::optional<test::DemoCamera> &camera, const test::DemoHead &head,
                                       const std::function<void()> &calls) {
  // The caller owns the camera so that it outlives the returned reference. Each call replaces the
  // camera, so settings from an earlier call must not be kept.
  camera.reset();
  camera.emplace(head);
  EXPECT_EQ(camera->result(), RC_SUCCESS);
  // Cases without calls pass an empty function, and invoking one would throw.
  if (calls) calls();
  return test::CompiledPatternSet().settings;
}

// A demo head of no product (no USB head), at the given clock (ns).
test::DemoHead OlderHead(const char *clock = "25") {
  return {"words", {{"ProductID", "0"}}, {{"CrystalSpeed", clock}}};
}

TEST(PatternWord, AttributeColumnsAndLengthCode) {
  // The returned lambda keeps its own copy of the mode. A failed ASSERT inside it leaves just the
  // lambda, and the case goes on to its comparison.
  auto trigger = [](int32_t mode) { return [mode] { ASSERT_EQ(SetTriggerMode(mode), RC_SUCCESS); }; };
  // An LD,DD head outside the named products.
  const test::DemoHead ldDd{"ldd", {{"ProductID", "1"}}, {}, "SIMhead_LD,DD"};
  struct Case {
    const char *what;
    const char *name;
    uint32_t flags1;
    int32_t repeat;
    test::DemoHead head;
    std::function<void()> calls;
    int32_t row;
    uint64_t expected;
    // Defaults to zero so that most cases show purely what the attributes add; the last case sets
    // bit 28 in the row to show that A2 clears it.
    uint64_t rowValue = 0;
  } cases[] = {
      {"no attributes", "HS", 0, 0, OlderHead(), {}, 1, 0},
      {"A0, A1, A6 go to bits 8, 9, 25", "HS", 0x43, 0, OlderHead(), {}, 1, (1ull << 8) | (1ull << 9) | (1ull << 25)},
      {"A2 and A7 go to bits 13 and 14", "HS", 0x84, 0, OlderHead(), {}, 1, (1ull << 13) | (1ull << 14)},
      {"A8 needs a USB head", "HS", 0x100, 0, OlderHead(), {}, 1, 0},
      {"A8 on a USB head goes to bit 4", "HS", 0x100, 0, test::TumaUsbHead(), {}, 1, 1ull << 4},
      {"A10 with trigger mode 1 goes to bit 17", "HS", 0x400, 0, OlderHead(), trigger(1), 1, 1ull << 17},
      {"keep-clean pattern in an external trigger mode sets bit 18", "HS-KC", 0, 0, OlderHead(), trigger(6), 1,
       1ull << 18},
      {"not with keep-clean mode 2 (a ProductID 17 purge)", "HS-KC", 0, 0, test::FrameTransferHead(17),
       [] {
         ASSERT_EQ(SetTriggerMode(6), RC_SUCCESS);
         ASSERT_EQ(SetKeepCleanMode(2), RC_SUCCESS);
       },
       1, 0},
      {"repeat code 2 at 25 ns ORs into every row's length code", "VS-st", 0, 2, OlderHead(), {}, 2, 2ull << 40},
      {"at a fast clock the code spreads over the first rows (row 2 of 3)", "VS-st", 0, 2, OlderHead("12.5"), {}, 2,
       1ull << 40},
      {"at a fast clock the code spreads over the first rows (row 3 of 3)", "VS-st", 0, 2, OlderHead("12.5"), {}, 3, 0},
      {"a code at least the row count lengthens each row by code - rows + 1", "VS-st", 0, 5, OlderHead("12.5"), {}, 3,
       3ull << 40},
      {"dump-gate column on an LD,DD head with no A2 is set", "HS", 0, 0, ldDd, {}, 1, 1ull << 28},
      {"and cleared with A2", "HS", 0x4, 0, ldDd, {}, 1, 1ull << 13, 1ull << 28},
  };
  std::optional<test::DemoCamera> camera;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const TPatternSettings &settings = CameraSettings(camera, c.head, c.calls);
    // Three equal rows, so any difference between row numbers comes from the repeat code. At 12.5
    // ns, code 2 gives 1 to row 2 and 0 to row 3, while code 5 gives each row 5 - 3 + 1 = 3. The
    // length code starts at bit 40.
    TPattern p = MakePattern(c.name, {c.rowValue, c.rowValue, c.rowValue}, c.flags1, c.repeat);
    // All bits start set, so a bit that BuildWord failed to overwrite would show up in the
    // comparison.
    uint64_t word = ~0ull;
    ASSERT_EQ(p.BuildWord(c.row, settings, word), 0);
    EXPECT_EQ(word, c.expected);
  }
}

TEST(PatternWord, DurationSumsRowLengths) {
  // Codes 0 and 3 last 1 and 5 clock periods.
  TPattern p = MakePattern("HS", {0, 3ull << 40}, 0, 0);
  std::optional<test::DemoCamera> camera;
  // The periods add to 1 + 5 = 6, which is 150 ns at a 25 ns clock and 300 ns at 50 ns. The same
  // pattern serves both because the clock comes from the settings.
  EXPECT_FLOAT_EQ(p.GetDuration(CameraSettings(camera, OlderHead(), {})), 6 * 25e-9f);
  EXPECT_FLOAT_EQ(p.GetDuration(CameraSettings(camera, OlderHead("50"), {})), 6 * 50e-9f);
}

TEST(PatternLabelList, ListsPatternNamesOrModeKeys) {
  TPatternLabelList patterns(std::make_unique<std::istringstream>(
      "notes\n<VS-st>\n10000000\n<\\VS-st>\n<VS-all>\n10000000\n<\\VS-all>\n<HV>\n00010000\n<\\HV>\n"));
  EXPECT_EQ(patterns.result(), 0);
  EXPECT_EQ(patterns.names(), (std::vector<std::string>{"VS-st", "VS-all", "HV"}));
  // Has matches case exactly, unlike the VS-all lookup in the pattern set.
  EXPECT_TRUE(patterns.Has("VS-all"));
  EXPECT_FALSE(patterns.Has("vs-all"));

  // In a master text the outer mode keys are listed; the level and block labels nested inside
  // them, and the second label on the key's line, are not.
  TPatternLabelList master(std::make_unique<std::istringstream>(
      "FileVersion = 1\n<KIHLIN><x>\n<LB1>\n<A>\nHS 1 0 0 0 0\n<\\A>\n<\\LB1>\n<\\KIHLIN>\n<SIHFIN><y>\n<LB1>\n"
      "<\\LB1>\n<\\SIHFIN>\n"));
  EXPECT_EQ(master.result(), 0);
  EXPECT_EQ(master.names(), (std::vector<std::string>{"KIHLIN", "SIHFIN"}));

  // A null stream is accepted by the constructor and reported through result() as 1, where a
  // readable text gives 0.
  TPatternLabelList none(nullptr);
  EXPECT_EQ(none.result(), 1);
}

}  // namespace
}  // namespace qpcam
