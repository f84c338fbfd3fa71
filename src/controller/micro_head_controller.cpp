/*
 * Passes the head description code's calls on to one Micro, held by reference, so that code
 * depends only on IHeadController. Most methods forward directly and differ only in form: status
 * codes become bool, bool flags become bytes, and buffer and length change places. A few do more,
 * such as checking that the camera slot belongs to this controller or that a USB device is
 * present. The adapter keeps no state of its own, so the Micro must outlive it, and the table
 * spans it hands out view the controller's own storage.
 */
#include "controller/micro_head_controller.h"

#include "api/geometry_limits_settings.h"
#include "api/setting_camera.h"
#include "controller/micro.h"
#include "head/default_pixel_size.h"
#include "transport/device.h"

namespace qpcam {

// Falls back to 1, meaning no binning, whenever the question cannot be answered: the slot has no
// state, it belongs to another controller, or direction is neither 0 nor 1. The read mode has no
// influence on the result.
uint32_t TMicroHeadController::GetMaximumBinning(uint32_t /*readMode*/, uint32_t direction) {
  const TSettingCamera camera = SettingCameraAt(static_cast<uint32_t>(controller_.cameraIndex));
  if (!camera.State || camera.Controller != &controller_ || direction > 1) return 1;
  const int32_t largest = settings::MaximumBinning(camera, static_cast<int32_t>(direction));
  // Zero and negative answers are raised to 1, so a caller can divide by the result.
  return largest > 1 ? static_cast<uint32_t>(largest) : 1;
}

uint32_t TMicroHeadController::ProductID() const { return controller_.GetProductID(); }
bool TMicroHeadController::IsUsbCamera() const { return controller_.isUSB != 0; }
// A USB camera gives 0 here, whatever firmwareVersion holds.
uint16_t TMicroHeadController::FirmwareVersionLow() const {
  return controller_.isUSB ? 0 : controller_.firmwareVersion[1];
}
// The status code is reduced to success or failure, here and in the burst transfers below; a
// caller that needs the exact code must ask the Micro itself.
bool TMicroHeadController::I2CRead(uint8_t device, uint8_t reg, uint8_t &value) {
  return controller_.I2CRead(device, reg, &value) == RC_SUCCESS;
}
// The interface takes the bytes before the length and Micro takes the length first, so the
// arguments change places. The burst read and the EEPROM burst read do the same.
bool TMicroHeadController::I2CBurstWrite(uint8_t device, const uint8_t *bytes, uint32_t length) {
  return controller_.I2CBurstWrite(device, length, bytes) == RC_SUCCESS;
}
bool TMicroHeadController::I2CBurstRead(uint8_t device, uint8_t *buffer, uint32_t length) {
  return controller_.I2CBurstRead(device, length, buffer) == RC_SUCCESS;
}
void TMicroHeadController::DelayMilliseconds(float milliseconds) { Micro::DelayMilliseconds(milliseconds); }
void TMicroHeadController::CheckFinishSections(const char *masterFile) { controller_.CheckFinishSections(masterFile); }
bool TMicroHeadController::MasterFileHasFIHCDN(const TCameraState &state) {
  return controller_.MasterFileHasFIHCDN(state);
}
// Micro reports the per-setting blocks as a byte, so a local takes it and any nonzero value
// becomes true.
void TMicroHeadController::GetNumberVerniers(int32_t headVersion, uint32_t &count, bool &perPreAmpGain) {
  uint8_t perSettingBlocks = 0;
  controller_.GetNumberVerniers('\0', headVersion, count, perSettingBlocks);
  perPreAmpGain = perSettingBlocks != 0;
}
// The count starts at 0, so that is the answer if the controller leaves it unset.
uint32_t TMicroHeadController::GetTotalNumberVerniers(int32_t headVersion) const {
  uint32_t count = 0;
  controller_.GetTotalNumberVerniers(headVersion, &count);
  return count;
}
void TMicroHeadController::SetSecondTemperatureOffset(int8_t offset) { controller_.SetSecondTemperatureOffset(offset); }
void TMicroHeadController::SetTemperatureControl(float ramp, int32_t shutdown, uint8_t enable) {
  controller_.SetTemperatureControl(ramp, shutdown, enable);
}
void TMicroHeadController::SetSensorFamilyTables(const uint8_t (&cdsControl)[16],
                                                 std::span<const uint8_t> referenceOffsets,
                                                 const uint8_t (&cdsSamples)[4], const uint16_t (&cdsSamples16)[4]) {
  controller_.SetSensorFamilyTables(cdsControl, referenceOffsets, cdsSamples, cdsSamples16);
}
void TMicroHeadController::SetupAdditionalDataObjects() { controller_.SetupAdditionalDataObjects(); }

void TMicroHeadController::SetTemperatureConversion(float getM, float getC, float setM, float setC,
                                                    uint8_t decimals) {
  controller_.SetTemperatureConversion(getM, getC, setM, setC, decimals);
}
void TMicroHeadController::SetAnalogCalibrationTables(const TAnalogCalibrationTables &tables) {
  controller_.SetAnalogCalibrationTables(tables);
}
int32_t TMicroHeadController::ConvertRealEMGainToDAC(const TCameraState &state, float gain, int32_t &dac) {
  return controller_.ConvertRealEMGainToDAC(state, gain, dac);
}
// The span refers to the controller's table and copies nothing: later changes to the table show
// through it, and it must not be kept longer than the controller.
std::span<const uint16_t> TMicroHeadController::PreAmpRowValues(bool alternate) const {
  return alternate ? std::span<const uint16_t>(controller_.cdsSettings16) : std::span<const uint16_t>(controller_.cdsSettings);
}
std::span<const uint16_t> TMicroHeadController::PreAmpDividers(bool alternate) const {
  return alternate ? std::span<const uint16_t>(controller_.pagDividers64) : std::span<const uint16_t>(controller_.pagDividers);
}
const PreAmpGainPairs *TMicroHeadController::GetPreAmpGainPairs() const { return controller_.preAmpGainPairs(); }

void TMicroHeadController::SetInstrumentVersion(int32_t version) { controller_.headSerialNumber = version; }
void TMicroHeadController::InitialiseAFE(bool mono, uint8_t register201) {
  controller_.InitialiseAFE(mono ? 1 : 0, register201);
}
void TMicroHeadController::ComputeIndexLimit(TCameraState &state) { controller_.ComputeIndexLimit(state); }

// The qualified name is needed: plain SetDefaultPixelSize would find this member first and call
// itself without end.
void TMicroHeadController::SetDefaultPixelSize(float width, float height) { qpcam::SetDefaultPixelSize(width, height); }

bool TMicroHeadController::I2CWrite(uint8_t device, uint8_t reg, uint8_t value) {
  return controller_.I2CWrite(device, reg, value) == RC_SUCCESS;
}
bool TMicroHeadController::EepromBurstRead(uint8_t device, uint8_t *buffer, uint32_t length) {
  return controller_.EepromBurstRead(device, length, buffer) == RC_SUCCESS;
}
// Works only for a USB controller with a device; otherwise it returns false and leaves the buffer
// untouched. The 1 before the buffer asks for a read, as in Micro::ResetConfigurationBytes, where
// 0 sends the bytes back.
bool TMicroHeadController::EepromRequestRead(uint16_t value, uint16_t index, uint8_t *buffer, uint32_t length) {
  Device *device = controller_.device();
  if (!controller_.isUSB || !device) return false;
  constexpr uint8_t kEepromRequest = 178;
  return device->NivraVendorRequest(kEepromRequest, value, index, length, 1, buffer) == RC_SUCCESS;
}
uint32_t TMicroHeadController::SetEEPROMWriteProtect(uint32_t unlock) { return controller_.SetEEPROMWriteProtect(unlock); }
// The device pointer is tested first, so a controller without a device answers false instead of
// being dereferenced through null.
bool TMicroHeadController::UsbLibraryLoaded() const {
  return controller_.device() != nullptr && controller_.device()->usbLibraryLoaded();
}
void TMicroHeadController::FreeTableBuffers() { controller_.FreeTableBuffers(); }
// The command's result and its reply are both dropped, so the caller does not learn whether the
// output was set.
void TMicroHeadController::SetAuxiliaryOutput(uint8_t port, uint8_t value) {
  constexpr uint32_t kOpOutAuxPort = 12;
  MicroReply reply;
  controller_.SendCommand(MicroCommand{kOpOutAuxPort, port, value, 0}, reply);
}
// Asks for 7 characters, one fewer than the array holds, which leaves room for a terminator. The
// paced calls are tested against 0, not RC_SUCCESS.
bool TMicroHeadController::ReadStringPaced(char (&text)[8], uint8_t device, uint8_t firstRegister) {
  return controller_.I2CReadStringPaced(text, 7, device, firstRegister) == 0;
}
// The count is narrowed to a signed 32-bit value, so it must not exceed INT32_MAX.
bool TMicroHeadController::WriteStringPaced(const char *text, uint32_t count, uint8_t device, uint8_t firstRegister) {
  return controller_.I2CWriteStringPaced(text, static_cast<int32_t>(count), device, firstRegister) == 0;
}

}  // namespace qpcam
