// The I2C interfaces through which other subsystems reach a camera's head buses without knowing the
// controller: TMicroI2C for the internal bus and TMicroExternalI2C for the accessory bus. Each holds
// only its controller; callers hold ApiLock, as for every controller method.
#pragma once

#include <cstdint>

#include "qpcam/qpcam.h"

namespace qpcam {

class Micro;

class TI2CInterface {
 public:
  explicit TI2CInterface(Micro *controller) : controller_(controller) {}
  virtual ~TI2CInterface() = default;
  TI2CInterface(const TI2CInterface &) = delete;
  TI2CInterface &operator=(const TI2CInterface &) = delete;

  virtual uint32_t Write(uint8_t device, uint8_t reg, uint8_t value) = 0;
  virtual uint32_t Read(uint8_t device, uint8_t reg, uint8_t *value) = 0;
  virtual uint32_t BurstWrite(uint8_t device, uint32_t length, const uint8_t *buffer) = 0;
  virtual uint32_t BurstRead(uint8_t device, uint32_t length, uint8_t *buffer) = 0;
  virtual uint32_t SetWriteProtect(uint32_t /*flag*/) { return RC_SUCCESS; }
  virtual uint32_t Spare() { return RC_SUCCESS; }

  Micro *controller() const { return controller_; }

 protected:
  Micro *controller_;
};

// The camera head's own bus.
class TMicroI2C : public TI2CInterface {
 public:
  using TI2CInterface::TI2CInterface;
  uint32_t Write(uint8_t device, uint8_t reg, uint8_t value) override;
  uint32_t Read(uint8_t device, uint8_t reg, uint8_t *value) override;
  uint32_t BurstWrite(uint8_t device, uint32_t length, const uint8_t *buffer) override;
  uint32_t BurstRead(uint8_t device, uint32_t length, uint8_t *buffer) override;
  // The head EEPROM's write lock.
  uint32_t SetWriteProtect(uint32_t flag) override;
};

// The accessory connector's bus (on a PCI card the one bus there is).
class TMicroExternalI2C : public TI2CInterface {
 public:
  using TI2CInterface::TI2CInterface;
  uint32_t Write(uint8_t device, uint8_t reg, uint8_t value) override;
  uint32_t Read(uint8_t device, uint8_t reg, uint8_t *value) override;
  uint32_t BurstWrite(uint8_t device, uint32_t length, const uint8_t *buffer) override;
  uint32_t BurstRead(uint8_t device, uint32_t length, uint8_t *buffer) override;
};

}  // namespace qpcam
