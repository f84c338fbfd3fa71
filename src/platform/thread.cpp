#include "platform/thread.h"

#include <cerrno>
#include <exception>
#include <sys/resource.h>
#include <unistd.h>

#include "core/log.h"

namespace platform {

bool NiceForPriorityCode(int code, int &nice) {
  for (const PriorityNice &entry : kPriorityNiceTable) {
    if (entry.code == code) {
      nice = entry.nice;
      return true;
    }
  }
  return false;
}

bool SetCurrentThreadPriority(int code) {
  int nice = 0;
  if (!NiceForPriorityCode(code, nice)) return false;
  // On Linux a nice value belongs to the thread named by its id, not to the whole process.
  const id_t self = id_t(gettid());
  if (setpriority(PRIO_PROCESS, self, nice) == 0) return true;
  if (errno != EPERM && errno != EACCES) return false;

  // Not privileged: go as far as RLIMIT_NICE lets an ordinary thread go.
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return false;
  const int floor = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 40 ? -20 : 20 - int(limit.rlim_cur);
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, self);
  if (errno == 0 && floor > nice && floor < current) setpriority(PRIO_PROCESS, self, floor);
  return false;
}

Thread::~Thread() { Join(); }

bool Thread::Start(std::function<void()> body, int priorityCode) {
  if (thread_.joinable() || !body) return false;
  try {
    thread_ = std::thread([body = std::move(body), priorityCode]() {
      SetCurrentThreadPriority(priorityCode);
      // An exception must not end the process from a thread of the library.
      try {
        body();
      } catch (const std::exception &e) {
        LOG_ERROR("Thread - body ended with an exception: %s", e.what());
      } catch (...) {
        LOG_ERROR("Thread - body ended with an exception");
      }
    });
  } catch (const std::exception &e) {
    LOG_ERROR("Thread - cannot start a thread: %s", e.what());
    return false;
  }
  return true;
}

void Thread::Join() {
  if (!thread_.joinable()) return;
  // A body that drops its own thread object cannot wait for itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void Thread::Detach() {
  if (thread_.joinable()) thread_.detach();
}

}  // namespace platform
