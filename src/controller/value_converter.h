// Converters of 16-bit register values, used by the temperature device's register reader and writer.
#pragma once

#include <cstdint>

namespace qpcam {

class IConverter {
 public:
  virtual ~IConverter() = default;
  virtual uint16_t ConvertValue(uint16_t value) const = 0;
};

// The value shifted right (only the low 5 bits of the shift count).
class TConverterShiftRight : public IConverter {
 public:
  explicit TConverterShiftRight(uint8_t shift) : shift_(shift) {}
  uint16_t ConvertValue(uint16_t value) const override;

 private:
  uint8_t shift_;
};

// The value itself; above the maximum it throws TNivraException (code 101).
class TConverterRangeCheck : public IConverter {
 public:
  explicit TConverterRangeCheck(uint16_t maximum) : maximum_(maximum) {}
  uint16_t ConvertValue(uint16_t value) const override;

 private:
  uint16_t maximum_;
};

}  // namespace qpcam
