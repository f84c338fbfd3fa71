#include "datapath/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/paths.h"

namespace qpcam {

TMappedFile::TMappedFile(const char *name, uint32_t accessMode, uint64_t mappingSize)
    : name_(name ? name : ""), access_(accessMode), mappingSize_(mappingSize) {}

TMappedFile::~TMappedFile() { Close(); }

bool TMappedFile::Open() {
  if (fd_ >= 0) {
    status_ = kOk;
    return true;
  }
  int flags = O_CLOEXEC;
  if (access_ == kRead)
    flags |= O_RDONLY;
  else if (access_ == kCreate)
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  else
    flags |= O_RDWR | O_CREAT;
  const std::string disk = platform::ToDiskPath(name_);
  fd_ = ::open(disk.c_str(), flags, 0644);
  if (fd_ < 0) {
    status_ = kCannotOpen;
    return false;
  }
  struct stat st;
  bool ok = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    if (mappingSize_ == 0) mappingSize_ = length;
    if (mappingSize_ == 0) {
      ok = false;  // nothing to map, as an empty mapping of an empty file
    } else if (length < mappingSize_) {
      // The mapping makes a shorter file as long as itself. The blocks are reserved now: a page of a
      // mapping that the disk cannot hold would fault when written.
      ok = access_ != kRead && ftruncate(fd_, static_cast<off_t>(mappingSize_)) == 0;
      if (ok) {
        int r;
        do {
          r = posix_fallocate(fd_, static_cast<off_t>(length), static_cast<off_t>(mappingSize_ - length));
        } while (r == EINTR);
        ok = r == 0;
      }
    }
  }
  if (!ok) {
    ::close(fd_);
    fd_ = -1;
    status_ = kCannotMap;
    return false;
  }
  mapped_ = true;
  status_ = kOk;
  return true;
}

bool TMappedFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  mapped_ = false;
  status_ = kOk;
  return true;
}

void LockViewFlushes(size_t elementSize, bool lock) {
  static std::mutex *locks = new std::mutex[3];
  std::mutex &m = locks[elementSize == 1 ? 0 : elementSize == 2 ? 1 : 2];
  if (lock)
    m.lock();
  else
    m.unlock();
}

bool MapFileRange(const TMappedFile &file, uint64_t byteOffset, uint64_t byteCount, bool writable, void *&base,
                  size_t &length, size_t &lead) {
  const long page = sysconf(_SC_PAGESIZE);
  const uint64_t granularity = page > 0 ? static_cast<uint64_t>(page) : 4096;
  // A view must lie inside the mapping: a page beyond the file's end faults when touched.
  if (byteCount == 0 || byteOffset > file.mappingSize() || byteCount > file.mappingSize() - byteOffset) return false;
  if (writable && !file.writable()) return false;
  const uint64_t aligned = byteOffset - byteOffset % granularity;
  lead = static_cast<size_t>(byteOffset - aligned);
  length = lead + static_cast<size_t>(byteCount);
  void *p = mmap(nullptr, length, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, file.descriptor(),
                 static_cast<off_t>(aligned));
  if (p == MAP_FAILED) return false;
  base = p;
  return true;
}

bool FlushFileRange(void *base, size_t length) { return msync(base, length, MS_SYNC) == 0; }

void UnmapFileRange(void *base, size_t length) { munmap(base, length); }

}  // namespace qpcam
