// A FITS spool that the disk or the process fails, through the exports on a simulated head, each in
// a process of its own (fits_spool_helper): the file left behind always opens in CFITSIO and holds
// exactly the frames its header declares, each the head's test image, and frames that did not
// reach the disk are counted lost and the host told.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "blackbox/host_fixture.h"
#include "imagefiles/fits_reader.h"

namespace qpcam::test {
namespace {

constexpr long kWidth = 64, kHeight = 32;

struct HelperRun {
  int status = -1;      // as waitpid reports it
  std::string output;
};

HelperRun SpoolFits(const std::string &stem, int images, unsigned long limit, int killAfter) {
  const std::string config = blackbox::ConfigFolder("fits_spool", {{"DemoMode", "0"}}, {});
  const std::string line = std::string(QPCAM_TEST_BIN_DIR) + "/fits_spool_helper " + config + " " + QPCAM_LIB_DIR +
                           " '" + stem + "' " + std::to_string(images) + " " + std::to_string(limit) + " " +
                           std::to_string(killAfter);
  HelperRun run;
  FILE *pipe = popen(line.c_str(), "r");
  if (!pipe) return run;
  char text[256];
  while (std::fgets(text, sizeof text, pipe)) run.output += text;
  run.status = pclose(pipe);
  return run;
}

// The file opens, declares a series of whole frames and each of them is the test image of its
// exposure: (x + 2y + 5n) mod 1000 + 100. Returns the frames declared.
long ExpectWholeFrames(const std::string &path) {
  const FitsContent fits = ReadFits(path);
  EXPECT_TRUE(fits.opened) << path;
  if (!fits.opened || fits.axes.size() != 3) {
    ADD_FAILURE() << "not a series of frames";
    return 0;
  }
  EXPECT_EQ(fits.axes[0], kWidth);
  EXPECT_EQ(fits.axes[1], kHeight);
  const long frames = fits.axes[2];
  EXPECT_EQ(fits.pixels.size(), size_t(kWidth * kHeight * frames)) << "every declared pixel reads";
  for (long n = 0; n < frames && fits.pixels.size() == size_t(kWidth * kHeight * frames); ++n) {
    for (long y = 1; y <= kHeight; ++y) {
      for (long x = 1; x <= kWidth; ++x) {
        const double expected = double((x + 2 * y + 5 * (n + 1)) % 1000 + 100);
        const double got = fits.pixels[size_t(n * kWidth * kHeight + (y - 1) * kWidth + (x - 1))];
        if (got != expected) {
          ADD_FAILURE() << "frame " << n + 1 << " pixel (" << x << ", " << y << ") reads " << got;
          return frames;
        }
      }
    }
  }
  EXPECT_EQ(fits.Value("NUMKIN"), std::to_string(frames)) << "the series length the file states";
  return frames;
}

TEST(FitsSpoolFaults, AFullDiskKeepsAReadableFileAndCountsTheRestLost) {
  const std::string stem = blackbox::TempFolder() + "full";
  // Room for the header and about half of 20 frames of 4 KiB.
  const HelperRun run = SpoolFits(stem, 20, 48 * 1024, 0);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
      << "status " << run.status << " (the helper's exit code names the step): " << run.output;
  EXPECT_EQ(run.output, "1\n") << "the host's window hears of the loss once";
  const long frames = ExpectWholeFrames(stem + ".fits");
  EXPECT_GE(frames, 1);
  EXPECT_LT(frames, 20);
}

TEST(FitsSpoolFaults, ASpoolKilledMidSeriesLeavesTheFramesThatReachedIt) {
  const std::string stem = blackbox::TempFolder() + "killed";
  const HelperRun run = SpoolFits(stem, 100000, 0, 10);
  ASSERT_TRUE(WIFSIGNALED(run.status) || (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 128 + SIGKILL))
      << "status " << run.status << ": " << run.output;
  const long frames = ExpectWholeFrames(stem + ".fits");
  EXPECT_GE(frames, 9) << "the frames the spool had reported, but the one in hand";
  EXPECT_LT(frames, 100000);
}

}  // namespace
}  // namespace qpcam::test
