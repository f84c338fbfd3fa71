// Exports of the header's "Service exports: camera pots" section. The pots object has no lock of
// its own: each export holds ApiLock around its checks and work, so that a writer on one host
// thread, a registration on another and ShutDown never meet inside it. Observers are told on the
// writing thread, under that lock.
#include <cstdint>

#include "api/camera_pots_work.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "head/camera_pots.h"

namespace {
using qpcam::GuardStep;
// This is the one guard step that every export below asks for, named here so that the braced list
// given to scope.Guard stays short.
constexpr auto kInitialised = GuardStep::kInitialised;
// The family's answer for an output it cannot write.
constexpr uint32_t kRefused = 1;
}  // namespace

// The path goes to PotsLoadFile as the host gave it. A null is not turned away here, unlike the
// null outputs of the getters below, so the answer for one is whatever PotsLoadFile returns.
extern "C" QPCAM_API uint32_t kvsys_CameraPotsLoadFile(const char *file) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    // The scope has to be the first local. The guard, the lookup and the call in the return
    // statement then all run before its destructor, so the lock covers the whole of the work.
    // Moving the final call outside the lambda would lose that.
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    CameraPots *pots = service::CameraPotsOf(scope.camera());
    // A camera can pass the guard and still yield no pots object. The work functions take a
    // reference, so this test has to come before the dereference.
    if (!pots) return RC_NOT_INITIALIZED;
    return service::PotsLoadFile(*pots, file);
  });
}

// No path is passed, only the pots object, so the outcome depends on what that object already
// holds when the call is made.
extern "C" QPCAM_API uint32_t kvsys_CameraPotsCommitValuesFromFile(void) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    CameraPots *pots = service::CameraPotsOf(scope.camera());
    if (!pots) return RC_NOT_INITIALIZED;
    return service::PotsCommitValues(*pots);
  });
}

// As with the load, the path is handed on unchecked and the status of PotsSaveFile becomes the
// export's answer.
extern "C" QPCAM_API uint32_t kvsys_CameraPotsSaveFile(const char *file) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    CameraPots *pots = service::CameraPotsOf(scope.camera());
    if (!pots) return RC_NOT_INITIALIZED;
    return service::PotsSaveFile(*pots, file);
  });
}

extern "C" QPCAM_API uint32_t kvsys_CameraPotsGetNumberGroups(uint32_t *count) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    CameraPots *pots = service::CameraPotsOf(scope.camera());
    if (!pots) return RC_NOT_INITIALIZED;
    // The output is tested last, so the state of the camera wins over a bad argument: a null count
    // on a camera without pots gives RC_NOT_INITIALIZED, not 1.
    if (!count) return kRefused;
    *count = static_cast<uint32_t>(pots->groupCount());
    // Success is the literal 0 here, and a refused output is 1, while the guard and the pots
    // lookup still answer with RC_ codes. A host of this family has to expect both kinds of value
    // from one call.
    return 0;
  });
}

// Only the pointer is passed on, with no size beside it, so the caller must bring a buffer large
// enough for what PotsGroupName writes.
extern "C" QPCAM_API uint32_t kvsys_CameraPotsGetGroupName(int32_t group, char *name) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    CameraPots *pots = service::CameraPotsOf(scope.camera());
    if (!pots) return RC_NOT_INITIALIZED;
    if (!name) return kRefused;
    return service::PotsGroupName(*pots, group, name);
  });
}

extern "C" QPCAM_API uint32_t kvsys_CameraPotsGetNumberPotsInGroup(int32_t group, uint32_t *count) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    CameraPots *pots = service::CameraPotsOf(scope.camera());
    if (!pots) return RC_NOT_INITIALIZED;
    // The next call binds *count to a reference, so a null must be stopped before it.
    if (!count) return kRefused;
    return service::PotsInGroup(*pots, group, *count);
  });
}

// The three selectors go on without a range check at this level, and the status of PotsInfo comes
// back unchanged. The output travels as a pointer here, not as a reference as in the value
// getters.
extern "C" QPCAM_API uint32_t kvsys_CameraPotsGetPotInfo(uint32_t group, uint32_t pot, uint32_t item, uint32_t *out) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    CameraPots *pots = service::CameraPotsOf(scope.camera());
    if (!pots) return RC_NOT_INITIALIZED;
    if (!out) return kRefused;
    return service::PotsInfo(*pots, group, pot, item, out);
  });
}

// The indices are signed here but unsigned in kvsys_CameraPotsSetPotValue. A host that passes -1
// hands over -1 in this call and 4294967295 in the other, so a range check has to cope with both.
extern "C" QPCAM_API uint32_t kvsys_CameraPotsGetPotValue(int32_t group, int32_t pot, uint32_t *value) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    CameraPots *pots = service::CameraPotsOf(scope.camera());
    if (!pots) return RC_NOT_INITIALIZED;
    if (!value) return kRefused;
    return service::PotsReadValue(*pots, group, pot, *value);
  });
}

extern "C" QPCAM_API uint32_t kvsys_CameraPotsSetPotValue(uint32_t group, uint32_t pot, uint32_t value) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    CameraPots *pots = service::CameraPotsOf(scope.camera());
    if (!pots) return RC_NOT_INITIALIZED;
    // There is no output to test, so the status of PotsWriteValue is the whole answer once the
    // pots object is found.
    return service::PotsWriteValue(*pots, group, pot, value);
  });
}

extern "C" QPCAM_API uint32_t kvsys_CameraPotsSetPotDefaultEnable(int32_t enable) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    CameraPots *pots = service::CameraPotsOf(scope.camera());
    if (!pots) return RC_NOT_INITIALIZED;
    // Values are folded to 0 or 1 first: 5 becomes 1, while 0 and -1 both become 0, so a negative
    // value means off. Any non-zero result of the setter is then reported as kRefused, whatever
    // its number was.
    return pots->SetPotDefaultEnable(enable >= 1 ? 1 : 0) == 0 ? 0 : kRefused;
  });
}

extern "C" QPCAM_API uint32_t kvsys_CameraPotsGetPotDefaultEnable(uint32_t *enabled) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    CameraPots *pots = service::CameraPotsOf(scope.camera());
    if (!pots) return RC_NOT_INITIALIZED;
    // The getter gives back exactly 0 or 1, which matches the folding done by the setter above.
    if (!enabled) return kRefused;
    *enabled = pots->defaultEnable() ? 1 : 0;
    return 0;
  });
}

extern "C" QPCAM_API uint32_t kvsys_CameraPotsGetRailValue(int32_t group, int32_t pot, uint32_t *value) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    CameraPots *pots = service::CameraPotsOf(scope.camera());
    if (!pots) return RC_NOT_INITIALIZED;
    if (!value) return kRefused;
    return service::PotsRailValue(*pots, group, pot, *value);
  });
}

extern "C" QPCAM_API uint32_t kvsys_CameraPotsRegisterObserver(qpcam_observer_function function, void *context) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    CameraPots *pots = service::CameraPotsOf(scope.camera());
    if (!pots) return RC_NOT_INITIALIZED;
    // Registration needs the camera as well as the pots object, unlike the reads and writes above,
    // which work on the pots alone.
    return service::PotsRegisterObserver(scope.camera(), *pots, function, context);
  });
}

// The context is all the host supplies to name a registration; the function is not asked for.
// Hosts that register should therefore keep the context they used.
extern "C" QPCAM_API uint32_t kvsys_CameraPotsUnregisterObserver(void *context) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    CameraPots *pots = service::CameraPotsOf(scope.camera());
    if (!pots) return RC_NOT_INITIALIZED;
    return service::PotsUnregisterObserver(scope.camera(), *pots, context);
  });
}
