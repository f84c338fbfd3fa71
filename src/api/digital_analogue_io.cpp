// Exports of the header's "Digital and analogue I/O" section. The controller serialises the
// transfers; ApiLock keeps the controller from going with a ShutDown on another host thread.
#include "api/dac_output.h"
#include "api/io_port.h"
#include "api/setting_camera.h"
#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_state.h"
#include "core/guards.h"

namespace {

using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kWorking = GuardStep::kWorking;
constexpr auto kIdle = GuardStep::kIdle;

// Type codes 14 and 17 pass, for the digital lines and the DAC alike. The exports report a failure
// differently: GetNumberIO, and through it the line exports, answer RC_NOT_SUPPORTED, the DAC
// exports RC_NOT_AVAILABLE.
bool HasIO(const qpcam::TSettingCamera &camera) { return camera.TypeCode() == 14 || camera.TypeCode() == 17; }

// The lines' exports first ask GetNumberIO (its own call), whose count bounds the index.
uint32_t LineChecks(int32_t index) {
  using namespace qpcam;
  int32_t lines = 0;
  // GetNumberIO runs the guard steps and the HasIO test, so the line exports have no guard of
  // their own and pass its status on. They already hold ApiLock here and GetNumberIO takes it
  // again on the same thread, so the lock has to stay recursive.
  if (const uint32_t status = ::GetNumberIO(&lines); status != RC_SUCCESS) return status;
  // The count is one past the last index: 0 passes when there are lines, an index equal to the
  // count does not.
  if (index < 0 || index >= lines) return RC_P1_INVALID;
  return RC_SUCCESS;
}

}  // namespace

extern "C" QPCAM_API uint32_t GetNumberIO(int32_t *_iNumber) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _iNumber[ %p ]\n", static_cast<void *>(_iNumber));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    // Cleared ahead of the checks, so a refused call leaves 0 lines in the host's variable and not
    // its old content.
    if (_iNumber) *_iNumber = 0;
    const TSettingCamera camera = CurrentSettingCamera();
    // kIdle is asked separately, after HasIO, so a busy camera without lines answers
    // RC_NOT_SUPPORTED and not that it is busy. A null pointer is reported last of all.
    if (const uint32_t status = Guard(camera, {kInitialised, kWorking}); status != RC_SUCCESS) return status;
    if (!HasIO(camera)) return RC_NOT_SUPPORTED;
    if (const uint32_t status = Guard(camera, {kIdle}); status != RC_SUCCESS) return status;
    if (!_iNumber) return RC_P1_INVALID;
    *_iNumber = kNumberIOLines;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetIODirection(int32_t _index, int32_t _iDirection) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _index[ %d ]  _iDirection[ %d ]\n", _index, _iDirection);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (const uint32_t status = LineChecks(_index); status != RC_SUCCESS) return status;
    // The cast folds two tests into one: -1 becomes 4294967295 and fails just as 2 does, which
    // leaves 0 and 1.
    if (static_cast<uint32_t>(_iDirection) > 1) return RC_P2_INVALID;
    return settings::SetIODirection(CurrentSettingCamera(), _index, static_cast<uint32_t>(_iDirection));
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetIOLevel(int32_t _index, int32_t _iLevel) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _index[ %d ]  _iLevel[ %d ]\n", _index, _iLevel);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (const uint32_t status = LineChecks(_index); status != RC_SUCCESS) return status;
    // Reached with a good index only, so when both arguments are bad the index is the one
    // reported.
    if (static_cast<uint32_t>(_iLevel) > 1) return RC_P2_INVALID;
    return settings::SetIOLevel(CurrentSettingCamera(), _index, static_cast<uint32_t>(_iLevel));
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetIOLevel(int32_t _index, int32_t *_iLevel) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _index[ %d ]  _iLevel[ %p ]\n", _index, static_cast<void *>(_iLevel));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (const uint32_t status = LineChecks(_index); status != RC_SUCCESS) return status;
    // Has to come before the call below, which dereferences the pointer to hand over the host's
    // variable.
    if (!_iLevel) return RC_P2_INVALID;
    return settings::GetIOLevel(CurrentSettingCamera(), _index, *_iLevel);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetIODirection(int32_t _index, int32_t *_iDirection) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _index[ %d ]  _iDirection[ %p ]\n", _index, static_cast<void *>(_iDirection));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (const uint32_t status = LineChecks(_index); status != RC_SUCCESS) return status;
    // The direction is answered from the camera state, without a settings call such as GetIOLevel
    // makes. LineChecks has already bounded _index when it subscripts the array.
    if (!_iDirection) return RC_P2_INVALID;
    *_iDirection = static_cast<int32_t>(CurrentSettingCamera().state().IODirections[_index]);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDACOutputScale(int32_t _iScale) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _iScale[ %d ]\n", _iScale);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    const TSettingCamera camera = CurrentSettingCamera();
    // All three steps come before HasIO here, so a busy camera without a DAC reports the guard's
    // code, the reverse of GetNumberIO.
    if (const uint32_t status = Guard(camera, {kInitialised, kWorking, kIdle}); status != RC_SUCCESS) return status;
    if (!HasIO(camera)) return RC_NOT_AVAILABLE;
    if (_iScale != 1 && _iScale != 2) return RC_P1_INVALID;
    return settings::SetDACOutputScale(camera, _iScale);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDACOutput(int32_t _iOption, int32_t _iResolution, int32_t _iValue) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _iOption[ %d ]  _iResolution[ %d ]  _iValue[ %d ]\n", _iOption, _iResolution, _iValue);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = Guard(camera, {kInitialised, kWorking, kIdle}); status != RC_SUCCESS) return status;
    if (!HasIO(camera)) return RC_NOT_AVAILABLE;
    if (_iOption != 1 && _iOption != 2) return RC_P1_INVALID;
    // Leaves the even widths from 2 to 16. The lower bound is needed beside the parity test
    // because 0 and -2 are even too.
    if (_iResolution % 2 != 0 || _iResolution < 2 || _iResolution > 16) return RC_P2_INVALID;
    // The top value follows from the resolution, so this check must come after that one, which
    // also keeps the shift to 16 places or fewer. With 12 bits, 1 << 12 is 4096, so 0 to 4095 pass
    // and 4096 gives RC_P3_INVALID.
    if (_iValue < 0 || _iValue > (1 << _iResolution) - 1) return RC_P3_INVALID;
    return settings::SetDACOutput(camera, _iOption, _iResolution, _iValue);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
