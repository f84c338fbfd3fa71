// The library's unload as a host process sees it: its threads may be inside exports while main
// returns, and the unload must neither crash them nor run the load's work (the log rotation) again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/child_process.h"
#include "qpcam/qpcam.h"

namespace fs = std::filesystem;

namespace {

std::string TempFolder() {
  const char *tmp = std::getenv("TMPDIR");
  std::string folder = tmp && *tmp ? tmp : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder of the test's own with the shipped detector ini (the demo camera).
std::string ConfigFolder(const std::string &name) {
  const std::string folder = TempFolder() + name;
  fs::create_directories(folder);
  fs::copy_file(std::string(QPCAM_SOURCE_DIR) + "/config/detector.ini", folder + "/detector.ini",
                fs::copy_options::overwrite_existing);
  return folder;
}

size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Runs the helper with its log in `logFolder`; its exit code (-1 when it did not end in time).
int RunHelper(const std::string &config, const char *mode, const std::string &logFolder) {
  const std::string saved = TempFolder();
  setenv("TMPDIR", logFolder.c_str(), 1);
  ChildProcess host;
  const bool started = host.Start("exit_during_export_helper", {config, mode});
  setenv("TMPDIR", saved.c_str(), 1);
  if (!started) return -1;
  const int code = host.Wait(60000);
  if (code < 0) host.Kill(SIGKILL);
  return code;
}

// The helper's mode: which exports its threads are inside when main returns.
class UnloadWhileInsideExports : public ::testing::TestWithParam<const char *> {};

TEST_P(UnloadWhileInsideExports, TheProcessExitsCleanlyEveryTime) {
  const std::string config = ConfigFolder("exit");
  const std::string logs = TempFolder() + "exit-logs/";
  fs::create_directories(logs);
  // A crash hit about every other run when the unload freed what the threads use.
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(RunHelper(config, GetParam(), logs), 0) << ReadFile(logs + QPCAM_LOG_FILE_NAME);
  }
}

INSTANTIATE_TEST_SUITE_P(UnloadBlackBox, UnloadWhileInsideExports, ::testing::Values("lifecycle", "capabilities", "identity"));

// Exports that a thread calls after the unload must not load the library again: each run adds
// exactly one backup, which is the previous run's log.
TEST(UnloadBlackBox, TheLogRotatesOncePerLoad) {
  const std::string config = ConfigFolder("rotation");
  const std::string logs = TempFolder() + "rotation-logs/";
  fs::create_directories(logs);
  std::string previous[3];
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(RunHelper(config, "lifecycle", logs), 0);
    const std::string log = ReadFile(logs + QPCAM_LOG_FILE_NAME);
    EXPECT_EQ(Count(log, "InitSdkOnAttach - version"), 1u) << log;
    for (int n = 1; n <= 4; ++n) {
      const fs::path backup = logs + "nivrazrk2." + std::to_string(n) + ".bck";
      EXPECT_EQ(fs::exists(backup), n <= run) << backup;
      if (n <= run) {
        EXPECT_EQ(ReadFile(backup), previous[run - n]) << backup;
      }
    }
    previous[run] = log;
  }
}

}  // namespace
