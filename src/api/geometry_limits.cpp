// Exports of the header's "Geometry limits and image orientation" section. None of them is refused
// during an acquisition except the two geometry switches.
#include "api/geometry_limits_settings.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kIdle = GuardStep::kIdle;
}  // namespace

// The value is declared outside the lambda so that the result line can print it; it stays 0 when
// the call is refused. The scope object lives inside the lambda and so ends before that line is
// traced. The other getters here follow the same pattern.
extern "C" QPCAM_API uint32_t GetMinimumImageLength(int32_t *minimum) {
  using namespace qpcam;
  QPCAM_TRACE("Params: MinImageLength[%p ]\n", static_cast<void *>(minimum));
  int32_t value = 0;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Tested after the guard, so the state of the camera is reported ahead of a null pointer.
    if (!minimum) return RC_P1_INVALID;
    value = settings::MinimumImageLength(scope.camera());
    *minimum = value;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  minimum[ %d ]\n", ret, value);
  return ret;
}

extern "C" QPCAM_API uint32_t GetMaximumBinning(int32_t readMode, int32_t horzVert, int32_t *maxBinning) {
  using namespace qpcam;
  QPCAM_TRACE("Params: ReadMode[ %d ]  HorzVert[ %d ]  MaxBinning[%p ]\n", readMode, horzVert,
              static_cast<void *>(maxBinning));
  int32_t value = 0;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The pointer is tested first although it is the last argument: a null pointer together with a
    // read mode of 9 gives RC_P3_INVALID, not RC_P1_INVALID.
    if (!maxBinning) return RC_P3_INVALID;
    // The cast lets one comparison cover both ends: -1 becomes 4294967295 and fails, while 0 to 4
    // pass.
    if (static_cast<uint32_t>(readMode) > 4) return RC_P1_INVALID;
    if (horzVert != 0 && horzVert != 1) return RC_P2_INVALID;
    // The read mode is validated but not passed on, since the limit depends on the camera and the
    // direction alone.
    value = settings::MaximumBinning(scope.camera(), horzVert);
    *maxBinning = value;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  maxBinning[ %d ]\n", ret, value);
  return ret;
}

extern "C" QPCAM_API uint32_t SetImageFlip(int32_t iHFlip, int32_t iVFlip) {
  using namespace qpcam;
  QPCAM_TRACE("Params: iHFlip[ %d ]  iVFlip[ %d ]\n", iHFlip, iVFlip);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Both flips are checked before either is stored, so a wrong vertical flip leaves the
    // horizontal one as it was. The cast refuses negative values along with 2 and above.
    if (static_cast<uint32_t>(iHFlip) >= 2) return RC_P1_INVALID;
    if (static_cast<uint32_t>(iVFlip) >= 2) return RC_P2_INVALID;
    settings::SetImageFlip(scope.camera(), static_cast<uint32_t>(iHFlip), static_cast<uint32_t>(iVFlip));
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetImageRotate(int32_t iRotate) {
  using namespace qpcam;
  QPCAM_TRACE("Params: iRotate[ %d ]\n", iRotate);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Accepts 0, 1 and 2; SetImageRotate turns the number into two separate flags and relies on
    // this range.
    if (static_cast<uint32_t>(iRotate) >= 3) return RC_P1_INVALID;
    settings::SetImageRotate(scope.camera(), static_cast<uint32_t>(iRotate));
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetImageFlip(int32_t *iHFlip, int32_t *iVFlip) {
  using namespace qpcam;
  QPCAM_TRACE("Params: iHFlip[ %p ]  iVFlip[ %p ]\n", static_cast<void *>(iHFlip), static_cast<void *>(iVFlip));
  int32_t horizontal = 0, vertical = 0;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Both pointers are tested before anything is written, so a refused call leaves the host's
    // variables alone, even when only one pointer is null.
    if (!iHFlip) return RC_P1_INVALID;
    if (!iVFlip) return RC_P2_INVALID;
    // The flips are read into the locals first, so the same pair reaches both the host and the
    // trace line.
    settings::GetImageFlip(scope.camera(), horizontal, vertical);
    *iHFlip = horizontal;
    *iVFlip = vertical;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  HFlip[ %d ]  vFlip[ %d ]\n", ret, horizontal, vertical);
  return ret;
}

extern "C" QPCAM_API uint32_t GetImageRotate(int32_t *iRotate) {
  using namespace qpcam;
  QPCAM_TRACE("Params: iRotate[ %p ]\n", static_cast<void *>(iRotate));
  int32_t rotation = 0;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!iRotate) return RC_P1_INVALID;
    // This is the number last given to the controller, 0 to 2 when it came from SetImageRotate,
    // and not a value rebuilt from the flag bytes.
    rotation = settings::GetImageRotate(scope.camera());
    *iRotate = rotation;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  rotate[ %d ]\n", ret, rotation);
  return ret;
}

extern "C" QPCAM_API uint32_t SetVirtualChip(int32_t state) {
  using namespace qpcam;
  QPCAM_TRACE("Params: state[ %d ]\n", state);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // The state is stored as it was given, with no range test, so a switch that passes the guard
    // succeeds.
    settings::SetVirtualChip(scope.camera(), state);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDunmarsh(int32_t width, int32_t height) {
  using namespace qpcam;
  QPCAM_TRACE("Params: width[ %d ]  height[ %d ]\n", width, height);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // The size is checked in the settings function because its upper limits are the detector's
    // dimensions, held in the camera state. Its code is returned directly, which is why no
    // RC_SUCCESS follows.
    return settings::SetDunmarsh(scope.camera(), width, height);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
