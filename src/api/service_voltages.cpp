// Exports of the header's "Service exports: voltages, DACs, verniers and front end" section. Each
// holds ApiLock around its checks and work, so that an acquisition set-up, the temperature thread
// or a ShutDown on another thread never meets the voltage adjuster or the controller mid-change.
#include <cstdint>

#include "api/service_rules.h"
#include "api/setting_camera.h"
#include "api/voltage_work.h"
#include "controller/micro.h"
#include "core/call_frame.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
// Inclusive limit: 4095 is accepted and 4096 is refused.
constexpr uint32_t kLargestTemperatureOffset = 4095;
// A count, so the limit is exclusive: commands 0 and 1 are accepted and 2 is refused.
constexpr uint32_t kFrontEndCommands = 2;
}  // namespace

extern "C" QPCAM_API uint32_t kvsys_GetVoltage(uint32_t channel, uint8_t *value) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The pointer is dereferenced to form the reference argument below, so null has to be turned
    // away first.
    if (!value) return RC_P1_INVALID;
    // The channel is not checked at this level; the code service::GetVoltage returns is handed on
    // as the answer.
    return service::GetVoltage(scope.camera(), channel, *value);
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetVoltage(uint32_t channel, uint8_t value) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Channel and value are passed on as given, and the code that comes back is the export's
    // answer.
    return service::SetVoltage(scope.camera(), channel, value);
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetVoltageAdjustStatus(uint8_t *enabled) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!enabled) return RC_P1_INVALID;
    return service::GetVoltageAdjustStatus(scope.camera(), *enabled);
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetVoltageAdjustStatus(uint8_t enable) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The byte is handed over as it is, not reduced to 0 or 1 as the flag of
    // kvsys_DisableI2CWritingToVertClockVoltAmp is.
    return service::SetVoltageAdjustStatus(scope.camera(), enable);
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetVoltageEEPROMString(uint32_t channel, char *buffer, uint32_t length) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!buffer) return RC_P1_INVALID;
    // Only the buffer pointer is checked here; the length, 0 included, goes to
    // service::GetVoltageKeyName together with the channel.
    return service::GetVoltageKeyName(scope.camera(), channel, buffer, length);
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetStatusVoltageEEPROMString(char *buffer, uint32_t length) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!buffer) return RC_P1_INVALID;
    return service::GetVoltageStatusKeyName(scope.camera(), buffer, length);
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetNumberVerniers(char channel, int32_t eepromVersion, uint32_t *number,
                                                      uint32_t *perSettingBlocks) {
  using namespace qpcam;
  // Traced outside the lambda, so the arguments are logged before this call waits for the scope's
  // lock.
  QPCAM_TRACE("Params: _cChannel[ %c ]  _iEPROMVersion[ %d ]\n", channel, eepromVersion);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // Both results are cleared before any check, each behind its own null test. If only
    // perSettingBlocks is null, number is set to 0 and the answer is RC_P4_INVALID.
    if (number) *number = 0;
    if (perSettingBlocks) *perSettingBlocks = 0;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!number) return RC_P3_INVALID;
    if (!perSettingBlocks) return RC_P4_INVALID;
    return service::GetNumberVerniers(scope.camera(), channel, eepromVersion, *number, *perSettingBlocks);
  });
  // Reached after failures too, since the early returns above leave only the lambda. By now the
  // scope has released its hold on the lock.
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_GetTotalNumberVerniers(uint32_t *number) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _pi_number[%p ]", static_cast<void *>(number));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Unlike in kvsys_GetNumberVerniers, the result is not cleared beforehand, so a failing guard
    // leaves the caller's variable as it was.
    if (!number) return RC_P1_INVALID;
    return service::GetTotalNumberVerniers(scope.camera(), *number);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_DisableI2CWritingToVertClockVoltAmp(int32_t disable) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // Asked before the guard: while the switch is off the answer is the same whether or not a
    // camera is initialised.
    if (!service::ServiceDebugEnabled()) return RC_NOT_PERMITTED_OR_FAILED;
    // Without an initialised camera there is no state record to write.
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Any nonzero value counts as a request to disable, so 1 and -1 act alike; 0 passes false.
    return service::DisableVertClockVoltAmpWrites(scope.camera(), disable != 0);
  });
}

extern "C" QPCAM_API uint32_t kvsys_WriteADCMuxSelectToFPGA(void) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return service::WriteADCMuxSelect(scope.camera());
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetADCMuxStatus(uint32_t *status) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // Held in a variable called code because the parameter is already called status.
    if (const uint32_t code = scope.Guard({kInitialised}); code != RC_SUCCESS) return code;
    if (!status) return RC_P1_INVALID;
    return service::GetADCMuxStatus(scope.camera(), *status);
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetADCMuxStatus(uint32_t status) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t code = scope.Guard({kInitialised}); code != RC_SUCCESS) return code;
    // The value is not limited here; whatever service::SetADCMuxStatus answers is returned.
    return service::SetADCMuxStatus(scope.camera(), status);
  });
}

extern "C" QPCAM_API uint32_t kvsys_I2CFrontEndControl(uint32_t command) {
  using namespace qpcam;
  // The cast makes the argument match %lu, as uint32_t need not be an unsigned long.
  QPCAM_TRACE("Params: command[ %lu ]\n", static_cast<unsigned long>(command));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // Checked before the scope exists, so a command of 2 or more is refused without waiting for
    // ApiLock, and with RC_P1_INVALID even when no camera is initialised.
    if (command >= kFrontEndCommands) return RC_P1_INVALID;
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Calls the controller directly, without a service function in between. controller()
    // dereferences its pointer, which the guard has just shown to be present.
    return scope.camera().controller().I2CFrontEndControl(command);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_GetBaselineLevel(uint32_t *level) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _i_level[%p ]\n", static_cast<void *>(level));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Comes after the guard, so a null pointer on an uninitialised camera answers
    // RC_NOT_INITIALIZED.
    if (!level) return RC_P1_INVALID;
    return service::GetBaselineLevel(scope.camera(), *level);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetTemperatureOffsetDAC(uint32_t value) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The order here sets which code wins. A value of 5000 answers RC_NOT_PERMITTED_OR_FAILED with
    // the switch off, RC_NOT_INITIALIZED without a camera, and RC_P1_INVALID only when both checks
    // have passed.
    if (!service::ServiceDebugEnabled()) return RC_NOT_PERMITTED_OR_FAILED;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // One comparison is enough, because the value is unsigned and cannot fall below 0.
    if (value > kLargestTemperatureOffset) return RC_P1_INVALID;
    return service::SetTemperatureOffsetDAC(scope.camera(), value);
  });
}

extern "C" QPCAM_API uint32_t SetCameraVoltages(const char *file) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (!service::ServiceDebugEnabled()) return RC_NOT_PERMITTED_OR_FAILED;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The file name is passed on untested, null included, so this level has no parameter code of
    // its own for it.
    return service::SetCameraVoltages(scope.camera(), file);
  });
}
