// The named semaphore between threads of one process and between two processes, including a holder
// that dies without releasing.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <thread>

#include "platform/named_semaphore.h"
#include "platform/shared_memory.h"
#include "child_process.h"

namespace {

using platform::NamedSemaphore;
using platform::SemaphoreHold;

class NamedSemaphoreTest : public testing::Test {
 protected:
  void SetUp() override {
    semaphore_ = NamedSemaphore::Create(kName);
    ASSERT_TRUE(semaphore_);
  }
  void TearDown() override { NamedSemaphore::Unlink(kName); }

  static constexpr const char *kName = "qpcam_sem_test";
  std::unique_ptr<NamedSemaphore> semaphore_;
};

TEST_F(NamedSemaphoreTest, NameCarriesTheIpcSuffix) {
  EXPECT_EQ(semaphore_->name(), platform::WithIpcSuffix(kName));
  EXPECT_FALSE(NamedSemaphore::Create(""));
}

// A failed wait hands back an empty hold, and dropping it must not release the holder's count.
TEST_F(NamedSemaphoreTest, TimedOutWaitNeitherHoldsNorReleases) {
  SemaphoreHold held = semaphore_->Acquire(0);
  ASSERT_TRUE(held);
  std::thread other([&] {
    {
      SemaphoreHold failed = semaphore_->Acquire(20);
      EXPECT_FALSE(failed);
    }
    EXPECT_FALSE(semaphore_->Acquire(0)) << "the failed wait released the holder's count";
  });
  other.join();
  EXPECT_FALSE(semaphore_->Acquire(0)) << "count 1: a second wait in the holding thread fails too";
}

// A hold may end on another thread than the one that took it, and a waiter blocked meanwhile gets it.
TEST_F(NamedSemaphoreTest, HoldMovesBetweenThreadsAndWakesAWaiter) {
  SemaphoreHold held = semaphore_->Acquire(0);
  ASSERT_TRUE(held);
  bool waiterGotIt = false;
  std::thread waiter([&] { waiterGotIt = bool(semaphore_->Acquire(10000)); });
  std::thread releaser([hold = std::move(held)]() mutable { hold.reset(); });
  releaser.join();
  waiter.join();
  EXPECT_TRUE(waiterGotIt);
  EXPECT_TRUE(semaphore_->Acquire(0)) << "the waiter's hold ended with its thread";
}

TEST_F(NamedSemaphoreTest, AnotherProcessHoldsUntilItReleases) {
  ChildProcess holder;
  ASSERT_TRUE(holder.Start("semaphore_holder_helper", {kName}));
  ASSERT_EQ(holder.ReadLine(), "held");
  EXPECT_FALSE(semaphore_->Acquire(50));
  ASSERT_TRUE(holder.WriteLine("release"));
  ASSERT_EQ(holder.ReadLine(), "released");
  SemaphoreHold mine = semaphore_->Acquire(5000);
  EXPECT_TRUE(mine);
  holder.WriteLine("exit");
  EXPECT_EQ(holder.Wait(), 0);
}

// The kernel frees the lock of a holder that ends without releasing, whether it exits or is killed.
TEST_F(NamedSemaphoreTest, HolderThatDiesLeavesTheSemaphoreFree) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "_exit");
    ChildProcess holder;
    ASSERT_TRUE(holder.Start("semaphore_holder_helper", {kName}));
    ASSERT_EQ(holder.ReadLine(), "held");
    EXPECT_FALSE(semaphore_->Acquire(0));
    if (killed) {
      holder.Kill(SIGKILL);
      EXPECT_EQ(holder.Wait(), 128 + SIGKILL);
    } else {
      ASSERT_TRUE(holder.WriteLine("die"));
      EXPECT_EQ(holder.Wait(), 7);
    }
    SemaphoreHold mine = semaphore_->Acquire(5000);
    EXPECT_TRUE(mine);
  }
}

}  // namespace
