#include "platform/named_semaphore.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.h"
#include "platform/event.h"
#include "platform/shared_memory.h"

namespace platform {

namespace {

// The kernel drops a flock when the last descriptor of its holder closes, so a process that dies
// holding the semaphore frees it; a POSIX semaphore would stay taken until reboot.
constexpr const char *kLockFolder = "/dev/shm/";
constexpr uint32_t kPollMs = 2;

std::string LockPath(const std::string &name) { return kLockFolder + IpcObjectName(name) + ".lock"; }

void SleepRealMs(uint32_t ms) {
  timespec remaining{time_t(ms / 1000u), long(ms % 1000u) * 1'000'000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace

struct NamedSemaphore::Impl {
  std::string name;
  int fd = -1;
  // The process-local count: a semaphore, not a mutex, so a hold may be released by another thread.
  std::mutex lock;
  std::condition_variable freed;
  bool taken = false;  // guarded by lock
};

SemaphoreHold &SemaphoreHold::operator=(SemaphoreHold &&other) noexcept {
  if (this != &other) {
    reset();
    owner_ = other.owner_;
    other.owner_ = nullptr;
  }
  return *this;
}

void SemaphoreHold::reset() {
  if (owner_) {
    NamedSemaphore *owner = owner_;
    owner_ = nullptr;
    owner->Release();
  }
}

std::unique_ptr<NamedSemaphore> NamedSemaphore::Create(const std::string &name) {
  if (name.empty()) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->name = IpcObjectName(name);
  const std::string path = LockPath(name);
  // Read access is enough for flock. The folder is world-writable, so a planted link is refused;
  // a file another user created is opened without O_CREAT, which a sticky folder may refuse.
  bool created = true;
  impl->fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kIpcObjectMode);
  if (impl->fd < 0 && errno == EEXIST) {
    created = false;
    impl->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (impl->fd < 0) {
    LOG_ERROR("NamedSemaphore - cannot open %s (errno %d)", path.c_str(), errno);
    return nullptr;
  }
  // Every local user's process must open it, whatever the creator's umask.
  if (created && fchmod(impl->fd, kIpcObjectMode) != 0) {
    LOG_WARN("NamedSemaphore - cannot open %s to all users (errno %d)", path.c_str(), errno);
  }
  return std::unique_ptr<NamedSemaphore>(new NamedSemaphore(std::move(impl)));
}

NamedSemaphore::NamedSemaphore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

NamedSemaphore::~NamedSemaphore() {
  if (impl_->fd >= 0) close(impl_->fd);  // closing drops the flock of a hold still out
}

const std::string &NamedSemaphore::name() const { return impl_->name; }

void NamedSemaphore::Unlink(const std::string &name) { unlink(LockPath(name).c_str()); }

SemaphoreHold NamedSemaphore::Acquire(uint32_t timeoutMs) {
  using SteadyClock = std::chrono::steady_clock;
  const bool forever = timeoutMs == kInfinite;
  const SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  Impl &impl = *impl_;

  {
    std::unique_lock<std::mutex> lock(impl.lock);
    auto isFree = [&impl] { return !impl.taken; };
    if (forever) {
      impl.freed.wait(lock, isFree);
    } else if (!impl.freed.wait_until(lock, deadline, isFree)) {
      LOG_WARN("NamedSemaphore - %s not obtained within %u ms (held in this process)", impl.name.c_str(), timeoutMs);
      return SemaphoreHold();
    }
    impl.taken = true;
  }

  // flock has no time-out of its own: poll it until the deadline.
  for (;;) {
    if (flock(impl.fd, LOCK_EX | LOCK_NB) == 0) return SemaphoreHold(this);
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) {
      LOG_ERROR("NamedSemaphore - cannot lock %s (errno %d)", impl.name.c_str(), error);
      break;
    }
    const SteadyClock::time_point now = SteadyClock::now();
    if (!forever && now >= deadline) {
      LOG_WARN("NamedSemaphore - %s not obtained within %u ms (held by another process)", impl.name.c_str(), timeoutMs);
      break;
    }
    uint32_t pause = kPollMs;
    if (!forever) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      if (left < pause) pause = uint32_t(left);
    }
    SleepRealMs(pause);
  }

  {
    std::lock_guard<std::mutex> lock(impl.lock);
    impl.taken = false;
    impl.freed.notify_one();  // under the lock: the next holder may destroy the object once it has it
  }
  return SemaphoreHold();
}

void NamedSemaphore::Release() {
  Impl &impl = *impl_;
  flock(impl.fd, LOCK_UN);
  {
    std::lock_guard<std::mutex> lock(impl.lock);
    impl.taken = false;
    impl.freed.notify_one();  // under the lock: the next holder may destroy the object once it has it
  }
}

}  // namespace platform
