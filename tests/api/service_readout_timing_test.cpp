// The read-out detail service exports through the C interface on demo heads: the speed searches
// over channels and amplifiers, the state the head set-up left (dummy pixels, register size,
// storage rows, speed limits, the isolated crop, the channels' names and timing files), the
// overrides a service program leaves for Initialize, the shortest exposure and the product answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "api/host_acquisition.h"
#include "api/readout_fixture.h"

namespace qpcam {
namespace {

using test::AllSpeeds;
using test::AmplifierSpeeds;
using test::DemoCamera;

// Runs the read-out detail exports on demo cameras, each living for one scope, and compares their
// answers with literals or with the state record the set-up filled. The speed tests go through
// FastestSpeed and AmplifierSpeeds, which gather an export's outputs so that one table loop can
// check them. Setters are judged by the changed and prepared marks, so the tests prepare an
// acquisition first. The override test and the last test depend on no camera being initialised
// when they begin. A null output is expected to give the code of its argument position.
struct Fastest {
  // The searches start from 99, a value no case expects, so an output that was never written shows
  // up as a mismatch.
  uint32_t channel = 99, amplifier = 99, index = 99;
  float speed = -1.0f;
  uint32_t code = 0;
};
// Returns the code together with the four outputs; look at the code first, because the other
// values mean something only after RC_SUCCESS.
Fastest FastestSpeed() {
  Fastest f;
  f.code = kvsys_GetFastestHSSpeed(&f.channel, &f.amplifier, &f.index, &f.speed);
  return f;
}

// Each case builds a head from its channel list and asks two questions: which single speed is the
// highest, and which speeds one amplifier offers over the channels together.
TEST(ReadoutService, TheSpeedSearchesGoOverEveryChannelAndAmplifier) {
  struct Case {
    const char *name;
    std::vector<test::ChannelDescription> channels;
    // Zero-based position in the channel list, not the number that opens a description: in the
    // first case the channel written as 2 is expected as 1.
    uint32_t fastestChannel;
    float fastest;
    // Ascending over the channels taken together; an empty list skips the second search for that
    // case.
    std::vector<float> sorted;
    // Runs parallel to the sorted speeds. In the first case 5.0 and 10.0 carry 14 because they
    // come from the second channel, while the three slower speeds carry 16.
    std::vector<int32_t> depths;
  };
  // The last case separates the two searches. Its third channel has the highest speed, 20.0, and
  // the fastest search finds it, but the first two channels already fill the eight places. The
  // list therefore still ends at 9.0 and lacks 6.0 and 7.0 as well: it holds the first eight
  // speeds met, then sorted, not the eight lowest.
  const Case cases[] = {
      {"the example head", {{1, 16, {3.0f, 1.0f, 0.05f}}, {2, 14, {10.0f, 5.0f}}}, 1, 10.0f,
       {0.05f, 1.0f, 3.0f, 5.0f, 10.0f}, {16, 16, 16, 14, 14}},
      {"two channels with the same fastest speed: the first", {{1, 16, {10.0f, 3.0f}}, {2, 14, {10.0f, 1.0f}}}, 0,
       10.0f, {}, {}},
      {"two channels of four", {{1, 16, {8.0f, 4.0f, 2.0f, 1.0f}}, {2, 14, {9.0f, 5.0f, 3.0f, 0.5f}}}, 1, 9.0f,
       {0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 8.0f, 9.0f}, {14, 16, 16, 14, 16, 14, 16, 14}},
      {"three channels of four stop after eight",
       {{1, 16, {8.0f, 4.0f, 2.0f, 1.0f}}, {2, 14, {9.0f, 5.0f, 3.0f, 0.5f}}, {3, 12, {20.0f, 11.0f, 7.0f, 6.0f}}}, 2,
       20.0f,
       {0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 8.0f, 9.0f}, {14, 16, 16, 14, 16, 14, 16, 14}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DemoCamera camera(test::SpeedHead("speeds", 5, c.channels, 2));
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    const Fastest f = FastestSpeed();
    EXPECT_EQ(f.code, RC_SUCCESS);
    EXPECT_EQ(f.channel, c.fastestChannel);
    EXPECT_EQ(f.amplifier, 0u);
    EXPECT_EQ(f.speed, c.fastest);
    float check = 0.0f;
    // Feeds the found channel, amplifier and index back into the ordinary lookup, so an index that
    // belongs to another speed fails even when the reported speed is right.
    EXPECT_EQ(GetHSSpeed(static_cast<int32_t>(f.channel), static_cast<int32_t>(f.amplifier),
                         static_cast<int32_t>(f.index), &check),
              RC_SUCCESS);
    EXPECT_EQ(check, c.fastest) << "the index names the speed";
    if (c.sorted.empty()) continue;
    // Asks for amplifier 1, whereas the fastest search settled on amplifier 0, so both amplifiers
    // are covered.
    const AllSpeeds all = AmplifierSpeeds(1);
    EXPECT_EQ(all.code, RC_SUCCESS);
    EXPECT_EQ(all.speeds, c.sorted);
    EXPECT_EQ(all.depths, c.depths);
    // The room is eight entries: five speeds leave three zeros, and eight leave none. The
    // subtraction is unsigned, so it relies on there being no more than eight speeds.
    EXPECT_EQ(all.rest, std::vector<float>(8 - all.speeds.size(), 0.0f)) << "cleared";
  }
}

TEST(ReadoutService, TheSpeedSearchesCheckTheirOutputs) {
  DemoCamera camera(test::TwoChannelHead("speednull", 5));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  // One variable serves several outputs at once, which is fine here because only the return codes
  // are compared.
  uint32_t u = 7;
  float f = 0.0f, speeds[8];
  int32_t depths[8], count = 0;
  EXPECT_EQ(kvsys_GetFastestHSSpeed(nullptr, &u, &u, &f), RC_P1_INVALID);
  EXPECT_EQ(kvsys_GetFastestHSSpeed(&u, nullptr, &u, &f), RC_P2_INVALID);
  EXPECT_EQ(kvsys_GetFastestHSSpeed(&u, &u, nullptr, &f), RC_P3_INVALID);
  EXPECT_EQ(kvsys_GetFastestHSSpeed(&u, &u, &u, nullptr), RC_P4_INVALID);
  EXPECT_EQ(kvsys_GetAllAmplifierHSSpeeds(0, nullptr, depths, &count), RC_P2_INVALID);
  EXPECT_EQ(kvsys_GetAllAmplifierHSSpeeds(0, speeds, nullptr, &count), RC_P3_INVALID);
  EXPECT_EQ(kvsys_GetAllAmplifierHSSpeeds(0, speeds, depths, nullptr), RC_P4_INVALID) << "a null count is refused";
  // An amplifier the head lacks has no speeds.
  const AllSpeeds none = AmplifierSpeeds(5);
  EXPECT_TRUE(none.speeds.empty());
  EXPECT_EQ(none.rest, std::vector<float>(8, 0.0f)) << "cleared";
}

TEST(ReadoutService, TheFastestSpeedIsRefusedDuringAnAcquisition) {
  uint32_t u = 7;
  float f = 0.0f;
  // The lambda holds u and f by reference, so both have to stay alive until the helper has made
  // the call.
  testing::RunCallsDuringAnAcquisition(
      {{"the fastest speed", [&] { return kvsys_GetFastestHSSpeed(&u, &u, &u, &f); }, RC_ACQUIRING}});
}

TEST(ReadoutService, TheHeadsGeometryAsTheSetUpLeftIt) {
  DemoCamera camera(test::FrameTransferHead(17));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const TCameraState &s = camera.state();
  uint32_t a = 0, b = 0, c = 0, d = 0;
  ASSERT_EQ(kvsys_GetDummyPixels(&a, &b, &c, &d), RC_SUCCESS);
  // Compared with the state record instead of fixed numbers, so the test follows whatever the
  // set-up chose for this head.
  EXPECT_EQ((std::vector<uint32_t>{a, b, c, d}),
            (std::vector<uint32_t>{s.DummyPixels[0], s.DummyPixels[1], s.DummyPixels[2], s.DummyPixels[3]}));
  uint32_t rows = 0, size = 0;
  ASSERT_EQ(kvsys_GetFTStorageRows(&rows), RC_SUCCESS);
  EXPECT_EQ(rows, 512u);
  ASSERT_EQ(kvsys_GetRegisterSize(&size), RC_SUCCESS);
  EXPECT_EQ(size, s.RegisterSize);
  ASSERT_EQ(kvsys_GetHSSpeedLimits(&a, &b, &c), RC_SUCCESS);
  float limits[3];
  const uint32_t bits[3] = {a, b, c};
  // The export hands the three float limits out as raw bits in integers. Copying the bytes
  // restores them, while a cast would convert the number: 1.0f has the bits 0x3F800000, which a
  // cast would turn into about 1.07e9.
  std::memcpy(limits, bits, sizeof limits);
  EXPECT_EQ(std::vector<float>(limits, limits + 3), std::vector<float>(s.HSSpeedLimits, s.HSSpeedLimits + 3));

  // Preparing first makes the marks below the work of the setter and not of an earlier call.
  ASSERT_TRUE(test::Prepared());
  EXPECT_EQ(kvsys_SetDummyPixels(1, 2, 3, 4), RC_SUCCESS);
  EXPECT_EQ(camera.settingsChanged(), 1);
  EXPECT_EQ(camera.controller().acquisitionPrepared, 0) << "the prepared geometry is stale";
  ASSERT_EQ(kvsys_GetDummyPixels(&a, &b, &c, &d), RC_SUCCESS);
  EXPECT_EQ((std::vector<uint32_t>{a, b, c, d}), (std::vector<uint32_t>{1, 2, 3, 4}));
  // SetDummyPixels left both marks in the state expected below, so without a second preparation
  // the checks after SetRegisterSize would pass whatever it did.
  ASSERT_TRUE(test::Prepared());
  EXPECT_EQ(kvsys_SetRegisterSize(604), RC_SUCCESS);
  EXPECT_EQ(camera.settingsChanged(), 1);
  EXPECT_EQ(camera.controller().acquisitionPrepared, 0);
  ASSERT_EQ(kvsys_GetRegisterSize(&size), RC_SUCCESS);
  EXPECT_EQ(size, 604u);

  uint32_t crop[6] = {};
  // The outputs come in the order left, bottom, width, height, horizontal binning, vertical
  // binning.
  ASSERT_EQ(kvsys_GetCropModeSettings(&crop[0], &crop[1], &crop[2], &crop[3], &crop[4], &crop[5]), RC_SUCCESS);
  EXPECT_EQ(std::vector<uint32_t>(crop, crop + 6),
            (std::vector<uint32_t>{s.CropLeft, s.CropBottom, s.CropWidth, s.CropHeight, s.CropHBin, s.CropVBin}));
  // Starts at 7 so that the expected 0 proves the export wrote the row.
  uint32_t row = 7;
  ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS);
  EXPECT_EQ(kvsys_GetVirtualChipFVBBottom(&row), RC_SUCCESS);
  EXPECT_EQ(row, 0u) << "only a fast frame-transfer series";

  // The calls run while this table is being built, in the order of its rows and on the camera as
  // the lines above left it; the loop afterwards only compares the stored codes. Each row has a
  // single null, so the expected code can come from that position alone.
  const struct {
    const char *what;
    uint32_t code, expected;
  } nulls[] = {
      {"dummy 4", kvsys_GetDummyPixels(&a, &b, &c, nullptr), RC_P4_INVALID},
      {"dummy 1", kvsys_GetDummyPixels(nullptr, &b, &c, &d), RC_P1_INVALID},
      {"rows", kvsys_GetFTStorageRows(nullptr), RC_P1_INVALID},
      {"size", kvsys_GetRegisterSize(nullptr), RC_P1_INVALID},
      {"limit 3", kvsys_GetHSSpeedLimits(&a, &b, nullptr), RC_P3_INVALID},
      {"crop 6", kvsys_GetCropModeSettings(&a, &a, &a, &a, &a, nullptr), RC_P6_INVALID},
      {"crop 5", kvsys_GetCropModeSettings(&a, &a, &a, &a, nullptr, &a), RC_P5_INVALID},
      {"row", kvsys_GetVirtualChipFVBBottom(nullptr), RC_P1_INVALID},
      {"exposure", kvsys_GetMinimumExposureTime(nullptr), RC_P1_INVALID},
  };
  for (const auto &n : nulls) EXPECT_EQ(n.code, n.expected) << n.what;
}

TEST(ReadoutService, ChannelNamesAndTimingFilesFitTheRoomTheHeaderGives) {
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const TCameraState &s = camera.state();
  char name[260];
  // Filled with x so that the string comparison also proves a terminating zero was written.
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(kvsys_GetChannelName(0, name), RC_SUCCESS);
  EXPECT_STREQ(name, s.ADChannels[0].ChannelName);
  // One index below the range and one above it; both are refused by the first argument's code.
  for (int32_t channel : {-1, 4}) EXPECT_EQ(kvsys_GetChannelName(channel, name), RC_P1_INVALID) << channel;
  EXPECT_EQ(kvsys_GetChannelName(0, nullptr), RC_P2_INVALID);

  // Both versions start at 0, so the lower bound of 1 below also shows that they were written.
  uint32_t fileVersion = 0, structureVersion = 0;
  EXPECT_EQ(kvsys_GetPatternFile(0, name, &fileVersion, &structureVersion), RC_SUCCESS);
  EXPECT_STREQ(name, s.ADChannels[0].PatternFileName.get());
  EXPECT_GE(fileVersion, 1u);
  EXPECT_GE(structureVersion, 1u);
  EXPECT_EQ(kvsys_GetPatternFile(4, name, &fileVersion, &structureVersion), RC_P1_INVALID);
  EXPECT_EQ(kvsys_GetPatternFile(0, nullptr, &fileVersion, &structureVersion), RC_P2_INVALID);
  EXPECT_EQ(kvsys_GetPatternFile(0, name, nullptr, &structureVersion), RC_P3_INVALID);
  EXPECT_EQ(kvsys_GetPatternFile(0, name, &fileVersion, nullptr), RC_P4_INVALID);
  EXPECT_EQ(kvsys_GetMasterFile(name, &fileVersion, &structureVersion), RC_SUCCESS);
  EXPECT_STREQ(name, s.MasterFileName.get());
  EXPECT_EQ(kvsys_GetMasterFile(nullptr, &fileVersion, &structureVersion), RC_P1_INVALID);

  uint32_t count = 0, bits = 0;
  // ChannelSpeeds is given no length for this array, so the count check against 16 below ties its
  // answer to the room provided here.
  float speeds[16] = {};
  ASSERT_EQ(kvsys_ChannelSpeeds(s.ADChannels[0].PatternFileName.get(), &count, speeds, &bits), RC_SUCCESS);
  EXPECT_LE(count, 16u);
  EXPECT_EQ(kvsys_ChannelSpeeds(nullptr, &count, speeds, &bits), RC_P1_INVALID);
  // The file name is a mere filler: the null speed list decides the code.
  EXPECT_EQ(kvsys_ChannelSpeeds("x", &count, nullptr, &bits), RC_P3_INVALID);
}

// Overrides are set with no camera initialised, seen at work in the first camera, refused while it
// lives, then switched off and shown to be gone in a second camera.
TEST(ReadoutService, TheOverridesActOnlyBeforeInitialize) {
  // The overrides are kept by camera index, so the index is noted here for the look into the table
  // further down.
  const uint32_t index = CurrentCamera();
  EXPECT_EQ(kvsys_AdjustHorizontalPixels(1, 200), RC_SUCCESS);
  EXPECT_EQ(kvsys_AdjustEMCCDRegisterSize(1, 300), RC_SUCCESS);
  {
    DemoCamera camera(test::FrameTransferHead(17));
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    int32_t width = 0, height = 0;
    ASSERT_EQ(GetDetector(&width, &height), RC_SUCCESS);
    EXPECT_EQ(width, 200);
    uint32_t size = 0;
    ASSERT_EQ(kvsys_GetRegisterSize(&size), RC_SUCCESS);
    EXPECT_EQ(size, 300u);
    // Even switching an override off is refused while the camera is initialised.
    EXPECT_EQ(kvsys_AdjustHorizontalPixels(0, 0), RC_NOT_PERMITTED_OR_FAILED);
    EXPECT_EQ(kvsys_AdjustEMCCDRegisterSize(0, 0), RC_NOT_PERMITTED_OR_FAILED);
  }
  // Possible again only because the block above ended the first camera. Left switched on, the
  // overrides would also reach later cameras set up at this index in the same process.
  EXPECT_EQ(kvsys_AdjustHorizontalPixels(0, 0), RC_SUCCESS);
  EXPECT_EQ(kvsys_AdjustEMCCDRegisterSize(0, 0), RC_SUCCESS);
  EXPECT_EQ(CameraTable().PreInitOverrides[index].HorizontalPixels, 0u);
  DemoCamera plain(test::FrameTransferHead(17));
  ASSERT_EQ(plain.result(), RC_SUCCESS);
  int32_t width = 0, height = 0;
  ASSERT_EQ(GetDetector(&width, &height), RC_SUCCESS);
  EXPECT_NE(width, 200) << "switched off again";
}

// On the shipped head and on an older card's head outside the Tuma family (whose times need the
// whole preparation, so it runs on a card that takes one).
TEST(ReadoutService, TheShortestExposureLeavesTheExposureAsItWas) {
  for (const bool tuma : {true, false}) {
    SCOPED_TRACE(tuma ? "tuma5" : "older card");
    // Only one of the two is filled in each pass, and it is destroyed at the end of the pass, so
    // the first head is gone before the second is set up.
    std::optional<DemoCamera> demo;
    std::optional<test::LegacyCardHead> card;
    if (tuma) {
      demo.emplace(test::TumaUsbHead());
      ASSERT_EQ(demo->result(), RC_SUCCESS);
    } else {
      card.emplace(test::Keys{});
      ASSERT_EQ(card->result(), RC_SUCCESS);
    }
    const TCameraState &state = test::State();
    ASSERT_EQ(state.TumaHead, tuma ? 1 : 0);
    ASSERT_EQ(SetExposureTime(0.25f), RC_SUCCESS);
    // Read back from the record instead of repeating 0.25, so the comparison is with exactly what
    // the setter stored.
    const float before = state.ExposureTime;
    // Prepared beforehand so that the changed mark checked below can come only from the query.
    ASSERT_TRUE(test::Prepared());
    float shortest = -1.0f;
    ASSERT_EQ(kvsys_GetMinimumExposureTime(&shortest), RC_SUCCESS);
    EXPECT_EQ(state.ExposureTime, before);
    EXPECT_GE(shortest, 0.0f);
    EXPECT_LT(shortest, 0.25f);
    if (tuma) {
      EXPECT_EQ(test::Changed(), 1) << "the program was compiled for zero exposure";
    } else {
      // Whole milliseconds of the effective exposure at zero.
      ASSERT_EQ(SetExposureTime(0.0f), RC_SUCCESS);
      float e = 0, a = 0, k = 0;
      ASSERT_EQ(GetAcquisitionTimings(&e, &a, &k), RC_SUCCESS);
      // Adding a half before truncating rounds to the nearest millisecond: 0.0126 s gives 12.6,
      // then 13.1, then 13, so 0.013. The comparison is exact, so the arithmetic has to stay in
      // double until the final cast.
      EXPECT_EQ(shortest, static_cast<float>(std::trunc(double(e) * 1000.0 + 0.5) * 0.001));
    }
  }
}

TEST(ReadoutService, TheProductAnswers) {
  struct Case {
    int product;
    uint8_t cds16, timing, clock;
  };
  for (const Case &c : {Case{5, 0, 0, 0}, Case{17, 1, 1, 0}, Case{21, 1, 0, 0}, Case{22, 1, 0, 1}, Case{26, 1, 1, 0}}) {
    SCOPED_TRACE(c.product);
    DemoCamera camera(test::Head("answers", c.product));
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    // 9 is neither of the two answers, so the first check also shows that the export wrote
    // something.
    uint8_t answer = 9;
    EXPECT_EQ(kvsys_Is16BitCDS(&answer), RC_SUCCESS);
    EXPECT_EQ(answer, c.cds16);
    EXPECT_EQ(kvsys_IsTimingSupported(&answer), RC_SUCCESS);
    EXPECT_EQ(answer, c.timing);
    EXPECT_EQ(kvsys_IsClockConfigurationSupported(&answer), RC_SUCCESS);
    EXPECT_EQ(answer, c.clock);
    EXPECT_EQ(kvsys_Is16BitCDS(nullptr), RC_P1_INVALID);
  }
}

// Needs a moment with no camera initialised. Some calls pass null outputs on purpose: the expected
// code is still RC_NOT_INITIALIZED, so that check has to come before the argument checks.
TEST(ReadoutService, NothingAnswersBeforeInitialize) {
  uint32_t u = 0;
  float f = 0;
  uint8_t b = 0;
  char text[260];
  int32_t i = 0;
  for (uint32_t code : {kvsys_GetDummyPixels(&u, &u, &u, &u), kvsys_SetDummyPixels(1, 1, 1, 1), kvsys_GetRegisterSize(&u),
                        kvsys_SetRegisterSize(1), kvsys_GetFTStorageRows(&u), kvsys_GetHSSpeedLimits(&u, &u, &u),
                        kvsys_GetChannelName(0, text), kvsys_ChannelSpeeds("x", &u, &f, &u),
                        kvsys_GetPatternFile(0, text, &u, &u), kvsys_GetMasterFile(text, &u, &u),
                        kvsys_GetCropModeSettings(&u, &u, &u, &u, &u, &u), kvsys_GetVirtualChipFVBBottom(&u),
                        kvsys_GetFastestHSSpeed(&u, &u, &u, &f), kvsys_GetAllAmplifierHSSpeeds(0, &f, &i, nullptr),
                        kvsys_GetMinimumExposureTime(nullptr), kvsys_Is16BitCDS(&b), kvsys_IsTimingSupported(nullptr),
                        kvsys_IsClockConfigurationSupported(&b)})
    EXPECT_EQ(code, RC_NOT_INITIALIZED);
}

}  // namespace
}  // namespace qpcam
