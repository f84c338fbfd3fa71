// The A/D channel, horizontal speed and bits-per-pixel exports through the C interface on demo
// cameras whose speed tables their head descriptions give, on an older card's head, and on the
// shipped head as Initialize reads it.
#include <gtest/gtest.h>

#include "api/host_acquisition.h"
#include "api/host_usb_head.h"
#include "api/readout_fixture.h"

namespace qpcam {
namespace {

using test::Call;
using test::DemoCamera;
using test::RunCalls;
using test::Prepared;
using test::State;

// A refusal comes back as -1, which no real speed equals, so callers can compare with == and still
// notice a failed call. The value is in MHz on a head with channel tables and in microseconds per
// pixel on one without.
float Speed(int32_t channel, int32_t amplifier, int32_t index) {
  float s = -1.0f;
  return GetHSSpeed(channel, amplifier, index, &s) == RC_SUCCESS ? s : -1.0f;
}

int32_t Count(int32_t channel, int32_t amplifier) {
  int32_t n = -1;
  return GetNumberHSSpeeds(channel, amplifier, &n) == RC_SUCCESS ? n : -1;
}

// Checks the speed in use by its place in the merged list, not by the per-channel index passed to
// SetHSSpeed. The seconds are those of one pixel, 1e-6 over the speed in MHz: 5 MHz is 2e-7.
// HSSpeedCopy is compared exactly, since it has to hold the same value as HSSpeed.
void ExpectEntry(int32_t entry, float seconds) {
  EXPECT_EQ(State().HSSpeedIndex, entry);
  EXPECT_FLOAT_EQ(State().HSSpeed, seconds);
  EXPECT_EQ(State().HSSpeedCopy, State().HSSpeed);
}

// The calls run in order on one camera and state carries over: SetADChannel(0) marks the settings
// changed the first time and not the second. Inserting or moving a setter therefore shifts what
// later entries expect. Where a call also yields a value, its lambda folds the value check into
// the code and answers RC_ERROR on a mismatch.
TEST(ADChannels, TheTwoChannelExample) {
  RunCalls(test::TwoChannelHead("two_channels", 5),
           {
               {"the merged list", [] { return RC_SUCCESS; }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  // The list holds both channels' speeds in rising order, while each channel
                  // counts its own from the fastest. Channel 0 owns entries 0 to 2, so its indices
                  // 0, 1 and 2 are entries 2, 1 and 0; channel 1's indices 0 and 1 are entries 4
                  // and 3.
                  const float speeds[] = {0.05f, 1.0f, 3.0f, 5.0f, 10.0f};
                  const int32_t channels[] = {0, 0, 0, 1, 1};
                  ASSERT_EQ(c.state().NumberHSSpeeds, 5u);
                  for (int i = 0; i < 5; ++i) {
                    EXPECT_FLOAT_EQ(c.state().HSSpeedTable[i], speeds[i]) << i;
                    EXPECT_EQ(c.state().HSSpeedChannel[i], channels[i]) << i;
                  }
                }},
               {"channels", [] {
                  int32_t n = 0;
                  return GetNumberADChannels(&n) == RC_SUCCESS && n == 2 ? RC_SUCCESS : RC_ERROR;
                }, RC_SUCCESS},
               {"channel count into null", [] { return GetNumberADChannels(nullptr); }, RC_P1_INVALID},
               {"depths", [] {
                  int32_t a = 0, b = 0;
                  return GetBitDepth(0, &a) == RC_SUCCESS && GetBitDepth(1, &b) == RC_SUCCESS && a == 16 && b == 14
                             ? RC_SUCCESS
                             : RC_ERROR;
                }, RC_SUCCESS},
               {"depth of channel 2 writes 16", [] {
                  int32_t d = 0;
                  const uint32_t code = GetBitDepth(2, &d);
                  return d == 16 ? code : RC_ERROR;
                }, RC_P1_INVALID},
               {"depth into null", [] { return GetBitDepth(0, nullptr); }, RC_P2_INVALID},
               {"speed counts", [] { return Count(0, 0) == 3 && Count(1, 1) == 2 ? RC_SUCCESS : RC_ERROR; }, RC_SUCCESS},
               {"speed count of channel 2 writes 0", [] {
                  // The 7 would survive a call that wrote nothing, so reading 0 shows that the
                  // count is cleared although the channel is refused.
                  int32_t n = 7;
                  const uint32_t code = GetNumberHSSpeeds(2, 0, &n);
                  return n == 0 ? code : RC_ERROR;
                }, RC_P1_INVALID},
               {"speed count of amplifier 2", [] {
                  int32_t n = 0;
                  return GetNumberHSSpeeds(0, 2, &n);
                }, RC_P2_INVALID},
               {"speed count into null", [] { return GetNumberHSSpeeds(0, 0, nullptr); }, RC_P3_INVALID},
               {"index 0 is the fastest", [] {
                  return Speed(0, 0, 0) == 3.0f && Speed(0, 0, 2) == 0.05f && Speed(1, 1, 0) == 10.0f ? RC_SUCCESS
                                                                                                         : RC_ERROR;
                }, RC_SUCCESS},
               {"index beyond the channel's speeds", [] {
                  float s = 0;
                  return GetHSSpeed(0, 0, 3, &s);
                }, RC_P3_INVALID},
               {"speed of channel 4", [] {
                  float s = 0;
                  return GetHSSpeed(4, 0, 0, &s);
                }, RC_P1_INVALID},
               {"speed of amplifier -1", [] {
                  float s = 0;
                  return GetHSSpeed(0, -1, 0, &s);
                }, RC_P2_INVALID},
               {"speed into null", [] { return GetHSSpeed(0, 0, 0, nullptr); }, RC_P4_INVALID},
               {"channel 1's second speed", [] { return SetHSSpeed(0, 1); }, RC_SUCCESS,
                [](const DemoCamera &) { ExpectEntry(3, 2e-7f); }},
               {"channel 1's first speed", [] { return SetHSSpeed(0, 0); }, RC_SUCCESS,
                [](const DemoCamera &) { ExpectEntry(4, 1e-7f); }},
               {"list entry 3 is channel 1's index 1", [] {
                  // Entry 3 is 5 MHz; on channel 1 only 10 MHz is faster, which puts it at index
                  // 1. Starting at -1 separates an answer from an untouched output.
                  int32_t k = -1;
                  return kvsys_MapToChannelSpeedIndex(1, 0, 3, &k) == RC_SUCCESS && k == 1 ? RC_SUCCESS : RC_ERROR;
                }, RC_SUCCESS},
               {"channel 0's index 2 is list entry 0", [] {
                  int32_t e = -1;
                  return kvsys_MapToAcqDataSpeedIndex(0, 0, 2, &e) == RC_SUCCESS && e == 0 ? RC_SUCCESS : RC_ERROR;
                }, RC_SUCCESS},
               {"an entry the channel does not offer maps to 0", [] {
                  // Entry 4 is channel 1's 10 MHz. The call succeeds and writes 0, the same number
                  // that stands for channel 0's fastest speed, so the result alone does not tell
                  // whether the channel offers the entry.
                  int32_t k = -1;
                  return kvsys_MapToChannelSpeedIndex(0, 0, 4, &k) == RC_SUCCESS && k == 0 ? RC_SUCCESS : RC_ERROR;
                }, RC_SUCCESS},
               {"map of a channel index beyond the channel", [] {
                  int32_t e = 0;
                  return kvsys_MapToAcqDataSpeedIndex(1, 0, 2, &e);
                }, RC_P3_INVALID},
               {"map of list entry 5", [] {
                  int32_t k = 0;
                  return kvsys_MapToChannelSpeedIndex(1, 0, 5, &k);
                }, RC_P3_INVALID},
               {"maps into null", [] {
                  // Both directions are tested in one entry: unless the first map answers
                  // RC_P4_INVALID the lambda ends with RC_ERROR, and otherwise the second map's
                  // code is the one compared.
                  return kvsys_MapToChannelSpeedIndex(0, 0, 0, nullptr) == RC_P4_INVALID
                             ? kvsys_MapToAcqDataSpeedIndex(0, 0, 0, nullptr)
                             : RC_ERROR;
                }, RC_P4_INVALID},
               {"channel 0's fastest", [] { return Prepared() ? SetADChannel(0) : RC_ERROR; }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  // The camera was on channel 1's 10 MHz; changing to channel 0 takes that
                  // channel's index 0, 3 MHz, which is entry 2. Prepared() goes first so that the
                  // mark read here comes from the channel change.
                  ExpectEntry(2, 1e-6f / 3.0f);
                  EXPECT_EQ(c.settingsChanged(), 1);
                }},
               {"the channel in use changes nothing", [] { return Prepared() ? SetADChannel(0) : RC_ERROR; },
                RC_SUCCESS,
                [](const DemoCamera &c) {
                  EXPECT_EQ(c.state().HSSpeedIndex, 2);
                  EXPECT_EQ(c.settingsChanged(), 0);
                }},
               {"the speed in use marks nothing", [] { return Prepared() ? SetHSSpeed(0, 0) : RC_ERROR; },
                RC_SUCCESS, [](const DemoCamera &c) { EXPECT_EQ(c.settingsChanged(), 0); }},
               {"channel 2", [] { return SetADChannel(2); }, RC_P1_INVALID},
               {"channel -1", [] { return SetADChannel(-1); }, RC_P1_INVALID},
               {"amplifier 2", [] { return SetHSSpeed(2, 0); }, RC_P1_INVALID},
               {"an index beyond channel 0's speeds keeps the amplifier", [] { return SetHSSpeed(1, 3); }, RC_P2_INVALID},
               {"a negative index", [] { return SetHSSpeed(1, -1); }, RC_P2_INVALID},
           });
}

// Amplifier 0 still has all four speeds, so one index names different speeds on the two
// amplifiers: index 0 is 10 MHz on amplifier 0 and 5 MHz on amplifier 1.
TEST(ADChannels, AnAmplifierLimitTakesTheFastestSpeeds) {
  // Amplifier 1 can use at most 5 MHz: of 10, 5, 3 and 1 MHz three are left, the fastest first.
  RunCalls(test::SpeedHead("limited", 5, {{1, 16, {10, 5, 3, 1}}}, 2, 20, 5, 8),
           {
               {"three speeds", [] { return Count(0, 1) == 3 && Count(0, 0) == 4 ? RC_SUCCESS : RC_ERROR; }, RC_SUCCESS},
               {"index 0 is 5 MHz, 2 is 1 MHz", [] {
                  return Speed(0, 1, 0) == 5.0f && Speed(0, 1, 2) == 1.0f ? RC_SUCCESS : RC_ERROR;
                }, RC_SUCCESS},
               {"amplifier 1 at index 0", [] { return SetHSSpeed(1, 0); }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  EXPECT_EQ(c.state().OutputAmplifier, 1u);
                  EXPECT_FLOAT_EQ(c.state().HSSpeedTable[c.state().HSSpeedIndex], 5.0f);
                  EXPECT_FLOAT_EQ(c.state().HSSpeed, 2e-7f);
                }},
               {"the channel in use keeps its speed", [] { return SetADChannel(0); }, RC_SUCCESS,
                [](const DemoCamera &c) { EXPECT_FLOAT_EQ(c.state().HSSpeedTable[c.state().HSSpeedIndex], 5.0f); }},
           });
}

// The merged list is 1, 3 and 20 MHz, so entry 2 is channel 1's. SetOutputAmplifier and
// SetADChannel treat a missing speed differently: the first succeeds and leaves the speed alone,
// the second fails. The entries depend on their order, as each starts from the channel and
// amplifier the last one left.
TEST(ADChannels, AChannelWithoutASpeedForTheAmplifier) {
  // Channel 1 offers only 20 MHz, beyond amplifier 1's limit.
  RunCalls(test::SpeedHead("no_speed", 5, {{1, 16, {3, 1}}, {2, 16, {20}}}, 2, 30, 5, 5),
           {
               {"amplifier 1 keeps channel 1's only speed, which it cannot use", [] { return SetOutputAmplifier(1); },
                RC_SUCCESS,
                [](const DemoCamera &c) {
                  // The setter's success does not mean that the pair works; IsAmplifierAvailable
                  // is what reports that amplifier 1 has no usable speed on this channel.
                  EXPECT_EQ(c.state().OutputAmplifier, 1u);
                  ExpectEntry(2, 1e-6f / 20.0f);
                  EXPECT_EQ(IsAmplifierAvailable(1), RC_INVALID_AMPLIFIER);
                }},
               {"amplifier 0 on channel 0", [] {
                  return SetOutputAmplifier(0) == RC_SUCCESS ? SetADChannel(0) : RC_ERROR;
                }, RC_SUCCESS, [](const DemoCamera &) { ExpectEntry(1, 1e-6f / 3.0f); }},
               {"amplifier 1 finds no speed on channel 1", [] {
                  // Choosing amplifier 1 works here because channel 0's 3 MHz is within its limit;
                  // the failure comes from the change to channel 1, whose 20 MHz is not.
                  return SetOutputAmplifier(1) == RC_SUCCESS ? SetADChannel(1) : RC_ERROR;
                }, RC_ERROR, nullptr, true},
           });
}

// An older card's head: its speeds are shift times of its ini, 20 us (in use) and 1 us per pixel.
TEST(ADChannels, AHeadWithoutChannelTables) {
  // Unlike the merged lists above, this one keeps the order 20, 1, so index 0 is the slower speed.
  // The values are times, so a larger number means a slower readout.
  test::LegacyCardHead head(test::Keys{{"DataHShiftSpeed", "20,20,1"}});
  ASSERT_EQ(head.result(), RC_SUCCESS);
  ASSERT_EQ(State().TumaHead, 0);
  const Call calls[] = {
      {"any channel is accepted and nothing changes", [] { return SetADChannel(-5); }, RC_SUCCESS},
      {"the depth is 16 whatever the channel", [] {
         int32_t d = 0;
         return GetBitDepth(7, &d) == RC_SUCCESS && d == 16 ? RC_SUCCESS : RC_ERROR;
       }, RC_SUCCESS},
      {"the count is the list's", [] { return Count(0, 0) == 2 ? RC_SUCCESS : RC_ERROR; }, RC_SUCCESS},
      {"whole microseconds per pixel", [] {
         return Speed(3, 9, 0) == 20.0f && Speed(0, 0, 1) == 1.0f ? RC_SUCCESS : RC_ERROR;
       }, RC_SUCCESS},
      {"an index beyond the list", [] {
         float s = 0;
         return GetHSSpeed(0, 0, 2, &s);
       }, RC_P3_INVALID},
      {"beyond the list", [] { return SetHSSpeed(0, 2); }, RC_P2_INVALID},
  };
  for (const Call &c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.code);
  }
  // The index is the list's.
  ASSERT_EQ(SetHSSpeed(0, 1), RC_SUCCESS);
  ExpectEntry(1, 1e-6f);
  ASSERT_EQ(SetHSSpeed(0, 0), RC_SUCCESS);
  ExpectEntry(0, 2e-5f);
}

// ProductID 22 whose head record (version 41) offers per speed entry: entry 2 (3 MHz) 16, 20 and 22
// bits, entry 1 only 16, entry 0 16, 18 and 22.
test::DemoHead BitDepthHead(const char *name, int productId, const char *version) {
  test::DemoHead head = test::SpeedHead(name, productId, {{1, 16, {3.0f, 1.0f, 0.05f}}}, 1, 100, 100, 100,
                                        {{"EPROMVersion", version}});
  // Rows follow the merged list, so row 0 is 0.05 MHz and row 2 is 3 MHz; the columns stand for
  // 16, 18, 20 and 22 bits. Row 0 therefore offers 16, 20 and 22 bits, row 1 only 16, and row 2
  // offers 16, 18 and 22.
  const uint16_t rows[3][4] = {{1, 0, 1, 1}, {1, 0, 0, 0}, {1, 1, 0, 1}};
  head.sections = "[General17]\n";
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 4; ++k)
      head.sections += "XDigitalPAGDivider[" + std::to_string(r * 4 + k) + "]=" + std::to_string(rows[r][k]) + "\n";
  return head;
}

// The choice needs both ProductID 22 and record version 41, so the second and third heads each
// change one of the two and keep the same rows. SetBitsPerPixel answers for the speed in use,
// which on the first head is 3 MHz until SetHSSpeed moves it.
TEST(BitsPerPixel, ChosenPerSpeed) {
  RunCalls(BitDepthHead("pid22", 22, "41"),
           {
               {"18 at 3 MHz", [] { return SetBitsPerPixel(18); }, RC_SUCCESS,
                [](const DemoCamera &c) { EXPECT_EQ(c.state().BitsPerPixel, 18u); }},
               {"22 is refused even where offered", [] { return SetBitsPerPixel(22); }, RC_P1_INVALID},
               {"20 is not offered at 3 MHz", [] { return SetBitsPerPixel(20); }, RC_NOT_AVAILABLE},
               {"17", [] { return SetBitsPerPixel(17); }, RC_P1_INVALID},
               {"a speed without 18 bits falls back to 16", [] { return SetHSSpeed(0, 1); }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  // The 18 bits set earlier are dropped with the speed change: row 1 is {1, 0, 0,
                  // 0}, so the width returns to 16 and SetHSSpeed still succeeds.
                  EXPECT_EQ(c.state().HSSpeedIndex, 1);
                  EXPECT_EQ(c.state().BitsPerPixel, 16u);
                }},
               {"18 where only 16 is offered", [] { return SetBitsPerPixel(18); }, RC_NOT_AVAILABLE},
               {"the options of entry 0", [] {
                  // The first argument is an entry of the merged list, not a fastest-first index:
                  // entry 0 is 0.05 MHz, whose row has 20 and 22 bits. Options keep their column
                  // number, so 20 bits stays option 2 although option 1 is missing.
                  int32_t a = 0, b = 0;
                  return GetBitsPerPixel(0, 2, &a) == RC_SUCCESS && GetBitsPerPixel(0, 3, &b) == RC_SUCCESS &&
                                 a == 20 && b == 22
                             ? RC_SUCCESS
                             : RC_ERROR;
                }, RC_SUCCESS},
               {"an option entry 0 lacks", [] {
                  int32_t v = 0;
                  return GetBitsPerPixel(0, 1, &v);
                }, RC_P2_INVALID},
               {"option 4", [] {
                  int32_t v = 0;
                  return GetBitsPerPixel(2, 4, &v);
                }, RC_P2_INVALID},
               {"entry 3 is beyond the list", [] {
                  int32_t v = 0;
                  return GetBitsPerPixel(3, 0, &v);
                }, RC_P1_INVALID},
               {"into null", [] { return GetBitsPerPixel(0, 0, nullptr); }, RC_P3_INVALID},
           });
  // With version 40 the rows are not used: even 16 cannot be set, and option 1 is refused while
  // option 0 answers with the channel's 16 bits.
  RunCalls(BitDepthHead("pid22_v40", 22, "40"),
           {
               {"an older record has no choice", [] { return SetBitsPerPixel(16); }, RC_NOT_SUPPORTED},
               {"option 1 of an older record", [] {
                  int32_t v = 0;
                  return GetBitsPerPixel(0, 1, &v);
                }, RC_P2_INVALID},
               {"option 0 is the first entry's channel depth", [] {
                  int32_t v = 0;
                  return GetBitsPerPixel(0, 0, &v) == RC_SUCCESS && v == 16 ? RC_SUCCESS : RC_ERROR;
                }, RC_SUCCESS},
           });
  // Version 41 is kept so that the product alone causes the refusal. Here even option 0 is
  // refused, where the older ProductID 22 record still answers it.
  RunCalls(BitDepthHead("pid5_bits", 5, "41"),
           {
               {"another product", [] { return SetBitsPerPixel(16); }, RC_NOT_SUPPORTED},
               {"another product's options", [] {
                  int32_t v = 0;
                  return GetBitsPerPixel(0, 0, &v);
                }, RC_NOT_SUPPORTED},
           });
}

// The shipped head's channel 0 takes its speeds from its pattern file: the index a host reads with
// GetHSSpeed is the one SetHSSpeed applies, the service mapping names the entry it applies, and a
// faster speed reads the sensor out sooner.
TEST(ADChannels, TheShippedHeadsSpeedsRunFastestFirstEverywhere) {
  testing::HostUsbHead head(testing::HostUsbHeadOptions{});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(SetADChannel(0), RC_SUCCESS);
  const int32_t n = Count(0, 0);
  ASSERT_GE(n, 2);
  // The start values lie above any real speed and below any real readout time, so the first pass
  // sets the baseline for the comparisons that follow.
  float previousSpeed = 1e9f, previousTime = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    SCOPED_TRACE("speed index " + std::to_string(i));
    // The speed is read before it is applied, then compared with the table entry in use, so the
    // getter and the setter must agree on the index order. A refused read gives -1 and fails that
    // comparison.
    const float speed = Speed(0, 0, i);
    EXPECT_LT(speed, previousSpeed) << "fastest first";
    ASSERT_EQ(SetHSSpeed(0, i), RC_SUCCESS);
    int32_t entry = -1;
    ASSERT_EQ(kvsys_MapToAcqDataSpeedIndex(0, 0, i, &entry), RC_SUCCESS);
    EXPECT_EQ(entry, int32_t(State().HSSpeedIndex)) << "the entry SetHSSpeed applied";
    EXPECT_FLOAT_EQ(State().HSSpeedTable[State().HSSpeedIndex], speed) << "the speed GetHSSpeed named";
    float readout = 0.0f;
    ASSERT_EQ(GetReadOutTime(&readout), RC_SUCCESS);
    EXPECT_GT(readout, previousTime) << "a slower speed reads out later";
    previousSpeed = speed;
    previousTime = readout;
  }
}

TEST(ADChannels, UninitialisedCamera) {
  // Null outputs are tested before the camera where the exports say so.
  int32_t n = 0;
  float s = 0;
  EXPECT_EQ(GetNumberADChannels(nullptr), RC_P1_INVALID);
  EXPECT_EQ(GetNumberHSSpeeds(0, 0, nullptr), RC_P3_INVALID);
  EXPECT_EQ(GetNumberADChannels(&n), RC_NOT_INITIALIZED);
  // Null does not win here: this export and the two null calls after it ask for the camera before
  // they test the pointer, unlike the first two above.
  EXPECT_EQ(GetBitDepth(0, nullptr), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetHSSpeed(0, 0, 0, nullptr), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetHSSpeed(0, 0, 0, &s), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_MapToAcqDataSpeedIndex(0, 0, 0, nullptr), RC_NOT_INITIALIZED);
  EXPECT_EQ(SetHSSpeed(0, 0), RC_NOT_INITIALIZED);
  EXPECT_EQ(SetADChannel(0), RC_NOT_INITIALIZED);
}

TEST(ADChannels, SettersDuringAnAcquisition) {
  testing::RunCallsDuringAnAcquisition({
      {"the speed", [] { return SetHSSpeed(0, 1); }, RC_ACQUIRING},
  });
  // The pixel width asks for a ProductID 22 head whose record has the bit-depth table (version 41)
  // first: a simulated one acquiring refuses it for the acquisition.
  testing::RunCallsDuringAnAcquisition({{"the pixel width", [] { return SetBitsPerPixel(16); }, RC_ACQUIRING}},
                                       {22, "", {{"EPROMVersion", "41"}}});
}

}  // namespace
}  // namespace qpcam
