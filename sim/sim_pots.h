// A simulated head's digital pots and the rail monitors beside them, at the addresses a pots ini
// names (the library's own pots file format: one section per group, "NoPots", and per pot
// "Pot%d_I2CAddress" and "Pot%d_RailI2CAddressHex" in hexadecimal, "Pot%d_I2CInternalAddress" in
// decimal and "Pot%d_RailI2CInternalAddressHex" in hexadecimal).
//
// - A pot device holds a byte per internal address (0 at power-up). A write [address, value ...]
//   sets the bytes from that address on (so the copy at address + 32 is a byte of its own); a
//   write [address] points the next read there; a read answers the bytes from the pointer. Every
//   write is kept whole (qpcam_sim_device_write).
// - A rail monitor answers, at each rail internal address the ini gives it, the byte the pot it
//   watches holds at its internal address (the rail follows its pot); other addresses read 0.
//
// Key of [CameraN]: PotsIni = file (relative to the simulator's ini; none: no pots). NakDevice and
// Timeouts (sim_bus.h) reach the pots and the monitors like any other device.
// Threads: called with the bus lock held.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "sim_io_devices.h"

namespace qpsim {

class SimUsbHead;

class SimPot : public SimLoggedDevice {
 public:
  bool Write(const uint8_t *payload, uint32_t length) override;
  bool Read(uint8_t *out, uint32_t length) override;
  bool ReadRegister(uint8_t reg, uint8_t *value) override;
  uint8_t byte(uint8_t address) const { return bytes_[address]; }

 private:
  std::array<uint8_t, 256> bytes_ = {};
  uint8_t pointer_ = 0;
};

class SimRailMonitor : public SimLoggedDevice {
 public:
  explicit SimRailMonitor(SimUsbHead &head) : head_(head) {}
  // Rail internal address -> (pot address, pot internal address).
  void Watch(uint8_t railAddress, uint8_t pot, uint8_t potAddress) { watched_[railAddress] = {pot, potAddress}; }
  bool Write(const uint8_t *payload, uint32_t length) override;
  bool Read(uint8_t *out, uint32_t length) override;
  bool ReadRegister(uint8_t reg, uint8_t *value) override;

 private:
  uint8_t Reading(uint8_t railAddress) const;
  SimUsbHead &head_;
  std::map<uint8_t, std::pair<uint8_t, uint8_t>> watched_;
  uint8_t pointer_ = 0;
};

// Puts the pots and monitors of the pots ini on the head's bus (nothing for an empty path or a file
// that cannot be read).
void InstallPots(SimUsbHead &head, const std::string &potsIni);

}  // namespace qpsim
