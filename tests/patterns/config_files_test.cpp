// The pattern and master files shipped in config/: they parse, every section compiles, and every
// pattern a section calls exists for each speed and amplifier of its channel.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "patterns/pattern_file.h"
#include "patterns/pattern_label_list.h"
#include "patterns/pattern_set.h"
#include "patterns/random_track_sequence.h"
#include "patterns/symbol_source.h"
#include "patterns/symbol_table.h"
#include "tests/patterns/camera_patterns.h"
#include "tests/patterns/timing_fixture.h"

namespace qpcam {
namespace {

const std::string kConfigDir = std::string(QPCAM_SOURCE_DIR) + "/config/";

std::unique_ptr<std::istream> OpenShipped(const std::string &name, const std::string &, bool) {
  auto in = std::make_unique<std::ifstream>(kConfigDir + name, std::ios::binary);
  if (!*in) return nullptr;
  return in;
}

// Every symbol of the files counts 2.
class AnySymbol : public TSymbolSource {
 public:
  bool ValueOf(std::string_view, int64_t &value) override {
    value = 2;
    return true;
  }
};

struct Channel {
  const char *file;
  std::vector<const char *> speeds;
};

TEST(ShippedTimingFiles, MasterHeaderAndIndex) {
  TPatternFile master("master.TXT", kConfigDir, true, OpenShipped);
  ASSERT_TRUE(master.isOpen());
  EXPECT_EQ(master.headerResult, 0);
  EXPECT_TRUE(master.SupportsGetKeepCleanTimeFunction);
  EXPECT_TRUE(master.SupportsStartUpTimeFunction);
  EXPECT_EQ(master.indexStatus(), 0);
  // The keys the acquisition modes select: image, FVB, fast kinetics, frame transfer, multi and random
  // tracks, for the trigger letters.
  for (const char *key : {"SIHSIN", "SEHSIN", "SSHSIN", "SBHSIN", "SINSIN", "VIHSIN", "VEHSIN", "VSHSIN", "VBHSIN",
                          "KIHLIN", "KEHLIN", "FIHSIN", "FEHSIN", "FSHSIN", "SIHMIN", "SIHCIN", "SEHCIN", "SSHCIN",
                          "SINCIN", "FIHCIN"})
    EXPECT_EQ(master.FindLabel(key), 0) << key;
  TPatternLabelList labels("master.TXT", kConfigDir, OpenShipped);
  EXPECT_EQ(labels.result(), 0);
  EXPECT_EQ(labels.names(), master.keys());
}

// Every section compiled on a camera brought up through the C interface, at each speed of both
// channels and both amplifiers, with the section's trigger, acquisition mode and track binning
// taken through the exports: every pattern it calls exists under the speed's name.
TEST(ShippedTimingFiles, EverySectionCompilesForEverySpeedAndAmplifier) {
  test::DemoCamera camera(test::DemoHead{"files", {}, {{"NoSensorOutputs", "2"}}});
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  test::ExpectEverySectionCompiles("master.TXT", 30u, true, OpenShipped);
}

// The 5 MHz group of the channel 2B file: no head reads it (the 2B speed table holds 10 MHz only),
// so these settings stand for a camera's.
TEST(ShippedTimingFiles, EverySectionCompilesAtTheSpeedNoHeadReads) {
  const uint32_t tracks[] = {10, 14, 25, 29, 40, 46, 47, 50};
  const Channel channels[] = {{"simhead_2B.txt", {"2B5"}}};
  for (const Channel &channel : channels) {
    TPatternSet set;
    set.opener = OpenShipped;
    set.EnsureLists();
    ASSERT_EQ(set.LoadPatternFile(0, channel.file, kConfigDir), kLoadOk) << set.loadError();
    ASSERT_EQ(set.LoadMasterFile("master.TXT", kConfigDir), kLoadOk) << set.loadError();
    ASSERT_GE(set.modes().size(), 30u);
    EXPECT_EQ(set.GetVSAllSetting(), 8);
    TPatternLabelList patterns(channel.file, kConfigDir, OpenShipped);
    EXPECT_EQ(patterns.result(), 0);
    for (const char *speed : channel.speeds)
      for (const char *amp : {"", "-HR"})
        for (const TTrigger &mode : set.modes()) {
          SCOPED_TRACE(std::string(channel.file) + " " + speed + amp + " " + mode.key());
          set.settings = TPatternSettings{};
          set.settings.MasterFileName = "master.TXT";
          set.settings.ConfigDirectory = kConfigDir;
          set.settings.GainText = speed;
          set.settings.AmpSuffix = amp;
          set.settings.AcquisitionMode = mode.key()[0] == 'F' ? 7 : 3;
          set.settings.KineticsCount = 10;
          set.settings.AccumulationCount = 1;
          set.settings.TriggerMode = mode.key()[1] == 'E' ? 1 : mode.key()[1] == 'S' ? 6 : 0;
          set.settings.TrackHorizontalBinning = mode.key()[2] == 'H' ? 2 : 1;
          const bool random = mode.key()[3] == 'C';
          if (random) {
            set.settings.ReadMode = 2;
            ASSERT_TRUE(set.SetRandomTracks(tracks, 4, 128));
          }
          AnySymbol symbols;
          ASSERT_EQ(set.SelectMode(mode.key(), &symbols), 0);
          EXPECT_EQ(set.BuildPatternMemory(), kMemoryOk) << set.missingPatternName();
          EXPECT_EQ(set.Compile(), kCompileOk) << set.missingName();
          EXPECT_EQ(set.levelCount(), mode.levelCount());
          if (random) {
            TRandomTrackSequence check("master.TXT", kConfigDir, 256, tracks, 4, false, mode.key(),
                                       mode.key()[0] == 'F', OpenShipped);
            EXPECT_EQ(check.status(), kTracksFit);
          }
        }
  }
}

TEST(ShippedTimingFiles, TravelInTheConfigurationArchive) {
  // Through the library's own configuration file opener (the archive linked into it).
  TPatternSet set;
  set.EnsureLists();
  ASSERT_EQ(set.LoadMasterFile("master.TXT", ""), kLoadOk) << set.loadError();
  ASSERT_EQ(set.LoadPatternFile(0, "SIMHEAD_1A.TXT", ""), kLoadOk);
  std::ifstream disk(kConfigDir + "master.TXT");
  TPatternSet fromDisk;
  ASSERT_EQ(fromDisk.LoadMasterStream(disk), kLoadOk);
  EXPECT_EQ(set.modes().size(), fromDisk.modes().size());
  EXPECT_FALSE(set.patterns(0).empty());
}

}  // namespace
}  // namespace qpcam
