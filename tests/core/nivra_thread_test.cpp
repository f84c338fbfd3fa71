// The counted thread wrapper: its cap, its count under concurrent owners, its priority, and the
// start routine of the work threads.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/nivra_thread.h"
#include "core/nivra_work_thread_routine.h"
#include "platform/event.h"

namespace {

using qpcam::TNivraThread;

// Routines that run until the gate opens, as the spool dispatch routines run until told to stop.
struct Gate {
  // One Set has to let all the waiting routines through, so the event must stay set after the
  // first of them passes.
  platform::Event open{true, false};
  std::atomic<int> finished{0};

  // Bounded: true once `count` routines have left Run.
  bool WaitFinished(int count) {
    for (int i = 0; i < 10000 && finished.load() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Equality, not "at least": with 32 expected, a 33rd routine that has already finished makes
    // this false.
    return finished.load() == count;
  }
};

// Keeps a reference to the gate, so the gate must outlive the routine. What Run records is atomic
// because the test reads it from another thread.
class GatedRoutine : public qpcam::TNivraThreadRoutine {
 public:
  explicit GatedRoutine(Gate &gate) : gate_(gate) {}
  void Run() override {
    ran = true;
    // On Linux the nice value belongs to the single thread, so the thread id is passed and not the
    // process id.
    nice = getpriority(PRIO_PROCESS, id_t(gettid()));
    // Bounded, so a test that stops before opening the gate does not leave the routine waiting for
    // ever.
    gate_.open.Wait(10000);
    // Counted last: once WaitFinished has seen the count, ran and nice are already written.
    ++gate_.finished;
  }
  std::atomic<bool> ran{false};
  // 99 lies outside the nice range of -20 to 19, so a routine that never ran cannot pass for one
  // with a priority.
  std::atomic<int> nice{99};

 private:
  Gate &gate_;
};

TEST(NivraThread, ThirtyThirdThreadIsRefusedVisiblyAndLeavesTheCount) {
  Gate gate;
  // Declared before the threads and so destroyed after them, also when an ASSERT returns early:
  // the threads were given plain pointers to these routines.
  std::vector<std::unique_ptr<GatedRoutine>> routines;
  std::vector<std::unique_ptr<TNivraThread>> threads;
  for (int i = 0; i < TNivraThread::kMaxThreads; ++i) {
    routines.push_back(std::make_unique<GatedRoutine>(gate));
    threads.push_back(std::make_unique<TNivraThread>(routines.back().get()));
    ASSERT_TRUE(threads.back()->started()) << i;
  }
  EXPECT_EQ(TNivraThread::ThreadCount(), 32);

  const qpcam::TNivraThreadInfo *info = threads.front()->Information();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->reserved0, 0u);
  EXPECT_EQ(info->reserved1, 0u);
  EXPECT_EQ(info->value, 100u);
  ASSERT_NE(info->handleCell, nullptr);
  // A default-constructed id stands for no thread, so the cell must hold the id of a real one.
  EXPECT_NE(*info->handleCell, std::thread::id());

  GatedRoutine refusedRoutine(gate);
  {
    TNivraThread refused(&refusedRoutine);
    EXPECT_FALSE(refused.started());
    EXPECT_EQ(refused.Information(), nullptr);
    EXPECT_EQ(TNivraThread::ThreadCount(), 32);
  }
  EXPECT_EQ(TNivraThread::ThreadCount(), 32) << "destroying an object without a thread leaves the count";

  // Opened only after the refusal checks, so that all 32 routines were still held at the gate
  // while the 33rd thread was asked for.
  gate.open.Set();
  ASSERT_TRUE(gate.WaitFinished(32));
  EXPECT_FALSE(refusedRoutine.ran);
  // Time-critical: the strongest nice there is when the process may take it.
  if (geteuid() == 0) {
    for (const auto &routine : routines) EXPECT_EQ(routine->nice.load(), -20);
  }
  threads.clear();
  EXPECT_EQ(TNivraThread::ThreadCount(), 0);
}

// Owners on several threads at once: exactly 32 objects get a thread and the count says so.
TEST(NivraThread, ConcurrentOwnersNeverPassTheCap) {
  // 8 owners with 8 objects each make 64 attempts for 32 places, so half of them must be refused.
  constexpr int kOwners = 8, kPerOwner = 8;
  Gate gate;
  std::vector<std::unique_ptr<GatedRoutine>> routines;
  for (int i = 0; i < kOwners * kPerOwner; ++i) routines.push_back(std::make_unique<GatedRoutine>(gate));
  // Sized before the owners start: each owner then changes only its own inner list, and no lock is
  // needed.
  std::vector<std::vector<std::unique_ptr<TNivraThread>>> owned(kOwners);
  std::atomic<int> ready{0};
  std::vector<std::thread> owners;
  for (int o = 0; o < kOwners; ++o) {
    owners.emplace_back([&, o] {
      // A start line: each owner spins until all 8 have arrived, so that their constructions
      // overlap.
      ++ready;
      while (ready.load() < kOwners) std::this_thread::yield();
      // Each object gets a routine of its own: owner 2 with i = 3 takes routine 2 * 8 + 3 = 19.
      for (int i = 0; i < kPerOwner; ++i) owned[o].push_back(std::make_unique<TNivraThread>(routines[o * kPerOwner + i].get()));
    });
  }
  for (std::thread &owner : owners) owner.join();

  int started = 0;
  for (const auto &list : owned) {
    for (const auto &thread : list) started += thread->started() ? 1 : 0;
  }
  EXPECT_EQ(started, TNivraThread::kMaxThreads);
  EXPECT_EQ(TNivraThread::ThreadCount(), TNivraThread::kMaxThreads);

  gate.open.Set();
  ASSERT_TRUE(gate.WaitFinished(TNivraThread::kMaxThreads));
  owners.clear();
  // The objects are destroyed from several threads too, so the count's way down is tested under
  // the same contention as its way up.
  for (int o = 0; o < kOwners; ++o) owners.emplace_back([&, o] { owned[o].clear(); });
  for (std::thread &owner : owners) owner.join();
  EXPECT_EQ(TNivraThread::ThreadCount(), 0);
}

// An exception that leaves the function of a std::thread ends the whole process, so the failing
// case passes only if ThreadProc catches it.
TEST(NivraWorkThreadRoutine, ThreadProcRunsTheRoutineAndContainsItsFailure) {
  struct Routine : NivraUtility::TNivraWorkThreadRoutine {
    explicit Routine(bool fail) : fail(fail) {}
    void Run() override {
      ++runs;
      if (fail) throw std::runtime_error("routine failed");
    }
    bool fail;
    int runs = 0;
  };
  for (const bool fail : {false, true}) {
    Routine routine(fail);
    uint32_t result = 99;
    std::thread thread([&] { result = NivraUtility::TNivraWorkThreadRoutine::ThreadProc(&routine); });
    // The join comes before the checks: result and runs are plain variables written by the other
    // thread.
    thread.join();
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(routine.runs, 1);
  }
  EXPECT_EQ(NivraUtility::TNivraWorkThreadRoutine::ThreadProc(nullptr), 0u);
}

}  // namespace
