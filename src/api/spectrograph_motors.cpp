// Exports of the header's "Spectrograph motors and memory" section. They write no trace lines.
#include <algorithm>

#include "accessories/spectrograph_requests.h"
#include "api/spectrograph_access.h"
#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_table.h"
#include "core/guards.h"

namespace {

using qpcam::spect::kFailed;
using qpcam::spect::kOutOfRange;

// A device of the internal bus, and a run of `count` registers from `first` that stays within 255.
bool ValidDevice(int32_t device) { return device >= 1 && device <= 127; }
// The 64-bit count keeps the sum from overflowing. The last register used is first + count - 1:
// four registers from 252 end at 255 and pass, from 253 they end at 256 and fail. A count of 0 is
// treated as 1, so first itself must still lie within 0 to 255.
bool ValidRegisters(int32_t first, int64_t count) { return first >= 0 && count >= 0 && first + std::max<int64_t>(count, 1) - 1 <= 255; }

// The register exports work on an initialised camera only; its state is not tested otherwise.
uint32_t RegisterGuard(const qpcam::TSettingCamera &camera) {
  return qpcam::Guard(camera, {qpcam::GuardStep::kInitialised}) == RC_SUCCESS ? qpcam::spect::kOk : kFailed;
}

// Still usable after a move: initialised, not acquiring, not failed.
bool CameraStillUsable() {
  // Looks up the current camera anew instead of using the one from before the move, so a change of
  // its state in the meantime is seen.
  return qpcam::SpectrographStatusGuard(qpcam::CurrentSettingCamera()) == RC_SUCCESS;
}

}  // namespace

// Has no SmallCode around it, so RC_ERROR from RunExport reaches the host as it is. A refused
// guard still answers spect::kFailed, while a bad argument is named by its RC_P code.
extern "C" QPCAM_API uint32_t I2CStepperMove(int32_t address, int32_t speed, int32_t count, const unsigned char *data,
                                             int32_t writes) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    // After this range check the cast to uint8_t loses nothing; the tests for negatives below do
    // the same for the casts to uint32_t.
    if (!ValidDevice(address)) return RC_P1_INVALID;
    if (speed < 0) return RC_P2_INVALID;
    // A null data is accepted with count 0, where there is nothing to read.
    if (count < 0 || (count > 0 && !data)) return RC_P3_INVALID;
    if (writes < 0) return RC_P5_INVALID;
    // Taken after the checks, so a refused call does not wait for it, and held until the
    // controller returns.
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    return camera.controller().I2CStepperMove(static_cast<uint8_t>(address), static_cast<uint32_t>(speed),
                                              static_cast<uint32_t>(count), data, static_cast<uint32_t>(writes));
  });
}

extern "C" QPCAM_API uint32_t I2CRampStepperMove(int32_t address, int32_t steps, int32_t startDummies,
                                                 int32_t endDummies, int32_t rampStep, const unsigned char *data) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    if (!ValidDevice(address)) return RC_P1_INVALID;
    if (steps < 0) return RC_P2_INVALID;
    if (startDummies < 0) return RC_P3_INVALID;
    if (endDummies < 0) return RC_P4_INVALID;
    if (rampStep < 0) return RC_P5_INVALID;
    // Two bytes are read, data[0] and data[1], so the array must hold at least two; no length
    // parameter says so.
    if (!data) return RC_P6_INVALID;
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    return camera.controller().I2CRampStepperMove(static_cast<uint8_t>(address), static_cast<uint32_t>(steps),
                                                  static_cast<uint32_t>(startDummies),
                                                  static_cast<uint32_t>(endDummies), static_cast<uint32_t>(rampStep),
                                                  data[0], data[1]);
  });
}

// Answers full status codes for the camera's state, unlike the two moves above, but spect::kFailed
// when there is no spectrograph. Apart from address the arguments are not tested here, the
// pointers ramp and constant included; RampMoveAndTrack receives them as given.
extern "C" QPCAM_API uint32_t I2CRampStepperMoveEx(int32_t address, int32_t steps, int32_t mindum, int32_t maxdum,
                                                   int32_t delta, int32_t halve, int32_t up, int32_t motor,
                                                   int32_t *ramp, int32_t *constant, int32_t mode) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographStatusGuard(camera); code != RC_SUCCESS) return code;
    if (!ValidDevice(address)) return RC_P1_INVALID;
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    // halve and up count as set from 1 upwards, so 0 and negative values mean off.
    // CameraStillUsable goes along as a function, so that the camera's state can be asked again at
    // a later point.
    return OnSpectrograph(camera, [&](TSpectrograph &s) {
      return spect::RampMoveAndTrack(s, static_cast<uint8_t>(address), steps, mindum, maxdum, delta, halve >= 1,
                                     up >= 1, motor, ramp, constant, mode, &CameraStillUsable);
    });
  });
}

extern "C" QPCAM_API uint32_t IsMoving(int32_t motor, int32_t *moving) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographStatusGuard(camera); code != RC_SUCCESS) return code;
    if (!moving) return RC_P2_INVALID;
    // The stepper moves above hold the same lock until they return, so a query from another thread
    // waits for such a call to end.
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    return OnSpectrograph(camera, [&](TSpectrograph &s) { return spect::IsMoving(s, motor, *moving); });
  });
}

// Mixes two kinds of code: the guard's status passes through SmallCode unless it is RC_ERROR,
// while a null pointer or a missing spectrograph gives kFailed.
extern "C" QPCAM_API uint32_t GetCurrentWaveSteps(int32_t *steps) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographStatusGuard(camera); code != RC_SUCCESS) return code;
    if (!steps) return kFailed;
    return OnSpectrograph(camera, [&](TSpectrograph &s) { return s.GetCurrentWaveSteps(*steps); });
  }));
}

extern "C" QPCAM_API uint32_t SetCurrentWaveSteps(int32_t steps) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographStatusGuard(camera); code != RC_SUCCESS) return code;
    // steps goes on untested, negative values included.
    return OnSpectrograph(camera, [&](TSpectrograph &s) { return s.SetCurrentWaveSteps(steps); });
  }));
}

// RegisterGuard leaves out the idle and working tests, so the register exports can run during an
// acquisition and on a camera in the failed state.
extern "C" QPCAM_API uint32_t WriteInt(int32_t value, int32_t device, int32_t reg) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = RegisterGuard(camera); code != spect::kOk) return code;
    // An int takes four registers, so the highest starting register is 252. The casts to uint8_t
    // below rely on this test.
    if (!ValidDevice(device) || !ValidRegisters(reg, 4)) return kOutOfRange;
    return OnSpectrograph(camera, [&](TSpectrograph &s) {
      return spect::WriteIntRegister(s, value, static_cast<uint8_t>(device), static_cast<uint8_t>(reg));
    });
  }));
}

extern "C" QPCAM_API uint32_t WriteFloat(float value, int32_t device, int32_t reg) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = RegisterGuard(camera); code != spect::kOk) return code;
    // The same span as in WriteInt: a start at 253 gives kOutOfRange.
    if (!ValidDevice(device) || !ValidRegisters(reg, 4)) return kOutOfRange;
    return OnSpectrograph(camera, [&](TSpectrograph &s) {
      return spect::WriteFloatRegister(s, value, static_cast<uint8_t>(device), static_cast<uint8_t>(reg));
    });
  }));
}

extern "C" QPCAM_API uint32_t WriteString(const char *text, int32_t length, int32_t device, int32_t reg) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = RegisterGuard(camera); code != spect::kOk) return code;
    if (!text) return kFailed;
    // One register per character: 10 characters from register 246 end at 255, 11 are out of range.
    // Length 0 passes with a valid starting register.
    if (length < 0 || !ValidDevice(device) || !ValidRegisters(reg, length)) return kOutOfRange;
    return OnSpectrograph(camera, [&](TSpectrograph &s) {
      return spect::WriteStringRegisters(s, text, length, static_cast<uint8_t>(device), static_cast<uint8_t>(reg));
    });
  }));
}

extern "C" QPCAM_API uint32_t ReadInt(int32_t *value, int32_t device, int32_t reg) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = RegisterGuard(camera); code != spect::kOk) return code;
    if (!value) return kFailed;
    if (!ValidDevice(device) || !ValidRegisters(reg, 4)) return kOutOfRange;
    return OnSpectrograph(camera, [&](TSpectrograph &s) {
      // The read requests are told whether the camera is a USB one; the write requests take no
      // such flag.
      return spect::ReadIntRegister(s, *value, static_cast<uint8_t>(device), static_cast<uint8_t>(reg),
                                    IsUsbCameraIndex(camera.Index));
    });
  }));
}

extern "C" QPCAM_API uint32_t ReadFloat(float *value, int32_t device, int32_t reg) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = RegisterGuard(camera); code != spect::kOk) return code;
    // A null pointer answers kFailed and is tested ahead of the device and register numbers, which
    // answer kOutOfRange.
    if (!value) return kFailed;
    if (!ValidDevice(device) || !ValidRegisters(reg, 4)) return kOutOfRange;
    return OnSpectrograph(camera, [&](TSpectrograph &s) {
      return spect::ReadFloatRegister(s, *value, static_cast<uint8_t>(device), static_cast<uint8_t>(reg),
                                      IsUsbCameraIndex(camera.Index));
    });
  }));
}

extern "C" QPCAM_API uint32_t ReadString(char *buffer, int32_t maximum, int32_t device, int32_t reg) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = RegisterGuard(camera); code != spect::kOk) return code;
    if (!buffer) return kFailed;
    // One place of the buffer is not counted against the registers: maximum 11 from register 246
    // gives 10 registers, ending at 255. maximum 1 gives a count of 0, which still needs a valid
    // starting register.
    if (maximum < 1 || !ValidDevice(device) || !ValidRegisters(reg, int64_t{maximum} - 1)) return kOutOfRange;
    return OnSpectrograph(camera, [&](TSpectrograph &s) {
      return spect::ReadStringRegisters(s, buffer, maximum, static_cast<uint8_t>(device), static_cast<uint8_t>(reg),
                                        IsUsbCameraIndex(camera.Index));
    });
  }));
}
