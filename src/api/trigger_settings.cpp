/*
 * Decides which trigger modes a camera can run, stores the chosen one and pushes it to the
 * controller. TriggerModeSupport looks at what the camera has; IsTriggerModeAvailable also weighs
 * the current read, acquisition, amplifier and averaging settings. Modes 7 and 11 are two forms of
 * one trigger, so the setter and the query swap them by frame-transfer mode before testing. The
 * trigger mode is held twice, in TCameraState and in Micro, and a successful SetTriggerMode leaves
 * both equal. A software trigger goes out only while the camera is acquiring.
 */
#include "api/trigger_settings.h"

#include <cmath>

#include "api/ring_exposure_settings.h"
#include "api/setting_seams.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/guards.h"
#include "head/head_capabilities.h"
#include "head/hs_speed_tables.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {

constexpr uint8_t kRegisterFile = 112;
constexpr uint8_t kRegisterTriggerInvert = 50;
// The FPGA takes a software trigger once both of these status bits are set.
constexpr uint8_t kTriggerReadyBits = 0x6;

bool Sequencer(const TCameraState &state) { return state.MaxRingExposureTimes != 0; }

// The form of the external exposure trigger that the frame-transfer mode gives (7 or 11).
int32_t ExposureTriggerForm(const TCameraState &state, int32_t mode) {
  // With frame transfer on, a request for 7 becomes 11; with it off, 11 becomes 7. Every other
  // mode, and the form that already fits, comes back unchanged.
  if (state.FrameTransferMode == 1 && mode == 7) return 11;
  if (state.FrameTransferMode == 0 && mode == 11) return 7;
  return mode;
}

// A form other than 11 is tested as 7, so callers must pass one of those two. A camera without a
// type record supports neither.
bool ExposureTriggerSupported(const TSettingCamera &camera, int32_t form) {
  if (!camera.Type) return false;
  return form == 11 ? IsTriggerMode11Supported(*camera.Type) : IsTriggerMode7Supported(*camera.Type);
}

bool AmplifierSlotZero(const TCameraState &state) {
  // The slot starts at 0, so a lookup that leaves it untouched counts as slot zero.
  uint32_t slot = 0;
  GetAmplifierTableIndex(state, state.OutputAmplifier, slot);
  return slot == 0;
}

}  // namespace

// Tests the mode exactly as given, without exchanging 7 and 11, so a caller must do that first. A
// known mode the camera lacks gives RC_INVALID_TRIGGER_MODE, while a number no case lists, such as
// 2, gives RC_P1_INVALID.
uint32_t TriggerModeSupport(const TSettingCamera &camera, int32_t mode) {
  const TCameraState &state = camera.state();
  const TCameraTypeRecord *r = camera.Type;
  const uint32_t type = camera.TypeCode();
  auto need = [](bool present) { return present ? 0u : RC_INVALID_TRIGGER_MODE; };
  switch (mode) {
    case 0: case 1: case 6: return 0;
    case 7: case 11: return need(ExposureTriggerSupported(camera, mode));
    case 9: return need(state.EMSensor != 0 && state.MasterVerticalLabels != 0 && state.HeadType != 1);
    case 10: return need(Sequencer(state));
    case 12: return need(r && r->MasterSEHPSN);
    case 13: return need(Sequencer(state) && (type == 5 || type == 12));
    default: return RC_P1_INVALID;
  }
}

uint32_t SetTriggerMode(const TSettingCamera &camera, int32_t mode) {
  TCameraState &state = camera.state();
  Micro &controller = camera.controller();
  // The exchange must come before the comparison. If the stored mode is 7 and frame transfer has
  // just been switched on, asking for 7 again becomes 11, differs from the stored mode and is
  // checked as a real change.
  mode = ExposureTriggerForm(state, mode);
  // An unchanged mode skips the support check and the change notice, but still reaches the
  // controller push at the end, so calling again with the same mode re-applies it.
  if (mode != state.TriggerMode) {
    if (const uint32_t code = TriggerModeSupport(camera, mode); code != 0) return code;
    if (mode == 10) {
      // The camera's table must hold the stored ring before the first software trigger.
      const uint8_t keptMode = state.TriggerMode, keptControllerMode = controller.triggerMode;
      // Both copies must read 10 while the ring is sent, so the old values are kept for the way
      // back.
      state.TriggerMode = 10;
      controller.triggerMode = 10;
      const uint32_t ring = SetRingExposureTimes(camera, static_cast<int32_t>(state.NumberRingExposureTimes),
                                                 state.RingExposureTimes.get());
      if (ring != RC_SUCCESS) {
        // Each copy gets its own old value back, since the two need not have been equal before the
        // call.
        state.TriggerMode = keptMode;
        controller.triggerMode = keptControllerMode;
        return ring;
      }
    }
    state.TriggerMode = static_cast<uint8_t>(mode);
    camera.Changed(true);
  }
  controller.triggerMode = state.TriggerMode;
  return controller.ApplyShutterSettings(state);
}

// Answers for the settings as they are now, so a mode the camera supports can still be
// unavailable. Unlike TriggerModeSupport it has one refusal code: an unknown mode also gives
// RC_INVALID_MODE.
uint32_t IsTriggerModeAvailable(const TSettingCamera &camera, int32_t mode) {
  const TCameraState &state = camera.state();
  const TCameraTypeRecord *r = camera.Type;
  const uint32_t type = camera.TypeCode(), read = state.ReadMode, acquisition = state.AcquisitionMode;
  bool available = false;
  switch (mode) {
    case 0: case 1: available = true; break;
    case 6: available = read != 1; break;
    // Both numbers are judged by the form that frame transfer gives: with it on, 7 and 11 are both
    // tested as 11, with it off both as 7.
    case 7: case 11: available = read == 4 && ExposureTriggerSupported(camera, ExposureTriggerForm(state, mode)); break;
    case 9:
      available = TriggerModeSupport(camera, 9) == 0 && acquisition != 1 && read == 0 && AmplifierSlotZero(state);
      break;
    case 10:
      // Averaging rules the mode out only when both parts hold: averaging mode 6 over one frame
      // still passes, over two frames it does not.
      available = Sequencer(state) && read == 4 && (acquisition == 5 || acquisition == 6 || acquisition == 7) &&
                  !IsAcqMode6To7ReadMode0Or4(state) &&
                  !(state.DataAveragingMode == 6 && state.AveragingFrameCount > 1);
      break;
    case 12: available = r && r->MasterSEHPSN; break;
    case 13: available = Sequencer(state) && (type == 5 || type == 12) && acquisition == 4; break;
    default: break;
  }
  return available ? RC_SUCCESS : RC_INVALID_MODE;
}

uint32_t SetTriggerInvert(const TSettingCamera &camera, int32_t mode) {
  TCameraState &state = camera.state();
  Micro &controller = camera.controller();
  if (controller.IsProductID14()) {
    // The FPGA's register holds the input's normal polarity as 1.
    const uint32_t status = controller.I2CWrite(kRegisterFile, kRegisterTriggerInvert, mode == 0 ? 1 : 0);
    if (status != RC_SUCCESS) return status;
  }
  state.TriggerInvert = mode == 1 ? 1 : 0;
  return RC_SUCCESS;
}

uint32_t SetTriggerLevel(const TSettingCamera &camera, float level) {
  // Comparisons with NaN are false, so the two bounds alone would let it through; isfinite stops
  // it. The bounds themselves, 0.25 and 3.3, are accepted.
  if (!std::isfinite(level) || level < kTriggerLevelMinimum || level > kTriggerLevelMaximum) return RC_P1_INVALID;
  camera.state().TriggerLevel = level;
  return RC_SUCCESS;
}

void SetAdvancedTriggerModeState(const TSettingCamera &camera, uint32_t state) {
  camera.state().AdvancedTriggerModeState = state;
}

uint32_t SendSoftwareTrigger(const TSettingCamera &camera) {
  if (!CanChangeDuringAcquisition()) return RC_INVALID_MODE;
  // The status is read for this camera's own index, and before the FPGA is touched, so an idle
  // camera is refused without any hardware access.
  if (CameraTable().CameraStatus[camera.Index].load() != kCameraAcquiring) return RC_IDLE;
  Micro &controller = camera.controller();
  uint8_t status = 0;
  if (controller.ReadFPGAStatus(status) != RC_SUCCESS) return RC_ERROR;
  // Both bits must be set, not just one: a status of 0x7 passes, while 0x2 or 0x4 alone is
  // refused.
  if ((status & kTriggerReadyBits) != kTriggerReadyBits) return RC_CAMERA_ERROR_STATE;
  return controller.SendSoftwareTrigger();
}

}  // namespace qpcam::settings
