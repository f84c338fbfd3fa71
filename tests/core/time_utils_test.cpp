// The microsecond clock and the millisecond wait on a virtual clock, and the free memory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/time_utils.h"
#include "platform/clock.h"

namespace {

TEST(TimeUtils, WaitMillisecondsPollsTheClockForAtLeastItsTime) {
  for (uint32_t ms : {0u, 1u, 7u, 4000u}) {
    SCOPED_TRACE(ms);
    // The clock is declared before the scope that installs it, so it is destroyed after the scope
    // has put the previous clock back.
    platform::VirtualClock clock;
    platform::ScopedClock scoped(&clock);
    uint64_t start = 0, end = 0;
    EXPECT_EQ(qpcam::GetTimeMicroseconds(start), 0u);
    qpcam::WaitMilliseconds(ms);
    qpcam::GetTimeMicroseconds(end);
    // Together the two bounds pin the elapsed time: a wait of 7 must advance the virtual clock by
    // exactly 7000.
    EXPECT_GE(end - start, uint64_t(ms) * 1000);
    EXPECT_LE(end - start, uint64_t(ms) * 1000) << "1 ms sleeps reach the time exactly; 0 does not sleep";
  }
}

TEST(TimeUtils, ScopedClockRestoresTheRealClock) {
  platform::IClock *real = &platform::Clock();
  {
    platform::VirtualClock clock(42);
    platform::ScopedClock scoped(&clock);
    uint64_t now = 0;
    qpcam::GetTimeMicroseconds(now);
    EXPECT_EQ(now, 42u);
  }
  EXPECT_EQ(&platform::Clock(), real);
  uint64_t before = 0, after = 0;
  qpcam::GetTimeMicroseconds(before);
  // This sleep is on the real clock, which may overrun, so only the lower bound is checked.
  platform::Clock().SleepMilliseconds(2);
  qpcam::GetTimeMicroseconds(after);
  EXPECT_GE(after - before, 2000u);
}

// Library threads read the clock while a test swaps it: the swap must be a clean publication.
TEST(TimeUtils, ClockSwapsWhileAnotherThreadReadsIt) {
  // Declared outside the loop because the reader may still be using the reference it got from
  // Clock() after a scope has ended.
  platform::VirtualClock clock;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) platform::Clock().NowMicroseconds();
  });
  for (int i = 0; i < 1000; ++i) {
    platform::ScopedClock scoped(&clock);
  }
  // The reader loops until this is set, so joining first would never return.
  stop = true;
  reader.join();
}

TEST(TimeUtils, AvailablePhysicalMemoryIsWithinThePhysicalMemory) {
  const uint64_t available = qpcam::GetAvailablePhysicalMemory();
  // Each factor is widened before multiplying, so the product cannot overflow a 32-bit long.
  const uint64_t total = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
  EXPECT_GT(available, 0u);
  EXPECT_LE(available, total);
}

}  // namespace
