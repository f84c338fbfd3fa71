// A simulated intensified head's monitors: the supply monitor on device 72, whose registers 64 to
// 66 read the three supply voltages and whose channel 0x42 ("B", chosen by a one-byte control
// write and then read) is the 8-bit MCP voltage converter; and the 12-bit MCP voltage converter on
// device 77, read as two bytes, high byte first. A register write [channel, value] sets that
// channel's reading, as the keys below do.
//
// Keys of [CameraN] (also settable at run time through qpcam_sim_set):
//   Supply64 = 150, Supply65 = 103, Supply66 = 103   the supply readings (inside their windows)
//   Mcp8 = 0                 the 8-bit converter's reading
//   Mcp12 = 0                the 12-bit converter's reading (0 to 4095)
//   StatusAlarm = 0          bits ORed into the FPGA status byte (register 200; bit 4 the phosphor
//                            alarm)
//   IntensifierStatus = 0    ProductID 15: the intensifier's status byte (request 199; bit 0 the
//                            phosphor, bits 1 and 2 clear while the TEC or the front end is over
//                            its limit); setting it reports a change on the status pipe, and the
//                            library latches the flags it then reads
// Failing reads come from NakDevice / NakNextDevice (sim_bus.h, sim_analogue.h).
// Threads: called with the bus lock held.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim_i2c_device.h"

namespace qpsim {

class SimIni;
class SimUsbHead;

struct SimSupplyConfig {
  std::array<uint8_t, 3> supply = {150, 103, 103};
  uint8_t mcp8 = 0;
  uint16_t mcp12 = 0;
  uint8_t statusAlarm = 0;
};

void ReadSupplyKeys(const SimIni &ini, const std::string &section, SimSupplyConfig &config);

class SimSupplyMonitor : public SimI2CDevice {
 public:
  static constexpr uint8_t kMcpChannel = 0x42;
  explicit SimSupplyMonitor(SimSupplyConfig &config) : config_(config) {}
  bool Write(const uint8_t *payload, uint32_t length) override;
  bool Read(uint8_t *out, uint32_t length) override;
  bool ReadRegister(uint8_t reg, uint8_t *value) override;

 private:
  uint8_t Reading(uint8_t channel) const;
  SimSupplyConfig &config_;
  uint8_t channel_ = 0;
};

class SimMcpConverter12 : public SimI2CDevice {
 public:
  explicit SimMcpConverter12(const SimSupplyConfig &config) : config_(config) {}
  bool Write(const uint8_t *, uint32_t) override { return true; }
  bool Read(uint8_t *out, uint32_t length) override;
  bool ReadRegister(uint8_t reg, uint8_t *value) override;

 private:
  const SimSupplyConfig &config_;
};

// The keys above; false for a key that is not one of them.
bool SetSupplyKey(SimUsbHead &head, const char *key, int64_t value);
bool GetSupplyKey(SimUsbHead &head, const char *key, int64_t &value);

}  // namespace qpsim
