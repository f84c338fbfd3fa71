// Exports of the header's "Crop modes" section.
#include "api/crop_settings.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kIdle = GuardStep::kIdle;
}  // namespace

// The three guard steps run before any argument check, so a camera that fails one of them reports
// that status even when the arguments are wrong too.
extern "C" QPCAM_API uint32_t SetCropMode(int32_t active, int32_t cropHeight, int32_t reserved) {
  using namespace qpcam;
  // Traced under the name of the older interface it keeps.
  constexpr const char *kTraceName = "SetCropModeDeprecated";
  QPCAM_TRACE_AS(kTraceName, "Params: active[ %d ]  cropheight[ %d ]  reserved[ %d ]\n", active, cropHeight, reserved);
  const uint32_t ret = RunExport(kTraceName, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, GuardStep::kWorking}); status != RC_SUCCESS)
      return status;
    // The cast makes one comparison cover both ends: -1 becomes 4294967295 and is refused just as
    // 2 is.
    if (static_cast<uint32_t>(active) > 1) return RC_P1_INVALID;
    if (reserved != 0) return RC_P3_INVALID;
    return settings::SetCropMode(scope.camera(), static_cast<uint32_t>(active), cropHeight);
  });
  QPCAM_TRACE_AS(kTraceName, "Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetIsolatedCropMode(int32_t active, int32_t cropHeight, int32_t cropWidth, int32_t vbin,
                                                  int32_t hbin) {
  using namespace qpcam;
  // Traced under the name of the variant the camera takes.
  const char *traceName = __func__;
  // __func__ is passed from outside the lambda, where it still names the export. traceName is
  // captured by reference, so the variant chosen inside is the name the result is traced under.
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // Choosing the variant reads the camera's type and master file, so initialisation has to be
    // settled first. A refusal here leaves traceName at the export's own name and traces no
    // parameters.
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    const bool frameTransfer = settings::UsesFrameTransferCrop(scope.camera());
    traceName = frameTransfer ? "SetIsolatedCropModeFT" : "SetIsolatedCropModeNonFT";
    QPCAM_TRACE_AS(traceName, "Params: active[ %d ]  cropheight[ %d ]  cropwidth[ %d ]  vbin[ %d ]  hbin[ %d ]\n",
                   active, cropHeight, cropWidth, vbin, hbin);
    // The idle check waits until the parameters are traced, so a call refused because the camera
    // is not idle still shows its arguments in the trace.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // active goes on as the signed argument, because the setter checks its range itself, after its
    // own support check.
    return settings::SetIsolatedCropMode(scope.camera(), frameTransfer, active, cropHeight, cropWidth, vbin, hbin);
  });
  QPCAM_TRACE_AS(traceName, "Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetIsolatedCropModeEx(int32_t active, int32_t cropHeight, int32_t cropWidth,
                                                    int32_t vbin, int32_t hbin, int32_t cropLeft, int32_t cropBottom) {
  using namespace qpcam;
  QPCAM_TRACE("Params: active[ %d ]  cropheight[ %d ]  cropwidth[ %d ]  vbin[ %d ]  hbin[ %d ]  cropleft[ %d ]  "
              "cropbottom[ %d ]\n",
              active, cropHeight, cropWidth, vbin, hbin, cropLeft, cropBottom);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, GuardStep::kAcceleratedCrop}); status != RC_SUCCESS)
      return status;
    // Only active is checked here. The sizes, binning and offsets depend on the stored crop and
    // the read mode, so the setter checks them and reports the parameter at fault.
    if (static_cast<uint32_t>(active) > 1) return RC_P1_INVALID;
    return settings::SetIsolatedCropModeEx(scope.camera(), static_cast<uint32_t>(active), cropHeight, cropWidth, vbin,
                                           hbin, cropLeft, cropBottom);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetIsolatedCropModeType(int32_t type) {
  using namespace qpcam;
  QPCAM_TRACE("Params: type[ %d ]  \n", type);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, GuardStep::kProduct17or18}); status != RC_SUCCESS)
      return status;
    // Seen as unsigned, a negative type is a huge number, so 0 and 1 are the only values that
    // pass. The setter returns nothing and relies on this check.
    if (static_cast<uint32_t>(type) >= 2) return RC_P1_INVALID;
    settings::SetIsolatedCropModeType(scope.camera(), static_cast<uint32_t>(type));
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
