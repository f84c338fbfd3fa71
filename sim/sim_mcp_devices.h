// A simulated intensified head's MCP gain DAC and the DDG Lite head's status request.
//
// - The MCP gain DAC: on ProductID 9 heads the 12-bit DAC of the DDG Lite heads at 96 (where
//   ProductID 15 has its cooler) and the 8-bit DAC of the "C" heads, which shares device 72 with
//   the supply monitor (a write [64, value] sets its output); on ProductID 15 the 12-bit DAC at 97.
//   A 12-bit DAC takes [upper four bits, lower eight bits]. Every write these devices take is kept
//   whole, in order, and read back with qpcam_sim_device_write (96, 97 or 72).
// - Request 189 from the device on a ProductID 9 head (3 bytes): the head temperature's 8-bit
//   reading, then the 12-bit MCP converter's reading (Mcp12, sim_supply_monitor.h), high byte first.
//
// Keys of [CameraN] (also settable at run time through qpcam_sim_set):
//   StatusTemperature = -1   the temperature byte of request 189 (-1: the cooler model's reading)
//   StatusFails = 0          requests 189 from the device still to refuse (-1: every one)
// Threads: called with the bus lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim_io_devices.h"

namespace qpsim {

class SimIni;
class SimUsbHead;

struct SimMcpConfig {
  int32_t statusTemperature = -1;
  int64_t statusFails = 0;
};

void ReadMcpKeys(const SimIni &ini, const std::string &section, SimMcpConfig &config);

// The MCP gain DAC: keeps every write; a device it shares the address with (may be null) gets the
// write and answers the reads.
class SimMcpDac : public SimLoggedDevice {
 public:
  explicit SimMcpDac(std::unique_ptr<SimI2CDevice> shared = nullptr) : shared_(std::move(shared)) {}
  bool Write(const uint8_t *payload, uint32_t length) override;
  bool Read(uint8_t *out, uint32_t length) override;
  bool ReadRegister(uint8_t reg, uint8_t *value) override;

 private:
  std::unique_ptr<SimI2CDevice> shared_;
};

// The DAC on the head's bus, after the other devices are in place.
void InstallMcpDevices(SimUsbHead &head);
// Request 189 from the device: the reply's length, or SimUsbHead::kStall.
int StatusRequest(SimUsbHead &head, uint8_t *data, uint32_t length);

bool SetMcpKey(SimUsbHead &head, const char *key, int64_t value);
bool GetMcpKey(SimUsbHead &head, const char *key, int64_t &value);

}  // namespace qpsim
