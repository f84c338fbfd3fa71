/*
 * Hands out per-camera records from four tables, each allocated on first use, and manages the
 * driver events held in one of them. Every accessor goes through Slot, so the reference it returns
 * is valid for any index. An event set is filled completely by Create or left empty, and Set and
 * Get answer for a missing event instead of failing.
 */
#include "transport/device_records.h"

#include "core/camera_table.h"
#include "platform/event.h"

namespace qpcam {

namespace {

// A spare entry past the cameras absorbs an out-of-range index instead of overrunning.
FrameThreadRecord *FrameRecords() {
  static FrameThreadRecord *records = new FrameThreadRecord[MaxCameras + 1];  // never destroyed
  return records;
}

DriverEventSet *EventSets() {
  static DriverEventSet *sets = new DriverEventSet[MaxCameras + 1];  // never destroyed
  return sets;
}

DriverSpoolRecord *SpoolRecords() {
  static DriverSpoolRecord *records = new DriverSpoolRecord[MaxCameras + 1];  // never destroyed
  return records;
}

std::atomic<uint32_t> *LastImageCounts() {
  // The braces start every count at zero.
  static auto *counts = new std::atomic<uint32_t>[MaxCameras + 1]{};  // never destroyed
  return counts;
}

// All indexes from MaxCameras upwards share the last entry, so what one such caller writes another
// one sees.
uint32_t Slot(uint32_t cameraIndex) { return cameraIndex < MaxCameras ? cameraIndex : MaxCameras; }

}  // namespace

DriverSpoolRecord &DriverSpoolRecords(uint32_t cameraIndex) { return SpoolRecords()[Slot(cameraIndex)]; }

std::atomic<uint32_t> &LastImageCount(uint32_t cameraIndex) { return LastImageCounts()[Slot(cameraIndex)]; }

FrameThreadRecord &FrameThreadRecords(uint32_t cameraIndex) {
  return FrameRecords()[Slot(cameraIndex)];
}

DriverEventSet &DriverEvents(uint32_t cameraIndex) {
  return EventSets()[Slot(cameraIndex)];
}

bool DriverEventSet::Create(bool manualReset) {
  Close();
  for (auto &slot : events_) {
    try {
      slot.store(new platform::Event(manualReset, false));
    } catch (...) {
      // Deletes the events made before the failure, so Exists, which looks at slot 0 alone, speaks
      // for all ten.
      Close();
      return false;
    }
  }
  return true;
}

void DriverEventSet::Close() {
  // The exchange empties the slot before the delete, so a second Close finds null and does
  // nothing.
  for (auto &slot : events_) delete slot.exchange(nullptr);
}

bool DriverEventSet::Set(uint32_t index) {
  platform::Event *event = Get(index);
  if (!event) return false;
  event->Set();
  return true;
}

platform::Event *DriverEventSet::Get(uint32_t index) const {
  return index < kDriverEventCount ? events_[index].load() : nullptr;
}

}  // namespace qpcam
