// Handles, the current camera and the trigger-board claim, through the exports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/attach.h"
#include "core/camera_handles.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "core/shared_systems_map.h"
#include "core/system_selection.h"
#include "patterns/pattern_set.h"
#include "platform/shared_memory.h"
#include "qpcam/qpcam.h"

namespace {

using namespace qpcam;

// The camera table, the handles, the pattern sets and the systems map are shared by the whole
// process. SetUp brings them to a known start and TearDown undoes what a test left, so the tests
// do not depend on their order.
class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two USB heads and one PCI card: indices 0 and 1 are USB, 2 is card 0.
    SetCameraCountsForTesting(2, 1);
    // Has to follow the counts set above, since it is what brings them into use: 2 + 1 gives the 3
    // cameras that the steps below expect.
    RefreshSystemCounts();
    if (!InitSemaphore()) InitSdkOnAttach();
    // TearDown takes the map away after each test and the attach works only once per load, so the
    // map is created here when it is missing.
    if (!SharedSystemsMap()) SetSharedSystemsMap(TSharedSystemsMap::Create());
    ASSERT_NE(SharedSystemsMap(), nullptr);
    SharedSystemsMap()->Clear();
    // Handle numbers go up with each new handle, so without this reset the first handle of a test
    // would not be 100.
    CameraHandles().ResetForTesting();
    CameraTable().CurrentCameraIndex = 0;
    CameraTable().CurrentTriggerIndex = 0;
    for (uint32_t i = 0; i < MaxCameras; ++i) PatternSets(i)->Clear();
  }
  void TearDown() override {
    for (uint32_t i = 0; i < MaxCameras; ++i) PatternSets(i)->Clear();
    for (std::atomic<uint32_t> &status : CameraTable().CameraStatus) status = kCameraNotInitialized;
    SetCameraCountsForTesting(-1, -1);
    SetSharedSystemsMap(nullptr);
    // Removes the name of the shared segment, so the next test creates a new one and does not find
    // text left by this one.
    platform::NamedSharedMemory::Unlink("qpcam32d0");
  }
};

TEST_F(SelectionTest, HandlesAndSelectionFollowEachOtherStepByStep) {
  // Camera 0 keeps the status "not initialised"; together the three cameras cover each side of the
  // rule for making pattern lists.
  CameraTable().CameraStatus[1] = kCameraIdle;
  CameraTable().CameraStatus[2] = kCameraAcquiring;
  enum Op { kCount, kHandle, kSelect, kCurrent };
  // Each step starts from the state the one before it left, so a step added or moved changes what
  // later ones expect. A new handle is 100 times its place in the order of first requests, plus
  // the index: index 2, asked for third, gets 302.
  struct Step {
    Op op;
    int32_t arg;
    uint32_t ret;
    int32_t out;       // the count or handle written (kCount, kHandle, kCurrent)
    uint32_t current;  // CurrentCameraIndex afterwards
    const char *why;
  } steps[] = {
      {kCount, 0, RC_SUCCESS, 3, 0, "two USB heads and a PCI card"},
      {kCurrent, 0, RC_SUCCESS, 0, 0, "no handle given out yet"},
      {kSelect, 0, RC_P1_INVALID, 0, 0, "0 is no handle, though cameras without one exist"},
      {kHandle, 0, RC_SUCCESS, 100, 0, "first handle: index + 100"},
      {kHandle, 1, RC_SUCCESS, 201, 0, "next: index + 200"},
      {kHandle, 0, RC_SUCCESS, 100, 0, "asked again: the same handle"},
      {kHandle, -1, RC_P1_INVALID, -7, 0, "negative index, nothing written"},
      {kHandle, 3, RC_P1_INVALID, -7, 0, "not below the camera count"},
      {kHandle, 8, RC_P1_INVALID, -7, 0, "beyond the table"},
      {kCurrent, 0, RC_SUCCESS, 100, 0, "camera 0 is current"},
      {kSelect, 201, RC_SUCCESS, 0, 1, "select by handle"},
      {kCurrent, 0, RC_SUCCESS, 201, 1, ""},
      {kSelect, 999, RC_P1_INVALID, 0, 1, "unknown handle leaves the selection"},
      {kSelect, 2, RC_P1_INVALID, 0, 1, "an index is no handle"},
      {kHandle, 2, RC_SUCCESS, 302, 1, ""},
      {kSelect, 302, RC_SUCCESS, 0, 2, ""},
      {kSelect, 302, RC_SUCCESS, 0, 2, "selecting the current camera again"},
      {kSelect, 100, RC_SUCCESS, 0, 0, "camera 0 is not initialised: selectable all the same"},
      {kCurrent, 0, RC_SUCCESS, 100, 0, ""},
  };
  for (const Step &s : steps) {
    // Set again for each step, so a refused kHandle step, which expects -7, proves that nothing
    // was written.
    int32_t out = -7;
    uint32_t ret = 0;
    switch (s.op) {
      case kCount: ret = GetAvailableCameras(&out); break;
      case kHandle: ret = GetCameraHandle(s.arg, &out); break;
      case kSelect: ret = SetCurrentCamera(s.arg); break;
      case kCurrent: ret = GetCurrentCamera(&out); break;
    }
    EXPECT_EQ(ret, s.ret) << s.why;
    // A selection writes no value; the out column of the kSelect steps is only a filler.
    if (s.op != kSelect) {
      EXPECT_EQ(out, s.out) << s.why;
    }
    EXPECT_EQ(CurrentCamera(), s.current) << s.why;
  }
  // Only a switch to an idle or acquiring camera makes its pattern lists; reselecting does not.
  EXPECT_FALSE(PatternSets(0)->listsPresent()) << "never switched to";
  EXPECT_TRUE(PatternSets(1)->listsPresent());
  EXPECT_TRUE(PatternSets(2)->listsPresent());
  // The steps end with camera 0 current, so this is a real switch. The lists are then cleared by
  // hand and the same handle selected again: had that counted as a switch, the lists would be
  // back.
  EXPECT_EQ(SetCurrentCamera(302), RC_SUCCESS);
  PatternSets(2)->Clear();
  EXPECT_EQ(SetCurrentCamera(302), RC_SUCCESS);
  EXPECT_FALSE(PatternSets(2)->listsPresent()) << "the current camera selected again";
}

TEST_F(SelectionTest, NullPlacesAreRefused) {
  EXPECT_EQ(GetAvailableCameras(nullptr), RC_P1_INVALID);
  EXPECT_EQ(GetCurrentCamera(nullptr), RC_P1_INVALID);
  EXPECT_EQ(GetCameraHandle(0, nullptr), RC_P2_INVALID);
  // HandleOf answers 0 for an index without a handle. GetCameraHandle must therefore check the
  // pointer before it gives out a handle, or the refused call would use up a number.
  EXPECT_EQ(CameraHandles().HandleOf(0), 0) << "a refused request makes no handle";
}

TEST_F(SelectionTest, ConcurrentRequestsGiveEachIndexOneHandle) {
  constexpr int kThreads = 8;
  // Each thread writes only its own element and the array is read after the joins, so it needs no
  // lock. The 8 threads share 3 indices: index 0 is asked for by threads 0, 3 and 6.
  int32_t handles[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&handles, t] { GetCameraHandle(t % 3, &handles[t]); });
  }
  for (std::thread &thread : threads) thread.join();
  std::set<int32_t> distinct;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(handles[t], CameraHandles().HandleOf(uint32_t(t % 3)));
    // The part below 100 is the camera index and the rest is the step, so the remainder gives the
    // index back.
    EXPECT_EQ(handles[t] % 100, t % 3);
    distinct.insert(handles[t]);
  }
  EXPECT_EQ(distinct, (std::set<int32_t>{CameraHandles().HandleOf(0), CameraHandles().HandleOf(1),
                                          CameraHandles().HandleOf(2)}));
  // Which index comes last depends on the threads, so its index is taken off first: 302 - 2, 301 -
  // 1 and 300 - 0 all give 300. A handle made twice would have pushed this to 400 or more.
  EXPECT_EQ(*distinct.rbegin() - *distinct.rbegin() % 100, 300) << "three handles, three steps of 100";
}

// No trigger board on the bus: its claim finds no device, opens nothing and writes no line;
// the shut-down cannot fail and leaves the lines of other processes.
TEST_F(SelectionTest, TriggerBoardWithoutItsDeviceIsRefusedAndLeavesTheRegistryAlone) {
  // A digit put before this process's own id always gives a different number: 4321 becomes 14321.
  // The map must not take lines under it for its own.
  const std::string other = "1" + std::to_string(getpid());
  enum Op { kInit, kShutDown };
  struct Step {
    Op op;
    uint32_t board;
    const char *written;  // registry text another process leaves before the step, or null
    uint32_t ret;
    const char *text;  // registry text afterwards ("#" is the other process)
    const char *why;
  } steps[] = {
      {kShutDown, 0, nullptr, RC_SUCCESS, "", "shut down a board never opened"},
      {kInit, 0, nullptr, RC_USB_ERROR, "", "no device: nothing claimed"},
      {kInit, 0, nullptr, RC_USB_ERROR, "", "again"},
      {kInit, 1, "#: T: 1\r\n", RC_USB_ERROR, "#: T: 1\r\n", "another process's line names no device here"},
      {kShutDown, 1, nullptr, RC_SUCCESS, "#: T: 1\r\n", "leaves the other's line"},
      {kInit, 5, nullptr, RC_USB_ERROR, "#: T: 1\r\n", "beyond the boards"},
  };
  auto expand = [&](std::string text) {
    // Ends because the replacement consists of digits only and so never brings in another '#'.
    for (size_t at; (at = text.find('#')) != std::string::npos;) text.replace(at, 1, other);
    return text;
  };
  for (const Step &s : steps) {
    if (s.written) {
      // Through a view of its own, as the other process would write it.
      std::unique_ptr<platform::NamedSharedMemory> raw =
          platform::NamedSharedMemory::CreateOrOpen("qpcam32d0", kSharedSystemsMapSize);
      ASSERT_NE(raw, nullptr);
      // The text begins 4 bytes into the segment, after a 32-bit word set to 1, and is copied with
      // its closing zero so that nothing written earlier is read on behind it.
      std::string text = expand(s.written);
      uint32_t one = 1;
      std::memcpy(raw->data(), &one, 4);
      std::memcpy(static_cast<char *>(raw->data()) + 4, text.c_str(), text.size() + 1);
    }
    CameraTable().CurrentTriggerIndex = s.board;
    uint32_t ret = s.op == kInit ? TriggerBoard_Initialize() : TriggerBoard_ShutDown();
    EXPECT_EQ(ret, s.ret) << s.why;
    // Board 5 lies outside the per-board arrays, so only the return value and the registry text
    // are checked for it.
    if (s.board < kMaxTriggerBoards) {
      EXPECT_EQ(CameraTable().TriggerOpen[s.board].load(), 0u) << s.why;
      EXPECT_EQ(CameraTable().TriggerDevices[s.board], nullptr) << s.why;
    }
    EXPECT_EQ(SharedSystemsMap()->Text(), expand(s.text)) << s.why;
  }
}

}  // namespace
