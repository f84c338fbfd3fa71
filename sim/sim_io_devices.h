// The head's fan, thermostat, I/O and analogue-output devices: the fan controller (device 31), the
// intensified head's thermostats (74 front end, 75 heat sink), the DAC of the analogue outputs (48)
// and the I/O port expanders (56 on ProductID 14, 59 on 17 and 18). Each keeps every write it takes
// (whole, as the transfer carried it); the expanders also hold a port byte: a line written 1 is an
// input and reads the level a test gives it, a line written 0 reads 0. A device in the NakDevice
// key refuses like any other.
//
// Keys (qpcam_sim_set, qpcam_sim_pci_set for the head behind a card): ExpanderInputs = 255, the
// levels of the expanders' input lines. qpcam_sim_get: ExpanderPort (the byte last written to the
// expander). Writes: qpcam_sim_device_write / qpcam_sim_pci_device_write.
//
// Threads: called with the bus lock (or the card's lock) held.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_i2c_device.h"

namespace qpsim {

class SimUsbHead;

class SimLoggedDevice : public SimI2CDevice {
 public:
  bool Write(const uint8_t *payload, uint32_t length) override;
  bool Read(uint8_t *out, uint32_t length) override;
  bool ReadRegister(uint8_t reg, uint8_t *value) override;
  const std::vector<std::vector<uint8_t>> &writes() const { return writes_; }

 protected:
  std::vector<std::vector<uint8_t>> writes_;
};

class SimPortExpander : public SimLoggedDevice {
 public:
  bool Write(const uint8_t *payload, uint32_t length) override;
  bool Read(uint8_t *out, uint32_t length) override;
  bool ReadRegister(uint8_t reg, uint8_t *value) override;
  uint8_t port() const { return port_; }
  void set_inputs(uint8_t levels) { inputs_ = levels; }

 private:
  uint8_t port_ = 0xFF;
  uint8_t inputs_ = 0xFF;
};

// The devices above on a head's bus.
void InstallIODevices(SimUsbHead &head);
bool SetIODeviceKey(SimUsbHead &head, const char *key, int64_t value);
bool GetIODeviceKey(SimUsbHead &head, const char *key, int64_t &value);

}  // namespace qpsim
