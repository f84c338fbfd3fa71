// Exports of the header's "Service exports: delay generator" section.
#include "api/intensifier_preparation_work.h"
#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_table.h"

extern "C" QPCAM_API uint32_t kvsys_ValidateNumberKinetics(int32_t requested, uint32_t *allowed) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    // No state check: the answer for a camera without the delay generator is the request.
    if (!allowed) return RC_P2_INVALID;
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    intensifier::ValidateNumberKinetics(CurrentCamera(), requested, *allowed);
    return RC_SUCCESS;
  });
}
