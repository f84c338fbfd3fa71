// Exports of the header's "Service exports: read-out geometry, speeds and timing" section.
#include "api/timing_query_work.h"
#include "core/call_frame.h"
#include "core/camera_table.h"

extern "C" QPCAM_API uint32_t kvsys_GetKeepCleanTime(float *time) {
  using namespace qpcam;
  QPCAM_TRACE("Params: *_fKeepCleanTime[%p ]\n", static_cast<void *>(time));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
    if (!time) return RC_P1_INVALID;
    return timing::KeepCleanTime(CurrentCamera(), *time);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
