// A file with one mapping of a chosen size (TMappedFile) and views of T-sized elements into it
// (TMappedFileView<T>), placed at the system's allocation granularity. A mapping longer than the
// file makes the file that long, with its blocks reserved, so that writing through a view never
// meets a full disk. One thread uses a file and its views; flushes of views of one element type are
// serialised by that type's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qpcam {

class TMappedFile {
 public:
  enum AccessMode : uint32_t { kRead = 0, kReadWrite = 1, kCreate = 2 };
  enum Status : uint32_t { kOk = 0, kCannotOpen = 1, kCannotMap = 2 };

  TMappedFile(const char *name, uint32_t accessMode, uint64_t mappingSize);
  ~TMappedFile();
  TMappedFile(const TMappedFile &) = delete;
  TMappedFile &operator=(const TMappedFile &) = delete;

  // Read: the existing file. Read-write: the existing file, else a new one, not truncated. Create:
  // a new file always. Then the mapping of the size (a read-write file grows to it). False with
  // status 1 when the file cannot be opened, 2 when the mapping cannot be made (the file is then
  // closed).
  bool Open();
  bool Close();

  const char *name() const { return name_.c_str(); }
  uint32_t status() const { return status_; }
  bool mapped() const { return mapped_; }
  int descriptor() const { return fd_; }
  uint64_t mappingSize() const { return mappingSize_; }
  bool writable() const { return access_ != kRead; }

 private:
  std::string name_;
  uint32_t access_;
  uint64_t mappingSize_;
  uint32_t status_ = kOk;
  int fd_ = -1;
  bool mapped_ = false;
};

// The lock shared by the flushes of views of one element size.
void LockViewFlushes(size_t elementSize, bool lock);

template <class T>
class TMappedFileView {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "views of 1-, 2- or 4-byte elements");

 public:
  enum Status : uint32_t { kOk = 0, kNoView = 1, kNoMapping = 2, kSystemFailure = 3, kReadOnly = 4 };

  TMappedFileView(TMappedFile *file, uint64_t elementOffset, uint64_t elementCount, bool writable)
      : file_(file), offset_(elementOffset), count_(elementCount), access_(writable ? 1u : 0u) {}
  ~TMappedFileView() { Unmap(); }
  TMappedFileView(const TMappedFileView &) = delete;
  TMappedFileView &operator=(const TMappedFileView &) = delete;

  // Maps the elements; false with the status set (2 no file or mapping, 3 the system refused or the
  // elements lie beyond the mapping).
  bool Map();
  // Writes the view's bytes to disk; false with status 1 unmapped, 3 failed, 4 read-only.
  bool Flush();
  void Unmap();

  T *data() const { return data_; }
  uint32_t status() const { return status_; }
  bool noLock = false;

 private:
  TMappedFile *file_;
  uint64_t offset_;
  uint64_t count_;
  uint32_t access_;
  T *data_ = nullptr;
  void *base_ = nullptr;
  size_t length_ = 0;
  uint32_t status_ = kNoView;
};

// Shared by every element type: maps length bytes at the aligned offset.
bool MapFileRange(const TMappedFile &file, uint64_t byteOffset, uint64_t byteCount, bool writable, void *&base,
                  size_t &length, size_t &lead);
bool FlushFileRange(void *base, size_t length);
void UnmapFileRange(void *base, size_t length);

template <class T>
bool TMappedFileView<T>::Map() {
  if (base_) {
    status_ = kOk;
    return true;
  }
  if (!file_ || !file_->mapped()) {
    status_ = kNoMapping;
    return false;
  }
  if (count_ > UINT64_MAX / sizeof(T) || offset_ > UINT64_MAX / sizeof(T)) {
    status_ = kSystemFailure;
    return false;
  }
  size_t lead = 0;
  if (!MapFileRange(*file_, offset_ * sizeof(T), count_ * sizeof(T), access_ == 1, base_, length_, lead)) {
    base_ = nullptr;
    status_ = kSystemFailure;
    return false;
  }
  data_ = reinterpret_cast<T *>(static_cast<char *>(base_) + lead);
  status_ = kOk;
  return true;
}

template <class T>
bool TMappedFileView<T>::Flush() {
  if (!base_) {
    status_ = kNoView;
    return false;
  }
  if (access_ != 1) {
    status_ = kReadOnly;
    return false;
  }
  if (!noLock) LockViewFlushes(sizeof(T), true);
  const bool ok = FlushFileRange(base_, length_);
  if (!noLock) LockViewFlushes(sizeof(T), false);
  status_ = ok ? kOk : kSystemFailure;
  return ok;
}

template <class T>
void TMappedFileView<T>::Unmap() {
  if (base_) UnmapFileRange(base_, length_);
  base_ = nullptr;
  data_ = nullptr;
  length_ = 0;
}

}  // namespace qpcam
