#include "core/nivra_thread.h"

#include <atomic>
#include <mutex>

#include "core/log.h"

namespace qpcam {

namespace {

// Atomic so that it can be read without the lock; changed only under ThreadListLock(), so the check
// against the cap and the increment are one step even when owners create threads concurrently.
std::atomic<int32_t> g_threadCount{0};

// Lives for the whole process: a lock made by the first object and deleted by the last would race
// between an owner that deletes it and one that is about to enter it.
std::mutex &ThreadListLock() {
  static std::mutex *lock = new std::mutex();
  return *lock;
}

}  // namespace

TNivraThread::TNivraThread(TNivraThreadRoutine *routine) : routine_(routine) {
  if (!routine_) return;
  std::lock_guard<std::mutex> lock(ThreadListLock());
  if (g_threadCount.load() >= kMaxThreads) {
    LOG_ERROR("TNivraThread - %d threads already run; no thread started", int(kMaxThreads));
    return;
  }
  // Allocated before the start, so nothing can throw once a thread runs.
  auto handleCell = std::make_unique<std::thread::id>();
  auto info = std::make_unique<TNivraThreadInfo>();
  TNivraThreadRoutine *toRun = routine_;
  if (!thread_.Start([toRun] { toRun->Run(); }, priority_)) {
    LOG_ERROR("TNivraThread - the system refused a new thread");
    return;
  }
  g_threadCount.fetch_add(1);
  started_ = true;
  *handleCell = thread_.Id();
  info->handleCell = handleCell.get();
  handleCell_ = std::move(handleCell);
  info_ = std::move(info);
}

TNivraThread::~TNivraThread() {
  if (!started_) return;
  thread_.Detach();
  std::lock_guard<std::mutex> lock(ThreadListLock());
  g_threadCount.fetch_sub(1);
}

int32_t TNivraThread::ThreadCount() { return g_threadCount.load(); }

}  // namespace qpcam
