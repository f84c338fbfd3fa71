// Exports of the header's "Gate and external outputs" section.
#include <cmath>

#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/guards.h"
#include "intensifier/ddg_control_interface.h"
#include "intensifier/gate_settings.h"

namespace {

using qpcam::GuardStep;
using qpcam::IDDGControlInterface;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kWorking = GuardStep::kWorking;
constexpr auto kIdle = GuardStep::kIdle;

// 1e13 ps is 10 s. It is a double because SetDDGTimes compares its double arguments with it; the
// value is a whole number far below 2^53, so a double holds it exactly.
constexpr double kLongestTimePs = 1e13;
// The same 10 s as an integer, so that widths are compared without rounding.
constexpr uint64_t kLongestWidthPs = 10'000'000'000'000ull;
// 2000 ps is 2 ns. This lower limit holds for the external outputs only; the gate width has none
// here.
constexpr uint64_t kShortestOutputWidthPs = 2000;
constexpr double kLongestT0 = 1e10;

// The leading checks of the exports that go through the camera's delay-generator interface: the
// camera, its interface (and for the trigger termination a ProductID 15 head), settings that may
// change. No ApiLock: the interface serialises itself.
uint32_t GuardInterface(IDDGControlInterface *&ddg, bool termination = false) {
  using namespace qpcam;
  // ddg may be used only after RC_SUCCESS. It is still the caller's null pointer when the camera
  // check fails, and it is null when the camera has no interface.
  const TSettingCamera camera = CurrentSettingCamera();
  if (const uint32_t status = Guard(camera, {kInitialised, kWorking}); status != RC_SUCCESS) return status;
  ddg = DDGInterfaceAt(camera.Index);
  if (!ddg) return RC_NOT_SUPPORTED;
  // A camera without a type record counts as one that lacks the termination.
  if (termination && !(camera.Type && camera.Type->Product15)) return RC_NOT_SUPPORTED;
  // This test applies to every export that calls this helper, the reading ones too: a host that
  // asks for a gate time while settings may not change gets RC_ACQUIRING.
  return CanChangeSettings() ? RC_SUCCESS : RC_ACQUIRING;
}

// A range test that NaN fails.
bool Within(double v, double low, double high) { return v >= low && v <= high; }

}  // namespace

extern "C" QPCAM_API uint32_t SetDDGGateTime(uint64_t delay, uint64_t width) {
  using namespace qpcam;
  // uint64_t is not unsigned long long on every platform, so the casts make the arguments fit
  // %llu.
  QPCAM_TRACE("Params: _ui_delay[ %llu ] _ui_width[ %llu ]\n", static_cast<unsigned long long>(delay),
              static_cast<unsigned long long>(width));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    IDDGControlInterface *ddg = nullptr;
    if (const uint32_t status = GuardInterface(ddg); status != RC_SUCCESS) return status;
    // Converting a very large delay to double may round it, but only above 2^53, which is far
    // beyond the limit, so the outcome stays right. A delay of exactly 10 s is accepted.
    if (static_cast<double>(delay) > kLongestTimePs) return RC_P1_INVALID;
    // A width of 0 passes here, unlike in SetDDGExternalOutputTime.
    if (width > kLongestWidthPs) return RC_P2_INVALID;
    return ddg->SetGateTime(delay, width);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDDGExternalOutputTime(uint32_t index, uint64_t delay, uint64_t width) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %u ]  delay[ %llu ]  width[ %llu ]\n", index, static_cast<unsigned long long>(delay),
              static_cast<unsigned long long>(width));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    IDDGControlInterface *ddg = nullptr;
    if (const uint32_t status = GuardInterface(ddg); status != RC_SUCCESS) return status;
    if (static_cast<double>(delay) > kLongestTimePs) return RC_P2_INVALID;
    // Both limits are included: 1999 is refused and 2000 accepted, and 10000000000001 is refused
    // again.
    if (width < kShortestOutputWidthPs || width > kLongestWidthPs) return RC_P3_INVALID;
    // The output index goes to the interface as given, and the interface's status goes back to the
    // host. The codes set here therefore start at the second parameter.
    return ddg->SetExternalOutputTime(index, delay, width);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetDDGGateTime(uint64_t *delay, uint64_t *width) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _ui_delay[ %p ] _ui_width[ %p ]\n", static_cast<void *>(delay), static_cast<void *>(width));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    IDDGControlInterface *ddg = nullptr;
    if (const uint32_t status = GuardInterface(ddg); status != RC_SUCCESS) return status;
    // Both pointers are tested before the interface is called, so it is never handed a null one
    // and a refused call writes nothing.
    if (!delay) return RC_P1_INVALID;
    if (!width) return RC_P2_INVALID;
    return ddg->GetGateTime(delay, width);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetDDGExternalOutputTime(uint32_t index, uint64_t *delay, uint64_t *width) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %u ]  delay[ %p ]  width[ %p ]\n", index, static_cast<void *>(delay),
              static_cast<void *>(width));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    IDDGControlInterface *ddg = nullptr;
    if (const uint32_t status = GuardInterface(ddg); status != RC_SUCCESS) return status;
    // The codes follow the position in the export's own parameter list: delay is the second
    // parameter here and was the first in GetDDGGateTime.
    if (!delay) return RC_P2_INVALID;
    if (!width) return RC_P3_INVALID;
    return ddg->GetExternalOutputTime(index, delay, width);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDDGExternalOutputEnabled(uint32_t index, uint32_t enabled) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %u ]  enabled[ %u ]\n", index, enabled);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    IDDGControlInterface *ddg = nullptr;
    if (const uint32_t status = GuardInterface(ddg); status != RC_SUCCESS) return status;
    // Only 0 and 1 are taken. A 2 is refused and not read as "on", although the conversion below
    // would make it true.
    if (enabled > 1) return RC_P2_INVALID;
    return ddg->SetExternalOutputEnabled(index, enabled != 0);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetDDGExternalOutputEnabled(uint32_t index, uint32_t *enabled) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %u ]  enabled[ %p ]\n", index, static_cast<void *>(enabled));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    IDDGControlInterface *ddg = nullptr;
    if (const uint32_t status = GuardInterface(ddg); status != RC_SUCCESS) return status;
    if (!enabled) return RC_P2_INVALID;
    // The interface writes a single byte while the host's variable has four, so the answer goes
    // through a local and is widened. Passing the host's pointer on would set only one of its
    // bytes.
    uint8_t on = 0;
    const uint32_t status = ddg->GetExternalOutputEnabled(index, &on);
    // The host's variable changes only on success, and a non-zero byte of another value still
    // arrives as 1.
    if (status == RC_SUCCESS) *enabled = on != 0 ? 1 : 0;
    return status;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDDGExternalOutputPolarity(uint32_t index, uint32_t polarity) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %u ]  polarity[ %u ]\n", index, polarity);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    IDDGControlInterface *ddg = nullptr;
    if (const uint32_t status = GuardInterface(ddg); status != RC_SUCCESS) return status;
    if (polarity > 1) return RC_P2_INVALID;
    return ddg->SetExternalOutputPolarity(index, polarity);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetDDGExternalOutputPolarity(uint32_t index, uint32_t *polarity) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %u ]  p_polarity[ %p ]\n", index, static_cast<void *>(polarity));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    IDDGControlInterface *ddg = nullptr;
    if (const uint32_t status = GuardInterface(ddg); status != RC_SUCCESS) return status;
    if (!polarity) return RC_P2_INVALID;
    uint32_t value = 0;
    const uint32_t status = ddg->GetExternalOutputPolarity(index, &value);
    // An answer other than 0 or 1 is not passed on: *polarity then keeps what the host had put
    // there while the status is still success.
    if (status == RC_SUCCESS && value <= 1) *polarity = value;
    return status;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetExternalTriggerTermination(uint32_t termination) {
  using namespace qpcam;
  QPCAM_TRACE("Params: termination[ %u ]\n", termination);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    IDDGControlInterface *ddg = nullptr;
    // The second argument adds the head test, so on a head without the feature the answer is
    // RC_NOT_SUPPORTED even for a termination out of range.
    if (const uint32_t status = GuardInterface(ddg, true); status != RC_SUCCESS) return status;
    if (termination > 1) return RC_P1_INVALID;
    return ddg->SetExternalTriggerTermination(termination);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetExternalTriggerTermination(uint32_t *termination) {
  using namespace qpcam;
  QPCAM_TRACE("Params: p_termination[ %p ]\n", static_cast<void *>(termination));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    IDDGControlInterface *ddg = nullptr;
    if (const uint32_t status = GuardInterface(ddg, true); status != RC_SUCCESS) return status;
    if (!termination) return RC_P1_INVALID;
    uint32_t value = 0;
    const uint32_t status = ddg->GetExternalTriggerTermination(&value);
    // The rule is the one used for the polarity: the host sees a 0 or a 1 from the interface, or
    // its own old value.
    if (status == RC_SUCCESS && value <= 1) *termination = value;
    return status;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetNumberDDGExternalOutputs(uint32_t *count) {
  using namespace qpcam;
  QPCAM_TRACE("Params: p_count[ %p ]\n", static_cast<void *>(count));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    IDDGControlInterface *ddg = nullptr;
    // Even the plain count goes through the full guard, so it too is refused while settings may
    // not change.
    if (const uint32_t status = GuardInterface(ddg); status != RC_SUCCESS) return status;
    if (!count) return RC_P1_INVALID;
    return ddg->GetNumberExternalOutputs(count);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetGate(float delay, float width, float step) {
  using namespace qpcam;
  QPCAM_TRACE("Params: delay[ %f ]  width[ %f ]  step[ %f ]\n", static_cast<double>(delay), static_cast<double>(width),
              static_cast<double>(step));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, kWorking}); status != RC_SUCCESS) return status;
    // The camera type is tested before the numbers: a NaN on another type gives RC_NOT_SUPPORTED
    // and not a parameter code.
    if (scope.camera().TypeCode() != 4) return RC_NOT_SUPPORTED;
    // The set-up turns them into whole nanoseconds: a value that is not a number has none.
    if (!std::isfinite(delay)) return RC_P1_INVALID;
    // isfinite refuses the infinities as well as NaN. No range is tested in this export, so a
    // negative or very large finite value passes.
    if (!std::isfinite(width)) return RC_P2_INVALID;
    if (!std::isfinite(step)) return RC_P3_INVALID;
    // The call stores the three values and answers success; no status comes back from the store.
    intensifier::StoreGateSeconds(scope.camera(), delay, width, step);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDDGTimes(double t0, double t1, double t2) {
  using namespace qpcam;
  QPCAM_TRACE("Params: t0[ %f ] t1[ %f ] t2[ %f ]\n", t0, t1, t2);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kWorking, kIdle}); status != RC_SUCCESS) return status;
    // The first time has a smaller limit than the other two: 5e10 is refused as t0 and accepted as
    // t1. NaN fails both comparisons in Within and so gets the code of its parameter.
    if (!Within(t0, 0.0, kLongestT0)) return RC_P1_INVALID;
    if (!Within(t1, 0.0, kLongestTimePs)) return RC_P2_INVALID;
    if (!Within(t2, 0.0, kLongestTimePs)) return RC_P3_INVALID;
    // Each time was tested on its own. No order among the three is asked for here, and the status
    // of this call goes back to the host as it is.
    return intensifier::SetClassicTimes(scope.camera(), t0, t1, t2);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
