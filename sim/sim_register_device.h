// A plain register device on a simulated head's bus. Threads: called with the head's lock held.
#pragma once

#include <array>
#include <cstdint>

#include "sim_i2c_device.h"

namespace qpsim {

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
  void set_reg(uint8_t r, uint8_t value) { registers_[r] = value; }

 private:
  std::array<uint8_t, 256> registers_{};
  uint8_t pointer_ = 0;
};

}  // namespace qpsim
