#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "acq_data_fixture.h"
#include "core/camera_state.h"
#include "head/pre_amp_gain_list.h"
#include "head/pre_amp_gain_pairs.h"
#include "qpcam/qpcam.h"

namespace qpcam {
namespace {

using testing_acq::FakeController;

std::vector<float> Factors(const PreAmpGainPairs &pairs) {
  std::vector<float> out;
  for (int32_t g = 0; g < pairs.GetNumberPreAmpGainPairs(); ++g) out.push_back(pairs.GetPreAmpGainFactor(g));
  return out;
}

// A demo head's gain pair tables as its head-record sections give them: the row values (CDS
// samples) and dividers of the standard tables (four rows) and of the alternate ones (sixteen rows,
// ProductIDs 17, 18, 21, 22 and 26), each a list of (position, value); every other entry 0.
struct PairTables {
  std::vector<std::pair<int, int>> rows, dividers;
};

std::string PairSections(const PairTables &t) {
  auto table = [](const char *key, size_t n, const std::vector<std::pair<int, int>> &set) {
    std::string out;
    for (size_t p = 0; p < n; ++p) {
      int v = 0;
      for (const auto &[at, value] : set)
        if (static_cast<size_t>(at) == p) v = value;
      out += std::string(key) + "[" + std::to_string(p) + "]=" + std::to_string(v) + "\n";
    }
    return out;
  };
  std::vector<std::pair<int, int>> standardRows, standardDividers;
  for (const auto &r : t.rows)
    if (r.first < 4) standardRows.push_back(r);
  for (const auto &d : t.dividers)
    if (d.first < 16) standardDividers.push_back(d);
  return "[General10]\n" + table("CDSSamples", 4, standardRows) + table("DigitalPAGDivider", 16, standardDividers) +
         "[General17]\n" + table("XCDSSamples", 16, t.rows) + table("XDigitalPAGDivider", 64, t.dividers);
}

// The camera's own pair object, built from the tables the controller took from the head record.
const PreAmpGainPairs &Pairs() {
  const PreAmpGainPairs *pairs = test::Controller().preAmpGainPairs();
  EXPECT_NE(pairs, nullptr);
  static const PreAmpGainPairs none(nullptr);
  return pairs ? *pairs : none;
}

test::DemoHead PairHead(const char *name, uint32_t product, const PairTables &tables) {
  test::DemoHead head = test::Head(name, static_cast<int>(product));
  head.sections = PairSections(tables);
  return head;
}

// Row values (2, 0, 0, 0) and dividers (1, 2, 4, 0, ...): pairs (1, 2), (2, 2), (4, 2).
const PairTables kExample = {{{0, 2}}, {{0, 1}, {1, 2}, {2, 4}}};

TEST(PreAmpGainPairs, DistinctGainTable) {
  struct Case {
    uint32_t product;
    std::vector<float> factors;
  } cases[] = {{13, {2.0f, 1.0f, 0.5f}},
               {14, {2.0f, 1.0f, 0.5f}},
               {21, {2.0f, 1.0f, 0.5f}},
               {22, {0.5f, 1.0f, 2.0f}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.product);
    test::DemoCamera camera(PairHead("pairs_distinct", c.product, kExample));
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    EXPECT_EQ(Factors(Pairs()), c.factors);
  }
}

TEST(PreAmpGainPairs, RowQueriesAndNeutralAnswers) {
  PairTables tables = kExample;
  tables.dividers.push_back({5, 2});  // row 1 position 1: row value 0, so no pair
  test::DemoCamera camera(PairHead("pairs_rows", 13, tables));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const PreAmpGainPairs &pairs = Pairs();
  const int32_t unity = 1;  // factor 1.0
  EXPECT_EQ(pairs.FindPreAmpGainIndex(0, unity), 1);
  EXPECT_EQ(pairs.FindPreAmpGainIndex(1, unity), 3);
  EXPECT_EQ(pairs.FindPreAmpGainIndex(0, 3), -1);
  EXPECT_TRUE(pairs.IsPreAmpGainPairAvailable(0, unity));
  EXPECT_FALSE(pairs.IsPreAmpGainPairAvailable(1, unity));
  EXPECT_FALSE(pairs.IsPreAmpGainPairAvailable(0, 3));
  EXPECT_FLOAT_EQ(pairs.GetMinimumPreAmpGainFactor(0), 0.5f);
  EXPECT_FLOAT_EQ(pairs.GetMinimumPreAmpGainFactor(1), 999.0f);
  EXPECT_FLOAT_EQ(pairs.GetPreAmpGainFactor(64), 0.0f);
  EXPECT_FLOAT_EQ(pairs.GetPreAmpGainFactor(-1), 0.0f);
  EXPECT_FALSE(pairs.IsPreAmpGainPairAvailable(7, unity)) << "a row beyond the tables";
  PreAmpGainPairs none(nullptr);
  EXPECT_EQ(none.GetNumberPreAmpGainPairs(), 0);
}

TEST(PreAmpGainPairs, EqualFactorsCountOnce) {
  test::DemoCamera camera(PairHead("pairs_equal", 13, {{{0, 2}, {1, 4}}, {{0, 1}, {4, 2}}}));  // (1, 2) and (2, 4)
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  EXPECT_EQ(Factors(Pairs()), std::vector<float>{2.0f});
  EXPECT_EQ(Pairs().FindPreAmpGainIndex(1, 0), 4);
}

// The alternate tables of ProductIDs 17 and 18 have sixteen rows; ProductID 22 reads four rows of
// them, so position 63 is not one of its pairs.
TEST(PreAmpGainPairs, AlternateTables) {
  const PairTables lastRow = {{{15, 3}}, {{63, 1}}};
  {
    test::DemoCamera camera(PairHead("pairs_alt17", 17, lastRow));
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    EXPECT_EQ(Factors(Pairs()), std::vector<float>{3.0f});
    EXPECT_EQ(Pairs().FindPreAmpGainIndex(15, 0), 63);
  }
  test::DemoCamera camera(PairHead("pairs_alt22", 22, lastRow));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  EXPECT_EQ(Pairs().GetNumberPreAmpGainPairs(), 0);
}

// A controller of the test's own, for the cases below that no camera reaches and the list's tests.
// Row values (2, 0, 0, 0) and dividers (1, 2, 4, 0, ...): pairs (1, 2), (2, 2), (4, 2).
FakeController ExampleTables(uint32_t product) {
  FakeController c;
  c.Product = product;
  c.RowValues = {2, 0, 0, 0};
  c.Dividers = std::vector<uint16_t>(16, 0);
  c.Dividers[0] = 1;
  c.Dividers[1] = 2;
  c.Dividers[2] = 4;
  return c;
}

// ProductID 5 keeps the factors in rising order. Its controller takes no divider table (its CDS
// samples are set another way), so no ProductID 5 camera has pairs; a controller of the test's own
// with the example tables stands here.
TEST(PreAmpGainPairs, ProductFiveOrdersTheFactorsRising) {
  FakeController ctl = ExampleTables(5);
  PreAmpGainPairs pairs(&ctl);
  EXPECT_EQ(Factors(pairs), (std::vector<float>{0.5f, 1.0f, 2.0f}));
}

// Tables shorter than the rows the product reads are read no further than their ends. The
// controller's own tables always have their full lengths, so a controller of the test's own with
// short tables stands here.
TEST(PreAmpGainPairs, ShortTablesAreReadToTheirEnds) {
  FakeController ctl;
  ctl.Product = 17;
  ctl.RowValues = std::vector<uint16_t>(16, 0);
  ctl.Dividers = std::vector<uint16_t>(64, 0);
  ctl.RowValues[15] = 3;
  ctl.Dividers[63] = 1;
  PreAmpGainPairs pairs(&ctl);
  ASSERT_EQ(pairs.GetNumberPreAmpGainPairs(), 1);
  ctl.RowValues.resize(3);
  ctl.Dividers.resize(10);
  EXPECT_EQ(pairs.GetNumberPreAmpGainPairs(), 0);
}

class PreAmpGainListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.NumberAmplifiers = 2;
    state.NumberHSSpeeds = 1;
    state.HSSpeedTable[0] = 3.0f;
    state.PatternSpeedsSlot0[2] = 3.0f;  // speed position 2
    for (uint32_t i = 0; i < 48; ++i) state.PreAmpGainModeBits[i] = static_cast<uint8_t>(i);
  }
  TCameraState state;
};

// The camera's own list, as the gain exports build it: a two-amplifier demo head whose channel 1C
// reads 10, 5 and 3 MHz (3 MHz, the first entry of the merged list, is position 2 of the first
// amplifier's table), mode bits 0 .. 47 and the gain pair tables of its record sections.
TEST(PreAmpGainListOfACamera, EntriesOfTheProducts) {
  struct Case {
    uint32_t product;
    PairTables tables;
    std::vector<uint32_t> gains;
  } cases[] = {
      {22, kExample, {0, 1, 2}},  // taken as they come
      // Only the gains of row 0 that exist; the third repeats the last. Factor 3.0 (row 1 only) is
      // gain 2, not available in row 0.
      {17, {{{0, 2}, {1, 3}}, {{0, 1}, {1, 4}, {4, 1}}}, {0, 1, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.product);
    test::DemoHead head = testing_acq::ChannelFileHead(
        "pairlist", {{"1C", testing_acq::PatternText("1C", 16, {10, 5, 3})}},
        {{"NoSensorOutputs", "2"}, {"MaxLSSpeed", "100"}}, {{"ProductID", std::to_string(c.product)}});
    head.sections = PairSections(c.tables) + "[General19]\n";
    for (int i = 0; i < 48; ++i) head.sections += "AnaloguePreAmpSetting[" + std::to_string(i) + "]=" + std::to_string(i) + "\n";
    test::DemoCamera camera(head);
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_EQ(test::State().HSSpeedTable[0], 3.0f);
    float speed = 0.0f;
    ASSERT_EQ(GetHSSpeed(0, 0, 2, &speed), RC_SUCCESS);
    ASSERT_EQ(speed, 3.0f);
    int32_t status = -1;
    ASSERT_EQ(IsPreAmpGainAvailable(0, 0, 2, 0, &status), RC_SUCCESS);
    const PreAmpGainList *list = test::Controller().preAmpGainList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Count, 3);
    std::vector<uint32_t> gains;
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(list->Entries[i].ModeBits, 6 + i) << "base 0 * 24 + 2 * 3";
      EXPECT_EQ(list->Entries[i].Slot, static_cast<uint32_t>(i));
      gains.push_back(list->Entries[i].GainIndex);
    }
    EXPECT_EQ(gains, c.gains);
  }
}

// ProductID 5 takes the pairs as they come; no ProductID 5 camera has pairs (see above), so a
// controller and record of the test's own stand here.
TEST_F(PreAmpGainListTest, ProductFiveTakesThePairsAsTheyCome) {
  FakeController ctl = ExampleTables(5);
  PreAmpGainPairs pairs(&ctl);
  ctl.Pairs = &pairs;
  PreAmpGainList list(&ctl, &state);
  list.BuildPreAmpGainList(0);
  ASSERT_EQ(list.Count, 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list.Entries[i].ModeBits, 6 + i);  // base 0 * 24 + 2 * 3
    EXPECT_EQ(list.Entries[i].Slot, static_cast<uint32_t>(i));
    EXPECT_EQ(list.Entries[i].GainIndex, static_cast<uint32_t>(i));
  }
}

// A ProductID 17 demo head of two amplifiers whose channel 1C reads 10, 5 and 3 MHz (merged entries
// 2, 1 and 0; positions 0, 1 and 2 of the first amplifier's table), with the mode bits and gain pair
// tables given (the mode bits default to their index).
test::DemoCamera ListHead(const char *name, const PairTables &tables, const std::map<int, int> &modeBits,
                          const std::vector<float> &hr = {}) {
  test::DemoHead head = testing_acq::ChannelFileHead(
      name, {{"1C", testing_acq::PatternText("1C", 16, {10, 5, 3}, hr)}},
      {{"NoSensorOutputs", "2"}, {"MaxLSSpeed", "100"}, {"MaxHRSpeed", "100"}, {"MaxHSSpeed", "100"}},
      {{"ProductID", "17"}});
  head.sections = PairSections(tables) + "[General19]\n";
  for (int i = 0; i < 48; ++i) {
    const auto it = modeBits.find(i);
    head.sections += "AnaloguePreAmpSetting[" + std::to_string(i) + "]=" +
                     std::to_string(it != modeBits.end() ? it->second : i) + "\n";
  }
  return test::DemoCamera(head);
}

// Entries of equal factor and mode bits count once. Row 0 (3 MHz) has one pair and equal mode bits
// at its position, so its list collapses to one entry; row 2 (10 MHz) has two pairs, so the host
// can select its third entry there. A selection beyond the list (the third entry after the speed
// changed, or -1) gives slot and gain 0.
TEST(PreAmpGainListOfACamera, EqualEntriesCollapseAndSelectionBeyondTheListGivesZero) {
  const PairTables tables = {{{0, 2}, {2, 2}}, {{0, 1}, {8, 1}, {9, 2}}};
  test::DemoCamera camera = ListHead("pairlist_equal", tables, {{6, 1}, {7, 1}, {8, 1}});
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const TCameraState &s = camera.state();
  PreAmpGainList *list = test::Controller().preAmpGainList();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(SetHSSpeed(0, 0), RC_SUCCESS);
  ASSERT_EQ(s.HSSpeedIndex, 2);
  ASSERT_EQ(SetPreAmpGain(2), RC_SUCCESS);
  ASSERT_EQ(list->Count, 3);
  ASSERT_EQ(s.PreAmpGainOffsetIndex, 2u);
  ASSERT_NE(s.PreAmpGainSetting, 0u) << "the third entry takes the second pair";
  const uint32_t offset = s.PreAmpGainOffsetIndex, setting = s.PreAmpGainSetting;

  int32_t status = -1;
  ASSERT_EQ(IsPreAmpGainAvailable(0, 0, 2, 0, &status), RC_SUCCESS);  // 3 MHz
  EXPECT_EQ(list->Count, 1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(IsPreAmpGainAvailable(0, 0, 2, 1, &status), RC_SUCCESS);
  EXPECT_EQ(status, 0) << "the second entry collapsed into the first";
  EXPECT_EQ(s.PreAmpGainOffsetIndex, offset) << "a query selects nothing";
  EXPECT_EQ(s.PreAmpGainSetting, setting);

  // The library's own list, selecting at 3 MHz the entry the host chose at 10 MHz.
  EXPECT_EQ(list->SelectPreAmpGain(0, 2), 0);
  EXPECT_EQ(list->Count, 1);
  EXPECT_EQ(s.PreAmpGainOffsetIndex, 0u);
  EXPECT_EQ(s.PreAmpGainSetting, 0u);
  ASSERT_EQ(SetPreAmpGain(2), RC_SUCCESS);  // at 10 MHz again
  ASSERT_EQ(s.PreAmpGainOffsetIndex, 2u);
  list->SelectPreAmpGain(s.HSSpeedIndex, -1);
  EXPECT_EQ(s.PreAmpGainOffsetIndex, 0u);
  EXPECT_EQ(s.PreAmpGainSetting, 0u);
}

// Every controller makes its pair object when it is made, so no camera has a list without one; a
// controller of the test's own without pairs stands here.
TEST_F(PreAmpGainListTest, MissingPairObjectKeepsTheList) {
  FakeController ctl;
  PreAmpGainList list(&ctl, &state);
  list.Count = 2;
  list.Entries[1].GainIndex = 5;
  list.BuildPreAmpGainList(0);
  EXPECT_EQ(list.Count, 2);
  EXPECT_EQ(list.Entries[1].GainIndex, 5u);
  list.ClearPreAmpGainEntry(1);
  EXPECT_EQ(list.Entries[1].GainIndex, 0u);
}

// The mode bits of a slot: the two low bits of entry amplifier * 24 + position * 3 + slot, the
// position the selected speed's in the amplifier's table. The second amplifier's table is the file's
// "-HR" tags, 10 MHz its eighth (position 7).
TEST(PreAmpGainListOfACamera, ModeBitsOfASlot) {
  test::DemoCamera camera =
      ListHead("pairlist_bits", kExample, {{7, -2}}, {20, 19, 18, 17, 16, 15, 14, 10});  // entry 7: 0xFE
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const TCameraState &s = camera.state();
  PreAmpGainList *list = test::Controller().preAmpGainList();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(SetHSSpeed(0, 2), RC_SUCCESS);
  ASSERT_EQ(s.HSSpeedTable[s.HSSpeedIndex], 3.0f);
  EXPECT_EQ(list->GetPreAmpGainModeBits(1), 2) << "position 2: entry 2 * 3 + 1, 0xFE AND 3";
  EXPECT_EQ(list->GetPreAmpGainModeBits(2), 8 & 3);
  ASSERT_EQ(SetHSSpeed(0, 1), RC_SUCCESS);
  ASSERT_EQ(s.HSSpeedTable[s.HSSpeedIndex], 5.0f);
  EXPECT_EQ(list->GetPreAmpGainModeBits(2), 5 & 3) << "position 1";
  ASSERT_EQ(SetOutputAmplifier(1), RC_SUCCESS);
  ASSERT_EQ(SetHSSpeed(1, 7), RC_SUCCESS);
  ASSERT_EQ(s.HSSpeedTable[s.HSSpeedIndex], 10.0f);
  EXPECT_EQ(list->GetPreAmpGainModeBits(2), 47 & 3) << "24 + 21 + 2";
  EXPECT_EQ(list->GetPreAmpGainModeBits(3), 0) << "entry 48 lies outside the table";
}

// An amplifier beyond the two has no mode bits. The amplifier export allows only the head's own, so
// a local record stands here.
TEST_F(PreAmpGainListTest, ModeBitsOfAnAmplifierBeyondTheTable) {
  FakeController ctl;
  PreAmpGainList list(&ctl, &state);
  state.OutputAmplifier = 2;
  EXPECT_EQ(list.GetPreAmpGainModeBits(0), 0);
}

}  // namespace
}  // namespace qpcam
