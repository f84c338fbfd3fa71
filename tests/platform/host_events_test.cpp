// Host events on an eventfd: set adds, reset drains, neither waits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/host_events.h"

namespace {

// Drives SetHostEvent and ResetHostEvent on real eventfds, first as a plain counter and then with
// EFD_SEMAPHORE. The descriptor travels as a pointer-sized handle, and a poll with zero timeout
// reads the state without consuming it.
void *Handle(int fd) { return reinterpret_cast<void *>(intptr_t(fd)); }

bool Signaled(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(HostEvents, SetAndResetOnABlockingEventfd) {
  for (int mode : {0, int(EFD_SEMAPHORE)}) {
    SCOPED_TRACE(mode);
    const int fd = eventfd(0, mode);
    ASSERT_GE(fd, 0);
    const int flags = fcntl(fd, F_GETFL);

    EXPECT_TRUE(platform::ResetHostEvent(Handle(fd)));  // already clear: must not wait
    EXPECT_FALSE(Signaled(fd));

    EXPECT_TRUE(platform::SetHostEvent(Handle(fd)));
    EXPECT_TRUE(platform::SetHostEvent(Handle(fd)));
    if (mode == 0) {
      uint64_t count = 0;
      ASSERT_EQ(read(fd, &count, sizeof count), ssize_t(sizeof count));
      EXPECT_EQ(count, 2u);  // each set adds one
      EXPECT_TRUE(platform::SetHostEvent(Handle(fd)));
    }
    EXPECT_TRUE(Signaled(fd));
    // In semaphore mode the count is 2 here and one read takes only 1, so a single reset has to go
    // on reading until the count is 0.
    EXPECT_TRUE(platform::ResetHostEvent(Handle(fd)));
    EXPECT_FALSE(Signaled(fd));
    // Shows that neither call leaves the descriptor switched to non-blocking.
    EXPECT_EQ(fcntl(fd, F_GETFL), flags);
    close(fd);
  }
  EXPECT_FALSE(platform::SetHostEvent(nullptr));
  EXPECT_FALSE(platform::ResetHostEvent(nullptr));
  EXPECT_FALSE(platform::SetHostEvent(Handle(1 << 20)));
}

}  // namespace
