// Process utilities that other parts share: a microsecond clock, a millisecond wait built on it and
// the free physical memory. The clock and the wait go through platform::Clock(), so tests can run
// them on a virtual clock.
#pragma once

#include <cstdint>

namespace qpcam {

// The monotonic time in microseconds. Always 0.
uint32_t GetTimeMicroseconds(uint64_t &time);
// Returns after at least ms milliseconds, polling with 1 ms sleeps (it never spins); 0 returns at once.
void WaitMilliseconds(uint32_t ms);
// MemAvailable of /proc/meminfo in bytes (the free pages of the system when the kernel lacks it).
uint64_t GetAvailablePhysicalMemory();

}  // namespace qpcam
