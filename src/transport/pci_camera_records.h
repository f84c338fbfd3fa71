// Per-camera records of the PCI transport that its event thread shares with the device's
// operations and the exports: whether the card is acquiring, the transfer restarts, the images the
// card has written to its DMA buffers, and the time stamps of a series' images. One entry per camera
// index for the life of the library (an index out of range reaches a spare entry).
//
// Threads: the event thread writes, host threads read; the counters are atomic, the time stamps
// are guarded by their own lock (held only to copy a few words, never across a wait).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "qpcam/qpcam.h"

namespace qpcam {

struct PciCameraRecord {
  std::atomic<uint32_t> CardAcquiring{0};   // 1 from StartAcquisition to an abort or the end event
  std::atomic<uint32_t> RestartCount{0};    // transfer restarts of a legacy-firmware series
  std::atomic<uint32_t> DmaImagesWritten{0};  // images the card wrote to its DMA buffers
};

PciCameraRecord &PciCameraRecords(uint32_t cameraIndex);

// The performance-counter readings of a series' images and the wall-clock time of its first.
class TImageTimestamps {
 public:
  // Series longer than this keep no time stamps (the host chooses the length).
  static constexpr uint32_t kMaxImages = 1u << 24;
  // Ticks per second of the readings.
  static constexpr double kTicksPerSecond = 1e9;

  void Clear();
  // The first image of a series: a new array of `series` entries with entry 0 and the start time.
  // Without memory (or with too long a series) the series keeps no time stamps.
  void BeginSeries(uint32_t series, int64_t ticks, const SYSTEMTIME &start);
  // Image `image` (from 1) of the series; an image beyond the array is not stored.
  void Record(uint32_t image, int64_t ticks);
  uint32_t count() const;
  // GetMSTimingsData: 3 when count is not the number recorded; else times[0] = 0, times[i] the
  // milliseconds from image i - 1 to image i, the start time, and 0.
  uint32_t GetMSTimingsData(SYSTEMTIME *start, float *times, uint32_t count) const;

 private:
  mutable std::mutex lock_;
  std::unique_ptr<int64_t[]> ticks_;
  uint32_t capacity_ = 0;
  uint32_t count_ = 0;
  SYSTEMTIME start_{};
};

TImageTimestamps &ImageTimestamps(uint32_t cameraIndex);

// The counter the time stamps read (the platform clock in kTicksPerSecond units) and the wall-clock time as a
// SYSTEMTIME (UTC).
int64_t PerformanceCounter();
SYSTEMTIME SystemTimeNow();

}  // namespace qpcam
