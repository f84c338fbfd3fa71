// Exports of the header's "I2C transfers" section.
#include "api/i2c_transfers.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/guards.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kIdle = GuardStep::kIdle;
constexpr auto kWorking = GuardStep::kWorking;

// The reads may overlap a running acquisition on a USB head.
bool Acquiring(const qpcam::TSettingCamera &camera, bool read) {
  // The exception needs both conditions: a read on a USB head skips IsAcquiring, while a read on
  // another head, or a write on either, is refused during an acquisition.
  return !(read && camera.state().USBCamera != 0) && qpcam::IsAcquiring();
}
bool Failed(const qpcam::TSettingCamera &camera) {
  // Takes the status from the table entry of the camera passed in, so the answer belongs to the
  // same camera that the transfer will use.
  return qpcam::CameraTable().CameraStatus[camera.Index].load() == qpcam::kCameraInitializingOrFailed;
}
}  // namespace

extern "C" QPCAM_API uint32_t I2CWrite(uint8_t i2cAddress, uint8_t intAddress, uint8_t data) {
  using namespace qpcam;
  QPCAM_TRACE("Params: i2cAddress[ %u ]  intAddress[ %u ]  data[ %u ]\n", i2cAddress, intAddress, data);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // A single-register write has no pointer or length to check, so the guard can run all its
    // steps at once.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, kWorking}); status != RC_SUCCESS) return status;
    return i2c::Write(scope.camera(), i2cAddress, intAddress, data);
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
    // Null is accepted with a length of 0. Null with 5 gives RC_P3_INVALID, and null with -5
    // passes on to the next line and gives RC_P2_INVALID.
    if (!data && nBytes >= 1) return RC_P3_INVALID;
    // Must precede the cast to uint32_t in the last call, which would turn -1 into 4294967295.
    if (nBytes < 0) return RC_P2_INVALID;
    // The false marks a write, so the exception for USB heads does not apply.
    if (Acquiring(scope.camera(), false)) return RC_ACQUIRING;
    if (Failed(scope.camera())) return RC_CAMERA_ERROR_STATE;
    return i2c::BurstWrite(scope.camera(), i2cAddress, static_cast<uint32_t>(nBytes), data);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t I2CBurstRead(uint8_t i2cAddress, int32_t nBytes, uint8_t *data) {
  using namespace qpcam;
  QPCAM_TRACE("Params: i2cAddress[ %u ]  nBytes[ %d ]  data[ %p ]\n", i2cAddress, nBytes, static_cast<void *>(data));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!data && nBytes >= 1) return RC_P3_INVALID;
    if (nBytes < 0) return RC_P2_INVALID;
    // The state checks come after the argument checks, so a host that passes bad arguments during
    // an acquisition is told about the arguments first.
    if (Acquiring(scope.camera(), true)) return RC_ACQUIRING;
    if (Failed(scope.camera())) return RC_CAMERA_ERROR_STATE;
    return i2c::BurstRead(scope.camera(), i2cAddress, static_cast<uint32_t>(nBytes), data);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
