// A counted thread wrapper for the routines of the acquired-data path: each object starts one
// thread at once, at time-critical priority, while fewer than 32 such threads are held in the
// process. The count and the creation are guarded by one process-wide lock, so objects may be made
// and destroyed from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "platform/thread.h"

namespace qpcam {

class TNivraThreadRoutine {
 public:
  virtual ~TNivraThreadRoutine() = default;
  virtual void Run() = 0;
};

// What TNivraThreadOS hands out about its thread.
struct TNivraThreadInfo {
  uint64_t reserved0 = 0;
  const std::thread::id *handleCell = nullptr;
  uint64_t reserved1 = 0;
  uint32_t value = 100;
};

class TNivraThreadOS {
 public:
  virtual ~TNivraThreadOS() = default;
  virtual const TNivraThreadInfo *Information() const = 0;
};

class TNivraThread : public TNivraThreadOS {
 public:
  static constexpr int32_t kMaxThreads = 32;
  static constexpr int32_t kPriorityCode = platform::kPriorityTimeCritical;

  // Starts the routine's Run on a new thread. When 32 objects already hold threads, or the system
  // refuses one, no thread exists and started() is false: the routine never runs.
  explicit TNivraThread(TNivraThreadRoutine *routine);
  // Does not wait for the thread: the routine's owner ends Run first and keeps the routine until
  // then. The thread is detached and touches nothing of this object.
  ~TNivraThread() override;
  TNivraThread(const TNivraThread &) = delete;
  TNivraThread &operator=(const TNivraThread &) = delete;

  bool started() const { return started_; }
  // Null when no thread was started.
  const TNivraThreadInfo *Information() const override { return info_.get(); }

  // The objects that hold a thread now.
  static int32_t ThreadCount();

 private:
  TNivraThreadRoutine *routine_;
  int32_t priority_ = kPriorityCode;
  bool started_ = false;
  platform::Thread thread_;
  std::unique_ptr<std::thread::id> handleCell_;
  std::unique_ptr<TNivraThreadInfo> info_;
};

}  // namespace qpcam
