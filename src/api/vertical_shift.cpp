// Exports of the header's "Vertical shift speeds and amplitudes" section.
#include "api/setting_camera.h"
#include "api/vertical_shift_settings.h"
#include "core/call_frame.h"
#include "core/camera_state.h"
#include "core/guards.h"

namespace {
using qpcam::GuardStep;
// Shortens the guard list that the exports below pass to scope.Guard.
constexpr auto kInitialised = GuardStep::kInitialised;
// The same number stands in vertical_shift_settings.cpp for VSSpeedSupport; the two must stay
// equal, or GetVSSpeed would refuse other cameras than the rest of the speed exports.
constexpr uint32_t kInGaAsType = 18;
}  // namespace

// A null pointer is refused even before the camera check. After that the count is set to 0, so a
// host that ignores the return code finds no speeds when a later check refuses.
extern "C" QPCAM_API uint32_t GetNumberVSSpeeds(int32_t *number) {
  using namespace qpcam;
  QPCAM_TRACE("Params: number[ %p ]\n", static_cast<void *>(number));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (!number) return RC_P1_INVALID;
    *number = 0;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // VSSpeedSupport answers 0, not RC_SUCCESS, when the speeds may be used, hence the comparison
    // with 0.
    if (const uint32_t code = settings::VSSpeedSupport(scope.camera()); code != 0) return code;
    *number = settings::VSSpeedCount(scope.camera());
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Spells out the camera-type and acquiring checks instead of calling VSSpeedSupport, because the
// null check lies between them. A null speed thus answers RC_NOT_SUPPORTED on camera type 18, but
// RC_P2_INVALID during an acquisition.
extern "C" QPCAM_API uint32_t GetVSSpeed(int32_t index, float *speed) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %d ]  speed[ %p ]\n", index, static_cast<void *>(speed));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (scope.camera().TypeCode() == kInGaAsType) return RC_NOT_SUPPORTED;
    if (!speed) return RC_P2_INVALID;
    if (IsAcquiring()) return RC_ACQUIRING;
    // The index is checked last, by the settings function, which answers RC_P1_INVALID and leaves
    // speed unwritten when it is out of range.
    return settings::GetVSSpeed(scope.camera(), index, *speed);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Both support checks come before the pointers here, unlike in GetVSSpeed: a null pointer passed
// during an acquisition answers RC_ACQUIRING.
extern "C" QPCAM_API uint32_t GetFastestRecommendedVSSpeed(int32_t *index, float *speed) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %p ]  speed[ %p ]\n", static_cast<void *>(index), static_cast<void *>(speed));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (const uint32_t code = settings::VSSpeedSupport(scope.camera()); code != 0) return code;
    if (!index) return RC_P1_INVALID;
    if (!speed) return RC_P2_INVALID;
    settings::FastestRecommendedVSSpeed(scope.camera(), *index, *speed);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Changes the stored speed when no acquisition is running. Support is settled before the index, so
// a bad index on camera type 18 answers RC_NOT_SUPPORTED.
extern "C" QPCAM_API uint32_t SetVSSpeed(int32_t index) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %d ]\n", index);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (const uint32_t code = settings::VSSpeedSupport(scope.camera()); code != 0) return code;
    return settings::SetVSSpeed(scope.camera(), index);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Has no acquiring check, so the count can be read during an acquisition. On a head without
// amplitudes the answer is the support code and number stays at the 0 stored before the guard.
extern "C" QPCAM_API uint32_t GetNumberVSAmplitudes(int32_t *number) {
  using namespace qpcam;
  QPCAM_TRACE("Params: number[ %p ]\n", static_cast<void *>(number));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (!number) return RC_P1_INVALID;
    *number = 0;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return settings::VSAmplitudeCount(scope.camera(), *number);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Checks support, then acquiring, then the index. The order decides the code: a head without
// amplitudes answers RC_NOT_AVAILABLE even during an acquisition or with a bad index.
extern "C" QPCAM_API uint32_t SetVSAmplitude(int32_t index) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %d ]\n", index);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The count is not used here; the call is made for its support code. settings::SetVSAmplitude
    // counts again to check the index.
    int32_t levels = 0;
    if (const uint32_t code = settings::VSAmplitudeCount(scope.camera(), levels); code != RC_SUCCESS) return code;
    if (IsAcquiring()) return RC_ACQUIRING;
    return settings::SetVSAmplitude(scope.camera(), index);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// There is no length parameter, so the host must supply room for the longest text: "Normal" and
// its terminator, 7 bytes. A null text is refused before support is looked at.
extern "C" QPCAM_API uint32_t GetVSAmplitudeString(int32_t index, char *text) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %d ]  text[ %p ]\n", index, static_cast<void *>(text));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!text) return RC_P2_INVALID;
    return settings::GetVSAmplitudeString(scope.camera(), index, text);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The two pointers are checked in different places: a null index here, a null text in the settings
// function after its support check. With both null the answer is RC_P2_INVALID.
extern "C" QPCAM_API uint32_t GetVSAmplitudeFromString(const char *text, int32_t *index) {
  using namespace qpcam;
  // Null is replaced because printing a null pointer through %s is undefined.
  QPCAM_TRACE("Params: text[ %s ]  index[ %p ]\n", text ? text : "(null)", static_cast<void *>(index));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!index) return RC_P2_INVALID;
    return settings::GetVSAmplitudeFromString(scope.camera(), text, *index);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Works during an acquisition too, as it reads the stored limits and changes nothing.
extern "C" QPCAM_API uint32_t GetVSAmplitudeValue(int32_t index, int32_t *value) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %d ]  value[ %p ]\n", index, static_cast<void *>(value));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!value) return RC_P2_INVALID;
    return settings::GetVSAmplitudeValue(scope.camera(), index, *value);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
