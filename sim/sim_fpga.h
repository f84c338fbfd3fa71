// The head's FPGA: its register file at I2C address 0x70, the data port that the library streams
// through it, and the configuration EEPROM it boots from (erased, programmed over the bulk pipe,
// then booted; the configuration pin reads 1 once a programmed image has booted).
// Threads: called with the head's lock held.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim_exposure_tables.h"
#include "sim_i2c_device.h"

namespace qpsim {

class SimFpga : public SimI2CDevice {
 public:
  static constexpr uint8_t kPortRewindRegister = 27;
  static constexpr uint32_t kPortCapacity = 1u << 20;
  static constexpr uint32_t kFlashCapacity = 16u << 20;

  // Two bytes set a register; a longer payload is data for the port, except that a burst beginning
  // with an exposure-table tag loads that table.
  bool Write(const uint8_t *payload, uint32_t length) override;
  // Reads drain the port (zeros once it is empty).
  bool Read(uint8_t *out, uint32_t length) override;
  bool ReadRegister(uint8_t reg, uint8_t *value) override;

  void Erase();
  void BeginProgramming() { programming_ = true; }
  // Bulk data while programming; false when not programming or the flash is full.
  bool Program(const uint8_t *data, uint32_t length);
  void Boot();

  bool configured() const { return configured_; }
  void set_boot_fails(bool fails) { bootFails_ = fails; }
  const std::vector<uint8_t> &flash() const { return flash_; }
  uint32_t erase_count() const { return eraseCount_; }
  uint8_t reg(uint8_t r) const { return registers_[r]; }
  SimExposureTables &exposure() { return exposure_; }

 private:
  std::array<uint8_t, 256> registers_{};
  std::deque<uint8_t> port_;
  std::vector<uint8_t> flash_;
  bool programming_ = false;
  bool configured_ = true;  // a head leaves the factory with a booted FPGA
  bool bootFails_ = false;
  uint32_t eraseCount_ = 0;
  SimExposureTables exposure_;
};

}  // namespace qpsim
