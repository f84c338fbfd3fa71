#include "transport/pci_camera_records.h"

#include <ctime>
#include <new>

#include "core/camera_table.h"
#include "platform/clock.h"

namespace qpcam {

namespace {

uint32_t Slot(uint32_t cameraIndex) { return cameraIndex < MaxCameras ? cameraIndex : MaxCameras; }

}  // namespace

PciCameraRecord &PciCameraRecords(uint32_t cameraIndex) {
  static PciCameraRecord *records = new PciCameraRecord[MaxCameras + 1];  // never destroyed
  return records[Slot(cameraIndex)];
}

TImageTimestamps &ImageTimestamps(uint32_t cameraIndex) {
  static TImageTimestamps *records = new TImageTimestamps[MaxCameras + 1];  // never destroyed
  return records[Slot(cameraIndex)];
}

void TImageTimestamps::Clear() {
  std::unique_ptr<int64_t[]> old;
  std::lock_guard<std::mutex> lock(lock_);
  old = std::move(ticks_);
  capacity_ = 0;
  count_ = 0;
  start_ = SYSTEMTIME{};
}

void TImageTimestamps::BeginSeries(uint32_t series, int64_t ticks, const SYSTEMTIME &start) {
  // Made and freed outside the lock: a reader never waits for the allocator, and never sees the
  // array that is being replaced.
  std::unique_ptr<int64_t[]> fresh;
  if (series > 0 && series <= kMaxImages) fresh.reset(new (std::nothrow) int64_t[series]());
  if (fresh) fresh[0] = ticks;
  std::unique_ptr<int64_t[]> old;
  {
    std::lock_guard<std::mutex> lock(lock_);
    old = std::move(ticks_);
    ticks_ = std::move(fresh);
    capacity_ = ticks_ ? series : 0;
    count_ = ticks_ ? 1 : 0;
    start_ = start;
  }
}

void TImageTimestamps::Record(uint32_t image, int64_t ticks) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!ticks_ || image == 0 || image > capacity_) return;
  ticks_[image - 1] = ticks;
  ++count_;
}

uint32_t TImageTimestamps::count() const {
  std::lock_guard<std::mutex> lock(lock_);
  return count_;
}

uint32_t TImageTimestamps::GetMSTimingsData(SYSTEMTIME *start, float *times, uint32_t count) const {
  constexpr uint32_t kCountDiffers = 3;
  std::lock_guard<std::mutex> lock(lock_);
  if (count != count_) return kCountDiffers;
  if (start) *start = start_;
  // count_ never exceeds the entries of the array, so every entry read was made for this series.
  if (times && count > 0) {
    times[0] = 0.0f;
    for (uint32_t i = 1; i < count && i < capacity_; ++i)
      times[i] = static_cast<float>(double(ticks_[i] - ticks_[i - 1]) / kTicksPerSecond * 1000.0);
  }
  return 0;
}

int64_t PerformanceCounter() {
  // The platform clock (monotonic; a test's virtual clock while one is installed).
  return static_cast<int64_t>(platform::Clock().NowMicroseconds()) * 1000;
}

SYSTEMTIME SystemTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  SYSTEMTIME t{};
  t.wYear = uint16_t(parts.tm_year + 1900);
  t.wMonth = uint16_t(parts.tm_mon + 1);
  t.wDayOfWeek = uint16_t(parts.tm_wday);
  t.wDay = uint16_t(parts.tm_mday);
  t.wHour = uint16_t(parts.tm_hour);
  t.wMinute = uint16_t(parts.tm_min);
  t.wSecond = uint16_t(parts.tm_sec);
  t.wMilliseconds = uint16_t(now.tv_nsec / 1000000);
  return t;
}

}  // namespace qpcam
