// The gate mode of USB intensified heads (the gate-control device, or device 65 on ProductID 15)
// and the built-in DDG Lite delay generator's control bytes and channel timing values on the FPGA
// register file. The gate writers also run on device threads (abort paths, the PCI event
// thread): the gate-control address, the shadows and the last code are kept under the gate lock.
#include <cstdarg>
#include <cstdio>

#include "controller/micro.h"
#include "controller/product_rules.h"
#include "core/call_frame.h"
#include "core/camera_state.h"
#include "core/log.h"
#include "transport/device.h"

namespace qpcam {

namespace {

// Turns gate modes 0 to 5 and per-channel pulse settings into I2C writes. SetUSBGateMode picks one
// of three gate writers by ProductID and gateControlAddress; they remember a byte or code only
// after the device accepted it. The SetDDGLite functions check HasDDGLite first, then the channel
// where there is one, and pass through WriteDdgLite into a single FPGA register. ResetDDGLite
// replays the settings held in the camera state through them. SyncDDGLiteGateMode keeps the gate
// mode and bit 0 of channel 0's control byte in agreement.
constexpr uint8_t kFpga = 112;
constexpr uint8_t kDefaultGateController = 43;
constexpr uint8_t kGateCodeRegister = 199;
constexpr uint8_t kGateModeRegisterFirst = 2;
constexpr uint8_t kProduct15GateDevice = 65;
constexpr uint8_t kProduct15CodeRegister = 1;
constexpr uint8_t kProduct15StrobeRegister = 3;

constexpr uint8_t kDdgLiteGlobalRegister = 169;
// A channel's register is 170 + 5 * channel + field, so channel 2's inter-pulse field is 170 + 10
// + 3 = 183 and the last register in use is 184.
constexpr uint8_t kDdgLiteChannelBase = 170;
constexpr uint8_t kDdgLiteChannelStride = 5;
enum DdgLiteField : uint8_t { kControlField = 0, kInitialDelayField = 1, kWidthField = 2, kInterPulseField = 3, kPulsesField = 4 };
constexpr uint32_t kDdgLiteChannels = 3;

constexpr uint32_t kGateModeDelayGenerator = 5;
constexpr uint32_t kGateModeGateOn = 4;

// Registers 2 to 7 of the default gate controller per gate mode; the last row is the fallback of
// a mode above 5.
constexpr uint8_t kDefaultGateBytes[7][6] = {
    {0, 0, 0, 0, 0, 0},   {0, 0, 0, 0, 255, 0}, {0, 0, 0, 0, 0, 255}, {0, 0, 0, 0, 255, 255},
    {0, 0, 255, 0, 0, 0}, {0, 255, 0, 0, 0, 0}, {0, 0, 255, 0, 0, 0}};
// Indexed by gate mode 0 to 5. The fallback for a higher mode, 3, is also the code of mode 4.
constexpr uint8_t kOtherGateCodes[6] = {8, 9, 6, 4, 3, 2};
constexpr uint8_t kOtherGateFallback = 3;
constexpr uint8_t kProduct15Fallback = 15;

void Trace(const char *function, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Returns before any formatting when debug logging is off; a line longer than the buffer is cut at
// 255 characters.
void Trace(const char *function, const char *format, ...) {
  if (!log::Enabled(log::kDebug)) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  TraceLine(function, __LINE__, "%s", line);
}

}  // namespace

// The lock is held from the choice of writer until its writes are done, so gateControlAddress
// cannot change in between. The writers take the same lock again, which therefore has to allow
// nesting on one thread.
uint32_t Micro::SetUSBGateMode(uint32_t mode) {
  Device *d = device();
  if (!d || !d->usbLibraryLoaded()) return RC_DEVICE_NOT_OPEN;
  NivraUtility::TAutoNivraCriticalSection lock(gateLock_);
  if (GetProductID() == 15) return SetGateModeProductID15(mode);
  if (gateControlAddress != kDefaultGateController) return SetGateModeOtherController(mode);
  return SetGateModeDefaultController(mode);
}

// Writes all six registers on every call, without comparing against the shadow. A refused register
// keeps its old shadow byte and the others are still written. Mode 3, for example, puts 255 into
// registers 6 and 7 and 0 into registers 2 to 5. The result tells only whether the mode was in
// range.
uint32_t Micro::SetGateModeDefaultController(uint32_t mode) {
  NivraUtility::TAutoNivraCriticalSection lock(gateLock_);
  const uint8_t(&bytes)[6] = kDefaultGateBytes[mode > 5 ? 6 : mode];
  if (Device *d = device()) {
    for (uint8_t i = 0; i < 6; ++i) {
      if (d->I2CWrite(gateControlAddress, static_cast<uint8_t>(kGateModeRegisterFirst + i), bytes[i]) == RC_SUCCESS)
        gateShadow_[i] = bytes[i];
    }
  }
  return mode > 5 ? RC_P1_INVALID : RC_SUCCESS;
}

// Sends the code only when it differs from the last accepted one, so repeating a mode causes no
// bus traffic. A mode above 5 still writes the fallback code before RC_P1_INVALID is returned.
uint32_t Micro::SetGateModeOtherController(uint32_t mode) {
  NivraUtility::TAutoNivraCriticalSection lock(gateLock_);
  const uint8_t code = mode > 5 ? kOtherGateFallback : kOtherGateCodes[mode];
  if (code != lastGateCode_) {
    Device *d = device();
    // A code the device refused is written again on the next call.
    if (d && d->I2CWrite(gateControlAddress, kGateCodeRegister, code) == RC_SUCCESS) lastGateCode_ = code;
  }
  return mode > 5 ? RC_P1_INVALID : RC_SUCCESS;
}

// Modes 0, 1, 2 and 5 depend on insertionDelay + mcpGating, cut to 8 bits: a sum of 1 gives codes
// 5, 4, 3 and 2. Modes 3 and 4 have the fixed codes 0 and 15. A change of either setting reaches
// the device only at the next call, when the new code no longer matches lastGateCode_.
uint32_t Micro::SetGateModeProductID15(uint32_t mode) {
  NivraUtility::TAutoNivraCriticalSection lock(gateLock_);
  const uint8_t sum = static_cast<uint8_t>(insertionDelay + mcpGating);
  uint8_t code = kProduct15Fallback;
  switch (mode) {
    case 0: code = static_cast<uint8_t>(sum + 4); break;
    case 1: code = static_cast<uint8_t>(sum + 3); break;
    case 2: code = static_cast<uint8_t>(sum + 2); break;
    case 3: code = 0; break;
    case 4: code = 15; break;
    case 5: code = static_cast<uint8_t>(sum + 1); break;
    default: break;
  }
  if (code != lastGateCode_) {
    if (I2CWrite(kProduct15GateDevice, kProduct15CodeRegister, code) == RC_SUCCESS) lastGateCode_ = code;
    // Follows each attempted code write and is skipped, like it, when the code has not changed.
    I2CWrite(kProduct15GateDevice, kProduct15StrobeRegister, 0);
  }
  return mode > 5 ? RC_P1_INVALID : RC_SUCCESS;
}

namespace {

// Steps 4 to 7 of every DDG Lite writer: the "Setting" line is already written.
uint32_t WriteDdgLite(Micro &micro, const char *function, uint8_t reg, const uint8_t *payload, uint32_t length) {
  // The register number goes first and the payload after it. The burst sends length + 1 bytes out
  // of this five-byte block, so length must not exceed 4.
  uint8_t block[5] = {reg, 0, 0, 0, 0};
  for (uint32_t i = 0; i < length && i < 4; ++i) block[1 + i] = payload[i];
  const uint32_t status = micro.I2CBurstWrite(kFpga, length + 1, block);
  // Callers see any bus failure as RC_USB_ERROR; the device's own status appears only in the
  // trace.
  if (status != RC_SUCCESS) {
    Trace(function, "I2C Fail[ %u ]\n", status);
    return RC_USB_ERROR;
  }
  Trace(function, "Result: ui ret[ %u ]\n", RC_SUCCESS);
  return RC_SUCCESS;
}

// Sends the value low byte first: 0x00012345 goes out as 45 23 01 00. The channel must already be
// checked, because a larger one would address registers beyond the DDG Lite block.
uint32_t WriteDdgLiteValue(Micro &micro, const char *function, uint32_t channel, DdgLiteField field, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return WriteDdgLite(micro, function, static_cast<uint8_t>(kDdgLiteChannelBase + kDdgLiteChannelStride * channel + field),
                      bytes, 4);
}

}  // namespace

uint32_t Micro::SetDDGLiteGlobalControlByte(uint8_t byte) {
  Trace(__func__, "Params: byte[ %u ]\n", byte);
  if (!HasDDGLite()) return RC_NOT_SUPPORTED;
  Trace(__func__, "Setting Control byte[ %02X ]\n", byte);
  return WriteDdgLite(*this, __func__, kDdgLiteGlobalRegister, &byte, 1);
}

uint32_t Micro::SetDDGLiteControlByte(int32_t channel, uint8_t byte) {
  Trace(__func__, "Params: channel[ %d ]  byte[ %u ]\n", channel, byte);
  if (!HasDDGLite()) return RC_NOT_SUPPORTED;
  // The channel is signed here, unlike in the value writers, so negative numbers need their own
  // test.
  if (channel < 0 || channel >= static_cast<int32_t>(kDdgLiteChannels)) return RC_P1_INVALID;
  Trace(__func__, "Setting Control byte[ %02X ]\n", byte);
  return WriteDdgLite(*this, __func__,
                      static_cast<uint8_t>(kDdgLiteChannelBase + kDdgLiteChannelStride * channel + kControlField), &byte, 1);
}

// Support is tested before the channel, so a head without DDG Lite answers RC_NOT_SUPPORTED for
// any channel number. The registers written are 171, 176 and 181 for channels 0 to 2.
uint32_t Micro::SetDDGLiteInitialDelayDAC(uint32_t channel, uint32_t delay) {
  Trace(__func__, "Params: channel[ %u ]  delay[ %u ]\n", channel, delay);
  if (!HasDDGLite()) return RC_NOT_SUPPORTED;
  if (channel >= kDdgLiteChannels) return RC_P1_INVALID;
  Trace(__func__, "Setting Initial Delay[ %u ]\n", delay);
  return WriteDdgLiteValue(*this, __func__, channel, kInitialDelayField, delay);
}

uint32_t Micro::SetDDGLitePulseWidthDAC(uint32_t channel, uint32_t width) {
  Trace(__func__, "Params: channel[ %u ]  width[ %u ]\n", channel, width);
  if (!HasDDGLite()) return RC_NOT_SUPPORTED;
  if (channel >= kDdgLiteChannels) return RC_P1_INVALID;
  Trace(__func__, "Setting Pulse Width[ %u ]\n", width);
  return WriteDdgLiteValue(*this, __func__, channel, kWidthField, width);
}

uint32_t Micro::SetDDGLiteInterPulseDelayDAC(uint32_t channel, uint32_t delay) {
  Trace(__func__, "Params: channel[ %u ]  delay[ %u ]\n", channel, delay);
  if (!HasDDGLite()) return RC_NOT_SUPPORTED;
  if (channel >= kDdgLiteChannels) return RC_P1_INVALID;
  Trace(__func__, "Setting Inter Pulse Delay[ %u ]\n", delay);
  return WriteDdgLiteValue(*this, __func__, channel, kInterPulseField, delay);
}

uint32_t Micro::SetDDGLitePulsesPerExposure(uint32_t channel, uint32_t pulses) {
  Trace(__func__, "Params: channel[ %u ]  pulses[ %u ]\n", channel, pulses);
  if (!HasDDGLite()) return RC_NOT_SUPPORTED;
  if (channel >= kDdgLiteChannels) return RC_P1_INVALID;
  Trace(__func__, "Setting PulsesPerExp[ %u ]\n", pulses);
  return WriteDdgLiteValue(*this, __func__, channel, kPulsesField, pulses);
}

// On ProductID 9 the first letter of the head type code moves the MCP gain DAC to address 72 or 96
// and the gate control to the FPGA. From then on SetUSBGateMode uses the single-code writer
// instead of the six-register one. An empty code or another first character leaves both addresses
// as they were.
uint32_t Micro::SetupDDGLiteDefaults(TCameraState &state) {
  if (GetProductID() == 9 && headTypeCode[0] != '\0') {
    const char first = headTypeCode[0];
    NivraUtility::TAutoNivraCriticalSection lock(gateLock_);
    if (first == 'C' || first == 'c') {
      mcpGainDacAddress = 72;
      gateControlAddress = kFpga;
    } else if (products::IsLetterDToZ(first)) {
      mcpGainDacAddress = 96;
      gateControlAddress = kFpga;
    }
  }
  ResetDDGLite(state);
  return 0;
}

// Clears the global and all channel control bytes before loading any timing value, then restores
// each channel's control byte after its four values and the global byte last. Another order could
// start a channel on half-loaded timing. Results of the single writes are not passed on.
uint32_t Micro::ResetDDGLite(TCameraState &state) {
  if (!HasDDGLite()) return 0;
  const TDDGLiteState &lite = state.DDGLite;
  SetDDGLiteGlobalControlByte(0);
  for (int32_t channel = 0; channel < static_cast<int32_t>(kDdgLiteChannels); ++channel) SetDDGLiteControlByte(channel, 0);
  for (uint32_t channel = 0; channel < kDdgLiteChannels; ++channel) {
    SetDDGLiteInitialDelayDAC(channel, lite.InitialDelay[channel]);
    SetDDGLitePulseWidthDAC(channel, lite.PulseWidth[channel]);
    SetDDGLiteInterPulseDelayDAC(channel, lite.InterPulseDelay[channel]);
    SetDDGLitePulsesPerExposure(channel, lite.PulsesPerExposure[channel]);
    SetDDGLiteControlByte(static_cast<int32_t>(channel), lite.ChannelControl[channel]);
  }
  SetDDGLiteGlobalControlByte(lite.GlobalControl);
  return 0;
}

// Works in two directions. With gateModeChanged the gate mode leads and bit 0 of channel 0's
// control byte follows; without it the channel bit leads and the gate mode follows. Both the
// camera state and the device are updated.
uint32_t Micro::SyncDDGLiteGateMode(TCameraState &state, bool gateModeChanged) {
  if (!HasDDGLite()) return RC_SUCCESS;
  TDDGLiteState &lite = state.DDGLite;
  uint32_t &gateMode = state.DDGSettings.GateMode;
  const bool channelOn = (lite.ChannelControl[0] & 1) != 0;
  if (gateModeChanged) {
    if (gateMode != kGateModeDelayGenerator) {
      if (channelOn) {
        // Only bit 0 is touched, so the other control bits survive: 5 becomes 4 here, and 4
        // becomes 5 when the channel is switched on below.
        lite.ChannelControl[0] = static_cast<uint8_t>(lite.ChannelControl[0] & ~1u);
        SetDDGLiteControlByte(0, lite.ChannelControl[0]);
      }
      return RC_SUCCESS;
    }
    if (channelOn) return RC_SUCCESS;
    lite.ChannelControl[0] = static_cast<uint8_t>(lite.ChannelControl[0] | 1u);
    SetDDGLiteControlByte(0, lite.ChannelControl[0]);
  } else {
    if (!mcpDacPresent) return RC_SUCCESS;
    const auto writeGate = [&](uint32_t mode) {
      gateMode = mode;
      if (isUSB) SetUSBGateMode(mode);
      else SetGateMode(mode);
    };
    if (!channelOn) {
      // Mode 5 needs channel 0, so with the channel off it falls back to mode 4; any other mode is
      // left alone.
      if (gateMode == kGateModeDelayGenerator) writeGate(kGateModeGateOn);
      return RC_SUCCESS;
    }
    if (gateMode == kGateModeDelayGenerator) return RC_SUCCESS;
    writeGate(kGateModeDelayGenerator);
  }
  // Reached only when this call has just switched channel 0 on or selected mode 5; the other paths
  // have returned.
  if ((lite.GlobalControl & 1) == 0) {
    lite.GlobalControl = static_cast<uint8_t>(lite.GlobalControl | 1u);
    SetDDGLiteGlobalControlByte(1);
  }
  return RC_SUCCESS;
}

}  // namespace qpcam
