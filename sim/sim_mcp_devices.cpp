/*
 * Models the gain DACs as logging devices and answers the status request from the head's
 * configuration. InstallMcpDevices chooses the devices by ProductID, wrapping the supply monitor
 * where a DAC shares its address, so that one bus address serves both. The keys change the same
 * SimMcpConfig that StatusRequest reads, so a change counts from the next request on.
 */
#include "sim_mcp_devices.h"

#include <strings.h>

#include "sim_ini.h"
#include "sim_usb_head.h"

namespace qpsim {

namespace {

constexpr uint8_t kDdgLiteMcpDac = 0x60;
constexpr uint8_t kProduct15McpDac = 0x61;
constexpr uint8_t kSupplyMonitor = 0x48;
constexpr uint32_t kStatusBytes = 3;

bool Is(const char *key, const char *name) { return key && strcasecmp(key, name) == 0; }

}  // namespace

void ReadMcpKeys(const SimIni &ini, const std::string &section, SimMcpConfig &c) {
  // The current value serves as the fallback, so a key absent from the ini changes nothing.
  c.statusTemperature = static_cast<int32_t>(ini.GetInt(section, "StatusTemperature", c.statusTemperature));
  c.statusFails = ini.GetInt(section, "StatusFails", c.statusFails);
}

bool SimMcpDac::Write(const uint8_t *payload, uint32_t length) {
  // The shared device goes first: a write it refuses is reported as refused and stays out of the
  // log.
  if (shared_ && !shared_->Write(payload, length)) return false;
  return SimLoggedDevice::Write(payload, length);
}

bool SimMcpDac::Read(uint8_t *out, uint32_t length) {
  return shared_ ? shared_->Read(out, length) : SimLoggedDevice::Read(out, length);
}

bool SimMcpDac::ReadRegister(uint8_t reg, uint8_t *value) {
  return shared_ ? shared_->ReadRegister(reg, value) : SimLoggedDevice::ReadRegister(reg, value);
}

void InstallMcpDevices(SimUsbHead &head) {
  const uint16_t id = head.config().productId;
  if (id == 15) {
    head.InstallDevice(kProduct15McpDac, std::make_unique<SimMcpDac>());
  } else if (id == 9) {
    head.InstallDevice(kDdgLiteMcpDac, std::make_unique<SimMcpDac>());
    // The 8-bit DAC and the supply monitor are one device.
    std::unique_ptr<SimI2CDevice> monitor = head.TakeDevice(kSupplyMonitor);
    // The monitor has to be taken off the bus before its address is filled again. The wrapper then
    // owns it and passes reads to it; if none was there, the wrapper acts as a plain logging
    // device.
    head.InstallDevice(kSupplyMonitor, std::make_unique<SimMcpDac>(std::move(monitor)));
  }
}

int StatusRequest(SimUsbHead &head, uint8_t *data, uint32_t length) {
  SimHeadConfig &c = head.config();
  if (c.productId != 9 || !data || length < kStatusBytes) return SimUsbHead::kStall;
  int64_t &fails = c.mcp.statusFails;
  // A positive count falls by one per refusal, so 2 refuses two requests and answers the third. A
  // negative count never changes and refuses until a key resets it. Malformed requests have
  // returned above and use up no count.
  if (fails != 0) {
    if (fails > 0) --fails;
    return SimUsbHead::kStall;
  }
  // Stays 0 when no temperature is set and the head has no thermal model.
  uint8_t temperature = 0;
  if (c.mcp.statusTemperature >= 0) temperature = static_cast<uint8_t>(c.mcp.statusTemperature);
  else if (SimThermal *thermal = head.thermal()) temperature = thermal->Raw8(thermal->Temperature());
  data[0] = temperature;
  // A reading of 0xABC goes out as 0x0A, 0xBC.
  data[1] = static_cast<uint8_t>(c.supply.mcp12 >> 8);
  data[2] = static_cast<uint8_t>(c.supply.mcp12 & 0xFF);
  return static_cast<int>(kStatusBytes);
}

bool SetMcpKey(SimUsbHead &head, const char *key, int64_t value) {
  SimMcpConfig &c = head.config().mcp;
  if (Is(key, "StatusTemperature")) c.statusTemperature = static_cast<int32_t>(value);
  else if (Is(key, "StatusFails")) c.statusFails = value;
  else return false;
  return true;
}

bool GetMcpKey(SimUsbHead &head, const char *key, int64_t &value) {
  const SimMcpConfig &c = head.config().mcp;
  if (Is(key, "StatusTemperature")) value = c.statusTemperature;
  else if (Is(key, "StatusFails")) value = c.statusFails;
  else return false;
  return true;
}

}  // namespace qpsim
