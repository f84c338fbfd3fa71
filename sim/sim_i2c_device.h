// A device on a simulated head's I2C bus. Writes carry a register and values (or a data stream);
// reads return bytes. Threads: called with the head's lock held.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qpsim {

class SimI2CDevice {
 public:
  virtual ~SimI2CDevice() = default;
  // A plain I2C write: the payload's first byte is the register. False: no acknowledge.
  virtual bool Write(const uint8_t *payload, uint32_t length) = 0;
  // A plain I2C read from the current register pointer.
  virtual bool Read(uint8_t *out, uint32_t length) = 0;
  virtual bool ReadRegister(uint8_t reg, uint8_t *value) = 0;
};

// DACs, temperature sensors and the like: 256 byte-wide registers and a register pointer.
class SimRegisterDevice : public SimI2CDevice {
 public:
  bool Write(const uint8_t *payload, uint32_t length) override {
    if (length == 0) return true;
    pointer_ = payload[0];
    for (uint32_t i = 1; i < length; ++i) registers_[pointer_++] = payload[i];
    return true;
  }
  bool Read(uint8_t *out, uint32_t length) override {
    for (uint32_t i = 0; i < length; ++i) out[i] = registers_[pointer_++];
    return true;
  }
  bool ReadRegister(uint8_t reg, uint8_t *value) override {
    *value = registers_[reg];
    return true;
  }
  uint8_t reg(uint8_t r) const { return registers_[r]; }

 private:
  std::array<uint8_t, 256> registers_{};
  uint8_t pointer_ = 0;
};

}  // namespace qpsim
