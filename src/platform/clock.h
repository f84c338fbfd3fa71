// Clock and sleeper behind an injectable interface: the fixed delays, busy waits and polling loops
// with time-outs go through it, so tests can run them on a virtual clock. Waits on events and on
// the semaphore use real time and do not go through it.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

class IClock {
 public:
  virtual ~IClock() = default;
  virtual uint64_t NowMicroseconds() = 0;  // monotonic
  virtual void SleepMilliseconds(uint32_t ms) = 0;
};

// The clock in force: the real one (CLOCK_MONOTONIC, nanosleep) unless a test installed another.
IClock &Clock();
// Installs a clock (null restores the real one). The caller keeps ownership.
void SetClockForTesting(IClock *clock);

// A clock that only moves when slept on or advanced: sleeping returns at once.
class VirtualClock : public IClock {
 public:
  explicit VirtualClock(uint64_t startMicroseconds = 1'000'000) : now_(startMicroseconds) {}
  uint64_t NowMicroseconds() override { return now_.load(); }
  void SleepMilliseconds(uint32_t ms) override { now_ += uint64_t(ms) * 1000; }
  void Advance(uint64_t microseconds) { now_ += microseconds; }

 private:
  std::atomic<uint64_t> now_;
};

// Sets the clock for the scope of a test and restores the previous one.
class ScopedClock {
 public:
  explicit ScopedClock(IClock *clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock &) = delete;
  ScopedClock &operator=(const ScopedClock &) = delete;

 private:
  IClock *previous_;
};

}  // namespace platform
