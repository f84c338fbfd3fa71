// The test pattern service exports through the C interface on simulated heads initialised as
// shipped: the stored values and the list of patterns each camera type offers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/simulated_em_head.h"

namespace qpcam {
namespace {

using test::EmHeadOptions;
using test::SimulatedEmHead;

// Reads the pattern list and the stored pattern values on simulated heads of several camera types.
// PatternNames collects the names from index 0 up to the reported count and then tries the index
// just past it, so each use also checks the end of the list. The list test calls it with photon
// counting off and, where the head permits, on. The remaining tests cover the answers with no
// camera, the storing of values and the limits of the name buffer.
std::vector<std::string> PatternNames() {
  uint32_t count = 99;
  EXPECT_EQ(kvsys_GetNumberTestPatterns(&count), RC_SUCCESS);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    char name[32];
    EXPECT_EQ(kvsys_GetTestPatternName(static_cast<int32_t>(i), name, sizeof name), RC_SUCCESS);
    names.emplace_back(name);
  }
  // With a count of 0, as for product 9, this probe is index 0 itself, so an empty list is still
  // tested for refusal.
  char name[32] = "untouched";
  EXPECT_EQ(kvsys_GetTestPatternName(static_cast<int32_t>(count), name, sizeof name), RC_P1_INVALID);
  EXPECT_STREQ(name, "untouched");
  return names;
}

TEST(TestPatterns, EveryExportAnswersNotInitialisedAndTheCountIsZero) {
  uint32_t value = 7, other = 7;
  char name[8] = "x";
  EXPECT_EQ(kvsys_ResetTestPattern(), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_SetTestPattern(1), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_GetTestPattern(&value), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_SetTestPatternPhotonCounting(1), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_GetTestPatternPhotonCounting(&value), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_SetTestPatternPhotonCountingRange(1, 2), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_GetTestPatternPhotonCountingRange(&value, &other), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_GetTestPatternName(0, name, sizeof name), RC_NOT_INITIALIZED);
  // Has to stand before the next call, which uses the same variable: the other getters leave their
  // output alone when refused, but the count is set to 0.
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(kvsys_GetNumberTestPatterns(&value), RC_NOT_INITIALIZED);
  EXPECT_EQ(value, 0u);
}

TEST(TestPatterns, EachCameraTypeOffersItsList) {
  // A name's place in these lists is its pattern index, so in the second list Vertical Bars is
  // pattern 2.
  const std::vector<std::string> ramp = {"Normal Data", "16 bit Data Ramp"};
  const std::vector<std::string> bars = {"Normal Data", "Horizontal Bars", "Vertical Bars", "16 bit Data Ramp"};
  const std::vector<std::string> scope = {"Normal Data", "Scope", "Vertical Bars", "16 bit Data Ramp"};
  struct Case {
    uint32_t productId;
    std::vector<std::string> names;
  };
  const Case cases[] = {{5, ramp}, {12, ramp}, {9, {}}, {13, bars}, {21, bars}, {17, scope}, {22, scope}, {26, scope}};
  // Counts the heads that accepted photon counting; were there none, the branch below would be
  // skipped without notice.
  int counting = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.productId);
    SimulatedEmHead head(EmHeadOptions{c.productId, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""});
    ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
    EXPECT_EQ(PatternNames(), c.names);
    // A head that counts photons offers only the ramp while counting is on.
    if (SetPhotonCounting(1) == RC_SUCCESS) {
      ++counting;
      // The list follows the current setting, so indices shift: on a head with four names, the
      // ramp moves from index 3 to index 1 while counting is on.
      EXPECT_EQ(PatternNames(), ramp);
      // Switching counting off must bring the full list back, which the next check confirms.
      ASSERT_EQ(SetPhotonCounting(0), RC_SUCCESS);
      EXPECT_EQ(PatternNames(), c.names);
    }
  }
  EXPECT_GT(counting, 0) << "no head counted photons";
}

TEST(TestPatterns, ValuesAreStoredUncheckedAndNamesCopiedWithinTheirBuffer) {
  SimulatedEmHead head(EmHeadOptions{13, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""});
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  uint32_t value = 7, low = 7, high = 7;
  EXPECT_EQ(kvsys_GetTestPattern(&value), RC_SUCCESS);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(kvsys_GetTestPatternPhotonCountingRange(&low, &high), RC_SUCCESS);
  EXPECT_EQ(low, 0u);
  EXPECT_EQ(high, 65535u);
  // A preparation clears the changed mark, which gives the check after the setters something to
  // prove.
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  ASSERT_EQ(CameraTable().SettingsChanged[0], 0);

  // This head offers only patterns 0 to 3, yet 99 is stored and read back as it is.
  EXPECT_EQ(kvsys_SetTestPattern(99), RC_SUCCESS);
  EXPECT_EQ(kvsys_GetTestPattern(&value), RC_SUCCESS);
  EXPECT_EQ(value, 99u);
  EXPECT_EQ(kvsys_SetTestPatternPhotonCounting(3), RC_SUCCESS);
  EXPECT_EQ(kvsys_GetTestPatternPhotonCounting(&value), RC_SUCCESS);
  EXPECT_EQ(value, 3u);
  // The lower bound is above the upper one, and the pair must come back neither swapped nor
  // limited.
  EXPECT_EQ(kvsys_SetTestPatternPhotonCountingRange(500, 10), RC_SUCCESS);
  EXPECT_EQ(kvsys_GetTestPatternPhotonCountingRange(&low, &high), RC_SUCCESS);
  EXPECT_EQ(low, 500u);
  EXPECT_EQ(high, 10u);
  // The reset shows itself as a flag in the state record.
  EXPECT_EQ(kvsys_ResetTestPattern(), RC_SUCCESS);
  EXPECT_EQ(head.state().TestPatternReset, 1u);
  // None of them marks the settings changed: the set-up reads them whenever it runs.
  EXPECT_EQ(CameraTable().SettingsChanged[0], 0);

  EXPECT_EQ(kvsys_GetTestPattern(nullptr), RC_P1_INVALID);
  EXPECT_EQ(kvsys_GetTestPatternPhotonCounting(nullptr), RC_P1_INVALID);
  EXPECT_EQ(kvsys_GetTestPatternPhotonCountingRange(nullptr, &high), RC_P1_INVALID);
  EXPECT_EQ(kvsys_GetTestPatternPhotonCountingRange(&low, nullptr), RC_P2_INVALID);
  EXPECT_EQ(kvsys_GetNumberTestPatterns(nullptr), RC_P1_INVALID);

  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  // The length includes the terminating zero: with 5, Vertical Bars is cut to four letters, the
  // zero goes to buffer[4], and buffer[5] keeps its x.
  EXPECT_EQ(kvsys_GetTestPatternName(2, buffer, 5), RC_SUCCESS);
  EXPECT_STREQ(buffer, "Vert");
  EXPECT_EQ(buffer[5], 'x') << "nothing past the length given";
  std::memset(buffer, 'x', sizeof buffer);
  // A length of 0 succeeds and writes nothing, not even a terminator, while the negative length at
  // the end is refused.
  EXPECT_EQ(kvsys_GetTestPatternName(2, buffer, 0), RC_SUCCESS);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(kvsys_GetTestPatternName(-1, buffer, 5), RC_P1_INVALID);
  // The list has four names, so 4 is the first index past its end.
  EXPECT_EQ(kvsys_GetTestPatternName(4, buffer, 5), RC_P1_INVALID);
  EXPECT_EQ(kvsys_GetTestPatternName(0, nullptr, 5), RC_P2_INVALID);
  EXPECT_EQ(kvsys_GetTestPatternName(4, nullptr, -1), RC_P1_INVALID) << "the index is checked first";
  EXPECT_EQ(kvsys_GetTestPatternName(0, buffer, -1), RC_P3_INVALID);
}

}  // namespace
}  // namespace qpcam
