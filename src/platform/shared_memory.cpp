#include "platform/shared_memory.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.h"

namespace platform {

namespace {

std::string ShmPath(const std::string &name) { return "/" + IpcObjectName(name); }

// Makes the segment at least `size` bytes without ever shrinking it: another process may have
// mapped it larger, and a shrunk segment faults on access beyond its end.
bool EnsureSize(int fd, size_t size) {
  int rc = posix_fallocate(fd, 0, off_t(size));
  if (rc == 0) return true;
  if (rc != EOPNOTSUPP && rc != EINVAL) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  return size_t(info.st_size) >= size || ftruncate(fd, off_t(size)) == 0;
}

}  // namespace

std::string WithIpcSuffix(const std::string &name) {
  const char *suffix = std::getenv("QPCAM_IPC_SUFFIX");
  return suffix && *suffix ? name + suffix : name;
}

std::string IpcObjectName(const std::string &name) {
  std::string result = WithIpcSuffix(name);
  for (char &c : result) {
    if (c == '/' || c == '\\') c = '_';
  }
  return result;
}

std::unique_ptr<NamedSharedMemory> NamedSharedMemory::CreateOrOpen(const std::string &name, size_t size) {
  if (name.empty() || size == 0) return nullptr;
  const std::string path = ShmPath(name);

  // Exclusive creation first tells a first creator (who owns a zeroed segment) from a later opener.
  bool existed = false;
  int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kIpcObjectMode);
  if (fd < 0 && errno == EEXIST) {
    existed = true;
    fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
  }
  if (fd < 0) {
    LOG_ERROR("NamedSharedMemory - cannot open %s (errno %d)", path.c_str(), errno);
    return nullptr;
  }
  // Every local user's process must open what the first one created, whatever its umask.
  if (!existed && fchmod(fd, kIpcObjectMode) != 0) {
    LOG_WARN("NamedSharedMemory - cannot open %s to all users (errno %d)", path.c_str(), errno);
  }

  void *data = MAP_FAILED;
  if (EnsureSize(fd, size)) data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int error = errno;
  close(fd);
  if (data == MAP_FAILED) {
    LOG_ERROR("NamedSharedMemory - cannot map %zu bytes of %s (errno %d)", size, path.c_str(), error);
    return nullptr;
  }

  std::unique_ptr<NamedSharedMemory> memory(new NamedSharedMemory());
  memory->data_ = data;
  memory->size_ = size;
  memory->existed_ = existed;
  memory->name_ = path.substr(1);
  return memory;
}

NamedSharedMemory::~NamedSharedMemory() {
  if (data_) munmap(data_, size_);
}

void NamedSharedMemory::Unlink(const std::string &name) { shm_unlink(ShmPath(name).c_str()); }

}  // namespace platform
