#include "sim_io_devices.h"

#include <strings.h>

#include "sim_usb_head.h"

namespace qpsim {

namespace {

constexpr uint8_t kFanController = 31;
constexpr uint8_t kFrontEndThermostat = 74;
constexpr uint8_t kHeatSinkThermostat = 75;
constexpr uint8_t kOutputDac = 48;
constexpr uint8_t kExpander14 = 56;
constexpr uint8_t kExpander17 = 59;

bool Is(const char *key, const char *name) { return key && strcasecmp(key, name) == 0; }

SimPortExpander *Expander(SimUsbHead &head) {
  const uint8_t address = head.config().productId == 14 ? kExpander14 : kExpander17;
  return dynamic_cast<SimPortExpander *>(head.Device(address));
}

}  // namespace

bool SimLoggedDevice::Write(const uint8_t *payload, uint32_t length) {
  writes_.emplace_back(payload, payload + length);
  return true;
}

bool SimLoggedDevice::Read(uint8_t *out, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) out[i] = 0;
  return true;
}

bool SimLoggedDevice::ReadRegister(uint8_t, uint8_t *value) {
  *value = 0;
  return true;
}

bool SimPortExpander::Write(const uint8_t *payload, uint32_t length) {
  SimLoggedDevice::Write(payload, length);
  // The last byte counts, with or without a register byte before it: [1, 0x0F] sets the port to
  // 0x0F.
  if (length > 0) port_ = payload[length - 1];
  return true;
}

bool SimPortExpander::Read(uint8_t *out, uint32_t length) {
  // With port 0xF0 and inputs 0x3C the read gives 0x30: lines written 0 are masked out.
  for (uint32_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(port_ & inputs_);
  return true;
}

bool SimPortExpander::ReadRegister(uint8_t, uint8_t *value) {
  *value = static_cast<uint8_t>(port_ & inputs_);
  return true;
}

void InstallIODevices(SimUsbHead &head) {
  for (uint8_t a : {kFanController, kFrontEndThermostat, kHeatSinkThermostat, kOutputDac})
    head.InstallDevice(a, std::make_unique<SimLoggedDevice>());
  for (uint8_t a : {kExpander14, kExpander17}) head.InstallDevice(a, std::make_unique<SimPortExpander>());
}

bool SetIODeviceKey(SimUsbHead &head, const char *key, int64_t value) {
  if (!Is(key, "ExpanderInputs")) return false;
  // Both addresses get the levels whatever the ProductID; the cast skips an address that holds no
  // expander.
  for (uint8_t a : {kExpander14, kExpander17})
    if (auto *e = dynamic_cast<SimPortExpander *>(head.Device(a))) e->set_inputs(static_cast<uint8_t>(value));
  return true;
}

bool GetIODeviceKey(SimUsbHead &head, const char *key, int64_t &value) {
  if (!Is(key, "ExpanderPort")) return false;
  SimPortExpander *e = Expander(head);
  // A port byte is 0 to 255, so -1 can only mean that no expander was found.
  value = e ? e->port() : -1;
  return true;
}

}  // namespace qpsim
