// A file with one mapping of a chosen size (TMappedFile) and views of T-sized elements into it
// (TMappedFileView<T>), placed at the system's allocation granularity. A mapping longer than the
// file makes the file that long, with its blocks reserved, so that writing through a view never
// meets a full disk. One thread uses a file and its views; flushes of views of one element type are
// serialised by that type's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "platform/critical_section.h"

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
  // An open writable file made at least size bytes long and the mapping that long, the new blocks
  // reserved as Open reserves them; false when the disk or the process's limits refuse.
  bool Grow(uint64_t size);
  // Writes bytes at offset of an open writable file, inside its mapping size (its reserved blocks):
  // a positioned write, for a writer that fills the file once and has no use for a view. False
  // beyond the mapping or when the write fails.
  bool WriteAt(uint64_t offset, const void *data, size_t bytes);
  // The file's written data to disk; false when the disk reports a failure.
  bool SyncData();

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
  // Clear: Flush starts the write-out and returns without waiting for the disk (a stream sliding
  // its window along a file).
  bool waitForDisk = true;
  // Set before Map: a page fault reads in only its own page, not the pages around it (a view
  // written over space it never reads).
  bool noReadAround = false;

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
bool FlushFileRange(void *base, size_t length, bool wait = true);
void AdviseNoReadAround(void *base, size_t length);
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
  if (noReadAround) AdviseNoReadAround(base_, length_);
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
  const bool ok = FlushFileRange(base_, length_, waitForDisk);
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

// A stream buffer of bytes over a mapping of a file: a window of the file is mapped and the get and
// put areas point straight into it; the window slides along the file and, while writing, the
// mapping grows in steps ahead of it (its blocks reserved, so a full disk is an exception and not a
// fault). Long writes go to the file through its descriptor instead: a mapped page is zero-filled
// when first touched, a page that write() fills whole is not, and both reach the same cached pages.
// Closing cuts a written file to its logical length. Failures throw TNivraException
// ("Filename is null" 100, "Cannot open file for read only - does not exist" 7, "Error opening File
// Map" 10001, "Error opening File Map VIEW" 10000, "Error flushing File Map View" 10000) and leave
// the buffer failed. Every operation takes the buffer's lock.
class TNivraFileMap_streambuf : public std::basic_filebuf<char> {
 public:
  TNivraFileMap_streambuf(uint32_t windowSize, uint32_t growth);
  ~TNivraFileMap_streambuf() override;

  virtual int open(const char *name, std::ios_base::openmode mode);
  virtual int close();
  virtual bool is_open() const { return view_ != nullptr; }

  uint64_t mappingSize() const { return mappingSize_; }
  uint64_t fileLength() const { return fileLength_; }
  bool failed() const { return failed_ != 0; }

 protected:
  int_type overflow(int_type ch) override;
  int_type underflow() override;
  std::streamsize xsputn(const char *data, std::streamsize n) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
  int sync() override;

 private:
  void Configure(uint32_t windowSize, uint32_t growth);
  void MeasureFile();
  int OpenMapping();
  int MapWindow();
  void GrowMapping(uint64_t size);
  void WriteThrough(const char *data, uint64_t n);
  void CloseMapping();
  void UnmapWindow();
  int64_t SeekTo(int64_t target, std::ios_base::openmode which);
  uint64_t PutPosition() const { return windowOffset_ + static_cast<uint64_t>(pptr() - windowBase_); }
  void NoteWritten();
  [[noreturn]] void Fail(const char *text, uint32_t code);

  std::string name_;
  mutable TCriticalSection lock_;
  std::ios_base::openmode mode_ = {};
  uint8_t writing_ = 0;
  uint32_t viewAccess_ = 0;
  std::unique_ptr<TMappedFile> file_;
  std::unique_ptr<TMappedFileView<char>> view_;
  char *windowBase_ = nullptr;
  uint32_t windowLength_ = 0;
  uint32_t windowSize_ = 0;
  uint32_t growth_ = 0;
  uint64_t windowOffset_ = 0;
  uint64_t mappingSize_ = 0;
  uint64_t fileLength_ = 0;
  uint8_t failed_ = 0;
  uint8_t throw_ = 1;
};

// A byte stream over a mapped file, with a window of 4 MiB and growth of 24 MiB.
class TNivraFileMap_fstream : public std::iostream {
 public:
  static constexpr uint32_t kWindowSize = 4194304;
  static constexpr uint32_t kGrowth = 25165824;

  // Opens name for writing, emptied; a failed open leaves as the buffer's TNivraException.
  explicit TNivraFileMap_fstream(const char *name);
  ~TNivraFileMap_fstream() override;

  // -1 with the failbit set when already open, else the buffer's open.
  virtual int open(const char *name, std::ios_base::openmode mode);
  virtual bool is_open() const { return buffer_->is_open(); }
  virtual int close();

  TNivraFileMap_streambuf *buffer() const { return buffer_.get(); }

 private:
  std::unique_ptr<TNivraFileMap_streambuf> buffer_;
};

}  // namespace qpcam
