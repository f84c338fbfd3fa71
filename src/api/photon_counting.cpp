// Exports of the header's "Photon counting" section.
#include "api/photon_counting_settings.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kWorking = GuardStep::kWorking;
constexpr auto kIdle = GuardStep::kIdle;
constexpr auto kCounting = GuardStep::kPhotonCounting;
constexpr auto kCountingRecord = GuardStep::kPhotonCountingRecord;
// The constant is signed to match the host's int32_t arguments, so negative values compare as
// negative instead of turning into large unsigned ones.
constexpr int32_t kLargestThreshold = 65535;
}  // namespace

// Any non-zero state switches counting on, so no value is refused. The guard asks for
// kCountingRecord where the threshold setters ask for kCounting.
extern "C" QPCAM_API uint32_t SetPhotonCounting(int32_t state) {
  using namespace qpcam;
  QPCAM_TRACE("Params: state[ %d ]\n", state);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking, kIdle, kCountingRecord}); status != RC_SUCCESS)
      return status;
    return settings::SetPhotonCounting(scope.camera(), state != 0);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// This is the one-division form of SetPhotonCountingDivisions: min and max become the two
// thresholds that bound a single division.
extern "C" QPCAM_API uint32_t SetPhotonCountingThreshold(int32_t min, int32_t max) {
  using namespace qpcam;
  QPCAM_TRACE("Params: min[ %d ]  max[ %d ]\n", min, max);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking, kCounting, kIdle}); status != RC_SUCCESS)
      return status;
    if (min < 1 || min > kLargestThreshold) return RC_P1_INVALID;
    // A negative max needs no test of its own, because min is at least 1 by now and min > max
    // catches it. Equal bounds pass: 500 and 500 is accepted, 500 and 400 is not.
    if (max == 0 || max > kLargestThreshold || min > max) return RC_P2_INVALID;
    const uint32_t thresholds[2] = {static_cast<uint32_t>(min), static_cast<uint32_t>(max)};
    return settings::SetPhotonCountingDivisions(scope.camera(), 1, thresholds);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetPhotonCountingDivisions(uint32_t noOfDivisions, const uint32_t *divisions) {
  using namespace qpcam;
  QPCAM_TRACE("Params: noDivs[ %u ]  p_divs[ %p ]\n", noOfDivisions, static_cast<const void *>(divisions));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking, kCounting, kIdle}); status != RC_SUCCESS)
      return status;
    // This is the widest range over all cameras; the settings function then refuses 2 and 3 on a
    // camera limited to one division.
    if (noOfDivisions < 1 || noOfDivisions > 3) return RC_P1_INVALID;
    // The array must hold one entry more than the number of divisions, since the last threshold
    // closes the last division: 3 divisions read 4 values.
    if (!divisions) return RC_P2_INVALID;
    return settings::SetPhotonCountingDivisions(scope.camera(), noOfDivisions, divisions);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The number returned is the limit of the camera, 3 or 1, and not the number of divisions
// currently set.
extern "C" QPCAM_API uint32_t GetNumberPhotonCountingDivisions(uint32_t *noOfDivisions) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _pui32_noOfDivisions[%p ]\n", static_cast<void *>(noOfDivisions));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking, kCounting}); status != RC_SUCCESS) return status;
    if (!noOfDivisions) return RC_P1_INVALID;
    *noOfDivisions = settings::PhotonCountingDivisionLimit(scope.camera());
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  number[ %u ]\n", ret, noOfDivisions ? *noOfDivisions : 0u);
  return ret;
}
