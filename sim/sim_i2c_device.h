// A device on a simulated head's I2C bus. Writes carry a register and values (or a data stream);
// reads return bytes. Threads: called with the head's lock held.
#pragma once

#include <cstdint>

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

}  // namespace qpsim
