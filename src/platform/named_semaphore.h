// Named semaphore of count 1 that serialises threads of one process and processes of one machine.
// The cross-process part is released by the kernel when its holder dies, so a crashed process
// cannot leave the count taken. There is no bare Release: a hold can only come from a successful
// wait, and it releases when it goes out of scope, so a failed or timed-out wait is never followed
// by a release.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class NamedSemaphore;

class SemaphoreHold {
 public:
  SemaphoreHold() = default;
  ~SemaphoreHold() { reset(); }
  SemaphoreHold(SemaphoreHold &&other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
  SemaphoreHold &operator=(SemaphoreHold &&other) noexcept;
  SemaphoreHold(const SemaphoreHold &) = delete;
  SemaphoreHold &operator=(const SemaphoreHold &) = delete;

  bool held() const { return owner_ != nullptr; }
  explicit operator bool() const { return held(); }
  void reset();  // releases when held

 private:
  friend class NamedSemaphore;
  explicit SemaphoreHold(NamedSemaphore *owner) : owner_(owner) {}
  NamedSemaphore *owner_ = nullptr;
};

// Acquire and the hold's release may come from any thread: the process-local half is a plain
// count guarded by its own mutex, the cross-process half a flock on one descriptor of the object.
class NamedSemaphore {
 public:
  // Null when the lock cannot be created. The name gets QPCAM_IPC_SUFFIX appended when that is set.
  static std::unique_ptr<NamedSemaphore> Create(const std::string &name);
  ~NamedSemaphore();

  // Waits up to timeoutMs (real time). An empty hold means the wait failed or timed out.
  SemaphoreHold Acquire(uint32_t timeoutMs);

  const std::string &name() const;  // the name as the system has it, suffix included

  // Removes the lock file of the name (tests only; a process that holds it keeps its lock).
  static void Unlink(const std::string &name);

  struct Impl;

 private:
  friend class SemaphoreHold;
  explicit NamedSemaphore(std::unique_ptr<Impl> impl);
  void Release();
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
