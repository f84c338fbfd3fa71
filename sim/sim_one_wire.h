// The simulated I2C-to-1-Wire bridge and the 1-Wire chips behind it, on the internal I2C bus of
// every head (USB heads and the heads of PCI cards alike).
//
// Keys of [CameraN]:
//   OneWireBridge = 0        the bridge's I2C address (0: no bridge)
//   OneWireChips =           the chips on its bus, in bus order: "family:serial" pairs in hex,
//                            separated by commas ("2D:0000000001A2, 1C:00000000BEEF"); the ROM id
//                            is the family, the 48-bit serial least significant byte first, and
//                            the CRC-8 of those seven bytes. Families 2D (DS2431), 1C (DS28E04)
//                            and 1D (DS2423) have memories; any other family answers the search
//                            only.
// Faults (ini and qpcam_sim_set):
//   OneWireBusy = 0          1: the bridge's busy bit never clears
//   OneWireReadBack = 0      1: every scratchpad read answers its first data byte inverted
//   OneWireCopyFails = 0     1: every Copy Scratchpad answers 0xFF and copies nothing
// qpcam_sim_get keys: OneWireBridgeWrites (I2C writes the bridge took), OneWireMemoryReads (Read
// Memory commands), OneWireCopies (copies done), OneWireScratchpadWrites, OneWirePIO (the DS28E04
// output latch of the first such chip), OneWireActivity (its activity latch).
// Memory contents start as byte i of chip c = (i * 7 + c * 31 + 3) & 0xFF.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim_i2c_device.h"

namespace qpsim {

class SimIni;
class SimUsbHead;

struct SimOneWireConfig {
  int32_t bridgeAddress = 0;
  std::string chips;
  bool busy = false;
  bool readBack = false;
  bool copyFails = false;
};

struct SimOneWireChip {
  std::array<uint8_t, 8> rom{};
  std::vector<uint8_t> memory;  // user memory and the register pages behind it
  uint32_t scratchpadSize = 8;
  uint8_t copyCommand = 0x55;
  std::vector<uint8_t> scratchpad;
  uint16_t targetAddress = 0;
  uint8_t endingOffset = 0;
  // The function command in progress and its bytes so far.
  int command = -1;
  uint32_t received = 0;
  uint8_t args[3] = {};
  uint16_t readAddress = 0;
  uint32_t readPosition = 0;
  uint8_t nextRead = 0xFF;
  uint8_t pioLatch = 0xFF;
  uint8_t activity = 0;
};

class SimOneWireBridge : public SimI2CDevice {
 public:
  explicit SimOneWireBridge(const SimOneWireConfig &config);

  bool Write(const uint8_t *payload, uint32_t length) override;
  bool Read(uint8_t *out, uint32_t length) override;
  bool ReadRegister(uint8_t reg, uint8_t *value) override;

  SimOneWireConfig &config() { return config_; }
  std::vector<SimOneWireChip> &chips() { return chips_; }
  uint32_t bridgeWrites() const { return bridgeWrites_; }
  uint32_t memoryReads() const { return memoryReads_; }
  uint32_t copies() const { return copies_; }
  uint32_t scratchpadWrites() const { return scratchpadWrites_; }

 private:
  enum class Phase { kIdle, kRomCommand, kMatch, kSearch, kFunction };

  void BusReset();
  void BusWrite(uint8_t byte);
  uint8_t BusRead();
  uint8_t Triplet(uint8_t direction);
  void ChipWrite(SimOneWireChip &chip, uint8_t byte);
  uint8_t ChipRead(SimOneWireChip &chip);
  uint8_t Status() const;

  SimOneWireConfig config_;
  std::vector<SimOneWireChip> chips_;
  std::vector<bool> selected_;
  Phase phase_ = Phase::kIdle;
  uint32_t matchBytes_ = 0;
  uint8_t matchRom_[8] = {};
  uint32_t searchBit_ = 0;
  uint8_t pointer_ = 0xF0;
  uint8_t data_ = 0xFF;
  uint8_t configuration_ = 0;
  uint8_t tripletStatus_ = 0;
  bool presence_ = false;
  uint32_t bridgeWrites_ = 0;
  uint32_t memoryReads_ = 0;
  uint32_t copies_ = 0;
  uint32_t scratchpadWrites_ = 0;
};

void ReadOneWireKeys(const SimIni &ini, const std::string &section, SimOneWireConfig &config);
// Puts the bridge on the head's bus when the head's configuration names an address.
void InstallOneWireBridge(SimUsbHead &head);
bool SetOneWireKey(SimUsbHead &head, const char *key, int64_t value);
bool GetOneWireKey(SimUsbHead &head, const char *key, int64_t &value);

}  // namespace qpsim

extern "C" {
/* Copies length bytes of chip `chip`'s memory from address (USB head `head`, or the head of PCI
 * card `-1 - head` for a negative head); 0, or -1 when there is no such chip or range. */
__attribute__((visibility("default"))) int qpcam_sim_onewire_memory(int head, uint32_t chip, uint32_t address,
                                                                    uint8_t *out, uint32_t length);
}
