#include "platform/host_events.h"

#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/nowait_io.h"

namespace platform {

namespace {

int Descriptor(void *handle) {
  const intptr_t value = reinterpret_cast<intptr_t>(handle);
  return value > 0 && value <= INT_MAX ? int(value) : -1;
}

// An eventfd in semaphore mode gives up its count one read at a time; a count that large is not
// an event any more, and the reset must end.
constexpr int kMaxDrainReads = 4096;

}  // namespace

bool SetHostEvent(void *handle) {
  const int fd = Descriptor(handle);
  if (fd < 0) return false;
  const uint64_t one = 1;
  return WriteNoWait(fd, &one, sizeof one) == ssize_t(sizeof one);
}

bool ResetHostEvent(void *handle) {
  const int fd = Descriptor(handle);
  if (fd < 0) return false;
  for (int i = 0; i < kMaxDrainReads; ++i) {
    uint64_t count = 0;
    const ssize_t n = ReadNoWait(fd, &count, sizeof count);
    if (n == 0) return true;  // a pipe whose writer is gone holds nothing more
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return false;
}

}  // namespace platform
