// The attach runs once per load and the detach frees nothing that an export can still reach: host
// threads may call in while the process exits, and from the detach on every export answers at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "core/attach.h"
#include "core/call_frame.h"
#include "core/shared_systems_map.h"
#include "platform/named_semaphore.h"
#include "platform/paths.h"
#include "qpcam/qpcam.h"
#include "registry_test_devices.h"

namespace {

using namespace qpcam;

// The log and its backups in the temporary folder.
std::set<std::string> LogFiles() {
  // Given an error code, the iterator turns a folder that cannot be opened into an empty set
  // instead of a throw. The set is sorted, so two snapshots compare equal whatever order the
  // folder lists its entries in.
  std::set<std::string> names;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(platform::TempFolder(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("nivrazrk2.", 0) == 0) names.insert(name);
  }
  return names;
}

TEST(Attach, OncePerLoadAndTheDetachKeepsWhatExportsReach) {
  InitSdkOnAttach();
  if (!SharedSystemsMap()) {
    ASSERT_TRUE(registry_test::AttachRegistry());
  }
  platform::NamedSemaphore *semaphore = InitSemaphore();
  TSharedSystemsMap *map = SharedSystemsMap();
  ASSERT_NE(semaphore, nullptr);
  ASSERT_NE(map, nullptr);
  // Taken after the first attach, so the log must exist by now. A second attach that rotated would
  // add a backup name, and the later comparisons of the sets would fail.
  const std::set<std::string> logs = LogFiles();
  ASSERT_EQ(logs.count("nivrazrk2.log"), 1u);

  InitSdkOnAttach();
  EXPECT_EQ(LogFiles(), logs) << "a second attach rotates nothing";

  registry_test::SimulatedDevices devices(QPCAM_LIB_DIR, 1);
  // The map starts empty, so the line added next is the only one, and a count of 0 after the
  // detach can only mean that this line was withdrawn.
  map->Clear();
  ASSERT_EQ(map->AddSystemToSharedMemory('P', 1), 0);
  CleanupOnDetach();
  EXPECT_EQ(map->LineCount(), 0u) << "the detach withdrew this process's line";

  // Still there and still working for an export that was already running.
  EXPECT_EQ(InitSemaphore(), semaphore);
  // The pointers are compared with those read before the detach: an export that fetched them
  // earlier goes on using the same objects.
  EXPECT_EQ(SharedSystemsMap(), map);
  EXPECT_TRUE(WaitForInitSemaphore("test", true).held());
  // With its line withdrawn, system 1 counts as available again, which also shows that the map can
  // still be searched after the detach.
  EXPECT_EQ(map->IsSystemAvailable('P', 1, nullptr), RC_SUCCESS);

  Capabilities caps{};
  caps.Size = sizeof caps;
  // A marker that no successful call here would leave behind, so finding it unchanged proves that
  // the refused exports did not write through their pointer.
  int32_t out = -7;
  const std::string dir = platform::TempFolder();
  struct Case {
    const char *name;
    std::function<uint32_t()> call;
    uint32_t answer;
  } cases[] = {
      {"Initialize", [&] { return Initialize(dir.c_str()); }, RC_NOT_INITIALIZED},
      {"InitializeDevice", [&] { return InitializeDevice(dir.c_str()); }, RC_NOT_INITIALIZED},
      {"ShutDown", [] { return ShutDown(); }, RC_NOT_INITIALIZED},
      {"GetCapabilities", [&] { return GetCapabilities(&caps); }, RC_NOT_INITIALIZED},
      {"GetAvailableCameras", [&] { return GetAvailableCameras(&out); }, RC_NOT_INITIALIZED},
      {"GetCameraHandle", [&] { return GetCameraHandle(0, &out); }, RC_NOT_INITIALIZED},
      {"SetCurrentCamera", [] { return SetCurrentCamera(100); }, RC_NOT_INITIALIZED},
      {"GetCurrentCamera", [&] { return GetCurrentCamera(&out); }, RC_NOT_INITIALIZED},
      {"TriggerBoard_Initialize", [] { return TriggerBoard_Initialize(); }, RC_NOT_INITIALIZED},
      {"TriggerBoard_ShutDown", [] { return TriggerBoard_ShutDown(); }, RC_SUCCESS},  // never fails
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.answer);
  }
  EXPECT_EQ(out, -7) << "nothing written";
  // The record was zeroed except for Size, so a zero here shows that GetCapabilities returned
  // before filling it.
  EXPECT_EQ(caps.AcquisitionModes, 0u);

  InitSdkOnAttach();
  EXPECT_EQ(LogFiles(), logs) << "nothing after the detach attaches again";
  // The closed state belongs to the process and not to this test. Left closed, framed exports in
  // tests that run later would answer RC_NOT_INITIALIZED.
  ReopenExportsForTesting();
}

}  // namespace
