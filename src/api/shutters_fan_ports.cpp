// Exports of the header's "Shutters, fan and auxiliary ports" section.
#include "api/fan_mode.h"
#include "api/setting_camera.h"
#include "api/shutter_settings.h"
#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_state.h"
#include "core/camera_type_record.h"
#include "core/guards.h"

namespace {

using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kWorking = GuardStep::kWorking;
constexpr auto kIdle = GuardStep::kIdle;

// Type codes 7 and 8, which the shutter exports answer with RC_NOT_SUPPORTED.
bool ColourCamera(const qpcam::TSettingCamera &camera) { return camera.TypeCode() == 7 || camera.TypeCode() == 8; }

// SetShutter and SetShutterEx: their leading checks.
uint32_t ShutterChecks(const qpcam::TSettingCamera &camera) {
  using namespace qpcam;
  // The idle test comes last, so a colour camera gets RC_NOT_SUPPORTED even during an acquisition.
  // The SetShutters export keeps the same order.
  if (const uint32_t status = Guard(camera, {kInitialised, kWorking}); status != RC_SUCCESS) return status;
  if (ColourCamera(camera)) return RC_NOT_SUPPORTED;
  return Guard(camera, {kIdle});
}

// The minimum times, for the mode that goes to SetShutters as the internal mode.
uint32_t ShutterTimeChecks(int32_t mode, int32_t closingtime, int32_t openingtime) {
  using namespace qpcam;
  // Asks the export rather than settings::ShutterMinTimes, so its guard and status apply here too.
  // On products 17 and 18 both minimums are 27 ms: a closing time of 26 fails in mode 0 but passes
  // in mode 1. Elsewhere the minimum is 0, which still rejects negative times in the modes that
  // need them.
  int32_t minClosing = 0, minOpening = 0;
  if (const uint32_t status = ::GetShutterMinTimes(&minClosing, &minOpening); status != RC_SUCCESS) return status;
  // The two codes fit the places of the times in both SetShutter and SetShutterEx. When both are
  // too short, the closing time is reported.
  if (closingtime < minClosing && settings::ShutterModeNeedsTimes(mode)) return RC_P3_INVALID;
  if (openingtime < minOpening && settings::ShutterModeNeedsTimes(mode)) return RC_P4_INVALID;
  return RC_SUCCESS;
}

// Gathers the two facts ShutterArguments depends on: the separate external shutter from the state
// record, the internal shutter from the query export.
qpcam::settings::TShutterArguments ShutterCall(const qpcam::TSettingCamera &camera, int32_t type, int32_t internalMode,
                                               int32_t externalMode, bool extended) {
  // The preset 0 stands when the query fails without writing a value.
  int32_t internal = 0;
  // Its code does not matter: a camera that cannot say has no internal shutter.
  ::IsInternalMechanicalShutter(&internal);
  return qpcam::settings::ShutterArguments(camera.state().SeparateExternalShutter != 0, internal != 0, type,
                                           internalMode, externalMode, extended);
}

}  // namespace

// The common end of the shutter exports: SetShutter and SetShutterEx arrive here with rearranged
// arguments, and a host can also call it directly. It does not compare the times with the minimum
// times; the other two do that before calling.
extern "C" QPCAM_API uint32_t SetShutters(int32_t type, int32_t mode, int32_t closingtime, int32_t openingtime,
                                          int32_t ext_type, int32_t ext_mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: type[ %d ]  mode[ %d ]  closingtime[ %d ]  openingtime[ %d ]  ext_type[ %d ]  ext_mode[ %d ]\n",
              type, mode, closingtime, openingtime, ext_type, ext_mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking}); status != RC_SUCCESS) return status;
    if (ColourCamera(scope.camera())) return RC_NOT_SUPPORTED;
    if (const uint32_t status = scope.Guard({kIdle}); status != RC_SUCCESS) return status;
    // The cast makes a negative type a huge number, so one comparison leaves just 0 and 1.
    if (static_cast<uint32_t>(type) > 1) return RC_P1_INVALID;
    if (mode < 0 || mode > 5) return RC_P2_INVALID;
    if (ext_mode < 0 || ext_mode > 5) return RC_P5_INVALID;
    return settings::SetShutters(scope.camera(), type, mode, closingtime, openingtime, ext_type, ext_mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// One mode serves both shutters. With an internal shutter, type 0 and mode 5 become type 1, mode 5
// inside and type 0, mode 5 outside.
extern "C" QPCAM_API uint32_t SetShutter(int32_t type, int32_t mode, int32_t closingtime, int32_t openingtime) {
  using namespace qpcam;
  QPCAM_TRACE("Params: type[ %d ]  mode[ %d ]  closingtime[ %d ]  openingtime[ %d ]\n", type, mode, closingtime,
              openingtime);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = ShutterChecks(scope.camera()); status != RC_SUCCESS) return status;
    const settings::TShutterArguments a = ShutterCall(scope.camera(), type, mode, mode, false);
    // Tests a.mode, not the caller's mode: with a separate external shutter and no internal one it
    // is 1, and the minimum times do not apply.
    if (const uint32_t status = ShutterTimeChecks(a.mode, closingtime, openingtime); status != RC_SUCCESS) return status;
    // The global prefix selects the export, whose guards and range checks then run on the
    // rearranged values.
    return ::SetShutters(a.type, a.mode, closingtime, openingtime, a.extType, a.extMode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Gives the two shutters separate modes where the camera allows it. Without an internal shutter
// internalMode goes unused; with one but no separate external shutter externalMode goes unused and
// internalMode is handed over for both.
extern "C" QPCAM_API uint32_t SetShutterEx(int32_t type, int32_t internalMode, int32_t closingtime, int32_t openingtime,
                                           int32_t externalMode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: type[ %d ]  internalMode[ %d ]  closingtime[ %d ]  openingtime[ %d ]  externalMode[ %d ]\n",
              type, internalMode, closingtime, openingtime, externalMode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = ShutterChecks(scope.camera()); status != RC_SUCCESS) return status;
    const settings::TShutterArguments a = ShutterCall(scope.camera(), type, internalMode, externalMode, true);
    if (const uint32_t status = ShutterTimeChecks(a.mode, closingtime, openingtime); status != RC_SUCCESS) return status;
    return ::SetShutters(a.type, a.mode, closingtime, openingtime, a.extType, a.extMode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Answers during an acquisition as well, since the guard asks for an initialised camera and
// nothing more. Both pointers are tested before either is written.
extern "C" QPCAM_API uint32_t GetShutterMinTimes(int32_t *minclosingtime, int32_t *minopeningtime) {
  using namespace qpcam;
  QPCAM_TRACE("Params: minclosingtime[ %p ]  minopeningtime[ %p ]\n", static_cast<void *>(minclosingtime),
              static_cast<void *>(minopeningtime));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = Guard(camera, {kInitialised}); status != RC_SUCCESS) return status;
    if (!minclosingtime) return RC_P1_INVALID;
    if (!minopeningtime) return RC_P2_INVALID;
    settings::ShutterMinTimes(camera, *minclosingtime, *minopeningtime);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t OutAuxPort(int32_t port, int32_t state) {
  using namespace qpcam;
  QPCAM_TRACE("Params: port[ %d ]  state[ %d ]\n", port, state);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, kWorking}); status != RC_SUCCESS) return status;
    // Accepts ports 1 to 4: port 0 wraps round to 4294967295 in the subtraction and fails, as
    // negative ports do, and port 5 gives 4.
    if (static_cast<uint32_t>(port) - 1 > 3) return RC_P1_INVALID;
    return settings::OutAuxPort(scope.camera(), static_cast<uint32_t>(port), state != 0);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t InAuxPort(int32_t port, int32_t *state) {
  using namespace qpcam;
  QPCAM_TRACE("Params: port[ %d ]  state[ %p ]\n", port, static_cast<void *>(state));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The guard is split so that a null pointer is reported ahead of an acquisition or a failed
    // camera, but after a missing initialisation.
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!state) return RC_P2_INVALID;
    if (const uint32_t status = scope.Guard({kIdle, kWorking}); status != RC_SUCCESS) return status;
    if (static_cast<uint32_t>(port) - 1 > 3) return RC_P1_INVALID;
    // A USB camera answers without a reply: its ports read 0.
    *state = 0;
    return settings::InAuxPort(scope.camera(), static_cast<uint32_t>(port), *state);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetFPDP(int32_t state) {
  using namespace qpcam;
  QPCAM_TRACE("Params: state[ %d ]\n", state);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, kWorking}); status != RC_SUCCESS) return status;
    return settings::SetFPDP(scope.camera(), state != 0);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetFanMode(int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    const TSettingCamera &camera = scope.camera();
    if (const uint32_t status = scope.Guard({kInitialised, kWorking}); status != RC_SUCCESS) return status;
    if (!CanChangeSettings()) return RC_ACQUIRING;
    // Support is judged before the mode, so an unsupported camera answers RC_NOT_SUPPORTED even
    // for mode 9. A camera without a type record skips this test.
    if (camera.Type && (!camera.Type->TumaHead || camera.state().InternalFan != 1)) return RC_NOT_SUPPORTED;
    if (static_cast<uint32_t>(mode) > 2) return RC_P1_INVALID;
    return settings::SetFanMode(camera, static_cast<uint32_t>(mode));
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
