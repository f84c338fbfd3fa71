/*
 * Sets up pots and rail monitors from an ini and answers their bus traffic. InstallPots creates
 * the pots while it collects the rails, then gives each rail to a monitor. A monitor stores no
 * readings: it looks its pot up on the head's bus at every read, so a byte written to a pot shows
 * on its rail at once. In both devices the first byte written sets the pointer, and reads leave it
 * where it was.
 */
#include "sim_pots.h"

#include <fstream>
#include <memory>
#include <vector>

#include "sim_ini.h"
#include "sim_usb_head.h"

namespace qpsim {

namespace {

// Headers without a closing bracket are skipped, and a repeated name is returned again.
std::vector<std::string> SectionNames(const std::string &path) {
  std::vector<std::string> names;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t open = line.find_first_not_of(" \t");
    if (open == std::string::npos || line[open] != '[') continue;
    const size_t close = line.find(']', open);
    if (close != std::string::npos) names.push_back(line.substr(open + 1, close - open - 1));
  }
  return names;
}

// Hexadecimal with or without "0x", as the library reads these keys.
uint8_t Hex(const SimIni &ini, const std::string &section, const std::string &key) {
  std::string text = ini.Get(section, key, "0");
  // Text that is not a number gives 0, which InstallPots takes as no device.
  return static_cast<uint8_t>(std::strtoul(text.c_str(), nullptr, 16));
}

}  // namespace

bool SimPot::Write(const uint8_t *payload, uint32_t length) {
  SimLoggedDevice::Write(payload, length);
  if (length == 0) return true;
  pointer_ = payload[0];
  // The address wraps within the byte: a write of 255, 1, 2 sets byte 255 to 1 and byte 0 to 2.
  for (uint32_t i = 1; i < length; ++i) bytes_[static_cast<uint8_t>(payload[0] + i - 1)] = payload[i];
  return true;
}

bool SimPot::Read(uint8_t *out, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) out[i] = bytes_[static_cast<uint8_t>(pointer_ + i)];
  return true;
}

bool SimPot::ReadRegister(uint8_t reg, uint8_t *value) {
  *value = bytes_[reg];
  return true;
}

uint8_t SimRailMonitor::Reading(uint8_t railAddress) const {
  auto it = watched_.find(railAddress);
  if (it == watched_.end()) return 0;
  // The cast gives null when the address holds no pot, and the rail then reads 0.
  auto *pot = dynamic_cast<SimPot *>(head_.Device(it->second.first));
  return pot ? pot->byte(it->second.second) : 0;
}

bool SimRailMonitor::Write(const uint8_t *payload, uint32_t length) {
  SimLoggedDevice::Write(payload, length);
  if (length > 0) pointer_ = payload[0];
  return true;
}

bool SimRailMonitor::Read(uint8_t *out, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) out[i] = Reading(static_cast<uint8_t>(pointer_ + i));
  return true;
}

bool SimRailMonitor::ReadRegister(uint8_t reg, uint8_t *value) {
  *value = Reading(reg);
  return true;
}

void InstallPots(SimUsbHead &head, const std::string &potsIni) {
  if (potsIni.empty()) return;
  SimIni ini(potsIni);
  if (!ini.loaded()) return;
  struct Rail {
    uint8_t address, railAddress, pot, potAddress;
  };
  std::vector<Rail> rails;
  for (const std::string &group : SectionNames(potsIni)) {
    const int64_t count = ini.GetInt(group, "NoPots", 0);
    for (int64_t i = 0; i < count && i < 256; ++i) {
      const std::string p = "Pot" + std::to_string(i) + "_";
      const uint8_t address = Hex(ini, group, p + "I2CAddress");
      const uint8_t internal = static_cast<uint8_t>(ini.GetInt(group, p + "I2CInternalAddress", 0));
      // Several entries may name one device with different internal addresses; a pot already there
      // is kept along with its bytes.
      if (address != 0 && !dynamic_cast<SimPot *>(head.Device(address)))
        head.InstallDevice(address, std::make_unique<SimPot>());
      const uint8_t rail = Hex(ini, group, p + "RailI2CAddressHex");
      if (rail != 0) rails.push_back({rail, Hex(ini, group, p + "RailI2CInternalAddressHex"), address, internal});
    }
  }
  for (const Rail &r : rails) {
    auto *monitor = dynamic_cast<SimRailMonitor *>(head.Device(r.address));
    if (!monitor) {
      auto made = std::make_unique<SimRailMonitor>(head);
      // The plain pointer is taken before the move, which leaves the unique_ptr empty; Watch still
      // needs the monitor afterwards.
      monitor = made.get();
      head.InstallDevice(r.address, std::move(made));
    }
    monitor->Watch(r.railAddress, r.pot, r.potAddress);
  }
}

}  // namespace qpsim
