// Disk faults under a file-size limit, each in a process of its own (spool_limit_helper): images
// that cannot be kept are counted as lost, every image the spool still reports reads back whole,
// and no write ever raises a signal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/paths.h"

namespace {

struct Outcome {
  bool ran = false;
  unsigned lost = 0, reported = 0, whole = 0;
};

Outcome SpoolUnderLimit(int method, const std::string &folder, unsigned long limit, unsigned long fileBytes, unsigned images) {
  const std::string line = std::string(QPCAM_TEST_BIN_DIR) + "/spool_limit_helper " + std::to_string(method) + " '" +
                           folder + "' " + std::to_string(limit) + " " + std::to_string(fileBytes) + " " +
                           std::to_string(images);
  Outcome o;
  FILE *pipe = popen(line.c_str(), "r");
  if (!pipe) return o;
  o.ran = std::fscanf(pipe, "%u %u %u", &o.lost, &o.reported, &o.whole) == 3;
  o.ran = pclose(pipe) == 0 && o.ran;
  return o;
}

TEST(SpoolDiskFaults, AFileSizeLimitCostsImagesNeverASignal) {
  struct Case {
    const char *what;
    int method;
    unsigned long limit, fileBytes;
    unsigned images, lost, reported;
  } cases[] = {
      // Data files larger than the limit cannot be reserved: nothing is mapped, all is lost.
      {"data files beyond the limit", 3, 8192, 16384, 12, 12, 0},
      {"compressed data files beyond the limit", 8, 8192, 16384, 12, 12, 0},
      // Data files fit, the index does not (ten images' lines fit): the two it cannot record are
      // counted lost, as a later reader of the index will not find them; this process still can.
      {"an index that stops growing", 3, 1200, 1024, 12, 2, 12},
      // Room for everything.
      {"within the limit", 3, 1 << 20, 16384, 12, 0, 12},
      {"a file per image within the limit", 0, 1 << 20, 0, 12, 0, 12},
      {"files per image beyond the limit", 0, 512, 0, 5, 5, 0},
      // Images converted piece by piece while written: the limit falls in an image's third piece.
      {"converted files per image within the limit", 2, 1 << 20, 0, 4, 0, 4},
      {"converted files per image cut in a piece", 2, 150000, 0, 4, 4, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = platform::TempFolder() + "limit_" + std::to_string(&c - cases);
    const Outcome o = SpoolUnderLimit(c.method, folder, c.limit, c.fileBytes, c.images);
    ASSERT_TRUE(o.ran) << "the helper ended by a signal or failed";
    EXPECT_EQ(o.lost, c.lost);
    EXPECT_EQ(o.reported, c.reported);
    EXPECT_EQ(o.whole, o.reported) << "every image reported reads back whole";
  }
}

}  // namespace
