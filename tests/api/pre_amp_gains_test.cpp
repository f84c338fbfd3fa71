// The pre-amp gain, high-capacity and output-amplifier exports through the C interface on demo
// cameras of the three gain families: the three-gain list, the head's gain pairs and the head
// record's gain factors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/host_acquisition.h"
#include "api/readout_fixture.h"

namespace qpcam {
namespace {

using test::Call;
using test::DemoCamera;
using test::RunCalls;

// A failed call and a call that succeeds without writing both give -1, which matches none of the
// expected gains, so the comparing row fails either way.
float Gain(int32_t index) {
  float g = -1.0f;
  return GetPreAmpGain(index, &g) == RC_SUCCESS ? g : -1.0f;
}

// The length is passed on as given while the buffer stays 32 bytes, so a caller must not ask for
// more than 32. The seed "unchanged" shows up in the comparison if the call succeeds without
// writing.
std::string Text(int32_t index, int32_t length = 32) {
  char text[32] = "unchanged";
  return GetPreAmpGainText(index, text, length) == RC_SUCCESS ? std::string(text) : std::string("refused");
}

// Returns the status and hands the code out through the pointer, so one row can check both. The
// status starts at 7, neither the 0 nor the 1 the rows compare with, which exposes a call that
// leaves it unwritten.
int32_t Available(int32_t channel, int32_t amplifier, int32_t index, int32_t pa, uint32_t *code = nullptr) {
  int32_t status = 7;
  const uint32_t c = IsPreAmpGainAvailable(channel, amplifier, index, pa, &status);
  if (code) *code = c;
  return status;
}

// A row has a single expected code, so a condition on a value has to become one: a false condition
// gives RC_ERROR, which a row expecting RC_SUCCESS reports as a mismatch.
uint32_t Expect(bool holds) { return holds ? RC_SUCCESS : RC_ERROR; }

// Names count from one while indices count from zero: index 1 is "Gain 2" and index 2 is "Gain 3",
// so index 3 is the first one refused.
TEST(PreAmpGain, TheListOfThreeGains) {
  RunCalls({"pid18", {{"ProductID", "18"}}, {}, "SIMhead", {}, test::GainPairSections()},
           {
               {"three gains", [] {
                  int32_t n = 0;
                  return GetNumberPreAmpGains(&n) == RC_SUCCESS ? Expect(n == 3) : RC_ERROR;
                }, RC_SUCCESS},
               {"gain 1 reports 2", [] { return Expect(Gain(1) == 2.0f); }, RC_SUCCESS},
               {"its text", [] { return Expect(Text(1, 16) == "Gain 2"); }, RC_SUCCESS},
               {"a short buffer gets what fits and the terminator", [] {
                  char text[8];
                  // A length of 4 leaves room for "Gai" and the terminator in bytes 0 to 3. The
                  // fill makes byte 4 a witness: it is still x if nothing was written past the
                  // given length.
                  std::memset(text, 'x', sizeof text);
                  const uint32_t code = GetPreAmpGainText(2, text, 4);
                  return code == RC_SUCCESS && std::string(text) == "Gai" && text[4] == 'x' ? code : RC_ERROR;
                }, RC_SUCCESS},
               {"no room at all", [] {
                  char text[4];
                  return GetPreAmpGainText(0, text, 0);
                }, RC_P3_INVALID},
               {"the third gain", [] { return test::Prepared() ? SetPreAmpGain(2) : RC_ERROR; }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  // The chosen gain is checked in a different state field per family:
                  // PreAmpGainOffsetIndex here, PreAmpGainSetting for the gain pairs and
                  // PreAmpGainIndex for the head record's factors.
                  EXPECT_EQ(c.state().PreAmpGainOffsetIndex, 2u);
                  // Prepared() left no setting marked, so this mark comes from SetPreAmpGain.
                  EXPECT_EQ(c.settingsChanged(), 1);
                  int32_t index = -1;
                  char name[16] = {};
                  EXPECT_EQ(GetCurrentPreAmpGain(&index, name, sizeof name), RC_SUCCESS);
                  EXPECT_EQ(index, 2);
                  EXPECT_STREQ(name, "Gain 3");
                }},
               {"gain 3", [] { return SetPreAmpGain(3); }, RC_P1_INVALID},
           });
}

// GainPairSections sets 1200 samples against dividers of 1200, 600 and 300, which gives 1, 2 and
// 4; the fourth divider of a group is 0. That leaves three gains, so index 3 is refused.
TEST(PreAmpGain, TheHeadsGainPairs) {
  // ProductID 13: factors 1, 2 and 4 at every speed, reported against the smallest, 1.
  RunCalls({"pid13", {{"ProductID", "13"}}, {}, "SIMhead", {}, test::GainPairSections()},
           {
               {"three gains", [] {
                  int32_t n = 0;
                  return GetNumberPreAmpGains(&n) == RC_SUCCESS ? Expect(n == 3) : RC_ERROR;
                }, RC_SUCCESS},
               {"factors", [] { return Expect(Gain(0) == 1.0f && Gain(2) == 4.0f); }, RC_SUCCESS},
               {"text", [] { return Expect(Text(2) == "4x" && Text(1) == "2x"); }, RC_SUCCESS},
               {"gain 1", [] { return test::Prepared() ? SetPreAmpGain(1) : RC_ERROR; }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  EXPECT_EQ(c.state().PreAmpGainSetting, 1u);
                  EXPECT_EQ(c.settingsChanged(), 1);
                }},
               {"the gain in use marks nothing", [] { return test::Prepared() ? SetPreAmpGain(1) : RC_ERROR; },
                RC_SUCCESS, [](const DemoCamera &c) { EXPECT_EQ(c.settingsChanged(), 0); }},
               {"the gain in use without a name", [] {
                  // A null name of length 0 is accepted, so a caller may ask for the index alone.
                  // The expected 1 was set by the rows before, so their order matters.
                  int32_t index = -1;
                  return GetCurrentPreAmpGain(&index, nullptr, 0) == RC_SUCCESS ? Expect(index == 1) : RC_ERROR;
                }, RC_SUCCESS},
               {"a gain the pairs lack", [] { return SetPreAmpGain(3); }, RC_P1_INVALID},
           });
}

// The texts follow the factor and not the index: with 1, 4 and 8 in the record, index 1 reads
// "4x", where index 1 of the pairs reads "2x".
TEST(PreAmpGain, TheHeadRecordsFactors) {
  // ProductID 15 may use every factor at every speed: the record's three, 1, 4 and 8.
  RunCalls(test::Head("pid15_factors", 15, {{"PreAmpMult", "1,4,8"}}),
           {
               {"the text of factor 4", [] { return Expect(Text(1) == "4x"); }, RC_SUCCESS},
               {"the text of gain -1", [] {
                  char text[8];
                  return GetPreAmpGainText(-1, text, sizeof text);
                }, RC_P1_INVALID},
               {"a null text", [] { return GetPreAmpGainText(0, nullptr, 8); }, RC_P2_INVALID},
               {"factor 4", [] { return test::Prepared() ? SetPreAmpGain(1) : RC_ERROR; }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  EXPECT_EQ(c.state().PreAmpGainIndex, 1u);
                  EXPECT_EQ(c.settingsChanged(), 1);
                }},
               {"the factor in use marks nothing", [] { return test::Prepared() ? SetPreAmpGain(1) : RC_ERROR; },
                RC_SUCCESS, [](const DemoCamera &c) { EXPECT_EQ(c.settingsChanged(), 0); }},
               {"a fourth factor", [] { return SetPreAmpGain(3); }, RC_P1_INVALID},
               {"the gain into null", [] { return GetPreAmpGain(0, nullptr); }, RC_P2_INVALID},
               {"the current gain into null", [] { return GetCurrentPreAmpGain(nullptr, nullptr, 0); }, RC_P1_INVALID},
           });
  // This camera has to stay in scope while the calls below run on the current camera. Their runner
  // rejects rows with a check function, as there is no DemoCamera to hand to one.
  test::LegacyCardHead head(test::Keys{});
  ASSERT_EQ(head.result(), RC_SUCCESS);
  test::RunCallsOnTheCurrentCamera("older card", {{"a camera type without gain texts", [] {
                                                     char text[8];
                                                     return GetPreAmpGainText(0, text, sizeof text);
                                                   }, RC_NOT_SUPPORTED}});
}

// In a refused row the arguments before the one under test are valid, and the later ones are
// mostly out of range too, so the code shows which check comes first. A refusal must also set the
// status to 0.
TEST(PreAmpGain, AvailabilityChecksInOrder) {
  RunCalls(test::TwoChannelHead("avail", 15),
           {
               {"usable", [] {
                  uint32_t code = 0;
                  return Available(1, 1, 1, 0, &code) == 1 ? code : RC_ERROR;
                }, RC_SUCCESS},
               {"channel", [] {
                  uint32_t code = 0;
                  return Available(2, 9, 9, 9, &code) == 0 ? code : RC_ERROR;
                }, RC_P1_INVALID},
               {"amplifier", [] {
                  uint32_t code = 0;
                  return Available(0, 2, 9, 9, &code) == 0 ? code : RC_ERROR;
                }, RC_P2_INVALID},
               {"speed index", [] {
                  uint32_t code = 0;
                  // Channel index 1 has two speeds, 10 and 5 MHz, so speed index 2 is one too far.
                  return Available(1, 0, 2, 9, &code) == 0 ? code : RC_ERROR;
                }, RC_P3_INVALID},
               {"gain", [] {
                  uint32_t code = 0;
                  // Speed index 2 is valid on channel index 0, which has three speeds, so the
                  // check gets as far as the gain.
                  return Available(0, 0, 2, 1, &code) == 0 ? code : RC_ERROR;
                }, RC_P4_INVALID},
               {"a null status first", [] { return IsPreAmpGainAvailable(9, 9, 9, 9, nullptr); }, RC_P5_INVALID},
           });
}

TEST(OutputAmplifier, ChoiceAndHighCapacity) {
  RunCalls(test::TwoChannelHead("amps", 5),
           {
               {"the amplifier in use marks nothing",
                [] { return test::Prepared() ? SetOutputAmplifier(0) : RC_ERROR; },
                RC_SUCCESS, [](const DemoCamera &c) { EXPECT_EQ(c.settingsChanged(), 0); }},
               {"amplifier 1", [] { return SetOutputAmplifier(1); }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  EXPECT_EQ(c.state().OutputAmplifier, 1u);
                  // This row does not prepare the camera itself: it relies on the row before,
                  // which left no setting marked.
                  EXPECT_EQ(c.settingsChanged(), 1);
                }},
               {"amplifier 2", [] { return SetOutputAmplifier(2); }, RC_P1_INVALID},
               {"amplifier -1", [] { return SetOutputAmplifier(-1); }, RC_P1_INVALID},
               {"high capacity", [] { return SetHighCapacity(1); }, RC_SUCCESS,
                [](const DemoCamera &c) { EXPECT_EQ(c.state().HighCapacity, 1u); }},
               {"high capacity 2", [] { return SetHighCapacity(2); }, RC_P1_INVALID},
               {"high capacity -1", [] { return SetHighCapacity(-1); }, RC_P1_INVALID},
           });
  EXPECT_EQ(SetOutputAmplifier(0), RC_NOT_INITIALIZED);
  // The null status is refused even with no camera initialised, so the pointer check comes before
  // the camera check.
  EXPECT_EQ(IsPreAmpGainAvailable(0, 0, 0, 0, nullptr), RC_P5_INVALID);
}

TEST(PreAmpGain, DuringAnAcquisition) {
  testing::RunCallsDuringAnAcquisition({
      {"the gain", [] {
         float g = 0;
         return GetPreAmpGain(0, &g);
       }, RC_ACQUIRING},
      {"the setter", [] { return SetPreAmpGain(0); }, RC_ACQUIRING},
      {"the availability", [] {
         uint32_t code = 0;
         // A call refused because the camera is busy still writes the status: it must be 0 and not
         // the seed 7.
         return Available(0, 0, 0, 0, &code) == 0 ? code : RC_ERROR;
       }, RC_ACQUIRING},
      {"the amplifier", [] { return SetOutputAmplifier(0); }, RC_ACQUIRING},
      {"high capacity", [] { return SetHighCapacity(0); }, RC_ACQUIRING},
  });
}

}  // namespace
}  // namespace qpcam
