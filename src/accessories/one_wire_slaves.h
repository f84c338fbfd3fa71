// The three supported 1-Wire chips: DS2431 (1024-bit EEPROM), DS28E04 (4096-bit EEPROM with PIO
// lines) and DS2423 (4096-bit RAM with counters).
#pragma once

#include <memory>

#include "accessories/one_wire.h"

namespace qpcam {

class OWSl_DS2431 : public OWSlave {
 public:
  static constexpr uint8_t kFamily = 0x2D;
  OWSl_DS2431(TOneWireContext &context, const OWRomId &rom);
  uint32_t WriteMem(uint16_t address, uint32_t length, const uint8_t *data) override;
  uint32_t LockMemPageRegister() override;
  uint32_t SetMemPageRegister(uint8_t page, uint8_t value) override;

 private:
  // Reads the 8-byte row at the page-register base, changes one byte and writes it back.
  uint32_t ChangeRegisterRow(uint32_t byte, uint8_t value);
};

// WriteMem in scratchpad-sized chunks, shared by the two 32-byte-scratchpad chips.
class OWSlaveChunked : public OWSlave {
 public:
  using OWSlave::OWSlave;
  uint32_t WriteMem(uint16_t address, uint32_t length, const uint8_t *data) override;
};

class OWSl_DS28E04 : public OWSlaveChunked {
 public:
  static constexpr uint8_t kFamily = 0x1C;
  static constexpr uint16_t kPioRegisters[6] = {0x220, 0x221, 0x222, 0x223, 0x224, 0x225};
  OWSl_DS28E04(TOneWireContext &context, const OWRomId &rom);
  uint32_t LockMemPageRegister() override;
  uint32_t PulsePIO(uint8_t value) override;
  uint32_t ReadPIORegister(uint8_t reg, uint8_t *value) override;
  uint32_t ReadPIO(uint8_t *value) override;
  uint32_t ResetPIOActivityLatch() override;
  uint32_t SetMemPageRegister(uint8_t page, uint8_t value) override;
  uint32_t SetPIO(uint8_t value, uint32_t waitMs) override;
  uint32_t WritePIORegister(uint8_t reg, uint8_t value) override;
};

class OWSl_DS2423 : public OWSlaveChunked {
 public:
  static constexpr uint8_t kFamily = 0x1D;
  OWSl_DS2423(TOneWireContext &context, const OWRomId &rom);
};

// The slave for a ROM id by its family code; null for a family of none of the three.
std::unique_ptr<OWSlave> MakeOneWireSlave(TOneWireContext &context, const OWRomId &rom);

}  // namespace qpcam
