// The refresh of a camera's head description after its head EEPROM changed, on the demo camera
// (whose "EEPROM" is the detector ini's head section).
#include "core/head_record_refresh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "blackbox/host_fixture.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "platform/critical_section.h"
#include "qpcam/qpcam.h"

namespace qpcam {
namespace {

using blackbox::ConfigFolder;

struct DemoCamera {
  DemoCamera(const std::string &name, const std::map<std::string, std::string> &system)
      : dir(ConfigFolder(name, system)), result(Start(dir)) {}
  // The library's attach runs first, as it does when the library is loaded.
  static uint32_t Start(const std::string &dir) {
    if (!InitSemaphore()) InitSdkOnAttach();
    return ::Initialize(dir.c_str());
  }
  ~DemoCamera() { ::ShutDown(); }
  // Rewrites the head section of the camera's detector ini.
  void SetHead(const std::map<std::string, std::string> &head, const std::map<std::string, std::string> &system) {
    ConfigFolder(dir.substr(blackbox::TempFolder().size()), system, head);
  }
  TCameraState &State() { return *CameraTable().CameraStates[CurrentCamera()]; }
  std::string dir;
  uint32_t result;
};

TEST(HeadRecordRefresh, RereadsTheHeadAndRebuildsTheTypeRecordInPlace) {
  DemoCamera camera("refresh", {});
  ASSERT_EQ(camera.result, RC_SUCCESS);
  TCameraTypeRecord *type = CameraTable().CameraTypeRecords[CurrentCamera()];
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(camera.State().DetectorWidth, 1024u);
  const THeadRecordPair *kept = CameraTable().HeadRecords[CurrentCamera()];

  camera.SetHead({{"Format", "512,256"}}, {});
  EXPECT_EQ(ReloadHeadRecord(), RC_SUCCESS);
  EXPECT_EQ(camera.State().DetectorWidth, 512u) << "the state follows the new head";
  EXPECT_EQ(CameraTable().CameraTypeRecords[CurrentCamera()], type) << "rebuilt where it was";
  EXPECT_EQ(CameraTable().HeadRecords[CurrentCamera()], kept) << "the camera keeps its own record";
}

// A failed read stops the refresh before the controller is refreshed (the multi-track range end
// is one of its steps); the read's own update has already described the head in the state record.
TEST(HeadRecordRefresh, AFailedReadAnswersItsCode) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> head;
    const char *debug;
    uint32_t expected;
    uint32_t width;     // the state's detector width afterwards
    uint32_t rangeEnd;  // its multi-track range end
  } cases[] = {
      {"unknown structure", {{"EPROMVersion", "44"}, {"Format", "512,256"}}, "0", RC_LOAD_ERROR, 512, 1024},
      {"no head", {{"EPROMVersion", "0"}, {"Format", "512,256"}}, "0", RC_HEAD_SETUP_ERROR, 1024, 1024},
      // With "Debug" the camera is refreshed from what was read, and the answer still tells.
      {"unknown structure with Debug", {{"EPROMVersion", "44"}, {"Format", "512,256"}}, "1", RC_LOAD_ERROR, 512, 512},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DemoCamera camera(std::string("failed") + c.debug, {});
    ASSERT_EQ(camera.result, RC_SUCCESS);
    ASSERT_EQ(camera.State().MultiTrackHRangeEnd, 1024u);
    camera.SetHead(c.head, {{"Debug", c.debug}});
    EXPECT_EQ(ReloadHeadRecord(), c.expected);
    EXPECT_EQ(camera.State().DetectorWidth, c.width);
    EXPECT_EQ(camera.State().MultiTrackHRangeEnd, c.rangeEnd);
  }
}

// Host threads use the state record under ApiLock while the refresh rewrites it (the sanitizer
// build sees any access outside the lock).
TEST(HeadRecordRefresh, RunsUnderTheApiLockBesideHostThreads) {
  DemoCamera camera("concurrent", {});
  ASSERT_EQ(camera.result, RC_SUCCESS);
  std::atomic<bool> done{false};
  std::thread host([&] {
    while (!done.load()) {
      {
        NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
        const TCameraState &state = camera.State();
        EXPECT_TRUE(state.DetectorWidth == 1024u || state.DetectorWidth == 512u);
        EXPECT_TRUE(state.HeadModel);
      }
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 4; ++i) {
    camera.SetHead({{"Format", i % 2 ? "1024,256" : "512,256"}}, {});
    EXPECT_EQ(ReloadHeadRecord(), RC_SUCCESS);
  }
  EXPECT_EQ(SaveHeadEepromToFile((blackbox::TempFolder() + "concurrent_saved.ini").c_str()), RC_SUCCESS);
  done = true;
  host.join();
}

TEST(HeadRecordRefresh, SaveToFileWithoutACameraAnswersNotInitialised) {
  EXPECT_EQ(ReloadHeadRecord(), RC_NOT_INITIALIZED);
  EXPECT_EQ(SaveHeadEepromToFile("x.ini"), RC_NOT_INITIALIZED);
}

}  // namespace
}  // namespace qpcam
