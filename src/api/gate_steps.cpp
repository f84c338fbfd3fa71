// Exports of the header's "Gate steps" section. None takes ApiLock: each store holds the
// delay-generator settings' own lock; the output-step flags belong to the delay-generator interface.
#include <cmath>

#include "api/intensifier_gate_work.h"
#include "core/call_frame.h"

namespace {
using qpcam::intensifier::GateCheck;
using enum qpcam::intensifier::GateCheck;  // the checks by name, as the exports list them
// This is the law whose second coefficient must be greater than zero; StepCoefficients checks for
// that.
constexpr uint32_t kLogarithmic = 2;
constexpr uint32_t kHighestLaw = 3;
// This mode is valid for the step-mode setters only: it has no coefficients, so StepCoefficients
// and GetCoefficients answer it with RC_P1_INVALID.
constexpr uint32_t kStepOff = 100;

// Accepts 0 to 3 and 100, so 4, 99 and 101 are refused. The argument is unsigned, which means a
// negative mode cast by a caller arrives as a huge number and is refused too.
bool IsStepMode(uint32_t mode) { return mode <= kHighestLaw || mode == kStepOff; }

// The step-mode, coefficient and read-back exports of the gate delay (width false) and the gate
// width, which differ only in the camera they accept.
GateCheck Feature(bool width) { return width ? GateCheck::kWidthStep : GateCheck::kGateStep; }

// The name is that of the calling export, so the trace lines and RunExport show the function the
// host called and not this helper. Guard runs before the mode is looked at: a camera that cannot
// take the setting is reported even when the mode is wrong as well.
uint32_t StepMode(const char *name, bool width, uint32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE_AS(name, "Params: mode[ %u ]\n", mode);
  const uint32_t ret = RunExport(name, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    // Both setters ask for kIdle as their last check; the two read-back helpers below leave it
    // out.
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, Feature(width), kIdle});
        status != RC_SUCCESS)
      return status;
    if (!IsStepMode(mode)) return RC_P1_INVALID;
    return intensifier::SetStepMode(camera, width, mode);
  });
  QPCAM_TRACE_AS(name, "Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Stores the coefficients of one law and leaves the choice of law to StepMode, so a host makes
// both calls to change a step. The error codes follow the argument order: mode, then p1, then p2.
uint32_t StepCoefficients(const char *name, bool width, uint32_t mode, double p1, double p2) {
  using namespace qpcam;
  QPCAM_TRACE_AS(name, "Params: mode[ %u ]  p1[ %f ]  p2[ %f ]\n", mode, p1, p2);
  const uint32_t ret = RunExport(name, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, Feature(width), kIdle});
        status != RC_SUCCESS)
      return status;
    // IsStepMode is not used here because it would let 100 through, and that mode has no
    // coefficients to store.
    if (mode > kHighestLaw) return RC_P1_INVALID;
    // A coefficient that is not finite would pass the law's checks and reach the step sums.
    if (!std::isfinite(p1)) return RC_P2_INVALID;
    // The sign of p2 matters for the logarithmic law alone: p2 = 0.0 gives RC_P3_INVALID with mode
    // 2 but passes with mode 0, which is what SetDDGGateStep sends.
    if (!std::isfinite(p2) || (mode == kLogarithmic && !(p2 > 0.0))) return RC_P3_INVALID;
    return intensifier::SetStepCoefficients(camera, width, mode, p1, p2);
  });
  QPCAM_TRACE_AS(name, "Result: ui ret[ %u ]\n", ret);
  return ret;
}

uint32_t GetMode(const char *name, bool width, uint32_t *mode) {
  using namespace qpcam;
  QPCAM_TRACE_AS(name, "Params: p_mode[ %p ]\n", static_cast<void *>(mode));
  const uint32_t ret = RunExport(name, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, Feature(width)});
        status != RC_SUCCESS)
      return status;
    // The pointer is tested after the guard, so a null pointer on a camera that fails the guard
    // returns the guard's status and not RC_P1_INVALID.
    if (!mode) return RC_P1_INVALID;
    return intensifier::GetStepMode(camera, width, *mode);
  });
  QPCAM_TRACE_AS(name, "Result: ui ret[ %u ]\n", ret);
  return ret;
}

uint32_t GetCoefficients(const char *name, bool width, uint32_t mode, double *p1, double *p2) {
  using namespace qpcam;
  QPCAM_TRACE_AS(name, "Params: mode[ %u ]  p_p1[ %p ]  p_p2[ %p ]\n", mode, static_cast<void *>(p1),
                 static_cast<void *>(p2));
  const uint32_t ret = RunExport(name, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, Feature(width)});
        status != RC_SUCCESS)
      return status;
    // The order of these four checks decides which code a host sees. Mode 100 gives RC_P1_INVALID
    // even with null pointers, while mode 7 with a null p1 gives RC_P2_INVALID, because the upper
    // limit is tested last.
    if (mode == kStepOff) return RC_P1_INVALID;
    if (!p1) return RC_P2_INVALID;
    if (!p2) return RC_P3_INVALID;
    if (mode > kHighestLaw) return RC_P1_INVALID;
    return intensifier::GetStepCoefficients(camera, width, mode, *p1, *p2);
  });
  QPCAM_TRACE_AS(name, "Result: ui ret[ %u ]\n", ret);
  return ret;
}

}  // namespace

// __func__ has to be taken here, in the export itself; inside StepMode it would name the helper in
// the trace.
extern "C" QPCAM_API uint32_t SetDDGStepMode(uint32_t mode) { return StepMode(__func__, false, mode); }

extern "C" QPCAM_API uint32_t SetDDGStepCoefficients(uint32_t mode, double p1, double p2) {
  return StepCoefficients(__func__, false, mode, p1, p2);
}

extern "C" QPCAM_API uint32_t GetDDGStepMode(uint32_t *mode) { return GetMode(__func__, false, mode); }

extern "C" QPCAM_API uint32_t GetDDGStepCoefficients(uint32_t mode, double *p1, double *p2) {
  return GetCoefficients(__func__, false, mode, p1, p2);
}

// The width exports share the helpers of the delay exports; passing true selects the kWidthStep
// check and is handed on to the intensifier calls.
extern "C" QPCAM_API uint32_t SetDDGWidthStepMode(uint32_t mode) { return StepMode(__func__, true, mode); }

extern "C" QPCAM_API uint32_t SetDDGWidthStepCoefficients(uint32_t mode, double p1, double p2) {
  return StepCoefficients(__func__, true, mode, p1, p2);
}

extern "C" QPCAM_API uint32_t GetDDGWidthStepMode(uint32_t *mode) { return GetMode(__func__, true, mode); }

extern "C" QPCAM_API uint32_t GetDDGWidthStepCoefficients(uint32_t mode, double *p1, double *p2) {
  return GetCoefficients(__func__, true, mode, p1, p2);
}

extern "C" QPCAM_API uint32_t SetDDGGateStep(double step) {
  using namespace qpcam;
  QPCAM_TRACE("Params: step[ %f ]\n", step);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // As a host would: each call makes its own checks and trace lines.
    uint32_t code = ::SetDDGStepCoefficients(0, step, 0.0);
    // The mode is selected only once the coefficients were accepted. If they are refused, their
    // code is returned and the mode export is not called.
    if (code == RC_SUCCESS) code = ::SetDDGStepMode(0);
    return code;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDDGVariableGateStep(int32_t mode, double p1, double p2) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]  p1[ %f ]  p2[ %f ]\n", mode, p1, p2);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // A negative mode wraps in the cast, -1 becoming 4294967295, and is refused as above the
    // highest law. Mode 100 is refused here too, so this export cannot switch the step off;
    // SetDDGStepMode(100) does that.
    uint32_t code = ::SetDDGStepCoefficients(static_cast<uint32_t>(mode), p1, p2);
    if (code == RC_SUCCESS) code = ::SetDDGStepMode(static_cast<uint32_t>(mode));
    return code;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDDGExternalOutputStepEnabled(uint32_t index, uint32_t enable) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %u ]  enable[ %u ]\n", index, enable);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    // The output flags need kDDGInterface in place of the gate or width step feature the other
    // exports ask for.
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, kDDGInterface, kIdle});
        status != RC_SUCCESS)
      return status;
    if (enable > 1) return RC_P2_INVALID;
    // The index is passed on as given, and the code of this call becomes the export's result.
    return intensifier::SetExternalOutputStepEnabled(camera, index, enable);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetDDGExternalOutputStepEnabled(uint32_t index, uint32_t *enable) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %u ]  enable[ %p ]\n", index, static_cast<void *>(enable));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    // The read-back asks for kCanChange where the setter asks for kIdle, so the two lists are not
    // interchangeable.
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, kDDGInterface, kCanChange});
        status != RC_SUCCESS)
      return status;
    if (!enable) return RC_P2_INVALID;
    return intensifier::GetExternalOutputStepEnabled(camera, index, enable);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
