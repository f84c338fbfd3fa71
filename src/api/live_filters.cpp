// Exports of the header's "Live processing filters" section.
#include <cmath>

#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/guards.h"
#include "datapath/filter_settings.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kIdle = GuardStep::kIdle;

// The accepted values are not a run: 1 to 4 are refused just as -1 and 7 are.
bool AveragingMode(int32_t mode) { return mode == 0 || mode == 5 || mode == 6; }
// Taken as unsigned, so negative values fail too.
bool FrameCount(int32_t frames) { return static_cast<uint32_t>(frames) <= 10; }
// Accepts 1 to 10 with one comparison. 0 - 1 wraps to 4294967295 and fails, as do negative values;
// 1 gives 0 and 10 gives 9, which pass; 11 gives 10 and fails.
bool Factor(int32_t factor) { return static_cast<uint32_t>(factor) - 1 < 10; }
}  // namespace

// The four mode and threshold exports ask NoiseFilterCamera after the guard and leave out kIdle.
// The averaging exports further down do the reverse: kIdle is in their guard and the filter check
// is absent.
extern "C" QPCAM_API uint32_t Filter_SetMode(uint32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %u ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (const uint32_t status = filters::NoiseFilterCamera(scope.camera()); status != RC_SUCCESS) return status;
    // The mode is not tested here; the status from filters::SetMode is the export's answer.
    return filters::SetMode(scope.camera(), mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t Filter_GetMode(uint32_t *mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %p ]\n", static_cast<void *>(mode));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (const uint32_t status = filters::NoiseFilterCamera(scope.camera()); status != RC_SUCCESS) return status;
    // Tested last, so a null pointer on a camera that fails the filter check gets that check's
    // status and not RC_P1_INVALID.
    if (!mode) return RC_P1_INVALID;
    filters::GetMode(scope.camera(), mode);
    return RC_SUCCESS;
  });
  // The pointer is read only after success, which means it passed the null test above. Any refusal
  // prints 0, so this condition has to stay if the checks are reordered.
  QPCAM_TRACE("Result: ui ret[ %u ]  mode[ %u ]\n", ret, ret == RC_SUCCESS ? *mode : 0u);
  return ret;
}

extern "C" QPCAM_API uint32_t Filter_SetThreshold(float threshold) {
  using namespace qpcam;
  QPCAM_TRACE("Params: threshold[ %8.5f ]\n", static_cast<double>(threshold));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (const uint32_t status = filters::NoiseFilterCamera(scope.camera()); status != RC_SUCCESS) return status;
    // NaN passes every range test and would reach the head's register as an undefined conversion.
    if (std::isnan(threshold)) return RC_P1_INVALID;
    // NaN is the one value stopped here. Infinities and other out-of-range thresholds go on to
    // filters::SetThreshold, whose status is returned.
    return filters::SetThreshold(scope.camera(), threshold);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t Filter_GetThreshold(float *threshold) {
  using namespace qpcam;
  QPCAM_TRACE("Params: threshold[ %p ]\n", static_cast<void *>(threshold));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (const uint32_t status = filters::NoiseFilterCamera(scope.camera()); status != RC_SUCCESS) return status;
    // Same order of checks as Filter_GetMode: guard, filter check, then the pointer.
    if (!threshold) return RC_P1_INVALID;
    filters::GetThreshold(scope.camera(), threshold);
    return RC_SUCCESS;
  });
  // On failure the threshold may be a null pointer, so 0.0 is printed without reading it.
  QPCAM_TRACE("Result: ui ret[ %u ]  threshold[ %8.5f ]\n", ret,
              ret == RC_SUCCESS ? static_cast<double>(*threshold) : 0.0);
  return ret;
}

extern "C" QPCAM_API uint32_t Filter_SetDataAveragingMode(int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // The value has to be tested here, since the call below gives no status back and the export
    // answers RC_SUCCESS after it.
    if (!AveragingMode(mode)) return RC_P1_INVALID;
    filters::SetDataAveragingMode(scope.camera(), mode);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t Filter_GetDataAveragingMode(int32_t *mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %p ]\n", static_cast<void *>(mode));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // kIdle is asked for reading as well as for setting, so the read-back is refused under the
    // same camera conditions as the change.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    if (!mode) return RC_P1_INVALID;
    filters::GetDataAveragingMode(scope.camera(), mode);
    return RC_SUCCESS;
  });
  // As in the other getters, a refused call prints 0 and leaves the pointer unread. 0 is also a
  // valid mode, so read it together with ret.
  QPCAM_TRACE("Result: ui ret[ %u ]  mode[ %d ]\n", ret, ret == RC_SUCCESS ? *mode : 0);
  return ret;
}

extern "C" QPCAM_API uint32_t Filter_SetAveragingFrameCount(int32_t frames) {
  using namespace qpcam;
  QPCAM_TRACE("Params: frames[ %d ]\n", frames);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // 0 and 10 pass, 11 and -1 are refused. A refused count goes no further, whereas
    // kvsys_SetFrameCount stores 1 for it.
    if (!FrameCount(frames)) return RC_P1_INVALID;
    filters::SetAveragingFrameCount(scope.camera(), frames);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t Filter_GetAveragingFrameCount(int32_t *frames) {
  using namespace qpcam;
  QPCAM_TRACE("Params: frames[ %p ]\n", static_cast<void *>(frames));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // The caller's integer is left alone on every refusal, because GetAveragingFrameCount is
    // reached only past this test.
    if (!frames) return RC_P1_INVALID;
    filters::GetAveragingFrameCount(scope.camera(), frames);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  frames[ %d ]\n", ret, ret == RC_SUCCESS ? *frames : 0);
  return ret;
}

extern "C" QPCAM_API uint32_t Filter_SetAveragingFactor(int32_t averagingFactor) {
  using namespace qpcam;
  QPCAM_TRACE("Params: averagingFactor[ %d ]\n", averagingFactor);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // The range starts at 1: a factor of 0 is refused although a frame count of 0 is accepted. The
    // guard has already passed, so RC_P1_INVALID here does mean the factor.
    if (!Factor(averagingFactor)) return RC_P1_INVALID;
    filters::SetAveragingFactor(scope.camera(), averagingFactor);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t Filter_GetAveragingFactor(int32_t *averagingFactor) {
  using namespace qpcam;
  QPCAM_TRACE("Params: averagingFactor[ %p ]\n", static_cast<void *>(averagingFactor));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // Protects both the call below and the trace, which reads the integer once the answer is
    // RC_SUCCESS.
    if (!averagingFactor) return RC_P1_INVALID;
    filters::GetAveragingFactor(scope.camera(), averagingFactor);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  averagingFactor[ %d ]\n", ret, ret == RC_SUCCESS ? *averagingFactor : 0);
  return ret;
}
