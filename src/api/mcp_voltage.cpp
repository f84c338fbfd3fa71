// Exports of the header's "MCP voltage read-back" section. Neither refuses a failed initialisation
// or a running acquisition: the read-back works whenever the head answers.
#include "api/setting_camera.h"
#include "controller/micro.h"
#include "core/call_frame.h"
#include "intensifier/mcp_voltage.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr int32_t kNoVoltage = -1;
constexpr float kNoTemperature = -999.0f;
}  // namespace

extern "C" QPCAM_API uint32_t GetMCPVoltage(int32_t *voltage) {
  using namespace qpcam;
  QPCAM_TRACE("Params: pi_voltage[%p ]\n", static_cast<void *>(voltage));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The marker is written only through a pointer that is there.
    if (!voltage) return RC_P1_INVALID;
    *voltage = kNoVoltage;
    // The camera is fetched without a TSettingScope, and the guard is the free function with
    // kInitialised alone.
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = Guard(camera, {kInitialised}); status != RC_SUCCESS) return status;
    // Support is decided by type code here, 15 or 9, while QRBCombinedRead1 asks the controller
    // instead.
    if (camera.TypeCode() != 15 && camera.TypeCode() != 9) return RC_NOT_SUPPORTED;
    return mcp::ReadVoltage(camera, *voltage);
  });
  // A null pointer and a call refused after the marker was written both print -1; ret tells them
  // apart.
  QPCAM_TRACE("Result: ui ret[ %u ]  voltage[ %d ]\n", ret, voltage ? *voltage : kNoVoltage);
  return ret;
}

extern "C" QPCAM_API uint32_t QRBCombinedRead1(float *temperature, int32_t *voltage) {
  using namespace qpcam;
  QPCAM_TRACE("Params: pf_temp[%p ] pi_voltage[%p ]\n", static_cast<void *>(temperature), static_cast<void *>(voltage));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // Both pointers are tested before either marker is written, so a null voltage leaves the
    // caller's temperature untouched.
    if (!temperature) return RC_P1_INVALID;
    if (!voltage) return RC_P2_INVALID;
    *temperature = kNoTemperature;
    *voltage = kNoVoltage;
    const TSettingCamera camera = CurrentSettingCamera();
    // The markers are already in place, so a refusal from here on leaves -999 and -1 with the
    // caller.
    if (const uint32_t status = Guard(camera, {kInitialised}); status != RC_SUCCESS) return status;
    if (!camera.controller().HasDDGLite()) return RC_NOT_SUPPORTED;
    return mcp::CombinedRead(camera, *temperature, *voltage);
  });
  // Each pointer is tested on its own, since either one may be the null that caused the refusal.
  QPCAM_TRACE("Result: ui ret[ %u ]  temp[ %f ]  voltage[ %d ]\n", ret,
              static_cast<double>(temperature ? *temperature : kNoTemperature), voltage ? *voltage : kNoVoltage);
  return ret;
}
