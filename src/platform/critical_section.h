// Recursive lock standing in for a Win32 critical section (the API lock is re-entered by the
// exports it calls), and the scoped guard that the code takes it through.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

class TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection &) = delete;
  TCriticalSection &operator=(const TCriticalSection &) = delete;

  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  // Enters within timeoutMs (0: only when free now); false when the time ran out.
  // Polls try_lock: the timed lock of the C library is one the thread checker cannot follow, and
  // it would then report every later unlock as an unlock of a free mutex.
  bool TryEnterFor(uint32_t timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (mutex_.try_lock()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  // For std::lock_guard / std::unique_lock.
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex mutex_;
};

namespace NivraUtility {

// Enters on construction, leaves on destruction; lives on the stack of the function that locks.
class TAutoNivraCriticalSection {
 public:
  explicit TAutoNivraCriticalSection(TCriticalSection &section) : section_(&section) { section_->Enter(); }
  explicit TAutoNivraCriticalSection(TCriticalSection *section) : section_(section) {
    if (section_) section_->Enter();
  }
  virtual ~TAutoNivraCriticalSection() {
    if (section_) section_->Leave();
  }
  TAutoNivraCriticalSection(const TAutoNivraCriticalSection &) = delete;
  TAutoNivraCriticalSection &operator=(const TAutoNivraCriticalSection &) = delete;

 private:
  TCriticalSection *section_;
};

}  // namespace NivraUtility
