/*
 * Answers I2C reads of a head's supply and MCP voltage monitors from one SimSupplyConfig. The
 * devices hold a reference to it instead of a copy, so it must outlive them, and a changed value
 * shows at the next read. ReadSupplyKeys fills it from the ini, and SetSupplyKey changes it at run
 * time.
 */
#include "sim_supply_monitor.h"

#include <strings.h>

#include <algorithm>

#include "sim_ini.h"
#include "sim_usb_head.h"

namespace qpsim {

namespace {

bool Is(const char *key, const char *name) { return key && strcasecmp(key, name) == 0; }
constexpr uint8_t kFirstSupplyRegister = 64;

uint8_t Byte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

}  // namespace

void ReadSupplyKeys(const SimIni &ini, const std::string &section, SimSupplyConfig &c) {
  // The present value is the default, so a missing key changes nothing. Values are clamped, not
  // cut: 300 becomes 255 and -5 becomes 0.
  for (uint32_t i = 0; i < c.supply.size(); ++i) {
    const std::string key = "Supply" + std::to_string(kFirstSupplyRegister + i);
    c.supply[i] = Byte(ini.GetInt(section, key, c.supply[i]));
  }
  c.mcp8 = Byte(ini.GetInt(section, "Mcp8", c.mcp8));
  c.mcp12 = static_cast<uint16_t>(std::clamp<int64_t>(ini.GetInt(section, "Mcp12", c.mcp12), 0, 4095));
  c.statusAlarm = Byte(ini.GetInt(section, "StatusAlarm", c.statusAlarm));
}

// A channel without a reading gives 0 and no bus error.
uint8_t SimSupplyMonitor::Reading(uint8_t channel) const {
  if (channel == kMcpChannel) return config_.mcp8;
  if (channel >= kFirstSupplyRegister && channel < kFirstSupplyRegister + config_.supply.size())
    return config_.supply[channel - kFirstSupplyRegister];
  return 0;
}

bool SimSupplyMonitor::Write(const uint8_t *payload, uint32_t length) {
  // The first byte selects the channel for later reads, even when no value follows it.
  if (length >= 1) channel_ = payload[0];
  if (length >= 2) {
    if (channel_ == kMcpChannel) config_.mcp8 = payload[1];
    else if (channel_ >= kFirstSupplyRegister && channel_ < kFirstSupplyRegister + config_.supply.size())
      config_.supply[channel_ - kFirstSupplyRegister] = payload[1];
  }
  return true;
}

bool SimSupplyMonitor::Read(uint8_t *out, uint32_t length) {
  // The channel does not advance, so a longer read repeats the same reading.
  for (uint32_t i = 0; i < length; ++i) out[i] = Reading(channel_);
  return true;
}

bool SimSupplyMonitor::ReadRegister(uint8_t reg, uint8_t *value) {
  channel_ = reg;
  *value = Reading(reg);
  return true;
}

// The high byte goes first: 4095 reads as 0x0F, 0xFF. Bytes after the second are 0.
bool SimMcpConverter12::Read(uint8_t *out, uint32_t length) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(config_.mcp12 >> 8), static_cast<uint8_t>(config_.mcp12 & 0xFF)};
  for (uint32_t i = 0; i < length; ++i) out[i] = i < 2 ? bytes[i] : 0;
  return true;
}

bool SimMcpConverter12::ReadRegister(uint8_t, uint8_t *value) {
  *value = static_cast<uint8_t>(config_.mcp12 >> 8);
  return true;
}

bool SetSupplyKey(SimUsbHead &head, const char *key, int64_t value) {
  SimSupplyConfig &c = head.config().supply;
  for (uint32_t i = 0; i < c.supply.size(); ++i) {
    if (Is(key, ("Supply" + std::to_string(kFirstSupplyRegister + i)).c_str())) {
      c.supply[i] = Byte(value);
      return true;
    }
  }
  // StatusAlarm is also handed to the FPGA model, which keeps the value that GetSupplyKey reads
  // back.
  if (Is(key, "Mcp8")) c.mcp8 = Byte(value);
  else if (Is(key, "Mcp12")) c.mcp12 = static_cast<uint16_t>(std::clamp<int64_t>(value, 0, 4095));
  else if (Is(key, "StatusAlarm")) head.fpga().set_status_alarms(c.statusAlarm = Byte(value));
  else return false;
  return true;
}

bool GetSupplyKey(SimUsbHead &head, const char *key, int64_t &value) {
  if (Is(key, "StatusAlarm")) {
    value = head.fpga().status_alarms();
    return true;
  }
  return false;
}

}  // namespace qpsim
