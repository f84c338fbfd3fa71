/*
 * Pins the timing arithmetic on fixed inputs: rounding a time to clock periods, and splitting a
 * loop total into repetitions, directly or by table, with results returned through reference
 * outputs.
 */
#include <gtest/gtest.h>

#include "patterns/pattern_math.h"

namespace qpcam {
namespace {

TEST(RoundTimeToClock, RoundsUpToWholePeriodsWithATenthOfSlack) {
  struct Case {
    // One period here is 1e-6: 1.05 periods fall within the slack and give 1, 1.2 give 2, and zero
    // still gives one.
    float time, rate, expected;
  } cases[] = {{0.0f, 1e6f, 1e-6f}, {1.05e-6f, 1e6f, 1e-6f}, {1.2e-6f, 1e6f, 2e-6f}, {3.0e-6f, 1e6f, 3e-6f}};
  for (const Case &c : cases) EXPECT_FLOAT_EQ(RoundTimeToClock(c.time, c.rate), c.expected) << c.time;
}

TEST(SplitLoopCount, SplitsIntoRepetitionsOfTheBody) {
  struct Case {
    int64_t n, a, b, c, d, e, k, m;
  } cases[] = {
      {0, 1, 1, 1, 1, 1, 0, 0},     // nothing to split
      {100, 1, 1, 1, 1, 1, 25, 0},  // divides evenly
      {101, 1, 1, 1, 1, 1, 1, 97},  // prime total: one repetition with the rest as extra
      {102, 1, 1, 1, 1, 1, 17, 2},  // 102 = 17 * (4 + 2)
      {544, 2, 4, 0, 3, 1, 4, 128}, // the count that runs as 548
  };
  for (const Case &c : cases) {
    // Seeded with -1 because 0 is a valid result, so an unwritten output fails.
    int64_t k = -1, m = -1;
    EXPECT_EQ(SplitLoopCount(c.n, c.a, c.b, c.c, c.d, c.e, k, m), kSplitOk) << c.n;
    EXPECT_EQ(k, c.k) << c.n;
    EXPECT_EQ(m, c.m) << c.n;
    // For 544 the split covers 4 * (9 + 128) = 548, so this identity cannot hold.
    if (c.n != 0 && c.n != 544) {
      EXPECT_EQ(k * (c.a + c.b + c.c + c.d + m), c.e - 1 + c.n) << c.n;
    }
  }
}

TEST(SplitLoopCount, RefusesATotalShorterThanTheBody) {
  int64_t k = -1, m = -1;
  // The body of 4 exceeds the total of 3.
  EXPECT_EQ(SplitLoopCount(3, 1, 1, 1, 1, 1, k, m), kSplitZeroQuotient);
  EXPECT_EQ(k, 0);
  EXPECT_EQ(m, 0);
  EXPECT_EQ(SplitLoopCount(3, 0, 0, 0, 0, 1, k, m), kSplitBadBody);
}

TEST(SplitLoopCountTable, TakesTheLargestRepetitionOfTheLaterEntries) {
  struct Case {
    int64_t total, index, base, k, m, n;
  } cases[] = {
      {20, 1, 0, 6, 1, 0},  // length 1: 7 repetitions, 13 + 7 * 1 = 20; no later entry repeats more
      {20, 3, 0, 2, 1, 1},  // length 3 repeats once; length 4 repeats 3 times and wins (offset 1)
  };
  for (const Case &c : cases) {
    int64_t k = -1, m = -1, n = -1;
    ASSERT_TRUE(SplitLoopCountTable(c.total, c.index, c.base, k, m, n));
    // k is one less than the repetitions: 7 gives 6, 3 gives 2.
    EXPECT_EQ(k, c.k) << c.index;
    EXPECT_EQ(m, c.m) << c.index;
    EXPECT_EQ(n, c.n) << c.index;
  }
  int64_t k, m, n;
  // Index 0 is refused; the outputs start uninitialised, so only the return value is checked.
  EXPECT_FALSE(SplitLoopCountTable(20, 0, 0, k, m, n));
}

}  // namespace
}  // namespace qpcam
