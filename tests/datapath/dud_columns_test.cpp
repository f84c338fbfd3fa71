// Dud-column correction on small frames: each row of a frame holds its column numbers times ten
// plus the row, so a corrected pixel shows which columns it was taken from.
#include <gtest/gtest.h>

#include <vector>

#include "datapath/dud_columns.h"

namespace qpcam {
namespace {

// width binned columns, rows rows: pixel (row, column) = 10 * (column + 1) + 1000 * row.
std::vector<uint32_t> Frame(uint32_t width, uint32_t rows) {
  std::vector<uint32_t> f(width * rows);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < width; ++c) f[r * width + c] = 10 * (c + 1) + 1000 * r;
  return f;
}

uint32_t At(uint32_t, uint32_t row, uint32_t column) { return 10 * (column + 1) + 1000 * row; }

TReadoutRegion Region(int32_t left, int32_t right, int32_t hbin) { return TReadoutRegion{left, 4, right, 1, 1, hbin}; }

struct Case {
  const char *name;
  std::vector<uint32_t> columns;
  TReadoutRegion region;
  uint32_t width;  // binned columns of a row
  // (binned column, the value it gets in row 0) for every pixel that changes; others stay.
  std::vector<std::pair<uint32_t, uint32_t>> changed;
};

TEST(DudColumns, CorrectionCases) {
  const Case cases[] = {
      {"empty list", {}, Region(1, 20, 1), 20, {}},
      {"left edge takes its right neighbour", {1}, Region(1, 20, 1), 20, {{0, 20}}},
      {"right edge takes its left neighbour", {20}, Region(1, 20, 1), 20, {{19, 190}}},
      {"adjacent 10 and 11 both the mean of 9 and 12", {11, 10}, Region(1, 20, 1), 20, {{9, 105}, {10, 105}}},
      {"outside the region: skipped", {25, 3}, Region(5, 20, 1), 16, {}},
      {"binning 2: column 5 lies in binned column 2", {5}, Region(1, 20, 2), 10, {{2, 30}}},
      {"binning 2: column 6 beside it changes nothing more", {5, 6}, Region(1, 20, 2), 10, {{2, 30}}},
      {"a region offset by its left column", {12}, Region(11, 30, 1), 20, {{1, 20}}},
      {"past the last whole bin: not read out", {21}, Region(1, 21, 2), 10, {}},
      {"the whole row dud: nothing to take from", {1, 2, 3}, Region(1, 3, 1), 3, {{0, 0}, {1, 0}, {2, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> frame = Frame(c.width, 4);
    const TDudColumnList list{c.columns.data(), static_cast<uint32_t>(c.columns.size()), false, false, 1024};
    EXPECT_EQ(CorrectDudColumns32(frame.data(), list, c.region, static_cast<uint32_t>(frame.size())), 0);
    for (uint32_t r = 0; r < 4; ++r)
      for (uint32_t x = 0; x < c.width; ++x) {
        uint32_t expected = At(c.width, r, x);
        for (auto [column, value] : c.changed)
          if (column == x) expected = value == 0 ? 0 : value + 1000 * r;
        ASSERT_EQ(frame[r * c.width + x], expected) << "row " << r << " column " << x;
      }
    // The 16-bit twin gives the same pixels.
    std::vector<uint16_t> frame16(c.width * 4);
    const std::vector<uint32_t> original = Frame(c.width, 4);
    for (size_t i = 0; i < frame16.size(); ++i) frame16[i] = static_cast<uint16_t>(original[i]);
    CorrectDudColumns16(frame16.data(), list, c.region, static_cast<uint32_t>(frame16.size()));
    for (size_t i = 0; i < frame16.size(); ++i) ASSERT_EQ(frame16[i], frame[i]) << i;
  }
}

TEST(DudColumns, MirroredListCountsFromTheOtherEnd) {
  std::vector<uint32_t> frame = Frame(1024, 2);
  const uint32_t columns[] = {1};
  CorrectDudColumns32(frame.data(), TDudColumnList{columns, 1, true, false, 1024}, Region(1, 1024, 1), 2048);
  EXPECT_EQ(frame[1023], At(1024, 0, 1022)) << "column 1 is treated as column 1024";
  EXPECT_EQ(frame[0], At(1024, 0, 0));
}

TEST(DudColumns, TestModePaintsTheRampDownTheRows) {
  const uint32_t rows = 60, width = 4;
  std::vector<uint32_t> frame(rows * width, 7);
  std::vector<uint16_t> frame16(rows * width, 7);
  const uint32_t columns[] = {2};
  const TDudColumnList list{columns, 1, false, true, 1024};
  CorrectDudColumns32(frame.data(), list, Region(1, 4, 1), rows * width);
  CorrectDudColumns16(frame16.data(), list, Region(1, 4, 1), rows * width);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t expected = (r % 58) * 644;  // 0, 644, ..., 36708, then 0 again
    EXPECT_EQ(frame[r * width + 1], expected) << r;
    EXPECT_EQ(frame16[r * width + 1], expected) << r;
    EXPECT_EQ(frame[r * width + 0], 7u);
  }
}

// Frames the region does not describe: only whole rows are touched, and a binning wider than the
// region corrects nothing (and ends).
TEST(DudColumns, FramesThatAreNotWholeRows) {
  std::vector<uint32_t> frame = Frame(10, 3);
  frame.resize(25);  // two whole rows and half a row
  const std::vector<uint32_t> before = frame;
  const uint32_t columns[] = {3};
  const TDudColumnList list{columns, 1, false, false, 1024};
  CorrectDudColumns32(frame.data(), list, Region(1, 10, 1), 25);
  EXPECT_EQ(frame[2], 30u);
  EXPECT_EQ(frame[12], 1030u);
  for (size_t i = 20; i < 25; ++i) EXPECT_EQ(frame[i], before[i]) << i;

  std::vector<uint32_t> wide = Frame(4, 1);
  const std::vector<uint32_t> wideBefore = wide;
  const uint32_t inside[] = {2};
  CorrectDudColumns32(wide.data(), TDudColumnList{inside, 1, false, false, 1024}, Region(1, 4, 8), 4);
  EXPECT_EQ(wide, wideBefore);
}

TEST(DudColumns, MeanOfBrightNeighboursDoesNotWrap) {
  std::vector<uint32_t> frame = {0xFFFFFFF0u, 0, 0xFFFFFFFEu};
  const uint32_t columns[] = {2};
  CorrectDudColumns32(frame.data(), TDudColumnList{columns, 1, false, false, 1024}, Region(1, 3, 1), 3);
  EXPECT_EQ(frame[1], 0xFFFFFFF7u);
}

}  // namespace
}  // namespace qpcam
