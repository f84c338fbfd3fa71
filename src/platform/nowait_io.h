// Reads and writes on descriptors that a host hands over (its message pipe or socket, its event
// descriptors) that never wait and never change the descriptor's flags where the kernel can help:
// a no-wait read/write (RWF_NOWAIT, MSG_DONTWAIT) first; on kernels or files without it, the flags
// are set to non-blocking for the one call and restored. A closed reader gives EPIPE, never
// SIGPIPE. Safe from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace platform {

// As write/read: the bytes moved, or -1 with errno (EAGAIN when the call would have waited).
ssize_t WriteNoWait(int fd, const void *data, size_t size);
ssize_t ReadNoWait(int fd, void *data, size_t size);

}  // namespace platform
