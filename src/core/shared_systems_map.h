// The cross-process registry of open cameras and trigger boards: 484 bytes of named shared memory
// ("qpcam32d0"): a u32 line count, then up to 480 bytes of text lines "%lu: %c: %d\r\n" (process id,
// kind 'U', 'P' or 'T', device number). Processes serialise their changes with the initialisation
// semaphore; the text comes from other processes and is parsed within its 480 bytes.
// Thread-safe: a process-local mutex guards every access to the mapping (the semaphore is what
// keeps other processes out).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
class NamedSharedMemory;
}

namespace qpcam {

constexpr size_t kSharedSystemsMapSize = 484;
constexpr const char *kSharedSystemsMapBaseName = "qpcam32d";
constexpr size_t kSharedSystemsTextSize = kSharedSystemsMapSize - 4;  // text and its terminator

// The device number of a line: 'U' the USB device id of the USB device list, 'P' the PCI card number (index minus the USB
// head count), 'T' the trigger board's number. Negative when the index has no such device.
int32_t RegistryDeviceNumber(char kind, uint32_t index);

class TSharedSystemsMap {
 public:
  // Creates the mapping "qpcam32d0" or opens the existing one. Null when neither works.
  static std::unique_ptr<TSharedSystemsMap> Create();
  ~TSharedSystemsMap();

  bool alreadyExisted() const;
  // Zeroes all 484 bytes (the first attacher, and the service export).
  void Clear();

  // 20002 when the device is free or owned by this process (then callerIsOwner is 1), 20992 when
  // another process holds it, 20089 when the index has no device.
  uint32_t IsSystemAvailable(char kind, uint32_t index, int *callerIsOwner);
  // 0, or -1 when the index has no device or the line does not fit.
  int AddSystemToSharedMemory(char kind, uint32_t index);
  // 0 when this process's line was removed, -1 otherwise.
  int RemoveSystemFromSharedMemory(char kind, uint32_t index);
  uint32_t RemoveMySystemsFromSharedMemory();
  // Drops the lines of processes that no longer exist (a POSIX segment outlives a crashed owner),
  // and lines that name no process at all.
  void RemoveDeadProcessLines();

  // The count and text, for the dump service export and tests.
  uint32_t LineCount() const;
  std::string Text() const;

 private:
  explicit TSharedSystemsMap(std::unique_ptr<platform::NamedSharedMemory> memory);
  // A copy of the text, cut at its terminator or at 479 characters, whichever comes first.
  std::string ReadText() const;
  // Stores the text (at most 479 characters), zeroes the rest and sets the count to its lines.
  void WriteText(const std::string &text);

  std::unique_ptr<platform::NamedSharedMemory> memory_;
  mutable std::mutex mutex_;  // guards the mapping's bytes within this process
};

// The process's registry object (null before the attach or when it could not be made; the detach
// keeps it, as exports may still run).
TSharedSystemsMap *SharedSystemsMap();
void SetSharedSystemsMap(std::unique_ptr<TSharedSystemsMap> map);

}  // namespace qpcam
