#include "sim_gate_devices.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim_ini.h"
#include "sim_usb_head.h"

namespace qpsim {

namespace {

constexpr uint8_t kGateControlAddress = 0x2B;
constexpr uint8_t kAmplitudeDevice = 0x2C;
constexpr uint8_t kReferenceDevice = 0x2F;
constexpr uint8_t kAmplitudeReferenceRegister = 35;
constexpr uint8_t kReferencePointer = 0x20;
constexpr uint32_t kConfigurationBytes = 5;

bool Is(const char *key, const char *name) { return key && strcasecmp(key, name) == 0; }

// "DdgLiteNNN": the register NNN, or 0 when the key is not of that form.
uint8_t DdgLiteKey(const char *key) {
  if (!key || strncasecmp(key, "DdgLite", 7) != 0) return 0;
  char *end = nullptr;
  const long r = std::strtol(key + 7, &end, 10);
  if (end == key + 7 || *end != '\0' || r < SimDdgLite::kFirst || r > SimDdgLite::kLast) return 0;
  return static_cast<uint8_t>(r);
}

}  // namespace

void ReadGateKeys(const SimIni &ini, const std::string &section, SimGateConfig &c) {
  auto num = [&](const char *key, int64_t fallback) { return ini.GetInt(section, key, fallback); };
  c.configurationBytes = static_cast<uint64_t>(num("ConfigurationBytes", 0)) & 0xFFFFFFFFFFull;
  c.voltageReference = static_cast<int32_t>(num("VoltageReference", c.voltageReference));
  c.amplitudeReference = static_cast<int32_t>(num("AmplitudeReference", c.amplitudeReference));
  c.modeVersion = static_cast<int32_t>(num("ModeVersion", c.modeVersion));
}

bool SimDdgLite::Write(const uint8_t *payload, uint32_t length) {
  const uint8_t r = payload[0];
  const uint32_t width = IsControlByte(r) ? 1 : 4;
  if (!IsRegister(r) || length != width + 1) return false;
  int64_t v = 0;
  for (uint32_t i = 0; i < width; ++i) v |= int64_t{payload[1 + i]} << (8 * i);
  values_[r - kFirst] = v;
  ++writes_;
  return true;
}

int32_t SimGateController::Mode() const {
  // Registers 3, 4, 6 and 7 per gate mode 0 to 5.
  static constexpr uint8_t kModes[6][4] = {{0, 0, 0, 0},   {0, 0, 255, 0}, {0, 0, 0, 255},
                                           {0, 0, 255, 255}, {0, 255, 0, 0}, {255, 0, 0, 0}};
  const uint8_t held[4] = {reg(3), reg(4), reg(6), reg(7)};
  for (int32_t m = 0; m < 6; ++m)
    if (std::memcmp(held, kModes[m], 4) == 0) return m;
  return -1;
}

void SimUsbHead::InstallGateDevices() {
  const SimGateConfig &g = config_.gate;
  bus_[kGateControlAddress] = std::make_unique<SimGateController>();
  for (uint8_t a = kAmplitudeDevice; a < kReferenceDevice; ++a) bus_[a] = std::make_unique<SimRegisterDevice>();
  if (auto *amplitude = dynamic_cast<SimRegisterDevice *>(Device(kAmplitudeDevice)); amplitude && g.amplitudeReference >= 0)
    amplitude->set_reg(kAmplitudeReferenceRegister, static_cast<uint8_t>(g.amplitudeReference));
  if (auto *reference = dynamic_cast<SimRegisterDevice *>(Device(kReferenceDevice)); reference && g.voltageReference >= 0)
    reference->set_reg(kReferencePointer, static_cast<uint8_t>(g.voltageReference));
  fpga_.set_mode_version(g.modeVersion);
  fpga_.set_ddg_lite(config_.productId == 9);
}

int SimUsbHead::ConfigurationRequest(bool in, uint8_t *data, uint32_t length) {
  if (length < kConfigurationBytes || !data) return kStall;
  uint64_t &bytes = config_.gate.configurationBytes;
  if (in) {
    for (uint32_t i = 0; i < kConfigurationBytes; ++i) data[i] = static_cast<uint8_t>(bytes >> (8 * i));
  } else {
    bytes = 0;
    for (uint32_t i = 0; i < kConfigurationBytes; ++i) bytes |= uint64_t{data[i]} << (8 * i);
    ++configurationWrites_;
  }
  return static_cast<int>(kConfigurationBytes);
}

bool SetGateKey(SimUsbHead &head, const char *key, int64_t value) {
  SimGateConfig &g = head.config().gate;
  if (Is(key, "ConfigurationBytes")) {
    g.configurationBytes = static_cast<uint64_t>(value) & 0xFFFFFFFFFFull;
  } else if (Is(key, "VoltageReference") || Is(key, "AmplitudeReference")) {
    const bool voltage = Is(key, "VoltageReference");
    (voltage ? g.voltageReference : g.amplitudeReference) = static_cast<int32_t>(value);
    auto *device = dynamic_cast<SimRegisterDevice *>(head.Device(voltage ? kReferenceDevice : kAmplitudeDevice));
    if (device && value >= 0)
      device->set_reg(voltage ? kReferencePointer : kAmplitudeReferenceRegister, static_cast<uint8_t>(value));
  } else if (Is(key, "ModeVersion")) {
    g.modeVersion = static_cast<int32_t>(value);
    head.fpga().set_mode_version(g.modeVersion);
  } else {
    return false;
  }
  return true;
}

bool GetGateKey(SimUsbHead &head, const char *key, int64_t &value) {
  const SimGateConfig &g = head.config().gate;
  if (Is(key, "ConfigurationBytes")) {
    value = static_cast<int64_t>(g.configurationBytes);
  } else if (Is(key, "ConfigurationWrites")) {
    value = head.configurationWrites();
  } else if (Is(key, "VoltageReference")) {
    value = g.voltageReference;
  } else if (Is(key, "AmplitudeReference")) {
    value = g.amplitudeReference;
  } else if (Is(key, "ModeVersion")) {
    value = g.modeVersion;
  } else if (Is(key, "FailRegister")) {
    value = head.config().failRegister;
  } else if (Is(key, "GateMode")) {
    auto *gate = dynamic_cast<SimGateController *>(head.Device(kGateControlAddress));
    value = gate ? gate->Mode() : -1;
  } else if (Is(key, "DdgLiteWrites")) {
    value = head.fpga().ddg_lite().writes();
  } else if (const uint8_t r = DdgLiteKey(key); r != 0) {
    value = head.fpga().ddg_lite().value(r);
  } else {
    return false;
  }
  return true;
}

}  // namespace qpsim
