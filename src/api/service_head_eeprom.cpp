// Exports of the header's "Service exports: head EEPROM" section. Each holds ApiLock around its
// checks and work, so that an acquisition set-up, the temperature thread or a ShutDown on another
// thread never meets a record or state half rewritten.
#include <cmath>
#include <cstdint>

#include "api/head_eeprom_work.h"
#include "api/service_rules.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
}  // namespace

// No size travels with the untyped pointer, so the caller has to supply a buffer large enough for
// the parameter that id selects. id itself is not checked here; it goes to ReadHeadParameter as it
// came.
extern "C" QPCAM_API uint32_t kvsys_EEPRD(uint32_t id, void *buffer) {
  using namespace qpcam;
  // __func__ is evaluated outside the lambda, because inside it the name would be operator()
  // instead of the export's. The return type is spelled out so that the RC_ constants and the
  // uint32_t statuses come back as one type.
  return RunExport(__func__, [&]() -> uint32_t {
    // The scope lives inside the lambda, so it ends once the service call has returned. A check or
    // call moved above this line would run without the lock.
    TSettingScope scope;
    // Guard comes before the argument checks, so its status wins: a null buffer on a camera that
    // is not initialised reports the Guard status, not RC_P2_INVALID.
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!buffer) return RC_P2_INVALID;
    return service::ReadHeadParameter(scope.camera(), id, buffer);
  });
}

extern "C" QPCAM_API uint32_t kvsys_EEPWR(uint32_t id, const void *value) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The RC_Pn_INVALID codes count parameters from one, so value, the second, gives P2; adding or
    // moving a parameter means renumbering them.
    if (!value) return RC_P2_INVALID;
    return service::WriteHeadParameter(scope.camera(), id, value);
  });
}

extern "C" QPCAM_API uint32_t kvsys_EEPUP(void) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return service::UploadHeadRecord(scope.camera());
  });
}

extern "C" QPCAM_API uint32_t kvsys_EEPFL(void) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return service::FlashHeadRecord(scope.camera());
  });
}

extern "C" QPCAM_API uint32_t kvsys_EEPCL(void) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // kInitialised is the only condition set at this level; any further refusal has to come from
    // ClearHeadEeprom.
    return service::ClearHeadEeprom(scope.camera());
  });
}

extern "C" QPCAM_API uint32_t kvsys_EEPVR(uint32_t *version, uint32_t *spare) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Both pointers are tested before the service call because they are dereferenced there to bind
    // references. With both null the answer is RC_P1_INVALID, as the first failing check decides.
    if (!version) return RC_P1_INVALID;
    if (!spare) return RC_P2_INVALID;
    return service::HeadRecordVersion(scope.camera(), *version, *spare);
  });
}

extern "C" QPCAM_API uint32_t kvsys_EEPPR(uint32_t unlock) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // unlock has no range check here, so values other than 0 and 1 reach ProtectHeadEeprom too.
    return service::ProtectHeadEeprom(scope.camera(), unlock);
  });
}

extern "C" QPCAM_API uint32_t kvsys_EEPLD(const char *file) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Null is the only thing tested; an empty or unusable path goes on to LoadHeadRecord.
    if (!file) return RC_P1_INVALID;
    return service::LoadHeadRecord(scope.camera(), file);
  });
}

extern "C" QPCAM_API uint32_t kvsys_EEPSV(const char *file) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!file) return RC_P1_INVALID;
    return service::SaveHeadRecord(scope.camera(), file);
  });
}

// The DRAVO exports from here on follow the head exports step for step, with the same Guard and
// the same order of checks, but call the Dravo functions of the service layer.
extern "C" QPCAM_API uint32_t kvsys_DRAVOEEPUP(void) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return service::UploadDravoRecord(scope.camera());
  });
}

extern "C" QPCAM_API uint32_t kvsys_DRAVOEEPRD(uint32_t id, void *buffer) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!buffer) return RC_P2_INVALID;
    return service::ReadDravoParameter(scope.camera(), id, buffer);
  });
}

extern "C" QPCAM_API uint32_t kvsys_DRAVOEEPWR(uint32_t id, const void *value) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!value) return RC_P2_INVALID;
    return service::WriteDravoParameter(scope.camera(), id, value);
  });
}

extern "C" QPCAM_API uint32_t kvsys_DRAVOEEPVR(uint32_t *major, uint32_t *minor) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!major) return RC_P1_INVALID;
    if (!minor) return RC_P2_INVALID;
    return service::DravoRecordVersion(scope.camera(), *major, *minor);
  });
}

extern "C" QPCAM_API uint32_t kvsys_DRAVOEEPFL(void) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return service::FlashDravoRecord(scope.camera());
  });
}

extern "C" QPCAM_API uint32_t kvsys_DRAVOEEPLD(const char *file) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!file) return RC_P1_INVALID;
    return service::LoadDravoRecord(scope.camera(), file);
  });
}

extern "C" QPCAM_API uint32_t kvsys_DRAVOEEPSV(const char *file) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!file) return RC_P1_INVALID;
    return service::SaveDravoRecord(scope.camera(), file);
  });
}

extern "C" QPCAM_API uint32_t kvsys_EEReset(void) {
  using namespace qpcam;
  // The result is kept in ret so that it can be traced before it is returned. By then the lambda
  // has ended and its scope is gone, so the trace runs outside the lock.
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return service::ResetFromEeprom(scope.camera());
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_SetSlowestVSSpeed(float microseconds) {
  using namespace qpcam;
  // This trace comes before any check, so a value that is refused later is logged too.
  QPCAM_TRACE("Params: f_timeus[ %f ]\n", static_cast<double>(microseconds));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // A time that is not a number is no time either.
    if (!(microseconds >= 0.0f) || !std::isfinite(microseconds)) return RC_P1_INVALID;
    // Finite times from zero up get here. A NaN makes microseconds >= 0.0f false, so the negation
    // refuses it, where a plain < 0.0f test would let it by; infinity passes the comparison and is
    // stopped by isfinite. So 0.0 goes on, while -0.5 gives RC_P1_INVALID.
    return service::ResetFromEepromWithSlowestVSSpeed(scope.camera(), microseconds);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_UpdatePotsVoltages(void) {
  using namespace qpcam;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return service::UpdatePotsVoltages(scope.camera());
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_SetCameraFileSource(uint32_t source) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return service::SetCameraFileSource(scope.camera(), source);
  });
}

extern "C" QPCAM_API uint32_t LoadEEPROM(const char *file) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // Unlike the other exports in this file, this one asks a switch before Guard: with service
    // debug off the answer is RC_NOT_PERMITTED_OR_FAILED whatever the camera's state, even for a
    // null file.
    if (!service::ServiceDebugEnabled()) return RC_NOT_PERMITTED_OR_FAILED;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!file) return RC_P1_INVALID;
    return service::LoadEepromFromFile(scope.camera(), file);
  });
}
