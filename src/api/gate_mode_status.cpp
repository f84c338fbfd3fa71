// Exports of the header's "Gate mode and intensifier status" section.
#include "api/intensifier_gate_work.h"
#include "core/call_frame.h"

namespace {
using qpcam::intensifier::AlarmFlag;
using enum qpcam::intensifier::GateCheck;  // the checks by name, as the exports list them
// Modes run from 0 to this value, both included.
constexpr uint32_t kHighestGateMode = 5;

// GetPhosphorStatus and its second name GetHVflag, both tracing as the first.
uint32_t PhosphorStatus(int32_t *flag) {
  using namespace qpcam;
  // The name is fixed because __func__ would give the helper's own name here, and a log reader
  // looks for the export.
  static constexpr const char *kTraceName = "GetPhosphorStatus";
  QPCAM_TRACE_AS(kTraceName, "Params: p_flag[ %p ]\n", static_cast<void *>(flag));
  const uint32_t ret = RunExport(kTraceName, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    // The camera is checked before the pointer, so a null flag on a camera that fails these checks
    // reports the camera's problem and not RC_P1_INVALID.
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, kAlarmFlags, kCanChange});
        status != RC_SUCCESS)
      return status;
    if (!flag) return RC_P1_INVALID;
    return intensifier::GetAlarmFlag(camera, AlarmFlag::kPhosphor, flag);
  });
  QPCAM_TRACE_AS(kTraceName, "Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The name comes from the calling export, so each trace carries the name the host used, and which
// selects the flag. Unlike the phosphor read, the guard asks for kCameraType15 in place of
// kAlarmFlags.
uint32_t HeadAlarm(const char *name, AlarmFlag which, int32_t *flag) {
  using namespace qpcam;
  QPCAM_TRACE_AS(name, "Params: p_flag[ %p ]\n", static_cast<void *>(flag));
  const uint32_t ret = RunExport(name, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, kCameraType15, kCanChange});
        status != RC_SUCCESS)
      return status;
    if (!flag) return RC_P1_INVALID;
    return intensifier::GetAlarmFlag(camera, which, flag);
  });
  QPCAM_TRACE_AS(name, "Result: ui ret[ %u ]\n", ret);
  return ret;
}

}  // namespace

extern "C" QPCAM_API uint32_t SetGateMode(int32_t gateMode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: gateMode[ %d ]\n", gateMode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The scope has to live until the controller call returns, since the camera passed on is taken
    // from it. The reading exports take CurrentSettingCamera instead.
    TSettingScope scope;
    if (const uint32_t status = intensifier::Guard(scope.camera(), {kInitialised, kWorking, kGateModeCamera, kIdle});
        status != RC_SUCCESS)
      return status;
    // Refused before anything reaches the controller: a refused call leaves its bytes alone.
    if (static_cast<uint32_t>(gateMode) > kHighestGateMode) return RC_P1_INVALID;
    // The test above casts before comparing, so -1 becomes 4294967295 and is refused just as 6 is.
    // Here the value is 0 to 5 and the cast does not change it.
    return intensifier::SetGateMode(scope.camera(), static_cast<uint32_t>(gateMode));
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetGateMode(int32_t *gateMode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: p_gatemode[ %p ]\n", static_cast<void *>(gateMode));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    // Neither kIdle nor kCanChange is in this list: reading the mode does not ask for a camera at
    // rest, while setting it does.
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, kGateModeCamera});
        status != RC_SUCCESS)
      return status;
    if (!gateMode) return RC_P1_INVALID;
    // The pointer is turned into a reference only after the null test above.
    return intensifier::GetGateMode(camera, *gateMode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetPhosphorStatus(int32_t *flag) { return PhosphorStatus(flag); }

extern "C" QPCAM_API uint32_t GetHVflag(int32_t *flag) { return PhosphorStatus(flag); }

// __func__ is taken here, in the export, so the trace shows this name and not HeadAlarm.
extern "C" QPCAM_API uint32_t GetTECStatus(int32_t *flag) { return HeadAlarm(__func__, AlarmFlag::kTec, flag); }

extern "C" QPCAM_API uint32_t GetFrontEndStatus(int32_t *flag) {
  return HeadAlarm(__func__, AlarmFlag::kFrontEnd, flag);
}
