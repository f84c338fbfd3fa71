#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

namespace {

class RealClock final : public IClock {
 public:
  uint64_t NowMicroseconds() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1'000'000u + uint64_t(now.tv_nsec) / 1000u;
  }

  void SleepMilliseconds(uint32_t ms) override {
    timespec remaining{time_t(ms / 1000u), long(ms % 1000u) * 1'000'000L};
    // A signal cuts nanosleep short; sleep the rest so callers still wait at least ms.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
  }
};

// Never destroyed: the detach that runs at unload may still sleep through it.
RealClock &Real() {
  static RealClock *clock = new RealClock();
  return *clock;
}

// Null means the real clock. Atomic because tests swap it while library threads read it.
std::atomic<IClock *> g_clock{nullptr};

}  // namespace

IClock &Clock() {
  IClock *clock = g_clock.load(std::memory_order_acquire);
  return clock ? *clock : Real();
}

void SetClockForTesting(IClock *clock) { g_clock.store(clock, std::memory_order_release); }

ScopedClock::ScopedClock(IClock *clock) : previous_(g_clock.exchange(clock, std::memory_order_acq_rel)) {}

ScopedClock::~ScopedClock() { g_clock.store(previous_, std::memory_order_release); }

}  // namespace platform
