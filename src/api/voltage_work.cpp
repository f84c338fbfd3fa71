/*
 * Carries out voltage, DAC, vernier and front-end service requests on one camera. The voltage
 * functions go through the adjuster held in the camera state, the vernier and multiplexer ones
 * through its Micro, and SetCameraVoltages through the pots object found by camera index. Where a
 * camera lacks the part or has another product ID, the answer is RC_NOT_AVAILABLE and outputs are
 * left unwritten. Some calls just read or change a stored field and reach no hardware, as noted
 * beside them.
 */
#include "api/voltage_work.h"

#include "controller/ccd_voltage_adjust.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/log.h"
#include "head/camera_pots.h"
#include "qpcam/qpcam.h"

namespace qpcam::service {

namespace {

// Bit 13, set in the word sent to the temperature-offset DAC.
constexpr uint32_t kTemperatureOffsetFlag = 8192;

// Lends the state's adjuster without passing on ownership. Null means the camera has none, so
// callers test the pointer before use.
TCCDVoltageAdjust *Adjuster(const TSettingCamera &camera) { return camera.state().VoltageAdjust.get(); }

}  // namespace

uint32_t GetVoltage(const TSettingCamera &camera, uint32_t channel, uint8_t &value) {
  TCCDVoltageAdjust *adjust = Adjuster(camera);
  if (!adjust) return RC_NOT_AVAILABLE;
  value = adjust->GetValue(static_cast<int32_t>(channel));
  return RC_SUCCESS;
}

// RC_SUCCESS says that the adjuster was given the value; SetValue's outcome is not reported.
uint32_t SetVoltage(const TSettingCamera &camera, uint32_t channel, uint8_t value) {
  TCCDVoltageAdjust *adjust = Adjuster(camera);
  if (!adjust) return RC_NOT_AVAILABLE;
  adjust->SetValue(static_cast<int32_t>(channel), value);
  return RC_SUCCESS;
}

uint32_t GetVoltageAdjustStatus(const TSettingCamera &camera, uint8_t &enabled) {
  TCCDVoltageAdjust *adjust = Adjuster(camera);
  if (!adjust) return RC_NOT_AVAILABLE;
  enabled = adjust->GetEnable();
  return RC_SUCCESS;
}

uint32_t SetVoltageAdjustStatus(const TSettingCamera &camera, uint8_t enable) {
  TCCDVoltageAdjust *adjust = Adjuster(camera);
  if (!adjust) return RC_NOT_AVAILABLE;
  adjust->SetEnable(enable);
  return RC_SUCCESS;
}

// Unlike the value functions above, this hands on the adjuster's own return code, so a caller can
// get other answers than success and RC_NOT_AVAILABLE.
uint32_t GetVoltageKeyName(const TSettingCamera &camera, uint32_t channel, char *buffer, uint32_t length) {
  TCCDVoltageAdjust *adjust = Adjuster(camera);
  if (!adjust) return RC_NOT_AVAILABLE;
  return adjust->GetValueKeyName(static_cast<int32_t>(channel), buffer, static_cast<int32_t>(length));
}

uint32_t GetVoltageStatusKeyName(const TSettingCamera &camera, char *buffer, uint32_t length) {
  TCCDVoltageAdjust *adjust = Adjuster(camera);
  if (!adjust) return RC_NOT_AVAILABLE;
  return adjust->GetEnableKeyName(buffer, static_cast<int32_t>(length));
}

uint32_t GetNumberVerniers(const TSettingCamera &camera, char headLetter, int32_t headVersion, uint32_t &number,
                           uint32_t &perSettingBlocks) {
  // The controller fills a single byte, while the caller's variable is 32 bits wide. The local
  // takes the byte and is then widened, so the upper bytes of perSettingBlocks are defined.
  uint8_t blocks = 0;
  camera.controller().GetNumberVerniers(headLetter, headVersion, number, blocks);
  perSettingBlocks = blocks;
  return RC_SUCCESS;
}

uint32_t GetTotalNumberVerniers(const TSettingCamera &camera, uint32_t &number) {
  // Cleared first, so that the caller does not keep an old count if the controller leaves the
  // number alone.
  number = 0;
  camera.controller().GetTotalNumberVerniers(static_cast<int32_t>(camera.state().HeadVersion), &number);
  return RC_SUCCESS;
}

// Changes a flag in the camera state; nothing is sent from here. Asking for the setting already in
// force is refused: with writes enabled, disable = false answers RC_P1_INVALID.
uint32_t DisableVertClockVoltAmpWrites(const TSettingCamera &camera, bool disable) {
  uint8_t &disabled = camera.state().VertClockI2CDisabled;
  // Comparing with 0 first makes any nonzero flag count as disabled.
  if ((disabled != 0) == disable) return RC_P1_INVALID;
  disabled = disable ? 1 : 0;
  return RC_SUCCESS;
}

uint32_t WriteADCMuxSelect(const TSettingCamera &camera) {
  Micro &controller = camera.controller();
  if (!controller.IsProductID17or18()) return RC_NOT_AVAILABLE;
  return controller.WriteADCMuxSelectToFPGA();
}

// Reads the value kept in the controller object; the multiplexer itself is not queried.
uint32_t GetADCMuxStatus(const TSettingCamera &camera, uint32_t &status) {
  Micro &controller = camera.controller();
  if (!controller.IsProductID17or18()) return RC_NOT_AVAILABLE;
  status = controller.adcMuxStatus;
  return RC_SUCCESS;
}

// Replaces the kept value without a hardware write. WriteADCMuxSelect is the separate call that
// goes to the FPGA.
uint32_t SetADCMuxStatus(const TSettingCamera &camera, uint32_t status) {
  Micro &controller = camera.controller();
  if (!controller.IsProductID17or18()) return RC_NOT_AVAILABLE;
  controller.adcMuxStatus = status;
  return RC_SUCCESS;
}

// With the clamp off, the sum is formed in signed arithmetic so that a negative offset lowers the
// level: a base of 100 and an offset of -20 give 80. With the clamp on, the offset plays no part.
uint32_t GetBaselineLevel(const TSettingCamera &camera, uint32_t &level) {
  const TCameraState &state = camera.state();
  const int32_t value = state.BaselineClamp != 0
                            ? static_cast<int32_t>(state.BaselineLevel)
                            : static_cast<int32_t>(state.BaselineOffsetBase) + state.BaselineOffset;
  level = static_cast<uint32_t>(value);
  return RC_SUCCESS;
}

uint32_t SetTemperatureOffsetDAC(const TSettingCamera &camera, uint32_t value) {
  Micro &controller = camera.controller();
  const uint32_t product = controller.GetProductID();
  if (product != 5 && product != 12 && product != 13 && product != 15) return RC_NOT_AVAILABLE;
  // The flag is ORed in, so a value that already has the bit is unchanged: 100 is sent as 8292,
  // and so is 8292.
  const uint32_t status = controller.SetTemperatureOffsetDAC(value | kTemperatureOffsetFlag);
  // A DAC failure goes to the log and not to the caller, who gets RC_SUCCESS once the product is
  // accepted.
  if (status != RC_SUCCESS) LOG_WARN("SetTemperatureOffsetDAC - the DAC answered %u", status);
  return RC_SUCCESS;
}

uint32_t SetCameraVoltages(const TSettingCamera &camera, const char *path) {
  if (!camera.controller().IsProductIDIn5_12_13_14_15_17_18_21_22_26()) return RC_NOT_AVAILABLE;
  // The index is compared with MaxCameras before the lookup, to keep it inside the table. An index
  // out of range is then treated like a camera without pots.
  CameraPots *pots = camera.Index < MaxCameras ? CameraTable().CameraPotsObjects[camera.Index] : nullptr;
  if (!pots) return RC_NOT_AVAILABLE;
  // A file that did not load has no defaults to write.
  if (pots->LoadFile(path) != 0) return RC_LOAD_ERROR;
  // Reached after a successful load, so a failed one writes no pots.
  pots->CommitValues();
  return RC_SUCCESS;
}

}  // namespace qpcam::service
