// Exports of the header's "Service exports: additional data and the head's pattern files" section.
// Each holds ApiLock: the memory's objects have no lock of their own.
#include "api/additional_data_service_work.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
}  // namespace

// Runs the set-up for its effect only: once the guard has passed, the answer is RC_SUCCESS.
extern "C" QPCAM_API uint32_t kvsys_SetupAdditionalDataObjects(void) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    service::SetupAdditionalDataObjects(scope.camera());
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_InitialiseAdditionalDataHardware(void) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Here, unlike in the object set-up above, the service's own answer reaches the caller.
    return service::InitialiseAdditionalDataHardware(scope.camera());
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetAdditionalDataPatternFileCount(uint16_t *count) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The pointer is dereferenced in the call below, so null has to be refused here.
    if (!count) return RC_P1_INVALID;
    return service::GetAdditionalDataPatternFileCount(scope.camera(), *count);
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetAdditionalDataPatternFileName(uint16_t index, char *name, uint16_t size) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // index, name and size are passed on without a test, so bounds and a null name are for the
    // service function to judge; the other exports with pointers test them here.
    return service::GetAdditionalDataPatternFileName(scope.camera(), index, name, size);
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetAdditionalDataVersionInfo(uint16_t *major, uint16_t *minor) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Parameters are tested in order: with both null the caller gets RC_P1_INVALID. Neither half
    // of the version is optional.
    if (!major) return RC_P1_INVALID;
    if (!minor) return RC_P2_INVALID;
    return service::GetAdditionalDataVersionInfo(scope.camera(), *major, *minor);
  });
}

extern "C" QPCAM_API uint32_t kvsys_CopyPatternFilesToCamera(void) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return service::CopyPatternFilesToCamera(scope.camera());
  });
}

extern "C" QPCAM_API uint32_t kvsys_ExportOnCameraPatternFiles(const char *prefix) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // prefix is tested only after the guard, so an uninitialised camera is reported first even
    // when prefix is null.
    if (!prefix) return RC_P1_INVALID;
    return service::ExportOnCameraPatternFiles(scope.camera(), prefix);
  });
}

// Answers yes or no as 1 or 0, not a status code. There is no guard, so the service function is
// asked even for a camera that is not initialised.
extern "C" QPCAM_API uint32_t kvsys_IsAdditionalDataAvailable(void) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    return service::IsAdditionalDataAvailable(scope.camera()) ? 1u : 0u;
  });
}

extern "C" QPCAM_API uint32_t kvsys_IsAdditionalDataEnabled(void) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // As with the availability query, 0 means no and is not a status to compare with RC_SUCCESS.
    return service::IsAdditionalDataEnabled(scope.camera()) ? 1u : 0u;
  });
}
