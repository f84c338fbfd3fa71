// Exports of the header's "Integrate-on-chip" section. None takes ApiLock: each store holds the
// delay-generator settings' own lock, and the values in force are the preparation's.
#include <cinttypes>

#include "api/intensifier_gate_work.h"
#include "core/call_frame.h"

namespace {
using enum qpcam::intensifier::GateCheck;  // the checks by name, as the exports list them
}  // namespace

// The setters here share one path: fix the camera, run the guard, then store. The state value is
// handed on as it came, with no check in this export.
extern "C" QPCAM_API uint32_t SetDDGIOC(int32_t state) {
  using namespace qpcam;
  QPCAM_TRACE("Params: state[ %d ]\n", state);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // Taken once and passed to both calls, so the guard and the store concern the same camera even
    // if the current camera is switched in between.
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, kIOC, kIdle}); status != RC_SUCCESS)
      return status;
    return intensifier::SetIOC(camera, state);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDDGIOCNumber(uint32_t numberPulses) {
  using namespace qpcam;
  QPCAM_TRACE("Params: number_pulses[ %u ]\n", numberPulses);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    // The guard's code is returned before numberPulses is looked at, so a refused camera hides a
    // bad value.
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, kIOC, kIdle}); status != RC_SUCCESS)
      return status;
    // The number is passed on unaltered and the status of the store is the export's answer.
    return intensifier::SetIOCNumber(camera, numberPulses);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDDGIOCFrequency(double frequency) {
  using namespace qpcam;
  QPCAM_TRACE("Params: frequency[ %f ]\n", frequency);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, kIOC, kIdle}); status != RC_SUCCESS)
      return status;
    // The range check reads the accepted range under the settings' lock, with the store.
    return intensifier::SetIOCFrequency(camera, frequency);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The trace shows the period in hexadecimal, so 1000 appears as 3e8; keep that in mind when
// comparing it with the decimal values of the other calls.
extern "C" QPCAM_API uint32_t SetDDGIOCPeriod(uint64_t period) {
  using namespace qpcam;
  QPCAM_TRACE("Params: period[ %" PRIx64 " ]\n", period);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, kIOC, kIdle}); status != RC_SUCCESS)
      return status;
    return intensifier::SetIOCPeriod(camera, period);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The one setter in this group that checks its value itself, before the settings are called.
extern "C" QPCAM_API uint32_t SetDDGIOCTrigger(uint32_t trigger) {
  using namespace qpcam;
  QPCAM_TRACE("Params: trigger[ %16ux ]\n", trigger);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, kIOC, kIdle}); status != RC_SUCCESS)
      return status;
    // Accepts 0 and 1 and refuses 2 and above; being unsigned, the value needs no lower bound. It
    // runs after the guard, so the guard's codes take precedence.
    if (trigger > 1) return RC_P1_INVALID;
    return intensifier::SetIOCTrigger(camera, trigger);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The guard list ends in kCanChange where the setter has kIdle, so the two exports can answer
// differently in the same camera state.
extern "C" QPCAM_API uint32_t GetDDGIOC(int32_t *state) {
  using namespace qpcam;
  QPCAM_TRACE("Params: p_state[ %p ]\n", static_cast<void *>(state));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, kIOC, kCanChange});
        status != RC_SUCCESS)
      return status;
    // Needed before the dereference that binds the output reference. A null pointer on a refused
    // camera gets the guard's code, not this one.
    if (!state) return RC_P1_INVALID;
    return intensifier::GetIOC(camera, *state);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetDDGIOCNumberRequested(uint32_t *pulses) {
  using namespace qpcam;
  QPCAM_TRACE("Params: p_pulses[%p ]\n", static_cast<void *>(pulses));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    // Three steps only: neither kIdle nor kCanChange is asked for this read.
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, kIOC}); status != RC_SUCCESS)
      return status;
    if (!pulses) return RC_P1_INVALID;
    return intensifier::GetIOCNumberRequested(camera, *pulses);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Has the same guard and null check as GetDDGIOCNumberRequested; the two differ only in the
// settings call that fills in the number.
extern "C" QPCAM_API uint32_t GetDDGIOCNumber(uint32_t *pulses) {
  using namespace qpcam;
  QPCAM_TRACE("Params: p_pulses[%p ]\n", static_cast<void *>(pulses));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, kIOC}); status != RC_SUCCESS)
      return status;
    if (!pulses) return RC_P1_INVALID;
    return intensifier::GetIOCNumber(camera, *pulses);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Takes a signed pointer, unlike the two number reads, and guards with kCanChange as GetDDGIOC
// does.
extern "C" QPCAM_API uint32_t GetDDGIOCPulses(int32_t *pulses) {
  using namespace qpcam;
  QPCAM_TRACE("Params: p_pulses[%p ]\n", static_cast<void *>(pulses));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, kIOC, kCanChange});
        status != RC_SUCCESS)
      return status;
    if (!pulses) return RC_P1_INVALID;
    return intensifier::GetIOCPulses(camera, *pulses);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetDDGIOCFrequency(double *frequency) {
  using namespace qpcam;
  QPCAM_TRACE("Params: frequency[%p ]\n", static_cast<void *>(frequency));
  // Hosts read 0.0 after every refusal but the null pointer's.
  if (frequency) *frequency = 0.0;
  // The zero is stored before this body runs, so a refusal by the guard leaves 0.0 and not the
  // host's old value.
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, kIOC}); status != RC_SUCCESS)
      return status;
    // The test above only skips the store; this one gives the null pointer its code, once the
    // guard has passed.
    if (!frequency) return RC_P1_INVALID;
    return intensifier::GetIOCFrequency(camera, *frequency);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetDDGIOCPeriod(uint64_t *period) {
  using namespace qpcam;
  QPCAM_TRACE("Params: p_period[ %p ]\n", static_cast<void *>(period));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    // Uses the same steps as SetDDGIOCPeriod, kIdle included, while the frequency and number reads
    // do without that step.
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, kIOC, kIdle}); status != RC_SUCCESS)
      return status;
    if (!period) return RC_P1_INVALID;
    return intensifier::GetIOCPeriod(camera, *period);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Reads back with the same guard steps as SetDDGIOCTrigger, so the guard asks the same of the
// camera for reading and for setting.
extern "C" QPCAM_API uint32_t GetDDGIOCTrigger(uint32_t *trigger) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _pui32_trigger[ %p ]\n", static_cast<void *>(trigger));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = intensifier::Guard(camera, {kInitialised, kWorking, kIOC, kIdle}); status != RC_SUCCESS)
      return status;
    // On this refusal, as on the guard's, nothing is written for the host; the value is filled in
    // only by the call below.
    if (!trigger) return RC_P1_INVALID;
    return intensifier::GetIOCTrigger(camera, *trigger);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
