// Named shared memory (POSIX shm_open + mmap) standing in for a named file mapping.
// A segment outlives every process, unlike a Windows mapping; callers that keep per-process
// entries in it must drop those of processes that no longer exist.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

class NamedSharedMemory {
 public:
  // Creates the segment "/<name><QPCAM_IPC_SUFFIX>" of `size` bytes (zero-filled when new, mode
  // kIpcObjectMode), or opens it when it exists. Null on failure.
  static std::unique_ptr<NamedSharedMemory> CreateOrOpen(const std::string &name, size_t size);
  ~NamedSharedMemory();

  void *data() const { return data_; }
  size_t size() const { return size_; }
  bool alreadyExisted() const { return existed_; }
  const std::string &name() const { return name_; }  // the name as the system has it, suffix included

  // Removes the name from the system (tests only; live mappings stay valid).
  static void Unlink(const std::string &name);

 private:
  NamedSharedMemory() = default;
  void *data_ = nullptr;
  size_t size_ = 0;
  bool existed_ = false;
  std::string name_;
};

// The mode of the objects that processes of different users share (the registry's segment, the
// semaphore's lock file), set explicitly after creation so that the creator's umask does not
// narrow it: the claims they carry must work across users.
constexpr unsigned kIpcObjectMode = 0666;

// The name with QPCAM_IPC_SUFFIX appended when that variable is set (test isolation).
std::string WithIpcSuffix(const std::string &name);
// WithIpcSuffix made safe as one file name: separators become '_', so neither the name nor the
// environment can point the object at another folder.
std::string IpcObjectName(const std::string &name);

}  // namespace platform
