#include "platform/nowait_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform {

namespace {

// Blocks SIGPIPE in this thread for one write, and takes back the one that write raised, so a
// host that closed its reader does not end the process.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SigpipeBlock(const SigpipeBlock &) = delete;
  SigpipeBlock &operator=(const SigpipeBlock &) = delete;

  void ConsumeRaised() {
    if (wasPending_) return;  // someone else's: leave it for them
    const timespec zero{};
    while (sigtimedwait(&set_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t set_;
  sigset_t old_;
  bool wasPending_ = false;
};

bool NoWaitUnsupported(int error) { return error == EOPNOTSUPP || error == EINVAL || error == ENOSYS; }

// Serialises the flag fallback, so two of our threads cannot restore each other's flags wrongly.
std::mutex &FlagMutex() {
  static std::mutex *mutex = new std::mutex();
  return *mutex;
}

template <typename Call>
ssize_t WithNonBlockingFlag(int fd, Call call) {
  std::lock_guard<std::mutex> lock(FlagMutex());
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  if (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
  ssize_t n;
  do {
    n = call();
  } while (n < 0 && errno == EINTR);
  const int error = errno;
  if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags);
  errno = error;
  return n;
}

}  // namespace

ssize_t WriteNoWait(int fd, const void *data, size_t size) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return -1;
  ssize_t n;
  if (S_ISSOCK(st.st_mode)) {
    do {
      n = send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  SigpipeBlock block;
  iovec iov{const_cast<void *>(data), size};
  do {
    n = pwritev2(fd, &iov, 1, -1, RWF_NOWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && NoWaitUnsupported(errno)) n = WithNonBlockingFlag(fd, [&] { return write(fd, data, size); });
  if (n < 0 && errno == EPIPE) block.ConsumeRaised();
  return n;
}

ssize_t ReadNoWait(int fd, void *data, size_t size) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  iovec iov{data, size};
  ssize_t n;
  do {
    n = preadv2(fd, &iov, 1, -1, RWF_NOWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && NoWaitUnsupported(errno)) n = WithNonBlockingFlag(fd, [&] { return read(fd, data, size); });
  return n;
}

}  // namespace platform
