#include "transport/driver_event_record.h"

namespace qpcam {

namespace {

// One spare record past the cameras absorbs an index that is out of range instead of overrunning.
TDriverEventRecord *Records() {
  static TDriverEventRecord *records = new TDriverEventRecord[MaxCameras + 1];  // never destroyed
  return records;
}

}  // namespace

TDriverEventRecord &DriverEventRecord(uint32_t cameraIndex) {
  return Records()[cameraIndex < MaxCameras ? cameraIndex : MaxCameras];
}

TDriverEventRecord *DriverEventRecords() { return Records(); }

}  // namespace qpcam
