// Exports of the header's "Timing queries" section.
// Each holds ApiLock from its checks on: a ShutDown or an Initialize on another host thread frees or
// builds the records it reads.
#include "api/timing_query_work.h"
#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_table.h"

extern "C" QPCAM_API uint32_t GetKeepCleanTime(float *KeepCleanTime) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _pfKeepCleanTime[%p ]\n", static_cast<void *>(KeepCleanTime));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The service query's answer, except that a time the program cannot give is "not available".
    const uint32_t status = kvsys_GetKeepCleanTime(KeepCleanTime);
    return status == RC_ERROR ? RC_NOT_AVAILABLE : status;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  time[ %f ]\n", ret, KeepCleanTime ? static_cast<double>(*KeepCleanTime) : 0.0);
  return ret;
}

extern "C" QPCAM_API uint32_t GetStartUpTime(float *time) {
  using namespace qpcam;
  QPCAM_TRACE("Params: *_f_time[%p ]\n", static_cast<void *>(time));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
    if (!time) return RC_P1_INVALID;
    return timing::StartUpTime(CurrentCamera(), *time);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetReadOutTime(float *ReadOutTime) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _fReadoutTime[%p ]\n", static_cast<void *>(ReadOutTime));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
    if (!ReadOutTime) return RC_P1_INVALID;
    return timing::ReadOutTime(CurrentCamera(), *ReadOutTime);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  time[ %f ]\n", ret, ReadOutTime ? static_cast<double>(*ReadOutTime) : 0.0);
  return ret;
}
