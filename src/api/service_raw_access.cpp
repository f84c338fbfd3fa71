// Exports of the header's "Service exports: raw device access" section. Each holds ApiLock
// around its work, so that a ShutDown on another thread never frees the device or the controller
// under it.
#include "api/raw_access_work.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/camera_type_record.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kIdle = GuardStep::kIdle;
}  // namespace

extern "C" QPCAM_API uint32_t kvsys_SetCameraLinkSettings(uint32_t mode, uint32_t setting, int32_t count) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    const TSettingCamera &camera = scope.camera();
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    if (camera.TypeCode() != 17 || camera.Type->Channel1L) return RC_NOT_SUPPORTED;
    if (mode > 3) return RC_P1_INVALID;
    if (setting > 255) return RC_P2_INVALID;
    if (count < 0 || count > 4096) return RC_P3_INVALID;
    return service::SetCameraLinkSettings(camera, mode, setting, count);
  });
}
