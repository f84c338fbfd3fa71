// The waits through the C interface on demo cameras: time-outs, cancels, the wait lock, waits by
// handle on two cameras, a delivery between a time-out and the reset, and ShutDown releasing every
// waiter (run under ASan and TSan, where a freed event under a waiter is reported).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/setting_fixture.h"
#include "blackbox/host_fixture.h"
#include "core/acquisition_waits.h"
#include "core/camera_handles.h"
#include "core/guards.h"
#include "platform/event.h"

namespace qpcam {
namespace {

using test::DemoCamera;

// A data delivery as the device's event thread makes it.
void Deliver(uint32_t index) { CameraTable().AcquisitionEvents[index]->Set(); }

// The cameras the selection exports count, for a test's life.
struct CountedCameras {
  explicit CountedCameras(int32_t pci) {
    CameraHandles().ResetForTesting();
    SetCameraCountsForTesting(0, pci);
    RefreshSystemCounts();
  }
  ~CountedCameras() {
    SetCameraCountsForTesting(-1, -1);
    RefreshSystemCounts();
    CameraHandles().ResetForTesting();
  }
};

// Until another thread holds the camera's wait lock (a count of tries, not a time).
void UntilWaitLockHeld(uint32_t index) {
  TCriticalSection &lock = CameraTable().AcquisitionEventLocks[index];
  for (;;) {
    if (!lock.TryEnter()) return;
    lock.Leave();
    std::this_thread::yield();
  }
}

TEST(AcquisitionWaits, TimeOutsDeliveriesAndCancels) {
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const uint32_t i = camera.index();
  EXPECT_EQ(WaitForAcquisitionTimeOut(0), RC_NO_NEW_DATA) << "nothing delivered";
  EXPECT_EQ(WaitForAcquisitionTimeOut(20), RC_NO_NEW_DATA);
  Deliver(i);
  Deliver(i);
  EXPECT_EQ(WaitForAcquisitionTimeOut(0), RC_SUCCESS) << "deliveries while nobody waits are one";
  EXPECT_EQ(WaitForAcquisitionTimeOut(0), RC_NO_NEW_DATA) << "and the wait consumed them";
  Deliver(i);
  EXPECT_EQ(WaitForAcquisition(), RC_SUCCESS) << "a wait without limit returns on a delivery";

  // A cancel with no waiter: the next wait answers 20024 at once and clears both.
  EXPECT_EQ(CancelWait(), RC_SUCCESS);
  EXPECT_EQ(WaitForAcquisitionTimeOut(100000), RC_NO_NEW_DATA);
  EXPECT_EQ(CameraTable().WaitCancelled[i].load(), 0);
  EXPECT_EQ(WaitForAcquisitionTimeOut(0), RC_NO_NEW_DATA) << "the event was cleared with the flag";

  // A cancel from another thread releases a wait without limit; the next wait sleeps again.
  std::atomic<uint32_t> result{0};
  std::thread waiter([&] { result = WaitForAcquisition(); });
  UntilWaitLockHeld(i);
  EXPECT_EQ(CancelWait(), RC_SUCCESS);
  waiter.join();
  EXPECT_EQ(result.load(), RC_NO_NEW_DATA);
  EXPECT_EQ(WaitForAcquisitionTimeOut(0), RC_NO_NEW_DATA);

  EXPECT_EQ(SetPixelMode(8, 1), RC_NOT_SUPPORTED);
}

// A second WaitForAcquisitionTimeOut does not sleep behind a wait without limit: it answers within
// its own time-out (a hang would fail the test by its time-out).
TEST(AcquisitionWaits, ASecondWaitKeepsItsOwnTimeOut) {
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  std::atomic<uint32_t> first{0};
  std::thread waiter([&] { first = WaitForAcquisition(); });
  UntilWaitLockHeld(camera.index());
  EXPECT_EQ(WaitForAcquisitionTimeOut(30), RC_NO_NEW_DATA);
  EXPECT_EQ(WaitForAcquisitionTimeOut(0), RC_NO_NEW_DATA);
  Deliver(camera.index());
  waiter.join();
  EXPECT_EQ(first.load(), RC_SUCCESS);
}

// A delivery between a wait's time-out and its reset is kept for the next wait.
TEST(AcquisitionWaits, ADeliveryAfterATimeOutIsNotLost) {
  CountedCameras counted(1);
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  int32_t handle = 0;
  ASSERT_EQ(GetCameraHandle(static_cast<int32_t>(camera.index()), &handle), RC_SUCCESS);
  AcquisitionWaitHooks().afterWait = [](uint32_t index, bool signaled) {
    if (!signaled) Deliver(index);
  };
  EXPECT_EQ(WaitForAcquisitionByHandleTimeOut(handle, 0), RC_NO_NEW_DATA);
  AcquisitionWaitHooks().afterWait = nullptr;
  EXPECT_EQ(WaitForAcquisitionByHandleTimeOut(handle, 0), RC_SUCCESS) << "the by-handle wait kept it";
  AcquisitionWaitHooks().afterWait = [](uint32_t index, bool signaled) {
    if (!signaled) Deliver(index);
  };
  EXPECT_EQ(WaitForAcquisitionTimeOut(0), RC_NO_NEW_DATA);
  AcquisitionWaitHooks().afterWait = nullptr;
  EXPECT_EQ(WaitForAcquisitionTimeOut(0), RC_SUCCESS) << "and so did the wait of the current camera";
}

// Two demo cameras; the current one is camera 0.
class TwoCameras : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = blackbox::ConfigFolder("waits_two", {});
    if (!InitSemaphore()) InitSdkOnAttach();
    for (int32_t i = 0; i < 2; ++i) {
      ASSERT_EQ(GetCameraHandle(i, &handles[i]), RC_SUCCESS);
      ASSERT_EQ(SetCurrentCamera(handles[i]), RC_SUCCESS);
      ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS) << i;
    }
    ASSERT_EQ(SetCurrentCamera(handles[0]), RC_SUCCESS);
  }
  void TearDown() override {
    for (int32_t i = 1; i >= 0; --i) {
      SetCurrentCamera(handles[i]);
      ShutDown();
    }
  }
  CountedCameras counted{2};
  std::string dir;
  int32_t handles[2] = {};
};

TEST_F(TwoCameras, WaitsByHandleFollowTheHandlesCamera) {
  EXPECT_EQ(WaitForAcquisitionByHandleTimeOut(handles[1], 0), RC_NO_NEW_DATA);
  Deliver(1);
  EXPECT_EQ(WaitForAcquisitionTimeOut(0), RC_NO_NEW_DATA) << "camera 0 got nothing";
  EXPECT_EQ(WaitForAcquisitionByHandleTimeOut(handles[0], 0), RC_NO_NEW_DATA);
  EXPECT_EQ(WaitForAcquisitionByHandleTimeOut(handles[1], 0), RC_SUCCESS);
  EXPECT_EQ(WaitForAcquisitionByHandleTimeOut(handles[1], 0), RC_NO_NEW_DATA) << "reset after the success";
  EXPECT_EQ(WaitForAcquisitionByHandleTimeOut(12345, 0), RC_P1_INVALID);
  EXPECT_EQ(WaitForAcquisitionByHandle(0), RC_P1_INVALID) << "0 is never a handle";

  // A cancel on camera 1 releases camera 1's waiter only.
  std::atomic<uint32_t> result{0};
  std::thread waiter([&] { result = WaitForAcquisitionByHandle(handles[1]); });
  ASSERT_EQ(SetCurrentCamera(handles[1]), RC_SUCCESS);
  // The cancel may come before the wait starts: the wait then answers at once, the same way.
  EXPECT_EQ(CancelWait(), RC_SUCCESS);
  waiter.join();
  EXPECT_EQ(result.load(), RC_NO_NEW_DATA);

  // The handle's camera decides: camera 1 shut down answers 20075 while camera 0 is initialised;
  // camera 0 shut down does not stop a wait on camera 1.
  ASSERT_EQ(ShutDown(), RC_SUCCESS);
  ASSERT_EQ(SetCurrentCamera(handles[0]), RC_SUCCESS);
  EXPECT_EQ(WaitForAcquisitionByHandleTimeOut(handles[1], 0), RC_NOT_INITIALIZED);
  ASSERT_EQ(SetCurrentCamera(handles[1]), RC_SUCCESS);
  ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
  ASSERT_EQ(SetCurrentCamera(handles[0]), RC_SUCCESS);
  ASSERT_EQ(ShutDown(), RC_SUCCESS);
  Deliver(1);
  EXPECT_EQ(WaitForAcquisitionByHandleTimeOut(handles[1], 0), RC_SUCCESS);
  ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
}

// ShutDown while threads wait on the camera, by handle and with the wait lock: every one returns
// 20024 and the event is freed after the last of them.
TEST_F(TwoCameras, ShutDownReleasesEveryWaiter) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(SetCurrentCamera(handles[1]), RC_SUCCESS);
    std::vector<std::thread> waiters;
    std::atomic<int> released{0}, wrong{0};
    for (int t = 0; t < 4; ++t)
      waiters.emplace_back([&, t] {
        const uint32_t r = t == 0 ? WaitForAcquisitionTimeOut(-1) : WaitForAcquisitionByHandle(handles[1]);
        (r == RC_NO_NEW_DATA ? released : wrong)++;
      });
    UntilWaitLockHeld(1);
    while (AcquisitionWaitersForTesting(1) < 4) std::this_thread::yield();
    ASSERT_EQ(ShutDown(), RC_SUCCESS);
    for (std::thread &w : waiters) w.join();
    EXPECT_EQ(released.load(), 4);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(CameraTable().AcquisitionEvents[1], nullptr);
    ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
  }
  ASSERT_EQ(SetCurrentCamera(handles[0]), RC_SUCCESS);
}

}  // namespace
}  // namespace qpcam
