// Exports of the header's "Service exports: delay generator" section.
#include "api/intensifier_preparation_work.h"
#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_table.h"
#include "intensifier/ddg_transfer.h"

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

extern "C" QPCAM_API uint32_t kvsys_IsDDGUpdateRequired(int32_t camera) {
  using namespace qpcam;
  // No state check: the answer for a camera index without a camera is 0.
  const uint32_t required =
      RunExport(__func__, [&]() -> uint32_t { return intensifier::IsDDGUpdateRequired(camera) ? 1u : 0u; });
  // A truth value: a closed library or a failure is "no".
  return required == 1u ? 1u : 0u;
}

extern "C" QPCAM_API uint32_t kvsys_UpdateDDGCommands(int32_t camera, uint32_t entry) {
  using namespace qpcam;
  // No state check and no ApiLock: it runs between the images of a series, under the camera's lock.
  return RunExport(__func__, [&]() -> uint32_t { return intensifier::UpdateDDGCommands(camera, entry); });
}
