// Exports of the header's "MCP gating and delay-generator choice" section.
#include "api/mcp_gating_settings.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/guards.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kWorking = GuardStep::kWorking;
constexpr auto kIdle = GuardStep::kIdle;
}  // namespace

extern "C" QPCAM_API uint32_t SetMCPGating(int32_t gating) {
  using namespace qpcam;
  QPCAM_TRACE("Params: gating[ %d ]\n", gating);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking, kIdle}); status != RC_SUCCESS) return status;
    // The two valid values are 0 and 255; 1 is refused. This is the only range test on the way, as
    // settings::SetMCPGating casts the value to unsigned and hands it to the controller.
    if (gating != 0 && gating != 255) return RC_P1_INVALID;
    return settings::SetMCPGating(scope.camera(), gating);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDelayGenerator(int32_t board, int16_t address, int32_t type) {
  using namespace qpcam;
  QPCAM_TRACE("Params: board[ %d ]  address[ %d ]  type[ %d ]\n", board, address, type);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, kWorking}); status != RC_SUCCESS) return status;
    // Board, address and type are passed on without a test here. The answer is the device's own
    // code, or RC_DEVICE_NOT_OPEN when the controller has no device.
    return settings::SetDelayGenerator(scope.camera(), board, address, type);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
