// The shipped master file with every optional sequence: its header, the labels the camera-type
// record and the controller look for, and every section compiling against both shipped channels.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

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
constexpr const char *kMaster = "master_ext.TXT";

std::unique_ptr<std::istream> OpenShipped(const std::string &name, const std::string &, bool) {
  auto in = std::make_unique<std::ifstream>(kConfigDir + name, std::ios::binary);
  if (!*in) return nullptr;
  return in;
}

class AnySymbol : public TSymbolSource {
 public:
  bool ValueOf(std::string_view, int64_t &value) override {
    value = 2;
    return true;
  }
};

TEST(FeatureMasterFile, HoldsTheOptionalSequencesAndTheAcceleratedCrop) {
  TPatternFile master(kMaster, kConfigDir, true, OpenShipped);
  ASSERT_TRUE(master.isOpen());
  EXPECT_EQ(master.headerResult, 0);
  EXPECT_TRUE(master.SupportsAcceleratedCropMode);
  EXPECT_EQ(master.indexStatus(), 0);
  for (const char *key : {"SEHPSN", "SEHPVN", "CIHCDN", "CEHCDN", "CSNCDN", "FIHMIN", "FIHCIN", "FIHSSN", "FIHCDN",
                          "SIHCDN", "VIHFIN", "VEHFIN", "SIHFIN", "SEHFIN", "KIHLIN", "SEHTDI"})
    EXPECT_EQ(master.FindLabel(key), 0) << key;
  // The blocks the capability flags look for in every channel's pattern file.
  for (const char *channel : {"simhead_1A.txt", "simhead_2B.txt"}) {
    TPatternLabelList labels(channel, kConfigDir, OpenShipped);
    ASSERT_EQ(labels.ReadLabels(), 0);
    EXPECT_TRUE(labels.Has("VS-allup")) << channel;
    EXPECT_TRUE(labels.Has("VS-imH")) << channel;
    EXPECT_TRUE(labels.Has("VS-im")) << channel;
  }
}

// Every section compiled on a camera brought up through the C interface, at each speed of both
// channels and both amplifiers, with the section's trigger, acquisition mode and track binning
// taken through the exports: every pattern it calls exists under the speed's name.
TEST(FeatureMasterFile, EverySectionCompilesForEverySpeedAndAmplifier) {
  test::DemoCamera camera(test::DemoHead{"features", {{"ProductID", "12"}}, {{"HellMaster", kMaster}, {"NoSensorOutputs", "2"}}});
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  test::ExpectEverySectionCompiles(kMaster, 60u, false, OpenShipped);
}

// The 5 MHz group of the channel 2B file: no head reads it (the 2B speed table holds 10 MHz only),
// so these settings stand for a camera's.
TEST(FeatureMasterFile, EverySectionCompilesAtTheSpeedNoHeadReads) {
  const uint32_t tracks[] = {10, 14, 25, 29, 40, 46, 47, 50};
  const struct {
    const char *file;
    std::vector<const char *> speeds;
  } channels[] = {{"simhead_2B.txt", {"2B5"}}};
  for (const auto &channel : channels) {
    TPatternSet set;
    set.opener = OpenShipped;
    set.EnsureLists();
    ASSERT_EQ(set.LoadPatternFile(0, channel.file, kConfigDir), kLoadOk) << set.loadError();
    ASSERT_EQ(set.LoadMasterFile(kMaster, kConfigDir), kLoadOk) << set.loadError();
    ASSERT_GE(set.modes().size(), 60u);
    for (const char *speed : channel.speeds)
      for (const char *amp : {"", "-HR"})
        for (const TTrigger &mode : set.modes()) {
          SCOPED_TRACE(std::string(channel.file) + " " + speed + amp + " " + mode.key());
          const std::string key = mode.key();
          set.settings = TPatternSettings{};
          set.settings.MasterFileName = kMaster;
          set.settings.ConfigDirectory = kConfigDir;
          set.settings.GainText = speed;
          set.settings.AmpSuffix = amp;
          set.settings.AcquisitionMode = key[0] == 'F' ? 7 : 3;
          set.settings.KineticsCount = 10;
          set.settings.AccumulationCount = 1;
          set.settings.TriggerMode = key[1] == 'E' ? 1 : key[1] == 'S' ? 6 : 0;
          set.settings.TrackHorizontalBinning = key[2] == 'H' ? 2 : 1;
          // Random-track sections; the scan's ("C....") read equal tracks.
          const bool random = key[3] == 'C' && key[0] != 'C';
          if (random) {
            set.settings.ReadMode = 2;
            ASSERT_TRUE(set.SetRandomTracks(tracks, 4, 128));
          }
          AnySymbol symbols;
          ASSERT_EQ(set.SelectMode(key, &symbols), 0);
          EXPECT_EQ(set.BuildPatternMemory(), kMemoryOk) << set.missingPatternName();
          EXPECT_EQ(set.Compile(), kCompileOk) << set.missingName();
          EXPECT_EQ(set.levelCount(), mode.levelCount());
          if (random) {
            TRandomTrackSequence check(kMaster, kConfigDir, 256, tracks, 4, false, key, key[0] == 'F', OpenShipped);
            EXPECT_EQ(check.status(), kTracksFit);
          }
        }
  }
}

}  // namespace
}  // namespace qpcam
