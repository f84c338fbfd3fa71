// Ring exposures as a user runs them: the shipped library and simulator, the public header only.
// A run-till-abort image series on external triggers, all fired at once so that the head runs its
// exposures back to back: the head's exposure sequencer must time each exposure by the ring's
// entry in turn (the ring repeating), so the gap from one image to the next moves with the next
// exposure's ring time, while every image still equals the test image of its exposure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition_host_run.h"
#include "host_fixture.h"
#include "qpcam/qpcam.h"

namespace {

using blackbox::ConfigFolder;
using blackbox::HostRun;
using blackbox::RunHost;
using blackbox::TempFolder;

const std::string kSuccess = std::to_string(RC_SUCCESS);

struct Case {
  const char *name;
  std::vector<double> ring;  // seconds
  int images;
  std::string region;        // the image's keys
  long pixels;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class RingExposureBlackBox : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ASSERT_EQ(chdir(TempFolder().c_str()), 0); }
};

TEST_P(RingExposureBlackBox, GapsFollowTheRingAndImagesEqualTheTestImage) {
  const Case &c = GetParam();
  const std::string dir = ConfigFolder("ring", {{"DemoMode", "0"}});
  std::ostringstream ring;
  for (size_t i = 0; i < c.ring.size(); ++i) ring << (i ? "," : "") << c.ring[i];
  std::vector<std::string> keys = {"read=4", "mode=5", "trigger=1", "images=" + std::to_string(c.images),
                                   "triggers=" + std::to_string(c.images), "ring=" + ring.str(),
                                   "exposure=" + std::to_string(c.ring[0])};
  std::istringstream region(c.region);
  for (std::string k; region >> k;) keys.push_back(k);
  const HostRun run = RunHost(dir, keys, "FpgaVersion = 21\nFpgaRevision = 3\n");
  ASSERT_EQ(run.exit, 0);
  ASSERT_EQ(run.initialize, kSuccess);
  ASSERT_EQ(run.settings, "0") << "the index of the failing setting and its code";
  ASSERT_EQ(run.ringStatus, kSuccess) << "the head has an exposure sequencer";
  ASSERT_EQ(run.ring.size(), c.ring.size());
  for (size_t i = 0; i < c.ring.size(); ++i) EXPECT_NEAR(run.ring[i], c.ring[i], 0.003) << "entry " << i;
  ASSERT_EQ(run.start, kSuccess);
  EXPECT_EQ(run.beforeTrigger, 0) << "an image came before its trigger";
  ASSERT_EQ(static_cast<int>(run.images.size()), c.images);
  for (const auto &a : run.images) {
    SCOPED_TRACE("image " + std::to_string(a.index));
    EXPECT_EQ(a.pixels, c.pixels);
    EXPECT_EQ(a.wrong, 0) << "the first wrong pixel (image, column, row, value, reference): " << a.firstWrong;
  }
  // Image k + 1 comes a read-out and its own exposure after image k: with the exposure taken out,
  // every gap is the same. The host sees an image only when its thread runs, so on a loaded machine
  // a gap may stretch or shrink by that delay; the tolerance stays well below what a ring taken in
  // the wrong order or ignored would give (0.13 s or more in these cases).
  std::vector<double> rest;
  for (size_t k = 1; k < run.images.size(); ++k) {
    const double exposure = run.ring[k % run.ring.size()];
    rest.push_back(run.images[k].seconds - run.images[k - 1].seconds - exposure);
  }
  ASSERT_FALSE(rest.empty());
  const auto [low, high] = std::minmax_element(rest.begin(), rest.end());
  std::ostringstream gaps;
  for (size_t k = 1; k < run.images.size(); ++k) gaps << " " << run.images[k].seconds - run.images[k - 1].seconds;
  EXPECT_LT(*high - *low, 0.1) << "gaps (s):" << gaps.str();
  // No image before the triggers and every exposure up to its own: a late host only adds to this.
  ASSERT_FALSE(run.triggers.empty());
  double exposed = run.triggers[0];
  for (size_t k = 0; k < run.images.size(); ++k) {
    exposed += run.ring[k % run.ring.size()];
    EXPECT_GE(run.images[k].seconds, exposed - 0.002) << "image " << k << " came before its exposure; gaps (s):"
                                                      << gaps.str();
  }
  EXPECT_EQ(run.abort, kSuccess);
  EXPECT_EQ(run.shutdown, kSuccess);
}

const Case kCases[] = {
    // Three entries of clearly different lengths, run twice round.
    {"ThreeEntriesTwiceRound", {0.05, 0.25, 0.12}, 6, "hbin=2 vbin=2 left=1 right=64 bottom=1 top=32", 32 * 16},
    // The longest first and two entries: the ring's order, not its sorted times, sets the gaps.
    {"TwoEntriesLongFirst", {0.3, 0.04}, 5, "hbin=4 vbin=4 left=101 right=228 bottom=17 top=80", 32 * 16},
};

INSTANTIATE_TEST_SUITE_P(Table, RingExposureBlackBox, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
