// Exports of the header's "Exposure, acquisition mode and series" section.
#include <cmath>

#include "api/exposure_settings.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/guards.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kIdle = GuardStep::kIdle;

// A time a host may give: finite and not negative (NaN passes no range test on its own).
bool ValidTime(float time) { return std::isfinite(time) && time >= 0.0f; }
}  // namespace

extern "C" QPCAM_API uint32_t SetExposureTime(float time) {
  using namespace qpcam;
  QPCAM_TRACE("Params: time[ %8.5f ]\n", static_cast<double>(time));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // Read once, so that the acquisition test and the settings call below go by the same answer.
    const bool live = CanChangeDuringAcquisition();
    // kIdle is absent because an exposure may be changed while acquiring when live is true; the
    // test further down takes its place.
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!ValidTime(time)) return RC_P1_INVALID;
    // Refuses only an acquisition that does not allow live changes. It follows the time check, so
    // a bad time during such an acquisition gives RC_P1_INVALID, while the cycle time setters,
    // with kIdle in their guard, look at the acquisition first.
    if (!live && IsAcquiring()) return RC_ACQUIRING;
    return settings::SetExposureTime(scope.camera(), time, live);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetAcquisitionMode(int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // The mode goes on unchecked, as it does in SetFrameTransferMode, so judging its value is up
    // to the settings call, whose code the host receives.
    return settings::SetAcquisitionMode(scope.camera(), mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetFrameTransferMode(int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    return settings::SetFrameTransferMode(scope.camera(), mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The same setting under the name of the read-out overlap it gives; traced as SetFrameTransferMode.
extern "C" QPCAM_API uint32_t SetOverlapMode(int32_t mode) { return SetFrameTransferMode(mode); }

extern "C" QPCAM_API uint32_t SetNumberAccumulations(int32_t number) {
  using namespace qpcam;
  QPCAM_TRACE("Params: number[ %d ]\n", number);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // A zero or negative number is not stopped here; the settings call gets the signed value and
    // its code is returned.
    return settings::SetNumberAccumulations(scope.camera(), number);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetAccumulationCycleTime(float time) {
  using namespace qpcam;
  QPCAM_TRACE("Params: time[ %8.5f ]\n", static_cast<double>(time));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // Stops NaN, infinities and negative times. Zero passes, so the settings call has to cope with
    // a cycle time of 0.
    if (!ValidTime(time)) return RC_P1_INVALID;
    return settings::SetAccumulationCycleTime(scope.camera(), time);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetNumberPrescans(int32_t number) {
  using namespace qpcam;
  QPCAM_TRACE("Params: number[ %d ]\n", number);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The extra kPrescans step makes the guard refuse a camera that does not meet it before the
    // number is looked at.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, GuardStep::kPrescans}); status != RC_SUCCESS)
      return status;
    return settings::SetNumberPrescans(scope.camera(), number);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetNumberKinetics(int32_t number) {
  using namespace qpcam;
  QPCAM_TRACE("Params: number[ %d ]\n", number);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    return settings::SetNumberKinetics(scope.camera(), number);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetKineticCycleTime(float time) {
  using namespace qpcam;
  QPCAM_TRACE("Params: time[ %8.5f ]\n", static_cast<double>(time));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    if (!ValidTime(time)) return RC_P1_INVALID;
    // This call returns no status, unlike the one for the accumulation cycle, so a refusal has to
    // happen in the checks above it; past them the export reports success.
    settings::SetKineticCycleTime(scope.camera(), time);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetAcquisitionTimings(float *exposure, float *accumulate, float *kinetic) {
  using namespace qpcam;
  QPCAM_TRACE("Params: exposure[ %p ]  accumulate[ %p ]  kinetic[ %p ]\n", static_cast<void *>(exposure),
              static_cast<void *>(accumulate), static_cast<void *>(kinetic));
  // Declared outside the lambda so that the result trace can print them without touching the
  // host's pointers. A call refused by the guard or a pointer check traces three zeros.
  float e = 0.0f, a = 0.0f, k = 0.0f;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // kWorking stands where the setters have kIdle, so the guard does not turn the question away
    // for a running acquisition.
    if (const uint32_t status = scope.Guard({kInitialised, GuardStep::kWorking}); status != RC_SUCCESS) return status;
    // Each pointer has its own code and the leftmost null one is reported: with accumulate and
    // kinetic both null the answer is RC_P2_INVALID.
    if (!exposure) return RC_P1_INVALID;
    if (!accumulate) return RC_P2_INVALID;
    if (!kinetic) return RC_P3_INVALID;
    const uint32_t result = settings::GetAcquisitionTimings(scope.camera(), e, a, k);
    // RC_ACQUIRING still delivers the three times, so a host may use them with that status. With
    // any other failure its variables keep their old values, though the trace shows what the
    // locals hold.
    if (result == RC_SUCCESS || result == RC_ACQUIRING) {
      *exposure = e;
      *accumulate = a;
      *kinetic = k;
    }
    return result;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  exposure[ %f ]  accumulate[ %f ]  kinetic[ %f ]\n", ret, static_cast<double>(e),
              static_cast<double>(a), static_cast<double>(k));
  return ret;
}

extern "C" QPCAM_API uint32_t SetAcquisitionType(int32_t type) {
  using namespace qpcam;
  QPCAM_TRACE("Params: type[ %d ]\n", type);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // Must come before the cast to 16 bits, where 65536 would turn into 0 and pass for a proper
    // type. The settings call has no status to refuse it with.
    if (type < 0 || type > 3) return RC_P1_INVALID;
    settings::SetAcquisitionType(scope.camera(), static_cast<uint16_t>(type));
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDataType(int32_t type) {
  using namespace qpcam;
  QPCAM_TRACE("Params: type[ %d ]\n", type);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // The types start at 1, so 0 is refused here although SetAcquisitionType accepts it. The test
    // is made on the signed value, before the cast turns a negative type into a large positive
    // one.
    if (type < 1 || type > 18) return RC_P1_INVALID;
    settings::SetDataType(scope.camera(), static_cast<uint32_t>(type));
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
