/*
 * Reads the platform clock, waits on it and reports the free physical memory, keeping no state of
 * its own.
 */
#include "core/time_utils.h"

#include <cstdio>
#include <unistd.h>

#include "platform/clock.h"

namespace qpcam {

uint32_t GetTimeMicroseconds(uint64_t &time) {
  time = platform::Clock().NowMicroseconds();
  return 0;
}

void WaitMilliseconds(uint32_t ms) {
  platform::IClock &clock = platform::Clock();
  const uint64_t start = clock.NowMicroseconds();
  // Compared in 64 bits: elapsed milliseconds cut to 32 bits would wrap on a very long wait.
  while ((clock.NowMicroseconds() - start) / 1000 < ms) clock.SleepMilliseconds(1);
}

uint64_t GetAvailablePhysicalMemory() {
  if (FILE *file = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kilobytes = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file)) {
      // The match succeeds only on the line that carries the number; 2048 kB there becomes 2048 *
      // 1024 = 2097152 bytes.
      found = std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1;
    }
    std::fclose(file);
    if (found) return uint64_t(kilobytes) * 1024u;
  }
  // sysconf answers -1 for a value it cannot give; the signs are checked before the unsigned
  // product, so the result is then 0.
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

}  // namespace qpcam
