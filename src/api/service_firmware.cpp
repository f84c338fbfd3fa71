// Exports of the header's "Service exports: firmware, FPGA, driver and identity" section. Those
// that reach the camera hold ApiLock around their work, so that a ShutDown on another thread never
// frees the device or the controller under them; the loads' waits are bounded.
#include <cstdint>

#include "api/firmware_work.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/camera_table.h"
#include "core/config_file.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
// The size that kvsys_GetDriverVersion assumes for the host's buffer, since that export has no
// size parameter. Raising it would let the copy run past buffers of hosts built for 80 bytes.
constexpr uint32_t kDriverVersionBytes = 80;
}  // namespace

extern "C" QPCAM_API uint32_t kvsys_LoadUSBFirmware(const char *file) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // A null path is refused here, after the guard, so LoadUSBFirmware can rely on having a
    // pointer.
    if (!file) return RC_P1_INVALID;
    return service::LoadUSBFirmware(scope.camera(), file);
  });
}

// This loader is open only when the Debug switch in the settings file is not 0, and it runs no
// guard step. The switch is looked at before the arguments, so with Debug at 0 even a null path
// gives RC_NOT_PERMITTED_OR_FAILED.
extern "C" QPCAM_API uint32_t LoadUSBFPGA(const char *file) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    TSystemSwitches switches;
    // The path has to be in place before ReadSystemSwitches runs, because the same object carries
    // both its input and its result. The switches are read again on each call and are not taken
    // from the camera's state.
    switches.iniPath = DetectorIniPath;
    ReadSystemSwitches(switches);
    if (switches.Debug == 0) return RC_NOT_PERMITTED_OR_FAILED;
    if (!file) return RC_P1_INVALID;
    // No state check; a camera whose controller is gone has nothing to load into.
    if (!scope.camera().Controller) return RC_NOT_INITIALIZED;
    return service::LoadUSBFPGA(scope.camera(), file);
  });
}

extern "C" QPCAM_API uint32_t kvsys_USBLoadRPDFile(qpcam_progress_function progress, const char *file, void *context) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The file is the second parameter, hence this code. A null progress function is not refused
    // here; it and the context go on to the loader unchanged.
    if (!file) return RC_P2_INVALID;
    return service::LoadRPDFile(scope.camera(), progress, file, context);
  });
}

extern "C" QPCAM_API uint32_t kvsys_VerifyRPDFile(const char *file) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!file) return RC_P1_INVALID;
    // Verification takes neither a progress function nor a context, so the host hears nothing
    // until the call returns.
    return service::VerifyRPDFile(scope.camera(), file);
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetEEPROMID(uint32_t *id) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!id) return RC_P1_INVALID;
    return service::GetEEPROMID(scope.camera(), *id);
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetDriverVersion(char *text) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!text) return RC_P1_INVALID;
    // The constant is passed as the bound because the host states no size of its own.
    return service::GetDriverVersion(scope.camera(), text, kDriverVersionBytes);
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetFirmwareDetails(uint32_t *a, uint32_t *b, uint32_t *c) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // All three outputs are tested before the work starts, so a null in any of them leaves the
    // other two unwritten. The code returned names the first null in parameter order.
    if (!a) return RC_P1_INVALID;
    if (!b) return RC_P2_INVALID;
    if (!c) return RC_P3_INVALID;
    return service::GetFirmwareDetails(scope.camera(), *a, *b, *c);
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetFPGAVersion(uint32_t *version) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!version) return RC_P1_INVALID;
    return service::GetFPGAVersion(scope.camera(), *version);
  });
}

extern "C" QPCAM_API uint32_t kvsys_IsDeprecatedUSBDriver(uint32_t *deprecated) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!deprecated) return RC_P1_INVALID;
    return service::IsDeprecatedUSBDriver(scope.camera(), *deprecated);
  });
}

// The output is one byte, while the neighbouring queries write 32 bits. Widening the store would
// overwrite whatever the host keeps next to it.
extern "C" QPCAM_API uint32_t kvsys_IsUSBanFX3Device(uint8_t *isFX3) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!isFX3) return RC_P1_INVALID;
    return service::IsUSBanFX3Device(scope.camera(), *isFX3);
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetUSBEEPROMStatus(uint32_t *validVendor, uint32_t *validProduct) {
  using namespace qpcam;
  // The trace runs before the lock is taken and prints the pointers without following them, so
  // nulls are harmless. The casts are there because %p expects a void pointer.
  QPCAM_TRACE("Params: pi_validVendor[%p ]  pi_validProduct[%p ]\n", static_cast<void *>(validVendor),
              static_cast<void *>(validProduct));
  // The status is kept in a local, not returned at once, so that the line after the call can trace
  // it. By then the scope has ended and the lock is no longer held by this export.
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!validVendor) return RC_P1_INVALID;
    if (!validProduct) return RC_P2_INVALID;
    return service::GetUSBEEPROMStatus(scope.camera(), *validVendor, *validProduct);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_GetCameraSerialNumberEx(uint32_t *number) {
  using namespace qpcam;
  QPCAM_TRACE("Params: number[%p ]\n", static_cast<void *>(number));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // No guard is run in this export, so the null test comes first and is the only check before
    // the camera's status picks a route.
    if (!number) return RC_P1_INVALID;
    // In the idle and acquiring states the ordinary export supplies the number. In any other state
    // it is read directly, so a host can ask for it without an initialised camera. The pointer
    // cast is allowed because the two types differ only in sign.
    if (CurrentCameraStatus() == kCameraIdle || CurrentCameraStatus() == kCameraAcquiring)
      return GetCameraSerialNumber(reinterpret_cast<int32_t *>(number));
    return service::ReadSerialNumberDirect(*number);
  });
  // The trace also runs after a null was refused, so it must test the pointer again before reading
  // through it.
  QPCAM_TRACE("Result: ui ret[ %u ]  number[ %d ]\n", ret, number ? static_cast<int>(*number) : 0);
  return ret;
}

// No camera is passed and no guard is run, so the call is not limited to an initialised camera.
// The scope is there for its lock.
extern "C" QPCAM_API uint32_t kvsys_ReinitUSB(void) {
  using namespace qpcam;
  return RunExport(__func__, []() -> uint32_t {
    TSettingScope scope;
    return service::ReinitUSB();
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetAppVersion(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The four numbers are gathered in parameter order. The array is local to the lambda, so the
    // pointer given to SetAppVersion is good only until that call returns.
    const uint32_t version[4] = {a, b, c, d};
    return service::SetAppVersion(scope.camera(), version);
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetMetaDataVersion(uint16_t *version) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The output is 16 bits wide and is bound to a reference in the next call, so the null has to
    // be caught here.
    if (!version) return RC_P1_INVALID;
    return service::GetMetaDataVersion(scope.camera(), *version);
  });
}
