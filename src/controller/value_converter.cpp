/*
 * Shifts a register value right, or passes it on once its upper limit is checked.
 */
#include "controller/value_converter.h"

#include "core/nivra_exception.h"

namespace qpcam {

uint16_t TConverterShiftRight::ConvertValue(uint16_t value) const {
  // Counts 16 to 31 give 0; 32 masks to 0 and changes nothing.
  return static_cast<uint16_t>(static_cast<uint32_t>(value) >> (shift_ & 31u));
}

uint16_t TConverterRangeCheck::ConvertValue(uint16_t value) const {
  if (value > maximum_) throw TNivraException("TConverterRangeCheck::ConvertValue parameter (_u16_value) is invalid", 101);
  return value;
}

}  // namespace qpcam
