// Exports of the header's "I2C access" section.
#include "api/i2c_bus_settings.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/guards.h"

namespace {

using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kWorking = GuardStep::kWorking;
constexpr auto kIdle = GuardStep::kIdle;

// The reads of a USB head may overlap its acquisition; every other transfer refuses one. Then the
// failed state.
uint32_t ReadyForTransfer(const qpcam::TSettingCamera &camera, bool read) {
  using namespace qpcam;
  // For a read on a USB head the left side is false, so IsAcquiring is not even called. A write
  // passes read as false and is refused during an acquisition on either kind of head.
  if (!(read && camera.state().USBCamera) && IsAcquiring()) return RC_ACQUIRING;
  // For a USB read this is the one status check that remains, so it must not be folded into the
  // acquisition test above.
  if (CurrentCameraStatus() == kCameraInitializingOrFailed) return RC_CAMERA_ERROR_STATE;
  return RC_SUCCESS;
}

// The burst length checks: a null buffer for bytes to move, then the length itself.
uint32_t BurstArguments(int32_t nBytes, const uint8_t *data) {
  using namespace qpcam;
  // Null matters only when there are bytes to move: null with 0 passes both checks, null with 1
  // gives RC_P3_INVALID, and null with -1 falls through to RC_P2_INVALID below.
  if (!data && nBytes >= 1) return RC_P3_INVALID;
  // 65535 is the last accepted length and 65536 is refused. The test must be made on the signed
  // value, because the callers cast it to uint32_t afterwards and -1 would turn into 4294967295.
  if (nBytes < 0 || nBytes > settings::kMaxI2CBurstBytes) return RC_P2_INVALID;
  return RC_SUCCESS;
}

}  // namespace

extern "C" QPCAM_API uint32_t I2CWrite(uint8_t i2cAddress, uint8_t intAddress, uint8_t data) {
  using namespace qpcam;
  QPCAM_TRACE("Params: i2cAddress[ %u ]  intAddress[ %u ]  data[ %u ]\n", i2cAddress, intAddress, data);
  // Each return in the body leaves only the lambda, so the code of a refusal also comes back
  // through ret and is traced below.
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, kWorking}); status != RC_SUCCESS) return status;
    return settings::I2CWrite(scope.camera(), i2cAddress, intAddress, data);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t I2CRead(uint8_t i2cAddress, uint8_t intAddress, uint8_t *pdata) {
  using namespace qpcam;
  QPCAM_TRACE("Params: i2cAddress[ %u ]  intAddress[ %u ]  pdata[ %p ]\n", i2cAddress, intAddress,
              static_cast<void *>(pdata));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // Only the initialised step is guarded here. The acquisition and failed-state checks follow
    // the pointer check, so a null pdata is answered with RC_P3_INVALID even while an acquisition
    // runs.
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!pdata) return RC_P3_INVALID;
    if (const uint32_t status = ReadyForTransfer(scope.camera(), true); status != RC_SUCCESS) return status;
    return settings::I2CRead(scope.camera(), i2cAddress, intAddress, pdata);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t I2CBurstWrite(uint8_t i2cAddress, int32_t nBytes, uint8_t *data) {
  using namespace qpcam;
  QPCAM_TRACE("Params: i2cAddress[ %u ]  nBytes[ %d ]  data[ %p ]\n", i2cAddress, nBytes, static_cast<void *>(data));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The arguments are judged before the camera's state, so a bad length is reported as such
    // during an acquisition too.
    if (const uint32_t status = BurstArguments(nBytes, data); status != RC_SUCCESS) return status;
    if (const uint32_t status = ReadyForTransfer(scope.camera(), false); status != RC_SUCCESS) return status;
    return settings::I2CBurstWrite(scope.camera(), i2cAddress, static_cast<uint32_t>(nBytes), data);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t I2CBurstRead(uint8_t i2cAddress, int32_t nBytes, uint8_t *data) {
  using namespace qpcam;
  QPCAM_TRACE("Params: i2cAddress[ %u ]  nBytes[ %d ]  data[ %p ]\n", i2cAddress, nBytes, static_cast<void *>(data));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The scope is declared first and lives until the lambda returns, so it spans the guard, the
    // checks and the transfer itself.
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (const uint32_t status = BurstArguments(nBytes, data); status != RC_SUCCESS) return status;
    if (const uint32_t status = ReadyForTransfer(scope.camera(), true); status != RC_SUCCESS) return status;
    return settings::I2CBurstRead(scope.camera(), i2cAddress, static_cast<uint32_t>(nBytes), data);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t I2CReset(void) {
  using namespace qpcam;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // With no arguments to check in between, all three steps can go into one guard call.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, kWorking}); status != RC_SUCCESS) return status;
    return settings::I2CReset(scope.camera());
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
