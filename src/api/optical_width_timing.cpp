// Exports of the header's "Optical width, TTL gate width and timing update" section.
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/guards.h"
#include "intensifier/ddg_control_interface.h"
#include "intensifier/ddg_transfer.h"
#include "intensifier/gate_settings.h"

namespace {

using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kWorking = GuardStep::kWorking;
constexpr auto kIdle = GuardStep::kIdle;

}  // namespace

// The two guard steps are split on purpose: a camera without a DDG interface answers
// RC_NOT_SUPPORTED whether or not it is idle, and the idle check applies once the interface is
// known to exist. The argument is tested last, so a bad value passed to a busy camera reports the
// guard's code, not RC_P1_INVALID.
extern "C" QPCAM_API uint32_t SetDDGOpticalWidthEnabled(uint32_t enable) {
  using namespace qpcam;
  QPCAM_TRACE("Params: enable[ %u ]\n", enable);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = Guard(camera, {kInitialised, kWorking}); status != RC_SUCCESS) return status;
    IDDGControlInterface *ddg = DDGInterfaceAt(camera.Index);
    if (!ddg) return RC_NOT_SUPPORTED;
    if (const uint32_t status = Guard(camera, {kIdle}); status != RC_SUCCESS) return status;
    // Just 0 and 1 are taken; 2 is refused rather than read as "on".
    if (enable > 1) return RC_P1_INVALID;
    return ddg->SetOpticalWidthEnabled(enable != 0);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetDDGOpticalWidthEnabled(uint32_t *enable) {
  using namespace qpcam;
  QPCAM_TRACE("Params: enable[ %p ]\n", static_cast<void *>(enable));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = Guard(camera, {kInitialised, kWorking}); status != RC_SUCCESS) return status;
    IDDGControlInterface *ddg = DDGInterfaceAt(camera.Index);
    if (!ddg) return RC_NOT_SUPPORTED;
    if (!enable) return RC_P1_INVALID;
    uint8_t on = 0;
    const uint32_t status = ddg->GetOpticalWidthEnabled(&on);
    // The interface fills a byte, while the host passes a 32-bit word. The host's word is written
    // on success alone, with any non-zero byte turned into 1; after a failed read it keeps its old
    // value.
    if (status == RC_SUCCESS) *enable = on != 0 ? 1 : 0;
    return status;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetDDGTTLGateWidth(uint64_t opticalWidth, uint64_t *ttlWidth) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _ui_opticalWidth[ %llu ] _pui_ttlWidth[ %p ]\n", static_cast<unsigned long long>(opticalWidth),
              static_cast<void *>(ttlWidth));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = Guard(camera, {kInitialised, kWorking}); status != RC_SUCCESS) return status;
    // The interface pointer is tested for presence and then dropped, because the conversion below
    // works from the camera itself.
    if (!DDGInterfaceAt(camera.Index)) return RC_NOT_SUPPORTED;
    if (!ttlWidth) return RC_P2_INVALID;
    uint64_t ttl = 0;
    // The result goes through a local, so a refused conversion leaves the host's variable as it
    // was.
    if (!intensifier::TTLGateWidth(camera, opticalWidth, ttl)) return RC_NOT_SUPPORTED;
    *ttlWidth = ttl;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  ttlWidth[ %llu ]\n", ret, static_cast<unsigned long long>(ttlWidth ? *ttlWidth : 0));
  return ret;
}

extern "C" QPCAM_API uint32_t UpdateDDGTimings(void) {
  using namespace qpcam;
  QPCAM_TRACE("Params: NONE\n");
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // A running series takes the update: no acquisition check.
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = Guard(camera, {kInitialised, kWorking}); status != RC_SUCCESS) return status;
    // The type is tested before the update capability, so the two refusals stay distinct: another
    // camera type gets RC_NOT_SUPPORTED, while a type 15 camera that cannot take the update gets
    // RC_NOT_AVAILABLE.
    if (camera.TypeCode() != 15) return RC_NOT_SUPPORTED;
    if (!intensifier::TakesTimingUpdate(camera.Index)) return RC_NOT_AVAILABLE;
    return intensifier::SendTimingUpdate(camera.Index);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
