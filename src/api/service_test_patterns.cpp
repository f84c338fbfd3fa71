// Exports of the header's "Service exports: test patterns" section. They store what the next
// acquisition set-up writes to the head and never touch the hardware; each holds ApiLock, so that
// a set-up on another thread never reads half-stored values.
#include <cstdint>

#include "api/setting_camera.h"
#include "api/test_pattern_work.h"
#include "core/call_frame.h"
#include "core/camera_state.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
}  // namespace

// Raises a flag and leaves the stored pattern number alone, so kvsys_GetTestPattern straight
// afterwards still reports the number set before.
extern "C" QPCAM_API uint32_t kvsys_ResetTestPattern(void) {
  using namespace qpcam;
  // The body is a lambda, so each return inside it leaves only the lambda; the export answers with
  // what RunExport returns.
  return RunExport(__func__, [&]() -> uint32_t {
    // Declared first, so the lock covers the guard as well as the store and is released on every
    // return path.
    TSettingScope scope;
    // Has to precede the state() call below: state() dereferences a pointer that is null for a
    // camera without a state record.
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    scope.camera().state().TestPatternReset = 1;
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetTestPattern(uint32_t pattern) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Any 32-bit value is accepted here, and kvsys_GetTestPattern reads it back unchanged.
    scope.camera().state().TestPattern = pattern;
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetTestPattern(uint32_t *pattern) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Tested after the guard, so an uninitialised camera answers RC_NOT_INITIALIZED even when the
    // pointer is null.
    if (!pattern) return RC_P1_INVALID;
    *pattern = scope.camera().state().TestPattern;
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetTestPatternPhotonCounting(uint32_t value) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // A field of its own: storing it leaves TestPattern as it was, and the other way round.
    scope.camera().state().TestPatternPhotonCounting = value;
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetTestPatternPhotonCounting(uint32_t *value) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!value) return RC_P1_INVALID;
    *value = scope.camera().state().TestPatternPhotonCounting;
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetTestPatternPhotonCountingRange(uint32_t low, uint32_t high) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The reference to an array of two writes straight into the state record, and it compiles only
    // while the field has exactly two elements.
    uint32_t(&range)[2] = scope.camera().state().TestPatternPhotonCountingRange;
    range[0] = low;
    range[1] = high;
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetTestPatternPhotonCountingRange(uint32_t *low, uint32_t *high) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Both pointers are tested before either is written, so a failing call changes neither
    // variable. With both null the answer is RC_P1_INVALID.
    if (!low) return RC_P1_INVALID;
    if (!high) return RC_P2_INVALID;
    const uint32_t(&range)[2] = scope.camera().state().TestPatternPhotonCountingRange;
    *low = range[0];
    *high = range[1];
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetNumberTestPatterns(uint32_t *count) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // Cleared before the guard, so a caller who ignores an error code reads 0 patterns. A null
    // pointer is only skipped here; it is reported once the guard has passed.
    if (count) *count = 0;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!count) return RC_P1_INVALID;
    *count = service::TestPatternCount(scope.camera());
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetTestPatternName(int32_t index, char *buffer, int32_t length) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The upper limit is exclusive: with 4 patterns, indexes 0 to 3 pass and 4 is refused; with
    // none, every index is refused. The sign is tested before the cast, which would turn -1 into
    // 4294967295.
    if (index < 0 || static_cast<uint32_t>(index) >= service::TestPatternCount(scope.camera())) return RC_P1_INVALID;
    if (!buffer) return RC_P2_INVALID;
    // Rules out a negative length before the cast below makes it a huge unsigned one. A length of
    // 0 passes and is left to TestPatternName.
    if (length < 0) return RC_P3_INVALID;
    return service::TestPatternName(scope.camera(), static_cast<uint32_t>(index), buffer, static_cast<uint32_t>(length));
  });
}
