// Exports of the header's "Spooling" section.
#include <algorithm>
#include <cstring>

#include "api/setting_camera.h"
#include "api/spool_settings.h"
#include "core/call_frame.h"
#include "core/camera_table.h"
#include "core/guards.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kIdle = GuardStep::kIdle;
}  // namespace

extern "C" QPCAM_API uint32_t SetSpool(int32_t active, int32_t method, const char *path) {
  using namespace qpcam;
  QPCAM_TRACE("Params: active[ %d ]  method[ %d ]  path[ %s ]\n", active, method, path ? path : "(null)");
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The guard comes before the argument checks, so a camera that is not initialised or not idle
    // is reported even when the arguments are bad too.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    if (active == 1 && !path) return RC_P3_INVALID;
    // The cast lets one comparison refuse both ends: -1 becomes 4294967295, which is above 12.
    if (static_cast<uint32_t>(method) > 12) return RC_P2_INVALID;
    // A path the state cannot hold whole is refused rather than cut.
    if (path && std::strlen(path) > settings::kMaxSpoolPathChars) return RC_P3_INVALID;
    return settings::SetSpool(scope.camera(), active, static_cast<uint32_t>(method), path);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Passes the usual guard first, so the host sees RC_NOT_SUPPORTED only from an initialised, idle
// camera. The count is traced and otherwise ignored.
extern "C" QPCAM_API uint32_t SetSpoolThreadCount(int32_t count) {
  using namespace qpcam;
  QPCAM_TRACE("Params: count[ %d ]\n", count);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    return RC_NOT_SUPPORTED;  // the spool writers are one per element type; the count is not used
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Has no idle guard, as the count is meant to be read while the acquisition runs; with none
// running, *index becomes 0 with RC_SUCCESS. Counts above INT32_MAX are held at that value, so the
// signed result never turns negative. A refused call leaves *index as it was.
extern "C" QPCAM_API uint32_t GetSpoolProgress(int32_t *index) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %p ]\n", static_cast<void *>(index));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
    if (!index) return RC_P1_INVALID;
    TSettingScope scope;
    *index = static_cast<int32_t>(std::min<uint32_t>(settings::SpoolProgress(scope.camera()), INT32_MAX));
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
