// Exports of the header's "Service exports: the process" section: whether the current camera is
// initialised, the cross-process registry of open cameras and the log's severity threshold. They
// work without an initialised camera.
#include <cstdio>

#include "api/process_work.h"
#include "core/call_frame.h"

extern "C" QPCAM_API uint32_t kvsys_IsInitialised(uint32_t *initialised) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _pi_initialised[%p ]\n", static_cast<void *>(initialised));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!initialised) return RC_P1_INVALID;
    return service::IsInitialised(*initialised);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_ResetSharedMemory(void) {
  using namespace qpcam;
  return RunExport(__func__, []() -> uint32_t { return service::ResetSharedMemory(); });
}

extern "C" QPCAM_API uint32_t kvsys_DumpSharedMemory(FILE *out) {
  using namespace qpcam;
  QPCAM_TRACE("Params: out[%p ]\n", static_cast<void *>(out));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!out) return RC_P1_INVALID;
    return service::DumpSharedMemory(*out);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_SetLogSeverity(uint32_t severity) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    if (severity > 6) return RC_P1_INVALID;
    return service::SetLogSeverity(severity);
  });
}
