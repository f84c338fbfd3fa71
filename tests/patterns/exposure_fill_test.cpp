// The exposure and repeat-count fills, and the sums of the timing evaluation, on a small fixture
// master whose durations are checked by hand: a 25 ns clock, "HS-exp" of two one-cycle rows
// (50 ns), "HS" of one row (25 ns). The simulated USB head reads it as its own timing files and
// fills it from the exposures the exports take; what no head reaches stays on a pattern set of the
// test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/guards.h"
#include "patterns/pattern_math.h"
#include "patterns/pattern_text.h"
#include "tests/patterns/pattern_fixture.h"
#include "tests/patterns/timing_files_head.h"

namespace qpcam {
namespace {

using test::Block;
using test::Level;
using test::Mode;
using test::PatternText;

std::string Bits(uint32_t v, int n) {
  std::string s;
  for (int b = n - 1; b >= 0; --b) s.push_back(((v >> b) & 1) ? '1' : '0');
  return s;
}
std::string R(const std::string &target, const std::string &count, uint32_t f2 = 0, uint32_t f3 = 0, uint32_t f4 = 0,
              uint32_t f1 = 0) {
  return target + "\t" + count + "\t" + Bits(f1, 8) + "\t" + Bits(f2, 8) + "\t" + Bits(f3, 10) + "\t" + Bits(f4, 8) + "\n";
}

constexpr uint64_t kEnd = 0x100000000000ull;  // the end-of-pattern column
constexpr uint64_t Code(uint64_t c) { return c << 40; }

const std::string kPatterns = PatternText("HS-expG", {0, kEnd}) + PatternText("HSG", {kEnd}) +
                              PatternText("TWO", {Code(0), kEnd | Code(1)}) + PatternText("VS-st", {kEnd});
// The same patterns as the head's channel 1A file: its speed text "1A1" (the exposure pattern's
// name gives the head that one speed).
const std::string kHeadPatterns = PatternText("HS-exp1A1", {0, kEnd}) + PatternText("HS1A1", {kEnd}) +
                                  PatternText("TWO", {Code(0), kEnd | Code(1)}) + PatternText("VS-st", {kEnd});

// Exposure marks on three levels (two counts each), the cycle fill's two factors, keep-clean and
// start-up marks.
std::string FillSection(const std::string &key) {
  return Mode(key,
         Level(1, Block("EXP", R("HS-exp", "1", 1, 1) + R("HS-exp", "1", 1, 1)) + Block("KC", R("HS", "1", 0x16)) +
                      Block("FILLROW", R("HS", "1", 0x06)) + Block("START", R("HS", "4", 0x20)) +
                      Block("SECOND", R("HS-exp", "1", 0x40, 512) + R("HS-exp", "1", 0x40, 512))) +
             Level(2, Block("EXPLOOP", R("EXP", "1", 0x07, 0, 1) + R("EXP", "1", 0x07, 0, 1)) +
                          Block("PHASE", R("FILLROW", "1", 0x06, 16)) + Block("KEEP", R("KC", "10", 0x16)) +
                          Block("SECOND2", R("SECOND", "1", 0, 0, 16) + R("SECOND", "1", 0, 0, 16))) +
             Level(3, Block("TOP", R("EXPLOOP", "1", 0x07, 0, 1) + R("EXPLOOP", "1", 0x07, 0, 1) +
                                       R("PHASE", "1", 0x06, 0, 4) + R("KEEP", "1", 0x16) + R("SECOND2", "1"))));
}
const std::string kFill = FillSection("FILL");

// A sum fixture: the two-row pattern, a level-1 instruction without marks, three levels.
const std::string kSums =
    Mode("SUMS", Level(1, Block("A", R("TWO", "1000", 1)) + Block("B", R("TWO", "3", 0x0E)) +
                              Block("CURLFIX", R("HS", "2", 4))) +
                     Level(2, Block("C", R("A", "10") + R("B", "4", 0, 0, 8))) + Level(3, Block("D", R("C", "5", 1))));

std::vector<int64_t> Counts(const TPatternSet &set, size_t level, const char *block) {
  std::vector<int64_t> out;
  if (level >= set.levels().size()) return out;
  for (const TBlock &b : set.levels()[level].blocks())
    if (b.name() == block)
      for (const TLoopInst &inst : b.instructions()) out.push_back(LeadingInteger(inst.count));
  return out;
}

// The passes the three exposure levels run.
int64_t ExposurePasses(const TPatternSet &set) {
  int64_t product = 1;
  for (auto [level, block] : {std::pair<size_t, const char *>{0, "EXP"}, {1, "EXPLOOP"}, {2, "TOP"}}) {
    std::vector<int64_t> c = Counts(set, level, block);
    if (c.size() < 2) return 0;
    product *= c[0] + c[1];
  }
  return product;
}

// The simulated USB head with the fill master under the keys it picks for an image and for full
// vertical binning with an internal trigger.
class FillHead : public test::TimingFilesHead {
 public:
  FillHead()
      : TimingFilesHead("fillmaster.txt", "FileVersion = 1\n" + FillSection("SIHSIN") + FillSection("VIHSIN") + "-1\n",
                        kHeadPatterns) {
    EXPECT_EQ(result(), RC_SUCCESS) << log();
  }
  // The library's preparation of its pattern set with the settings taken so far.
  TPatternSet &Prepared() const {
    PrepareTimingPattern(CurrentCamera());
    EXPECT_EQ(patterns().levelCount(), 3) << patterns().settings.SequenceKey;
    return patterns();
  }
};

// A pattern set of the test's own, for what no simulated head reaches: the older engine's fill,
// which a USB head never runs, and the rules of masters of other products.
struct Fixture {
  explicit Fixture(const std::string &master, bool usb = false, int32_t acquisitionMode = 0) {
    test::Load(set, kPatterns, "FileVersion = 1\n" + master + "-1\n");
    set.settings.GainText = "G";
    set.settings.UsbOrNewEngine = usb;
    set.settings.AcquisitionMode = acquisitionMode;
    EXPECT_EQ(set.SelectMode(master == kSums ? "SUMS" : "FILL", nullptr), 0);
  }
  std::vector<int64_t> Counts(size_t level, const char *block) { return qpcam::Counts(set, level, block); }
  int64_t ExposurePasses() { return qpcam::ExposurePasses(set); }
  TPatternSet set;
};

TEST(ExposureFill, LoopCountsSplitOverTheLevels) {
  struct Case {
    double total;  // units of 50 ns
    bool usb;
    int32_t acquisitionMode;
    std::vector<int64_t> level0, level1, level2;
  };
  auto expect = [](const TPatternSet &set, const Case &c) {
    EXPECT_EQ(Counts(set, 0, "EXP"), c.level0);
    EXPECT_EQ(Counts(set, 1, "EXPLOOP"), c.level1);
    std::vector<int64_t> top = Counts(set, 2, "TOP");
    ASSERT_GE(top.size(), 2u);
    EXPECT_EQ(std::vector<int64_t>(top.begin(), top.begin() + 2), c.level2);
  };
  // The new engine of the USB head, filled from the exposure the export takes.
  const Case shipped[] = {
      {20000, true, 1, {16384, 3616}, {1, 0}, {1, 0}},
      // 100000 = 25000 x 4 exactly, as the older engine splits it.
      {100000, true, 1, {16384, 8616}, {1, 3}, {1, 0}},
  };
  FillHead head;
  for (const Case &c : shipped) {
    SCOPED_TRACE(c.total);
    ASSERT_EQ(SetExposureTime(static_cast<float>(c.total * 50e-9)), RC_SUCCESS);
    expect(head.Prepared(), c);
  }
  // The older engine; no total at all and one below 0, which the export's shortest exposure (one
  // tick) never leaves.
  const Case own[] = {
      // The exposure runs at least once (twice twice without the new engine).
      {0, true, 0, {1, 0}, {1, 0}, {1, 0}},
      // Without the new engine every count runs at least twice: 10000 passes of a two-pass loop.
      {20000, false, 0, {1, 9999}, {1, 1}, {1, 0}},
      {100000, false, 0, {16384, 8616}, {1, 3}, {1, 0}},
      {0, false, 0, {1, 1}, {1, 1}, {1, 0}},
      {-5, true, 0, {1, 0}, {1, 0}, {1, 0}},
  };
  for (const Case &c : own) {
    SCOPED_TRACE(c.total);
    Fixture f(kFill, c.usb, c.acquisitionMode);
    f.set.SetLoopCounts(c.total, 1, 1);
    expect(f.set, c);
  }
}

TEST(ExposureFill, EveryTotalUpToTheLongestExposureIsRunWithinItsTolerance) {
  // 1 us to 32768 s of 50 ns units, totals above 2^30 and prime totals included.
  const double totals[] = {20, 777.7, 16385, 32767, 32768, 32769, 65537, 1e6, 16411.0 * 16417.0, 1073741827,
                           2147483647, 4.5e10, 32768.0 / 50e-9};
  // Each count fits one instruction; the error stays within half a pass of the outer factor.
  auto expect = [](const TPatternSet &set, double total, double least) {
    for (size_t level = 0; level < 3; ++level)
      for (int64_t c : Counts(set, level, level == 0 ? "EXP" : level == 1 ? "EXPLOOP" : "TOP")) {
        EXPECT_GE(c, 0);
        EXPECT_LE(c, 32768);
      }
    EXPECT_NEAR(static_cast<double>(ExposurePasses(set)), std::max(total, least), std::max(2.0, total / 16384));
  };
  {
    // The new engine, from the exposures the export takes, as the library rounds them to its ticks.
    FillHead head;
    for (double total : totals) {
      SCOPED_TRACE(std::to_string(total));
      ASSERT_EQ(SetExposureTime(static_cast<float>(total * 50e-9)), RC_SUCCESS);
      TPatternSet &set = head.Prepared();
      float exposure = 0, accumulate = 0, kinetic = 0;
      ASSERT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), RC_SUCCESS);
      expect(set, static_cast<double>(exposure) / 50e-9, 1.0);
    }
  }
  // The older engine, every total.
  for (double total : totals) {
    SCOPED_TRACE(std::to_string(total));
    Fixture f(kFill, false);
    f.set.SetLoopCounts(total, 1, 1);
    expect(f.set, total, 4.0);
  }
}

TEST(ExposureFill, ExposureBlocksAndTheirSums) {
  FillHead head;
  ASSERT_EQ(SetExposureTime(0.001f), RC_SUCCESS);  // 20000 units of 50 ns
  TPatternSet &set = head.Prepared();
  EXPECT_EQ(ExposurePasses(set), 20000);
  float s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  set.SumBlockTime(s1, s2, s3, s4, 32, "");
  EXPECT_FLOAT_EQ(s1, 0.001f);
  // Second exposure: marks 512 and 16, its own sum.
  set.FillSecondExposure(0.0005f);
  std::vector<int64_t> second = Counts(set, 0, "SECOND");
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0] + second[1], 10000);
  float dual = 0;
  set.SumDualExposureTime(dual, 32, "");
  EXPECT_FLOAT_EQ(dual, 0.0005f);
}

TEST(ExposureFill, CycleRepeatsFillTheRequestedTime) {
  struct Case {
    const char *name;
    int32_t readMode;
    int32_t acquisitionMode;
    double units;  // the time to fill, in keep-clean units (25 ns)
    int64_t a, b;
  };
  const Case cases[] = {
      {"nothing to fill", 0, 3, 0, 1, 1},
      {"read mode 0", 0, 3, 1000.5, 1000, 1},
      {"another read mode adds the pass the read-out already ran", 4, 3, 1000.5, 1001, 1},
      // A prime between 16384 and 32768 has no divisor within one level: one more splits in two.
      {"prime", 0, 3, 16411.5, 8206, 2},
      {"a single scan is not filled", 0, 1, 1000.5, 1, 0},
      {"the cap", 0, 3, 3e8, 16384, 16384},
  };
  FillHead head;
  // A cycle longer than the read-out: the preparation's own fill leaves the repeats to be filled.
  ASSERT_EQ(SetKineticCycleTime(1.0f), RC_SUCCESS);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetReadMode(c.readMode), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(c.acquisitionMode), RC_SUCCESS);
    TPatternSet &set = head.Prepared();
    EXPECT_EQ(set.settings.SequenceKey, c.readMode == 0 ? "VIHSIN" : "SIHSIN");
    set.SetPhaseRepeats(static_cast<float>(c.units * 25e-9));
    EXPECT_EQ(Counts(set, 1, "PHASE"), std::vector<int64_t>{c.a});
    ASSERT_EQ(Counts(set, 2, "TOP").size(), 5u);
    EXPECT_EQ(Counts(set, 2, "TOP")[2], c.b);
  }
}

TEST(ExposureFill, CycleRepeatSplitsAreTheLargestFactorWithinALevel) {
  // The first N' >= N that splits into a x b, both within 16384, with a the largest such divisor.
  auto expected = [](int64_t n) {
    for (;; ++n)
      for (int64_t a = std::min<int64_t>(n, 16384); a >= 1; --a)
        if (n % a == 0) {
          if (n / a <= 16384) return std::pair<int64_t, int64_t>{a, n / a};
          break;
        }
  };
  FillHead head;
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  TPatternSet &set = head.Prepared();
  for (int64_t n : {16411, 20000, 32749, 65521, 1000003, 100000007, 268435399, 268419073}) {
    SCOPED_TRACE(n);
    set.SetPhaseRepeats(static_cast<float>((static_cast<double>(n) + 0.5) * 25e-9));
    // The time's float rounding may move N by a unit; the split of what was counted must match.
    const int64_t a = Counts(set, 1, "PHASE")[0], b = Counts(set, 2, "TOP")[2];
    const auto [ea, eb] = expected(a * b);
    EXPECT_EQ(a, ea);
    EXPECT_EQ(b, eb);
    EXPECT_NEAR(static_cast<double>(a * b), static_cast<double>(n), std::max(64.0, n * 1e-6));
  }
}

TEST(ExposureFill, CustomGeometryExposureCounts) {
  struct Case {
    float exposure;
    int64_t first, later;
  };
  // N = 2 * round(q / 2) exposure units of the time beyond the overlap (one 1e-5 s period here),
  // at most 32768; two units when the time is shorter than the overlap.
  const Case cases[] = {{1e-6f, 1, 1}, {1e-3f, 9899, 9901}, {10.0f, 16383, 16385}};
  FillHead head;
  TPatternSet &set = head.Prepared();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.exposure);
    set.FillCustomExposure(c.exposure);
    EXPECT_EQ(Counts(set, 0, "EXP"), (std::vector<int64_t>{c.first, c.later}));
    EXPECT_EQ(Counts(set, 1, "EXPLOOP"), (std::vector<int64_t>{1, 1}));
  }
}

TEST(ExposureFill, RowCountsOfTheMasterXSequencesKeepTheirBounds) {
  struct Case {
    int32_t trigger;
    float exposure;
    uint32_t rows, shifts;
  };
  // S = C + H + B + A = 8; one row shift = 8 x 50 ns + 25 ns = 425 ns; R = 4.
  const Case cases[] = {
      {0, 1.0f, 65535, 609},   // rows capped; 2 * (8 * 65535 + 19442952) / 65547 shifts per row
      {0, 1e-7f, 0, 150},      // too few shifts: the floor
      {0, 4.26e-5f, 100, 150},
      {1, 1.0f, 0, 65535},     // rows only shift with internal triggers; 2 * 2e7 / 8 is capped
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.exposure);
    Fixture f(kFill, true);
    TPatternSet &set = f.set;
    set.settings.TriggerMode = c.trigger;
    set.settings.MasterFileName = "mstrX.txt";
    set.settings.IsTumaZelto = true;
    set.settings.ReadMode = 4;
    set.vars.C = 8;
    set.vars.R = 4;
    set.SetMasterXCounts(c.exposure);
    EXPECT_EQ(set.vars.NHSVS, c.rows);
    EXPECT_EQ(set.vars.NKCHS, c.shifts);
  }
}

TEST(ExposureFill, HorizontalShiftBlocksAreEmptyInFrameTransfer) {
  const std::string wait = Level(1, Block("WAIT", R("HS", "7", 0, 64) + R("HS", "7", 0, 64)));
  // A frame-transfer head (an EM model with a storage area), its image sequences with and without
  // frame transfer.
  testing::HostUsbHeadOptions o;
  o.productId = 17;
  o.model = "SIMhead_697";
  o.headKeys = {{"FTStorageRows", "512"}};
  test::TimingFilesHead head("waitmaster.txt", "FileVersion = 1\n" + Mode("SIHSIN", wait) + Mode("FIHSIN", wait) + "-1\n",
                             kHeadPatterns, o);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  for (int32_t mode : {1, 6}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(SetAcquisitionMode(mode), RC_SUCCESS);
    PrepareTimingPattern(CurrentCamera());
    TPatternSet &set = head.patterns();
    ASSERT_EQ(set.levelCount(), 1) << set.settings.SequenceKey;
    set.FillHSBlock(100e-9f, 6);
    // 100 ns of 25 ns: 1 + 3; in frame transfer the block runs its single pass.
    EXPECT_EQ(Counts(set, 0, "WAIT"), (std::vector<int64_t>{1, mode == 6 ? 0 : 3}));
  }
}

TEST(TimingEvaluation, SumsOverTheLevels) {
  Fixture f(kSums);
  TPatternSet &set = f.set;
  set.settings.ClockPeriodNs = 25.0f;
  float s1 = -1, s2 = -1, s3 = -1, s4 = -1;
  // Level 0, block A: 1000 x 75 ns into s1 only.
  set.SumBlockTime(s1, s2, s3, s4, 0, "A");
  EXPECT_FLOAT_EQ(s1, 75e-6f);
  EXPECT_EQ(s2, 0.0f);
  EXPECT_EQ(s3, 0.0f);
  EXPECT_EQ(s4, 0.0f);
  // Level 1: the unmarked count 10 adds A once; B (flags2 2, 4, 8 at level 0) runs 4 times for
  // s3 and s4 (flags4 8 at this level) and once for s2.
  set.SumBlockTime(s1, s2, s3, s4, 1, "C");
  EXPECT_FLOAT_EQ(s1, 75e-6f);
  EXPECT_FLOAT_EQ(s2, 225e-9f);
  EXPECT_FLOAT_EQ(s3, 4 * 225e-9f);
  EXPECT_FLOAT_EQ(s4, 4 * 225e-9f);
  // Level 32 on three levels is the third; D's count 5 repeats s1 only.
  set.SumBlockTime(s1, s2, s3, s4, 32, "");
  EXPECT_FLOAT_EQ(s1, 5 * 75e-6f);
  EXPECT_FLOAT_EQ(s2, 225e-9f);
  EXPECT_FLOAT_EQ(set.GetCurlFixTime(), 50e-9f);
  // The keep-clean time is the cycle s1 against the curl fix, rounded at 1e5 ticks; 0 in TDI.
  EXPECT_NEAR(set.GetKeepCleanTime(0.0f), 3.8e-4, 1e-9);
  set.settings.AcquisitionMode = 10;
  EXPECT_EQ(set.GetKeepCleanTime(0.0f), 0.0f);
}

TEST(TimingEvaluation, EmptyAndMissingLevelLists) {
  TPatternSet absent;
  float s1 = 7, s2 = 7, s3 = 7, s4 = 7;
  absent.SumBlockTime(s1, s2, s3, s4, 32, "");
  EXPECT_EQ(s1, 7.0f) << "no list: the outputs are left as they were";
  EXPECT_EQ(absent.GetBlockTime(32, ""), 0.0f);
  TPatternSet empty;
  empty.EnsureLists();
  empty.SumBlockTime(s1, s2, s3, s4, 32, "");
  EXPECT_EQ(s1, 0.0f);
  EXPECT_EQ(s4, 0.0f);
}

TEST(TimingEvaluation, RoundingToTheSequencerClock) {
  EXPECT_FLOAT_EQ(RoundTimeToClock(1.23456e-3f, 1e5f), 1.24e-3f);
  EXPECT_FLOAT_EQ(RoundTimeToClock(0.0f, 1e6f), 1e-6f);
  EXPECT_FLOAT_EQ(RoundTimeToClock(1.05e-6f, 1e6f), 1e-6f);
}

TEST(TimingEvaluation, KeepCleanStartUpAndCycleMarks) {
  FillHead head;
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(0.001f), RC_SUCCESS);
  TPatternSet &set = head.Prepared();
  // KC (25 ns) ten times at level 1; the fill's rows carry no keep-clean mark.
  EXPECT_FLOAT_EQ(set.GetBlockTime(32, ""), 10 * 25e-9f);
  EXPECT_FLOAT_EQ(set.GetBlockTime(0, ""), 25e-9f);
  EXPECT_FLOAT_EQ(set.GetStartUpBlockTime(0, ""), 4 * 25e-9f);
  EXPECT_EQ(set.GetStartUpBlockTime(32, ""), 0.0f) << "nothing above calls the start-up block";
}

}  // namespace
}  // namespace qpcam
