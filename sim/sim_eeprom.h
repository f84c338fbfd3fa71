// A serial EEPROM on a simulated head's bus (the head EEPROM at 0x51, the bigger one at 0x52 and the
// like). The firmware addresses it directly by byte address; sizes are powers of two and addresses
// wrap as the parts do. Threads: called with the head's lock held.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_i2c_device.h"

namespace qpsim {

class SimEeprom : public SimI2CDevice {
 public:
  explicit SimEeprom(uint32_t size) : bytes_(size, 0xFF) {}

  void WriteAt(uint32_t address, const uint8_t *data, uint32_t length);
  void ReadAt(uint32_t address, uint8_t *out, uint32_t length) const;
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  void set_protected(bool on) { protected_ = on; }
  bool is_protected() const { return protected_; }

  // A plain write: one address byte then data; a read continues from the address pointer.
  bool Write(const uint8_t *payload, uint32_t length) override;
  bool Read(uint8_t *out, uint32_t length) override;
  bool ReadRegister(uint8_t reg, uint8_t *value) override;

 private:
  std::vector<uint8_t> bytes_;
  uint32_t pointer_ = 0;
  bool protected_ = false;
};

}  // namespace qpsim
