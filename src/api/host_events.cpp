// Exports of the header's "Host events and notification" section.
#include "api/setting_camera.h"
#include "controller/micro.h"
#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_type_record.h"
#include "core/guards.h"
#include "core/host_notification.h"

namespace {

using qpcam::GuardStep;
using qpcam::events::DeviceEvent;
// The guard steps are named here so that each export can list what it asks for in braces. The
// lists differ on purpose, and adding kIdle to one would change when a host may call that export.
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kWorking = GuardStep::kWorking;
constexpr auto kIdle = GuardStep::kIdle;

// The camera types whose heads report electrostatic discharge.
bool HasESDEvent(uint32_t code) {
  // A code outside this list, 16 for example, falls to the default, and SetESDEvent then answers
  // RC_NOT_AVAILABLE without passing the handle on. A new camera type therefore has no discharge
  // event until its code is added here.
  switch (code) {
    case 1: case 5: case 7: case 8: case 9: case 12: case 13: case 14: case 15: case 17: case 18: case 21: case 22:
    case 23:
      return true;
    default:
      return false;
  }
}

// The intensified USB head's condition events: the failed state, then camera type 15.
uint32_t IntensifierEventChecks(const qpcam::TSettingCamera &camera) {
  using namespace qpcam;
  // The working check precedes the type check, so a failed camera reports the guard's code even
  // when its type is not 15. Initialisation is not tested here; the three exports that call this
  // do it first.
  if (const uint32_t status = Guard(camera, {kWorking}); status != RC_SUCCESS) return status;
  if (camera.TypeCode() != 15) return RC_NOT_AVAILABLE;
  return RC_SUCCESS;
}

}  // namespace

// Takes the lock and the camera by hand where the other exports use TSettingScope. The lock lives
// until the lambda returns, so it covers the guard and the store but not the result trace below.
extern "C" QPCAM_API uint32_t SetMessageWindow(void *wnd) {
  using namespace qpcam;
  QPCAM_TRACE("Params: wnd[ %p ]\n", wnd);
  // The __func__ passed here is evaluated outside the lambda and so names the export; inside the
  // lambda body it would name the call operator. The explicit return type makes the different
  // return statements agree on uint32_t.
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The window itself is one atomic store that the device threads read; the lock keeps the
    // device from going with a ShutDown on another thread.
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    // Fetched after the lock is taken, so that the guard and the store below both work on a camera
    // that cannot be replaced in between by another holder of the lock.
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = Guard(camera, {kInitialised, kIdle}); status != RC_SUCCESS) return status;
    return events::SetMessageWindow(camera, wnd);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Asks for initialisation alone, with neither the kIdle step of SetUserEvent nor a camera type
// check. The code from the events layer goes back to the host as it is, without events::Mapped.
extern "C" QPCAM_API uint32_t SetDriverEvent(void *driverEvent) {
  using namespace qpcam;
  QPCAM_TRACE("Params: driverEvent[ %p ]\n", driverEvent);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return events::SetDriverEvent(scope.camera(), driverEvent);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Refuses by camera type before the handle reaches the events layer, so a refused call leaves an
// earlier registration alone. The result goes through events::Mapped, which the intensifier
// exports below do not use; keep that difference, since hosts see the codes.
extern "C" QPCAM_API uint32_t SetESDEvent(void *event) {
  using namespace qpcam;
  QPCAM_TRACE("Params: event[ %p ]\n", event);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!HasESDEvent(scope.camera().TypeCode())) return RC_NOT_AVAILABLE;
    return events::Mapped(events::SetDeviceEvent(scope.camera(), DeviceEvent::kESD, event));
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetOverTempEvent(void *tempEvent) {
  using namespace qpcam;
  QPCAM_TRACE("Params: tempEvent[ %p ]\n", tempEvent);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The type record pointer is tested before its flag is read. A camera without a record is
    // answered like one whose record lacks the flag, with RC_NOT_AVAILABLE.
    if (!scope.camera().Type || !scope.camera().Type->Product18or22or26) return RC_NOT_AVAILABLE;
    return events::Mapped(events::SetDeviceEvent(scope.camera(), DeviceEvent::kOverTemp, tempEvent));
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetAcqStatusEvent(void *statusEvent) {
  using namespace qpcam;
  QPCAM_TRACE("Params: statusEvent[ %p ]\n", statusEvent);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    const uint32_t code = scope.camera().TypeCode();
    // Either the board flag or one of the three type codes is enough: code 17 passes without the
    // flag, and code 15 passes only with it. The refusal is RC_NOT_SUPPORTED here, where the other
    // type checks for events answer RC_NOT_AVAILABLE.
    if (!scope.camera().controller().pciBoardType1 && code != 14 && code != 17 && code != 22) return RC_NOT_SUPPORTED;
    return events::Mapped(events::SetDeviceEvent(scope.camera(), DeviceEvent::kAcqStatus, statusEvent));
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Has no camera type check, so past the initialisation guard the outcome is decided by
// SetDeviceEvent and its mapping alone.
extern "C" QPCAM_API uint32_t SetSaturationEvent(void *saturationEvent) {
  using namespace qpcam;
  QPCAM_TRACE("Params: saturationEvent[ %p ]\n", saturationEvent);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return events::Mapped(events::SetDeviceEvent(scope.camera(), DeviceEvent::kSaturation, saturationEvent));
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Two checks run in order: initialisation from the scope, then the failed state and type 15 from
// IntensifierEventChecks. With type 14 the helper answers RC_NOT_AVAILABLE and nothing is
// registered.
extern "C" QPCAM_API uint32_t SetPhosphorEvent(void *driverEvent) {
  using namespace qpcam;
  QPCAM_TRACE("Params: driverEvent[ %p ]\n", driverEvent);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (const uint32_t status = IntensifierEventChecks(scope.camera()); status != RC_SUCCESS) return status;
    return events::SetDeviceEvent(scope.camera(), DeviceEvent::kPhosphor, driverEvent);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Follows the same path as SetPhosphorEvent and differs only in the DeviceEvent it registers, so a
// change to the checks belongs in IntensifierEventChecks, where the three exports share it.
extern "C" QPCAM_API uint32_t SetTECEvent(void *driverEvent) {
  using namespace qpcam;
  QPCAM_TRACE("Params: driverEvent[ %p ]\n", driverEvent);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (const uint32_t status = IntensifierEventChecks(scope.camera()); status != RC_SUCCESS) return status;
    return events::SetDeviceEvent(scope.camera(), DeviceEvent::kTEC, driverEvent);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetFrontEndEvent(void *driverEvent) {
  using namespace qpcam;
  QPCAM_TRACE("Params: driverEvent[ %p ]\n", driverEvent);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (const uint32_t status = IntensifierEventChecks(scope.camera()); status != RC_SUCCESS) return status;
    // The code of SetDeviceEvent is returned unmapped, as for the phosphor and TEC events.
    return events::SetDeviceEvent(scope.camera(), DeviceEvent::kFrontEnd, driverEvent);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetTemperatureEvent(void *temperatureEvent) {
  using namespace qpcam;
  QPCAM_TRACE("Params: temperatureEvent[ %p ]\n", temperatureEvent);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // Both steps are asked in one guard call, ahead of the type check, so an uninitialised or
    // failed camera gets the guard's code whatever its type.
    if (const uint32_t status = scope.Guard({kInitialised, kWorking}); status != RC_SUCCESS) return status;
    const uint32_t code = scope.camera().TypeCode();
    // The accepted types are 13, 21 and 22. This event has its own function in the events layer
    // instead of a DeviceEvent value, so it does not pass through SetDeviceEvent.
    if (code != 13 && code != 21 && code != 22) return RC_NOT_AVAILABLE;
    return events::SetTemperatureEvent(scope.camera(), temperatureEvent);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetUserEvent(void *userEvent) {
  using namespace qpcam;
  QPCAM_TRACE("Params: userEvent[ %p ]\n", userEvent);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // Besides initialisation this asks for kIdle, as SetMessageWindow does, so the user event
    // cannot be exchanged while that step refuses.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    return events::SetUserEvent(scope.camera(), userEvent);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetESDEventStatus(uint32_t *status) {
  using namespace qpcam;
  QPCAM_TRACE("Params: status[ %p ]\n", static_cast<void *>(status));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The local is called code because the parameter already has the name status. The guard comes
    // before the null check, so an uninitialised camera with a null pointer reports the guard's
    // code and not RC_P1_INVALID.
    if (const uint32_t code = scope.Guard({kInitialised}); code != RC_SUCCESS) return code;
    if (!status) return RC_P1_INVALID;
    return events::GetESDEventStatus(scope.camera(), *status);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetCameraEventStatus(uint32_t *camStatus) {
  using namespace qpcam;
  QPCAM_TRACE("Params: camStatus[ %p ]\n", static_cast<void *>(camStatus));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t code = scope.Guard({kInitialised}); code != RC_SUCCESS) return code;
    // Tested before the dereference in the next call, which binds a reference to the host's
    // variable. On this refusal nothing is written.
    if (!camStatus) return RC_P1_INVALID;
    return events::GetCameraEventStatus(scope.camera(), *camStatus);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetCameraEventCount(uint32_t *soxCount, uint32_t *eoxCount) {
  using namespace qpcam;
  QPCAM_TRACE("Params: soxCount[ %p ]  eoxCount[ %p ]\n", static_cast<void *>(soxCount), static_cast<void *>(eoxCount));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t code = scope.Guard({kInitialised}); code != RC_SUCCESS) return code;
    // The pointers are tested in parameter order, so two nulls give RC_P1_INVALID. Both must be
    // valid; a host cannot ask for just one of the counts.
    if (!soxCount) return RC_P1_INVALID;
    if (!eoxCount) return RC_P2_INVALID;
    return events::GetCameraEventCount(scope.camera(), soxCount, eoxCount);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetCameraStatusEnable(uint32_t Enable) {
  using namespace qpcam;
  QPCAM_TRACE("Params: Enable[ %u ]\n", Enable);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t code = scope.Guard({kInitialised, kIdle}); code != RC_SUCCESS) return code;
    // The value is judged against the camera before the setter runs, so a refused value answers
    // RC_NOT_SUPPORTED and the setter is not called.
    if (!events::StatusEnableAllowed(scope.camera(), Enable)) return RC_NOT_SUPPORTED;
    return events::SetCameraStatusEnable(scope.camera(), Enable);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
