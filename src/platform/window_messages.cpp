/*
 * Maps registered message names to ids by table position, and posts messages as fixed-size records
 * written to the descriptor that a window handle carries. A record the descriptor takes in part is
 * finished within a short bounded wait; other failures are logged and answered with false at once.
 */
#include "platform/window_messages.h"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "core/log.h"
#include "platform/ascii_case.h"
#include "platform/nowait_io.h"
#include "qpcam/qpcam.h"

namespace platform {

namespace {

// Bounds the rare completion of a record that a stream socket took only in part.
constexpr int kCompletionWaitMs = 50;

// Allows ten polls of 5 ms in total. Progress does not reset the count, and a poll that wakes
// early still costs its full 5 ms.
bool CompleteRecord(int fd, const char *rest, size_t size) {
  for (int waited = 0; size > 0;) {
    const ssize_t n = WriteNoWait(fd, rest, size);
    if (n > 0) {
      rest += n;
      size -= size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN) return false;
    if (waited >= kCompletionWaitMs) return false;
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 5);
    waited += 5;
  }
  return true;
}

}  // namespace

uint32_t RegisterWindowMessageA(const char *name) {
  if (!name) return 0;
  // NIVRA_SPOOLOVERFLOW, at index 4, gets 0xC004; reordering the table would change the ids.
  for (size_t i = 0; i < kRegisteredMessageNames.size(); ++i)
    if (EqualsNoCase(name, kRegisteredMessageNames[i])) return kFirstRegisteredMessage + uint32_t(i);
  return 0;
}

bool PostMessageA(void *window, uint32_t message, uint64_t wParam, int64_t lParam) {
  const intptr_t handle = reinterpret_cast<intptr_t>(window);
  // A null window reads as 0, so descriptor 0 is refused too; a value above INT_MAX would be cut
  // by the cast below.
  if (handle <= 0 || handle > INT_MAX) return false;
  const int fd = int(handle);
  const qpcam_window_message record{message, 0, wParam, lParam};
  const ssize_t n = WriteNoWait(fd, &record, sizeof record);
  if (n == ssize_t(sizeof record)) return true;
  if (n > 0) {
    // Only a stream socket takes part of a record; the host would read every later record shifted.
    const char *bytes = reinterpret_cast<const char *>(&record);
    if (CompleteRecord(fd, bytes + n, sizeof record - size_t(n))) return true;
    LOG_ERROR("PostMessageA - message 0x%X to window %d written in part: the window's stream is out of step",
              message, fd);
    return false;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    LOG_WARN("PostMessageA - message 0x%X dropped: the pipe of window %d is full", message, fd);
  } else {
    LOG_WARN("PostMessageA - message 0x%X not posted to window %d: %s", message, fd, std::strerror(errno));
  }
  return false;
}

}  // namespace platform
