/*
 * Checks how a detector ini becomes a head's state record, cooling record and context. A test
 * writes an ini to the temporary folder, sets the context flags that describe the connection, has
 * ReadHeadIniSection read the file and compares the fields. The context works in both directions:
 * the flags steer the reading, and legacyCard and temperatureFlag are looked at again afterwards.
 * The cases run from a file that does not exist, through limits and defaults, to an older head's
 * speed tables and the wait for a slow card.
 */
#include "core/head_ini_section.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/camera_state.h"
#include "core/camera_table.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace qpcam {
namespace {

// The unnamed stream is destroyed at the end of its statement, which closes the file before its
// path is returned. Opening truncates an existing file, so the cases of a loop can share one name.
std::string WriteIni(const std::string &name, const std::string &text) {
  const std::string path = platform::TempFolder() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The arguments one call fills or changes. Each case makes a new one, because the call writes to
// the context too and a value left by one case could hide a field the next fails to set.
struct Reading {
  TCameraState state;
  TCoolingRecord cooling;
  THeadIniContext context;
};

// The values of Head and Controller are themselves section names: the tests put the head's keys
// under [DV887] and the controller's under [WQP-010].
constexpr const char *kSystem = "[System]\nHead=DV887\nController=WQP-010\n";

// Without a file the names read as the text ERROR, and the sizes, temperatures and cooling limits
// take their defaults. legacyCard goes in as 1 and comes back as 0, unlike for the older head with
// Tuma=0 below, which keeps it.
TEST(HeadIniSection, NoDetectorIniMakesATumaHeadWithTheDefaults) {
  Reading r;
  r.context.usbCamera = true;
  r.context.legacyCard = 1;
  ReadHeadIniSection((platform::TempFolder() + "missing.ini").c_str(), r.context, r.state, r.cooling);
  EXPECT_EQ(r.state.TumaHead, 1);
  EXPECT_EQ(r.state.PhotonCountingCCD, 1u);
  EXPECT_EQ(r.state.HeadType, 1u);
  EXPECT_EQ(r.state.DetectorWidth, 1024u);
  EXPECT_EQ(r.state.DetectorHeight, 256u);
  EXPECT_EQ(r.state.CropWidth, 1024u);
  EXPECT_FLOAT_EQ(r.state.PixelWidth, 26.0f);
  EXPECT_FLOAT_EQ(r.state.PixelHeight, 26.0f);
  EXPECT_STREQ(r.state.HeadModel.get(), "ERROR");
  EXPECT_STREQ(r.state.MasterFileName.get(), "ERROR");
  EXPECT_EQ(r.state.TemperatureSetPoint, -999);
  EXPECT_EQ(r.state.TemperatureShutdown, -50);
  EXPECT_EQ(r.context.legacyCard, 0);
  EXPECT_EQ(r.context.temperatureFlag, 1);
  EXPECT_EQ((std::array<int32_t, 4>{r.cooling.RangeMaximum, r.cooling.RangeMinimum, r.cooling.ControllerMaximum,
                                    r.cooling.ControllerMinimum}),
            (std::array<int32_t, 4>{20, -100, 28, -100}));
}

TEST(HeadIniSection, HeadKeysAreReadWithinTheirLimits) {
  struct Case {
    const char *name;
    const char *head;  // the head section's lines
    uint32_t width, height;
    float pixelWidth;
    int32_t shutdown, rate;
    std::array<int32_t, 4> cooling;
    std::array<uint32_t, 4> dummy;
  };
  // The shutdown temperature is held within -50 to 10 and the rate within 1 to 50, so -80 becomes
  // -50, 30 becomes 10, 0 becomes 1 and 99 becomes 50. In the Format case only the height of 255
  // shows that the key was read, as a width of 1024 is also the default.
  const Case cases[] = {
      {"defaults", "", 1024, 256, 26.0f, -50, 10, {20, -100, 28, -100}, {8, 8, 0, 0}},
      {"limits from below", "TemperatureShutdown=-80\nTemperatureRate=0\n", 1024, 256, 26.0f, -50, 1,
       {20, -100, 28, -100}, {8, 8, 0, 0}},
      {"limits from above", "TemperatureShutdown=30\nTemperatureRate=99\n", 1024, 256, 26.0f, 10, 50,
       {20, -100, 28, -100}, {8, 8, 0, 0}},
      {"format with an x", "Format=1024x255\nPixel=13.5 x 16\n", 1024, 255, 13.5f, -50, 10, {20, -100, 28, -100},
       {8, 8, 0, 0}},
      {"cooling kind and dummy pixels", "Cooling=Three\nDummyPixels=4, 5, 6, 7\n", 1024, 256, 26.0f, -50, 10,
       {20, -60, 28, -100}, {4, 5, 6, 7}},
      {"a missing value counts as absent", "Format=ERROR\n", 1024, 256, 26.0f, -50, 10, {20, -100, 28, -100},
       {8, 8, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The case's lines come last so that they fall into the head's section. Cooling=Three picks
    // the key of that name from [Cooling], whose four numbers are the range's maximum and minimum,
    // then the controller's; in the other cases the entry is there but unused.
    const std::string path = WriteIni("head.ini", std::string(kSystem) + "[Cooling]\nThree=20,-60,28,-100\n[DV887]\n" + c.head);
    Reading r;
    r.context.usbCamera = true;
    ReadHeadIniSection(path.c_str(), r.context, r.state, r.cooling);
    EXPECT_STREQ(r.state.HeadModel.get(), "DV887");
    EXPECT_EQ(r.state.DetectorWidth, c.width);
    EXPECT_EQ(r.state.DetectorHeight, c.height);
    // The crop size and the multi-track range follow the size just read: a height of 255 has to
    // appear here as well.
    EXPECT_EQ(r.state.CropHeight, c.height);
    EXPECT_EQ(r.state.MultiTrackHRangeEnd, c.width);
    EXPECT_FLOAT_EQ(r.state.PixelWidth, c.pixelWidth);
    EXPECT_EQ(r.state.TemperatureShutdown, c.shutdown);
    EXPECT_EQ(r.state.TemperatureRate, c.rate);
    EXPECT_EQ((std::array<int32_t, 4>{r.cooling.RangeMaximum, r.cooling.RangeMinimum, r.cooling.ControllerMaximum,
                                      r.cooling.ControllerMinimum}),
              c.cooling);
    EXPECT_EQ((std::array<uint32_t, 4>{r.state.DummyPixels[0], r.state.DummyPixels[1], r.state.DummyPixels[2],
                                       r.state.DummyPixels[3]}),
              c.dummy);
  }
}

TEST(HeadIniSection, OlderHeadOnALegacyCardTakesItsSpeedsFromTheIni) {
  struct Case {
    const char *readOutSpeeds;
    uint32_t speeds;
    std::array<float, 4> table;
    std::array<uint32_t, 4> pipeline;
  };
  // Zeros are not counted, so 1,2,0,0 gives two speeds, with the rates 1/1 and 1/2. With four, the
  // table follows DataHShiftSpeed after its leading value: 1,2,4,8 becomes 1, 0.5, 0.25 and 0.125,
  // where the read-out speeds would have given 1/3 and 1/4 at the end.
  const Case cases[] = {
      // Fewer read-out speeds than shift speeds: the read-out speeds win, as rates.
      {"1,2,0,0", 2, {1.0f, 0.5f, 0, 0}, {0, 0, 0, 0}},
      {"1,2,3,4", 4, {1.0f, 0.5f, 0.25f, 0.125f}, {3, 3, 3, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.readOutSpeeds);
    const std::string path =
        WriteIni("older.ini", std::string(kSystem) + "[WQP-010]\nReadOutSpeeds=" + c.readOutSpeeds +
                                  "\n[DV887]\nTuma=0\nGain=1\nDataHShiftSpeed=1,1,2,4,8\nDataVShiftSpeed=16,16,32\n");
    Reading r;
    r.context.legacyCard = 1;
    r.context.fastCard = true;
    ReadHeadIniSection(path.c_str(), r.context, r.state, r.cooling);
    EXPECT_EQ(r.state.TumaHead, 0);
    EXPECT_EQ(r.context.legacyCard, 1);
    EXPECT_EQ(r.context.temperatureFlag, 0);
    EXPECT_EQ(r.state.TemperatureShutdown, -20);
    EXPECT_EQ(r.state.GainKind, 1u);
    // The ini's shift speeds are in microseconds and the state's in seconds, so 16 becomes 16e-6.
    // The leading value is not one of the choices: 16,16,32 makes two vertical speeds.
    EXPECT_FLOAT_EQ(r.state.HSSpeed, 1e-6f);
    EXPECT_FLOAT_EQ(r.state.VSSpeed, 16e-6f);
    EXPECT_EQ(r.state.NumberVSSpeeds, 2u);
    EXPECT_FLOAT_EQ(r.state.FKVShiftSpeed, r.state.VSSpeed) << "no fast-kinetics speeds: the vertical speed";
    ASSERT_EQ(r.state.NumberHSSpeeds, c.speeds);
    for (uint32_t i = 0; i < c.speeds; ++i) EXPECT_FLOAT_EQ(r.state.HSSpeedTable[i], c.table[i]) << i;
    EXPECT_EQ(r.state.NumberADChannels, 1u);
    // The single A/D channel repeats the head's speed table, so its count and rates have to agree
    // with the ones above.
    EXPECT_EQ(r.state.ADChannels[0].SpeedCounts[0], static_cast<int32_t>(c.speeds));
    EXPECT_FLOAT_EQ(r.state.ADChannels[0].HSSpeeds[0][1], c.table[1]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.state.PipeLine[i], c.pipeline[i]) << i;
  }
}

TEST(HeadIniSection, ATumaHeadOnASlowPciCardWaitsBeforeItAnswers) {
  struct Case {
    const char *name;
    bool usb, fast, demo;
    uint64_t waitedMs;
  };
  // Any one of the three flags is enough to drop the wait; it takes all of them false to get the
  // 4000 ms.
  const Case cases[] = {
      {"slow PCI card", false, false, false, 4000},
      {"fast card", false, true, false, 0},
      {"USB head", true, false, false, 0},
      {"demo mode", false, false, true, 0},
  };
  const std::string path = WriteIni("tuma.ini", std::string(kSystem) + "[DV887]\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The wait is measured on this clock and not in real time. It is declared before the guard
    // that installs it, so it is destroyed after it.
    platform::VirtualClock clock;
    platform::ScopedClock scoped(&clock);
    const uint64_t start = clock.NowMicroseconds();
    Reading r;
    r.context.usbCamera = c.usb;
    r.context.fastCard = c.fast;
    r.context.demoMode = c.demo;
    ReadHeadIniSection(path.c_str(), r.context, r.state, r.cooling);
    EXPECT_EQ((clock.NowMicroseconds() - start) / 1000, c.waitedMs);
    // The flag is set whether or not the call waited; the older head above leaves it at 0.
    EXPECT_EQ(r.context.temperatureFlag, 1);
  }
}

}  // namespace
}  // namespace qpcam
