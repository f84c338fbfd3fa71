// What the controller derives from a freshly loaded head: the cooler's temperature range, the
// front end of the ProductID 7 and 8 heads, and how many vertical clock amplitudes the head's
// reference voltage allows.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "controller/afe.h"
#include "controller/micro.h"
#include "controller/micro_configure.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/log.h"
#include "transport/device.h"

namespace qpcam {

namespace {

constexpr uint8_t kFpga = 112;
constexpr uint8_t kCoolerEnableRegister = 176;
constexpr uint8_t kAfeControlRegister = 201;
constexpr uint8_t kAfeEnableBit = 0x08;
constexpr uint32_t kAfeSettleMs = 100;

constexpr uint8_t kConfigurationRequest = 188;
constexpr uint32_t kConfigurationBytes = 5;
constexpr uint32_t kConfigurationSettleMs = 100;

constexpr uint8_t kReferenceRequest = 177;
constexpr uint8_t kReferenceDevice = 47;
constexpr uint8_t kReferencePointer = 0x20;
// KestelVoltages is read as rows of 20 entries, so entry 11 is at index 11 in row 0 and at index
// 31 in row 1.
constexpr uint32_t kHeadVoltageRow = 20;
constexpr uint32_t kReferenceEntry = 11;

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
std::string_view Text(const char *text) { return text ? std::string_view(text) : std::string_view(); }
// For fixed-size arrays: strnlen stops at the array's end, so text that fills it without a
// terminator is not read past.
std::string_view Text(const char *text, size_t size) { return std::string_view(text, strnlen(text, size)); }

}  // namespace

// Models with 378 or 364 in their text and a head version above 13 take the reference from the
// loaded voltage table, without bus traffic. The others ask the device, and a failed read gives 0.
uint8_t VerticalClockReference(Micro &controller, const TCameraState &state) {
  const std::string_view inlineModel = Text(state.ExposureHeadText, sizeof state.ExposureHeadText);
  if ((Contains(inlineModel, "378") || Contains(inlineModel, "364")) && state.HeadVersion > 13) {
    const uint32_t row = state.HighCapacity == 1 ? 1 : 0;
    return state.KestelVoltages[row * kHeadVoltageRow + kReferenceEntry];
  }
  // The device answers its reference once its pointer is at 0x20.
  uint8_t pointer = kReferencePointer;
  if (Device *device = controller.device()) device->NivraVendorRequest(kReferenceRequest, 0, kReferenceDevice, 1, 0, &pointer);
  uint8_t x = 0;
  if (controller.I2CBurstRead(kReferenceDevice, 1, &x) != RC_SUCCESS) x = 0;
  return x;
}

// Works out two ranges: the one for this head (upper, lower) and the controller's (defaultUpper,
// defaultLower). The cooler type sets both first, then the head's own limits or its configuration
// word may replace them. The set point is kept unless resetSetPoint is nonzero. A camera index
// outside the table changes nothing.
void Micro::SetTemperatureLimits(uint32_t coolerType, int16_t headMinimum, int16_t headMaximum, int8_t coolerOffset,
                                 const char *sensorText, uint8_t resetSetPoint) {
  const uint32_t index = static_cast<uint32_t>(cameraIndex);
  if (index >= MaxCameras) return;
  TCoolingRecord &range = CameraTable().CoolingRecords[index];
  const TCameraState *state = CameraTable().CameraStates[index];
  const std::string_view model = state ? Text(state->HeadModel.get()) : std::string_view();
  const uint32_t id = GetProductID();

  int32_t upper = 20, lower = -100;
  switch (coolerType) {
    case 0: upper = 28; lower = -30; break;
    case 1: upper = 20; lower = -60; break;
    case 4: upper = 20; lower = -120; break;
    // The cast drops the fraction towards zero: an offset of 3 gives 29.54 and so 29, an offset of
    // -30 gives -3.46 and so -3.
    case 5: upper = static_cast<int32_t>(coolerOffset + 26.54); lower = -50; break;
    default:
      if (id == 7 || id == 8) {
        upper = 25;
        lower = -20;
        // monoSensor is set by InitialiseAFE, so that call must come first for a VAC model to get
        // this range.
        if (monoSensor && Contains(model, "VAC")) {
          upper = 20;
          lower = -40;
        }
      } else {
        lower = (model.starts_with("KP4") || model.starts_with("QW4")) ? -120 : -100;
      }
      break;
  }
  // Copied before the head's limits come in, so products without an override below keep the cooler
  // type's values in both pairs.
  int32_t defaultUpper = upper, defaultLower = lower;
  int32_t setPoint = range.SetPointWord;
  if (resetSetPoint) setPoint = 0;

  const bool headLimits = id == 13 || id == 14 || id == 15 || id == 17 || id == 18 || id == 21 || id == 22 || id == 26;
  if (headLimits) {
    upper = headMaximum;
    lower = headMinimum;
    if (resetSetPoint) setPoint = headMaximum;
    if (id == 15) {
      defaultUpper = upper;
      defaultLower = lower;
      // The set point starts at the head's maximum but never above 20: a maximum of 25 gives 20, a
      // maximum of 10 gives 10.
      if (resetSetPoint) setPoint = std::min(upper, 20);
    } else {
      defaultUpper = 20;
      defaultLower = -120;
    }
  } else if (state && state->HeadConfigurationWord && coolerType != 5) {
    // Cooler type 5 does not get here and keeps its offset-based range. The model text then moves
    // only the upper limit, and a reset set point follows it: a QZ model gets -120 to -40 and
    // starts at -40.
    lower = -120;
    upper = -10;
    if (Contains(model, "QZ")) upper = -40;
    else if (Contains(model, "QX") && Contains(Text(sensorText), "EXO")) upper = 20;
    if (resetSetPoint) setPoint = upper;
    defaultUpper = 20;
    defaultLower = -120;
  }

  range.RangeMaximum = upper;
  range.RangeMinimum = lower;
  range.SetPointWord = setPoint;
  range.ControllerMaximum = defaultUpper;
  range.ControllerMinimum = defaultLower;
  upperTemperatureLimit = defaultUpper;
  lowerTemperatureLimit = defaultLower;
  if (id == 17 || id == 18) I2CWrite(kFpga, kCoolerEnableRegister, 1);
}

// Does its work once: afeInitialised is set at the end and turns later calls away. Before the
// firmware is loaded it returns without setting that flag, so a call after LoadFirmware can still
// do the set-up.
void Micro::InitialiseAFE(uint8_t mono, uint8_t register201) {
  if (!firmwareLoaded || afeInitialised) return;
  monoSensor = mono;
  if (mono == 0) ResetConfigurationBytes();
  // The other bits of the register are kept: 0x41 is written as 0x49. If the bit is set already,
  // both the write and the 100 ms wait are skipped.
  if ((register201 & kAfeEnableBit) == 0) {
    I2CWrite(kFpga, kAfeControlRegister, static_cast<uint8_t>(register201 | kAfeEnableBit));
    DelayMilliseconds(kAfeSettleMs);
  }
  if (mono && !afe()) SetAFE(std::make_unique<AFEPuvo285>(microI2C()));
  afeInitialised = 1;
}

// Reads all five bytes and writes all five back with the first two cleared, so the last three keep
// their values. The buffer starts at zero, so without a device nothing is sent, but the wait still
// takes place.
void Micro::ResetConfigurationBytes() {
  uint8_t bytes[kConfigurationBytes] = {};
  Device *d = device();
  if (d) d->NivraVendorRequest(kConfigurationRequest, 0, 0, kConfigurationBytes, 1, bytes);
  if (bytes[0] != 0 || bytes[1] != 0) {
    bytes[0] = 0;
    bytes[1] = 0;
    if (d) d->NivraVendorRequest(kConfigurationRequest, 0, 0, kConfigurationBytes, 0, bytes);
  }
  DelayMilliseconds(kConfigurationSettleMs);
}

// Only ProductIDs 5 and 12 are limited; for the others neither the state nor the bus is touched.
void Micro::ComputeIndexLimit(TCameraState &state) {
  const uint32_t id = GetProductID();
  if (id != 5 && id != 12) return;
  LimitVerticalClockAmplitudes(state, VerticalClockReference(*this, state));
}

}  // namespace qpcam
