// Where the detector ini is found from the host's folder or file, and its "System" switches.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "core/config_file.h"
#include "platform/paths.h"

namespace {

TEST(DetectorIni, PathFromTheHostsFolderOrFile) {
  const platform::PathParts module = platform::SplitPath(platform::ModulePath());
  const std::string beside = module.drive + module.dir;  // the library's folder, with its separator
  ASSERT_EQ(beside.back(), '/');
  struct Case {
    const char *dir;
    std::string path;
  } cases[] = {
      {nullptr, beside + "detector.ini"},
      {"", beside + "detector.ini"},
      {"C:\\data", "C:\\data\\detector.ini"},
      {"C:\\data\\", "C:\\data\\detector.ini"},
      {"C:\\data\\my.ini", "C:\\data\\my.ini"},
      {"C:\\data\\DETECTOR.INI", "C:\\data\\DETECTOR.INI"},  // an ini whatever its case
      {"C:\\data\\my.cfg", "C:\\data\\my.cfg\\detector.ini"},
      {"/home/u/cfg", "/home/u/cfg/detector.ini"},  // absolute: nothing put in front
      {"/home/u/cfg/", "/home/u/cfg/detector.ini"},
      {"/home/u/my.ini", "/home/u/my.ini"},
      {"/home/u/cfg.v2", "/home/u/cfg.v2/detector.ini"},
      {"sub\\my.ini", beside + "sub\\my.ini"},
      {"sub/my.INI", beside + "sub/my.INI"},
      {"cfg.v2", beside + "cfg.v2/detector.ini"},
      {"cfg", "cfg\\detector.ini"},  // a relative folder without a full stop stays relative
      {"sub\\cfg", "sub\\cfg\\detector.ini"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dir ? c.dir : "null");
    qpcam::GetDetectorIniPath(c.dir);
    EXPECT_EQ(std::string(qpcam::DetectorIniPath), c.path);
  }

  // Host texts longer than the buffer are cut, in every step that builds the path.
  for (const std::string &dir : {"C:\\" + std::string(400, 'a'), std::string(400, 'b') + ".v2", std::string(400, 'c')}) {
    qpcam::GetDetectorIniPath(dir.c_str());
    EXPECT_EQ(std::strlen(qpcam::DetectorIniPath), qpcam::kMaxPath - 1);
  }
}

TEST(DetectorIni, SystemSwitchesReadFromTheirSection) {
  const std::string path = platform::TempFolder() + "detector.ini";
  std::ofstream(path) << "[Other]\nDebug=99\nTryDir=99\n"
                         "[system]\n"
                         "PLOGSEVERITY=12\nSpeechRecognition=11\nMaxUSBBulkReadSize=10\nIgnoreAcquisitionMessages=9\n"
                         "TryDir=8\nDisableStrictVersionControl=7\nMSTimings=6\nautomate=5\nRemoteMode=4\n"
                         "DemoMode=3\nExpert=2\nDebug=1\n";
  qpcam::TSystemSwitches record;
  record.iniPath = path.c_str();
  qpcam::ReadSystemSwitches(record);
  EXPECT_EQ(record.Debug, 1u);
  EXPECT_EQ(record.Expert, 2u);
  EXPECT_EQ(record.DemoMode, 3u);
  EXPECT_EQ(record.RemoteMode, 4u);
  EXPECT_EQ(record.automate, 5u);
  EXPECT_EQ(record.MSTimings, 6u);
  EXPECT_EQ(record.DisableStrictVersionControl, 7u);
  EXPECT_EQ(record.TryDir, 8u);
  EXPECT_EQ(record.IgnoreAcquisitionMessages, 9u);
  EXPECT_EQ(record.MaxUSBBulkReadSize, 10u);
  EXPECT_EQ(record.SpeechRecognition, 11u);
  EXPECT_EQ(record.plogSeverity, 12u);
  EXPECT_EQ(record.iniPath, path.c_str());

  // Re-read at every use: a missing file gives 0 everywhere, over the old values.
  const std::string missing = platform::TempFolder() + "none.ini";
  record.iniPath = missing.c_str();
  qpcam::ReadSystemSwitches(record);
  EXPECT_EQ(record.Debug, 0u);
  EXPECT_EQ(record.TryDir, 0u);
  EXPECT_EQ(record.plogSeverity, 0u);
}

}  // namespace
