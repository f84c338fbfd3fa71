// A file-size limit in a process of its own: every format answers a write that stops short with
// RC_FILE_SAVE_ERROR, and saves within the limit succeed. The image is a simulated head's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "blackbox/host_fixture.h"
#include "qpcam/qpcam.h"

namespace qpcam::test {
namespace {

uint32_t SaveUnderLimit(const char *format, const std::string &path, uint64_t limit) {
  // Outside demo mode: the helper acquires on a simulated head.
  const std::string config = blackbox::ConfigFolder("format_limit", {{"DemoMode", "0"}}, {});
  const std::string line = std::string(QPCAM_TEST_BIN_DIR) + "/format_limit_helper " + config + " " + format + " '" +
                           path + "' " + std::to_string(limit) + " " + QPCAM_LIB_DIR;
  FILE *pipe = popen(line.c_str(), "r");
  if (!pipe) return 0;
  char text[64] = {};
  const bool got = std::fgets(text, sizeof text, pipe) != nullptr;
  const int rc = pclose(pipe);
  if (!got || rc != 0) {
    ADD_FAILURE() << "the helper ended with status " << rc << " (its exit code names the step)";
    return 0;
  }
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

TEST(FormatLimits, AFileSizeLimitIsAFailedSaveInEveryFormat) {
  for (const char *format : {"fits", "tiff", "edf", "spc", "bmp", "raw"}) {
    SCOPED_TRACE(format);
    const std::string path = blackbox::TempFolder() + "limited." + format;
    EXPECT_EQ(SaveUnderLimit(format, path, 3000), RC_FILE_SAVE_ERROR);
    EXPECT_EQ(SaveUnderLimit(format, path, 1 << 20), RC_SUCCESS);
  }
}

}  // namespace
}  // namespace qpcam::test
