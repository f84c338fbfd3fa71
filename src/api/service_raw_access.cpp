// Exports of the header's "Service exports: raw device access" section. Each holds ApiLock
// around its work, so that a ShutDown on another thread never frees the device or the controller
// under it. Fields that the wire carries narrower than the interface are refused rather than cut.
#include <cstdint>

#include "api/raw_access_work.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/camera_type_record.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kIdle = GuardStep::kIdle;
constexpr auto kWorking = GuardStep::kWorking;
// The vendor request casts its length to uint16_t, so 65535 is the largest that survives; 65536
// would turn into a length of 0. The burst transfers share the limit.
constexpr uint32_t kLargestTransfer = 65535;
// The request code is cast to uint8_t: 255 fits, while 300 would come out as 44.
constexpr uint32_t kLargestRequest = 255;
// The same number as kLargestTransfer but a separate rule: it bounds value and index, where 65537
// would be cut to 1.
constexpr uint32_t kLargestWord = 65535;
}  // namespace

extern "C" QPCAM_API uint32_t kvsys_Inport(uint32_t port, uint16_t *value) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // value is the second parameter, hence P2. port goes on unchecked, so no RC_P1_INVALID arises
    // at this level.
    if (!value) return RC_P2_INVALID;
    return service::Inport(scope.camera(), port, *value);
  });
}

extern "C" QPCAM_API uint32_t kvsys_Inportb(uint32_t port, uint8_t *value) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!value) return RC_P2_INVALID;
    return service::Inportb(scope.camera(), port, *value);
  });
}

extern "C" QPCAM_API uint32_t kvsys_Outport(uint32_t port, uint16_t value) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return service::Outport(scope.camera(), port, value);
  });
}

extern "C" QPCAM_API uint32_t kvsys_Outportb(uint32_t port, uint8_t value) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return service::Outportb(scope.camera(), port, value);
  });
}

extern "C" QPCAM_API uint32_t kvsys_NvramRead(int32_t address, uint8_t *value) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!value) return RC_P2_INVALID;
    // address is signed and has no range check here, so a negative one reaches NvramRead as it is.
    return service::NvramRead(scope.camera(), address, *value);
  });
}

extern "C" QPCAM_API uint32_t kvsys_NvramWrite(int32_t address, uint8_t value) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return service::NvramWrite(scope.camera(), address, value);
  });
}

extern "C" QPCAM_API uint32_t kvsys_InternalI2CBurstWrite(uint8_t device, uint32_t length, const uint8_t *data) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (length > kLargestTransfer) return RC_P2_INVALID;
    // Null data is accepted when length is 0, as there is nothing to point to. Length 4 with null
    // data gives RC_P3_INVALID; length 70000 gives RC_P2_INVALID whatever data is, because the
    // length is tested first.
    if (!data && length > 0) return RC_P3_INVALID;
    return service::InternalI2CBurstWrite(scope.camera(), device, length, data);
  });
}

// The checks match the burst write, but data is the destination here: it must have room for length
// bytes, which cannot be tested from the pointer.
extern "C" QPCAM_API uint32_t kvsys_InternalI2CBurstRead(uint8_t device, uint32_t length, uint8_t *data) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (length > kLargestTransfer) return RC_P2_INVALID;
    if (!data && length > 0) return RC_P3_INVALID;
    return service::InternalI2CBurstRead(scope.camera(), device, length, data);
  });
}

extern "C" QPCAM_API uint32_t kvsys_EnableExternalI2CBus(uint32_t enable) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Only 0 and 1 are accepted; 2 is refused rather than taken as true.
    if (enable > 1) return RC_P1_INVALID;
    return service::EnableExternalI2CBus(scope.camera(), enable);
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetExternalI2CBusStatus(uint32_t *enabled) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!enabled) return RC_P1_INVALID;
    return service::GetExternalI2CBusStatus(scope.camera(), *enabled);
  });
}

extern "C" QPCAM_API uint32_t kvsys_NIVRAVENDORREQUEST(uint32_t request, uint32_t value, uint32_t index, int32_t length,
                                                      uint32_t direction, void *buffer) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (request > kLargestRequest) return RC_P1_INVALID;
    if (value > kLargestWord) return RC_P2_INVALID;
    if (index > kLargestWord) return RC_P3_INVALID;
    // length is signed in the interface, so the negative test comes first and the cast then sees
    // values from 0 up. -1 stops at the first half, 65536 at the second.
    if (length < 0 || static_cast<uint32_t>(length) > kLargestTransfer) return RC_P4_INVALID;
    // direction, the fifth parameter, is handed on unchecked, which is why the codes jump from P4
    // to P6.
    if (!buffer && length > 0) return RC_P6_INVALID;
    // The narrowing casts lose nothing because each value has passed its limit above; raising a
    // limit without widening the matching cast would cut values silently.
    return service::VendorRequest(scope.camera(), static_cast<uint8_t>(request), static_cast<uint16_t>(value),
                                  static_cast<uint16_t>(index), static_cast<uint16_t>(length), direction,
                                  static_cast<uint8_t *>(buffer));
  });
}

extern "C" QPCAM_API uint32_t kvsys_OutAuxPort(uint32_t port, uint32_t state) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // This is the one export of the file that asks for kWorking, and it needs kIdle too, so it can
    // be refused where the port and NVRAM calls go through.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, kWorking}); status != RC_SUCCESS) return status;
    return service::OutAuxPort(scope.camera(), port, state);
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetRawMetaDataInfo(uint32_t *count, uint64_t *tick, uint32_t index) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!count) return RC_P1_INVALID;
    if (!tick) return RC_P2_INVALID;
    return service::GetRawMetaDataInfo(scope.camera(), *count, *tick, index);
  });
}

extern "C" QPCAM_API uint32_t kvsys_AutoCoolingConfig(int32_t write, uint32_t *enabled, float *value) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Both pointers are required for reading and writing alike, since they are dereferenced to
    // bind references either way. write itself is not refused: any nonzero value, -1 included,
    // becomes true.
    if (!enabled) return RC_P2_INVALID;
    if (!value) return RC_P3_INVALID;
    return service::AutoCoolingConfig(scope.camera(), write != 0, *enabled, *value);
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetCameraLinkSettings(uint32_t mode, uint32_t setting, int32_t count) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    const TSettingCamera &camera = scope.camera();
    // Only the reference is taken before this line; TypeCode and Type are read once Guard has
    // passed, and that order has to stay.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // Support is settled before the arguments: a camera of type 5 gets RC_NOT_SUPPORTED even for
    // mode 4, while type 17 with Channel1L unset gets RC_P1_INVALID for it.
    if (camera.TypeCode() != 17 || camera.Type->Channel1L) return RC_NOT_SUPPORTED;
    if (mode > 3) return RC_P1_INVALID;
    if (setting > 255) return RC_P2_INVALID;
    // Both ends are inclusive: 0 and 4096 pass, -1 and 4097 do not.
    if (count < 0 || count > 4096) return RC_P3_INVALID;
    return service::SetCameraLinkSettings(camera, mode, setting, count);
  });
}
