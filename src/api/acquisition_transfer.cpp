// Exports of the header's "Acquisition transfer settings" section.
#include "api/setting_camera.h"
#include "api/transfer_settings.h"
#include "controller/micro.h"
#include "core/call_frame.h"
#include "core/guards.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kWorking = GuardStep::kWorking;
constexpr auto kIdle = GuardStep::kIdle;

// Shared body of the two SetNextAddress exports. The export's name comes in as an argument because
// __func__ in here would give the helper's name instead. The camera guard runs before the data
// test, so an uninitialised camera is reported even when data is null.
uint32_t NextAddress(const char *function, void *data, uint32_t lowAdd, uint32_t highAdd, int32_t len, int32_t fifth,
                     uint32_t sixteenBit) {
  using namespace qpcam;
  return RunExport(function, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!data) return RC_P1_INVALID;
    return settings::SetNextAddress(scope.camera(), data, lowAdd, highAdd, len, fifth, sixteenBit);
  });
}

}  // namespace

extern "C" QPCAM_API uint32_t SetMetaData(int32_t state) {
  using namespace qpcam;
  QPCAM_TRACE("Params: state[ %d ]\n", state);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, kWorking}); status != RC_SUCCESS) return status;
    // The capability is asked before the value is judged: a camera without metadata answers
    // RC_NOT_AVAILABLE for every state, even one out of range.
    if (!settings::MetadataCapable(scope.camera())) return RC_NOT_AVAILABLE;
    // The cast folds both limits into one test: -1 turns into 4294967295 and is refused like 2,
    // leaving just 0 and 1.
    if (static_cast<uint32_t>(state) > 1) return RC_P1_INVALID;
    return settings::SetMetaData(scope.camera(), static_cast<uint32_t>(state));
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetPCIMode(int32_t mode, int32_t value) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]  value[ %d ]\n", mode, value);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!scope.camera().controller().pciBoardType1) return RC_NOT_SUPPORTED;
    // Tested here and not as a kIdle step of the guard, so that the board test comes first: an
    // unsuitable board answers RC_NOT_SUPPORTED even during an acquisition.
    if (IsAcquiring()) return RC_ACQUIRING;
    // Only mode 1 is accepted; value is passed on without a test of its own.
    if (mode != 1) return RC_P1_INVALID;
    return settings::SetPCIMode(scope.camera(), value);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetStorageMode(int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // Negative modes wrap to large unsigned numbers, so this one comparison leaves only 0 and 1.
    if (static_cast<uint32_t>(mode) > 1) return RC_P1_INVALID;
    return settings::SetStorageMode(scope.camera(), static_cast<uint32_t>(mode));
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetNextAddress(void *data, uint32_t lowAdd, uint32_t highAdd, int32_t len, int32_t fifth) {
  QPCAM_TRACE("Params: data[ %p ]  lowAdd[ %u ]  highAdd[ %u ]  len[ %d ]  fifth[ %d ]\n", data, lowAdd, highAdd, len,
              fifth);
  // The final 0 selects the plain variant; SetNextAddress16 passes 1 and is otherwise the same
  // call.
  const uint32_t ret = NextAddress(__func__, data, lowAdd, highAdd, len, fifth, 0);
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetNextAddress16(void *data, uint32_t lowAdd, uint32_t highAdd, int32_t len,
                                               int32_t fifth) {
  QPCAM_TRACE("Params: data[ %p ]  lowAdd[ %u ]  highAdd[ %u ]  len[ %d ]  fifth[ %d ]\n", data, lowAdd, highAdd, len,
              fifth);
  const uint32_t ret = NextAddress(__func__, data, lowAdd, highAdd, len, fifth, 1);
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Asks only for an initialised camera, not an idle one, so this layer does not refuse the call
// during an acquisition.
extern "C" QPCAM_API uint32_t UnMapPhysicalAddress(void) {
  using namespace qpcam;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return settings::UnMapPhysicalAddress(scope.camera());
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
