/*
 * A byte memory with a running address pointer, which plain writes set and plain reads continue
 * from; direct and register reads leave it alone.
 */
#include "sim_eeprom.h"

namespace qpsim {

void SimEeprom::WriteAt(uint32_t address, const uint8_t *data, uint32_t length) {
  if (protected_) return;  // the part ignores writes while its protect line is high
  for (uint32_t i = 0; i < length; ++i) bytes_[(address + i) % bytes_.size()] = data[i];
}

void SimEeprom::ReadAt(uint32_t address, uint8_t *out, uint32_t length) const {
  for (uint32_t i = 0; i < length; ++i) out[i] = bytes_[(address + i) % bytes_.size()];
}

bool SimEeprom::Write(const uint8_t *payload, uint32_t length) {
  if (length == 0) return true;
  pointer_ = payload[0];
  WriteAt(pointer_, payload + 1, length - 1);
  // The pointer may pass the end, since each access wraps it: in 256 bytes, {254, a, b, c} fills
  // 254, 255 and 0, and the next read starts at 1.
  pointer_ += length - 1;
  return true;
}

bool SimEeprom::Read(uint8_t *out, uint32_t length) {
  ReadAt(pointer_, out, length);
  pointer_ += length;
  return true;
}

bool SimEeprom::ReadRegister(uint8_t reg, uint8_t *value) {
  ReadAt(reg, value, 1);
  return true;
}

}  // namespace qpsim
