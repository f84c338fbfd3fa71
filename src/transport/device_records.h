// Per-camera records that a device shares with its own threads: the frame-thread record (where the
// frame counts go and how the thread reports that it stopped), the ten driver events of the
// device's event thread, the driver spool record and the last frame count. One entry per camera
// index for the life of the library (an index out of range reaches a spare entry, never memory
// beyond the tables).
//
// Threads: the device creates and closes the events (its destructor closes them only after its
// threads have ended); its threads set them and read the records. The scalar fields are atomic;
// the spool path is written under ApiLock before any acquisition reads it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform {
class Event;
}

class TCircularBuffer;

namespace qpcam {

struct FrameThreadRecord {
  // Where the device threads report the running frame count (SetTotalImages); null for none.
  std::atomic<TCircularBuffer *> circularBuffer{nullptr};
  std::atomic<uint32_t> running{0};                    // 1 once a device thread has started
  std::atomic<platform::Event *> stoppedEvent{nullptr};  // manual reset; set as the thread ends
  // PCI only: manual reset, set while the event thread waits for the next driver event.
  std::atomic<platform::Event *> idleEvent{nullptr};
  std::atomic<uint8_t> ended{0};
};

FrameThreadRecord &FrameThreadRecords(uint32_t cameraIndex);

enum DriverEventIndex : uint32_t {
  kDriverEventAcquisitionError = 0,
  kDriverEventProgress = 1,
  kDriverEventEndOfAcquisition = 2,
  kDriverEventStop = 3,  // the event thread ends
  kDriverEventAcquisitionStatus = 4,
  kDriverEventPhosphor = 5,
  kDriverEventTec = 6,
  kDriverEventFrontEnd = 7,
  kDriverEventCount = 10,  // 8 and 9 are not used
};

// The ten events of one camera's event thread: manual reset on PCI (the driver sets them), auto
// reset on USB (the transport's own threads set them).
class DriverEventSet {
 public:
  DriverEventSet() = default;
  DriverEventSet(const DriverEventSet &) = delete;
  DriverEventSet &operator=(const DriverEventSet &) = delete;

  // Creates the ten events non-signalled, closing any left from before. False when one could not
  // be made (the others are closed again).
  bool Create(bool manualReset);
  // Closes all ten and clears their slots. Only after the threads that wait on them have ended.
  void Close();
  // Sets one event; false when it does not exist.
  bool Set(uint32_t index);
  platform::Event *Get(uint32_t index) const;
  bool Exists() const { return Get(0) != nullptr; }

 private:
  std::atomic<platform::Event *> events_[kDriverEventCount] = {};
};

DriverEventSet &DriverEvents(uint32_t cameraIndex);

struct DriverSpoolRecord {
  static constexpr size_t kPathSize = 280;
  char path[kPathSize] = {};  // always terminated
  std::atomic<uint32_t> spooledCount{0};
  std::atomic<uint32_t> mode{0};
  std::atomic<uint32_t> active{0};
  std::atomic<uint32_t> flag32{1};
  std::atomic<uint32_t> error{0};
};

DriverSpoolRecord &DriverSpoolRecords(uint32_t cameraIndex);

// The last frame (scan) count the device's event thread reported.
std::atomic<uint32_t> &LastImageCount(uint32_t cameraIndex);

}  // namespace qpcam
