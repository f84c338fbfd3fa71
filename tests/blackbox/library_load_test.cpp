// Loading and unloading the library in a host process, and the log it leaves.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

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
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a program with TMPDIR set to folder; returns its exit status and its output.
int RunProgram(const std::string &command, const std::string &folder, std::string *output = nullptr) {
  std::string line = "TMPDIR='" + folder + "' " + command + " 2>&1";
  FILE *pipe = popen(line.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
  int status = pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LibraryLoad, IdentifiesItselfAndLogsToTheTemporaryFolder) {
  EXPECT_EQ(IdNivraDll(), 1u);
  EXPECT_TRUE(fs::exists(TempFolder() + QPCAM_LOG_FILE_NAME));
}

TEST(LibraryLoad, DemoHostLoadsAndUnloadsTheLibrary) {
  std::string folder = TempFolder() + "demo/";
  fs::create_directories(folder);
  std::string output;
  // The demo camera (the acquisition on a simulated head is the demo's own run).
  ASSERT_EQ(RunProgram(std::string(QPCAM_BUILD_DIR) + "/bin/qpcam_demo --demo " + QPCAM_LIB_DIR + "/libqpcam.so", folder,
                       &output),
            0)
      << output;
  EXPECT_NE(output.find("Initialize: 20002"), std::string::npos) << output;
  EXPECT_NE(output.find("demo mode: no acquisition"), std::string::npos) << output;
  EXPECT_NE(output.find("IdNivraDll: 1"), std::string::npos) << output;
  EXPECT_NE(output.find(std::string("version:    ") + QPCAM_VERSION_STRING), std::string::npos) << output;
  EXPECT_NE(output.find(folder + QPCAM_LOG_FILE_NAME), std::string::npos) << output;
  EXPECT_TRUE(fs::exists(folder + QPCAM_LOG_FILE_NAME));
}

// Six loads in one temporary folder: the newest log and five backups, 5 the oldest; each file is
// the log of exactly one run, told apart by the process id that the run logged.
TEST(LibraryLoad, LogRotatesOverSixRuns) {
  std::string folder = TempFolder() + "rotation/";
  fs::create_directories(folder);
  const std::string helper = std::string(QPCAM_TEST_BIN_DIR) + "/attach_helper";

  ASSERT_EQ(RunProgram(helper, folder), 0);
  EXPECT_TRUE(fs::exists(folder + "nivrazrk2.log"));
  EXPECT_FALSE(fs::exists(folder + "nivrazrk2.1.bck")) << "a first run makes no backup";

  std::string logs[8];  // runs 1..7
  logs[1] = ReadFile(folder + "nivrazrk2.log");
  for (int run = 2; run <= 7; ++run) {
    ASSERT_EQ(RunProgram(helper, folder), 0);
    logs[run] = ReadFile(folder + "nivrazrk2.log");
  }
  // After seven runs: the log is run 7, backup N is run 7 - N, run 1 is gone.
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(ReadFile(folder + "nivrazrk2." + std::to_string(n) + ".bck"), logs[7 - n]) << "backup " << n;
  }
  EXPECT_FALSE(fs::exists(folder + "nivrazrk2.6.bck"));
  std::set<std::string> distinct(logs + 1, logs + 8);
  EXPECT_EQ(distinct.size(), 7u) << "every run writes a log of its own";
}

// The temporary folder is shared: links planted under the log's names are never written through by
// the rotation at load, and the new log is a file of its own.
TEST(LibraryLoad, LogRotationLeavesPlantedLinksTargetsAlone) {
  const std::string folder = TempFolder() + "planted/";
  const std::string victims = TempFolder() + "victims/";
  fs::create_directories(folder);
  fs::create_directories(victims);
  const char *const planted[] = {"nivrazrk2.log", "nivrazrk2.1.bck", "nivrazrk2.3.bck"};
  for (const char *name : planted) {
    const std::string victim = victims + name + ".victim";
    std::ofstream(victim) << "victim of " << name << "\n";
    fs::create_symlink(victim, folder + name);
  }
  const std::string helper = std::string(QPCAM_TEST_BIN_DIR) + "/attach_helper";
  for (int run = 0; run < 3; ++run) ASSERT_EQ(RunProgram(helper, folder), 0);

  for (const char *name : planted) {
    EXPECT_EQ(ReadFile(victims + name + ".victim"), std::string("victim of ") + name + "\n") << name;
  }
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder + "nivrazrk2.log")));
  EXPECT_NE(ReadFile(folder + "nivrazrk2.log").find("InitSdkOnAttach"), std::string::npos);
}

}  // namespace
