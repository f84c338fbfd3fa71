// Acquisitions on the simulated USB head as a user runs them: the shipped library and simulator,
// the public header only, a detector ini without demo mode. A host process sets up read mode,
// binning, region, acquisition mode and trigger, and checks every pixel of every image against its
// own reference of the test image; here each image's arrival is held against the timings the
// library reported.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition_host_run.h"
#include "host_fixture.h"
#include "qpcam/qpcam.h"

namespace {

using blackbox::ConfigFolder;
using blackbox::HostRun;
using blackbox::Arrival;
using blackbox::RunHost;
using blackbox::TempFolder;

struct Case {
  const char *name;
  std::vector<std::string> keys;
  int images;     // the images the host must receive
  long pixels;    // per image
  int cycles;     // the series' length in the cycle that paces it (kinetic or accumulate)
  std::string head = "";  // further lines of the head's simulator section: its hardware
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const std::string kSuccess = std::to_string(RC_SUCCESS);

// How late a loaded machine may deliver the last image. Under ThreadSanitizer the simulated head's
// own model of a whole-sensor frame takes some tenths of a second more.
#if defined(__SANITIZE_THREAD__)
constexpr double kLateSlack = 1.0;
#else
constexpr double kLateSlack = 0.5;
#endif

class AcquisitionBlackBox : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ASSERT_EQ(chdir(TempFolder().c_str()), 0); }
};

TEST_P(AcquisitionBlackBox, EveryImageEqualsTheTestImageAndArrivesOnTime) {
  const Case &c = GetParam();
  const std::string dir = ConfigFolder("acquisition", {{"DemoMode", "0"}});
  const HostRun run = RunHost(dir, c.keys, c.head);
  ASSERT_EQ(run.exit, 0);
  ASSERT_EQ(run.initialize, kSuccess);
  ASSERT_EQ(run.settings, "0") << "the index of the failing setting and its code";
  ASSERT_EQ(run.start, kSuccess);
  ASSERT_GT(run.exposure, 0);
  bool external = false;
  for (const std::string &k : c.keys) external = external || k == "trigger=1";
  if (external) {
    EXPECT_EQ(run.beforeTrigger, 0) << "an image came before its trigger";
  }
  ASSERT_EQ(static_cast<int>(run.images.size()), c.images);
  // The cycle that paces the images: the kinetic cycle, or the accumulate cycle within an image.
  bool accumulate = false;
  int perImage = 1;
  for (const std::string &k : c.keys) {
    accumulate = accumulate || k == "mode=2";
    if (k.rfind("accumulations=", 0) == 0) perImage = std::atoi(k.c_str() + 14);
  }
  const double cycle = accumulate ? run.accumulate : run.kinetic;
  for (const Arrival &a : run.images) {
    SCOPED_TRACE("image " + std::to_string(a.index));
    EXPECT_EQ(a.pixels, c.pixels);
    EXPECT_EQ(a.wrong, 0) << "pixels that differ from the test image; the first (image, column, row, value, "
                             "reference): " << a.firstWrong;
    if (!external) {
      // Not before its exposure and read-out: the first after one cycle, each later one a cycle on.
      EXPECT_GE(a.seconds, run.exposure + (a.index - 1) * run.kinetic - 0.005);
    } else {
      // Not before the trigger of its last exposure and that exposure.
      const size_t last = static_cast<size_t>(a.index) * perImage;
      ASSERT_LE(last, run.triggers.size()) << "an image came before its triggers were fired";
      EXPECT_GE(a.seconds, run.triggers[last - 1] + run.exposure - 0.002);
    }
  }
  if (!external && !run.images.empty()) {
    // The series takes its cycles, not a fraction of them and not many more.
    const double last = run.images.back().seconds;
    EXPECT_GE(last, c.cycles * cycle * 0.9 - 0.005) << "cycle " << cycle;
    EXPECT_LE(last, c.cycles * cycle * 1.1 + kLateSlack) << "cycle " << cycle;
  }
  EXPECT_EQ(run.status, kSuccess + " " + std::to_string(RC_IDLE));
  EXPECT_EQ(run.shutdown, kSuccess);
}

const std::string kCropHead = "FpgaVersion = 3\n";

const Case kCases[] = {
    // The README's main job: a kinetic series of 20 images of the whole sensor binned 2 x 2.
    {"KineticImageBinned2x2", {"read=4", "hbin=2", "vbin=2", "mode=3", "kinetics=20", "exposure=0.01"}, 20, 512 * 128, 20},
    {"SingleScanWholeSensor", {"read=4", "mode=1", "exposure=0.01"}, 1, 1024 * 256, 1},
    {"SingleScanRegion", {"read=4", "hbin=1", "vbin=1", "left=101", "right=300", "bottom=51", "top=100", "mode=1"},
     1, 200 * 50, 1},
    {"KineticRegionBinned4x2", {"read=4", "hbin=4", "vbin=2", "left=17", "right=80", "bottom=9", "top=24", "mode=3",
                                "kinetics=5"}, 5, 16 * 8, 5},
    {"AccumulateFullVerticalBinning", {"read=0", "mode=2", "accumulations=3", "exposure=0.02"}, 1, 1024, 3},
    {"KineticFullVerticalBinning", {"read=0", "mode=3", "kinetics=4"}, 4, 1024, 4},
    {"SingleTrack", {"read=3", "centre=100", "height=11", "mode=3", "kinetics=3"}, 3, 1024, 3},
    {"RunTillAbortRegion", {"read=4", "hbin=2", "vbin=2", "left=1", "right=64", "bottom=1", "top=32", "mode=5",
                            "images=4"}, 4, 32 * 16, 4},
    {"ExternalTriggerKinetic", {"read=4", "hbin=2", "vbin=2", "left=1", "right=64", "bottom=1", "top=32", "mode=3",
                                "kinetics=3", "trigger=1"}, 3, 32 * 16, 3},
    {"ExternalTriggerAccumulate", {"read=4", "hbin=2", "vbin=2", "left=1", "right=64", "bottom=1", "top=32",
                                   "mode=2", "accumulations=2", "trigger=1"}, 1, 32 * 16, 2},
    {"AccumulateRegionBinned3x5", {"read=4", "hbin=3", "vbin=5", "left=7", "right=66", "bottom=11", "top=40",
                                   "mode=2", "accumulations=2"}, 1, 20 * 6, 2},
    {"KineticOfAccumulationsBinned2x2", {"read=4", "hbin=2", "vbin=2", "left=1", "right=64", "bottom=1", "top=32",
                                         "mode=3", "kinetics=3", "accumulations=2"}, 3, 32 * 16, 3},
    {"RunTillAbortFullVerticalBinning", {"read=0", "mode=5", "images=3"}, 3, 1024, 3},
    {"SingleTrackBinned", {"read=3", "centre=200", "height=21", "hbin=2", "mode=1"}, 1, 512, 1},
    {"MultiTrack", {"read=1", "tracks=3", "height=10", "offset=0", "mode=3", "kinetics=2"}, 2, 3 * 1024, 2},
    {"RandomTracks", {"read=2", "track1=10,19", "track2=100,104", "track3=200,230", "mode=1"}, 1, 3 * 1024, 1},
    // The crop modes: the crop's rectangle and binning are the image, each line clocking the whole
    // register. Outside demo mode a head of this product offers them from FPGA version 3 on.
    {"SingleScanIsolatedCrop", {"read=4", "crop=32,64,1,1", "mode=1"}, 1, 64 * 32, 1, kCropHead},
    {"SingleScanIsolatedCropBinned4x2", {"read=4", "crop=40,96,4,2", "mode=1"}, 1, 48 * 10, 1, kCropHead},
    {"SingleScanIsolatedCropFullVerticalBinning", {"read=0", "crop=50,128,1,2", "mode=1"}, 1, 64, 1, kCropHead},
    {"SingleScanCropModeFullVerticalBinning", {"read=0", "cropfvb=64", "mode=1"}, 1, 1024, 1, kCropHead},
};

INSTANTIATE_TEST_SUITE_P(Table, AcquisitionBlackBox, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
