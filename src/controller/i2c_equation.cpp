/*
 * Reads and writes physical values on I2C devices as one or two raw bytes. A read runs from bus
 * bytes through the converter to the equation; a write runs the other way, from the equation's
 * inverse through the converter to one block. Exceptions from bad constructor arguments reach the
 * caller, while those thrown by a conversion during a transfer become status 1.
 */
#include "controller/i2c_equation.h"

#include <cmath>
#include <mutex>

#include "controller/micro_i2c.h"
#include "controller/value_converter.h"
#include "core/nivra_exception.h"
#include "platform/clock.h"

namespace qpcam {

namespace {

// The wait between the reader's two reads: the clock is checked every millisecond.
void WaitMilliseconds(uint32_t ms) {
  platform::IClock &clock = platform::Clock();
  // Measures elapsed time from a start value, so a sleep that overruns does not add up. The 64-bit
  // product cannot overflow for any ms.
  const uint64_t start = clock.NowMicroseconds();
  while (clock.NowMicroseconds() - start < uint64_t{ms} * 1000) clock.SleepMilliseconds(1);
}

}  // namespace

TI2CEquationReader::TI2CEquationReader(TI2CInterface *i2c, IEquation *equation, IConverter *converter,
                                       uint8_t address, uint16_t delayMs, uint8_t dataBytes)
    : i2c_(i2c), equation_(equation), converter_(converter), address_(address), delayMs_(delayMs),
      dataBytes_(dataBytes) {
  if (!i2c) throw TNivraException("TI2CEquationReader parameter mp_i2cInterface is NULL", 100);
  if (!equation) throw TNivraException("TI2CEquationReader parameter mp_equation is NULL", 100);
  if (!converter) throw TNivraException("TI2CEquationReader parameter mp_converter is NULL", 100);
  // Two is the limit because the transfer buffers hold no more data bytes.
  if (dataBytes > 2) throw TNivraException("TI2CEquationReader parameter muc_numberOfDataBytes is invalid", 101);
}

int TI2CEquationReader::ReadRaw(uint16_t &raw) {
  // Held across both reads and the wait, so that another thread using this reader cannot slip a
  // read between them.
  std::lock_guard<TCriticalSection> lock(lock_);
  uint8_t bytes[2] = {0, 0};
  if (i2c_->BurstRead(address_, dataBytes_, bytes) != RC_SUCCESS) return 1;
  if (delayMs_ != 0) WaitMilliseconds(delayMs_);
  // The first answer is discarded; only its success matters.
  bytes[0] = bytes[1] = 0;
  if (i2c_->BurstRead(address_, dataBytes_, bytes) != RC_SUCCESS) return 1;
  // Two bytes arrive high byte first: 1 and 44 make 300. With zero data bytes the result is 0.
  const uint16_t value = dataBytes_ == 1 ? bytes[0] : static_cast<uint16_t>(bytes[0] * 256u + bytes[1]);
  try {
    raw = converter_->ConvertValue(value);
  } catch (const TNivraException &) {
    return 1;
  }
  return 0;
}

// On failure the caller's value is left unchanged.
int TI2CEquationReader::Read(double &value) {
  uint16_t raw = 0;
  if (ReadRaw(raw) != 0) return 1;
  value = equation_->Evaluate(raw);
  return 0;
}

TI2CEquationWriter::TI2CEquationWriter(TI2CInterface *i2c, IEquation *equation, IConverter *converter,
                                       uint8_t address, uint8_t commandFlag, uint8_t command, uint8_t dataBytes)
    : i2c_(i2c), equation_(equation), converter_(converter), address_(address), commandFlag_(commandFlag),
      command_(command), dataBytes_(dataBytes) {
  if (!i2c) throw TNivraException("TI2CEquationWriter parameter mp_i2cInterface is NULL", 100);
  if (!equation) throw TNivraException("TI2CEquationWriter parameter mp_equation is NULL", 100);
  if (!converter) throw TNivraException("TI2CEquationWriter parameter mp_converter is NULL", 100);
  if (dataBytes > 2) throw TNivraException("TI2CEquationWriter parameter muc_numberOfDataBytes is invalid", 101);
}

uint16_t TI2CEquationWriter::ConvertValue(double v) const {
  // NaN fails both comparisons and is refused with the values out of range.
  if (!(v >= 0.0 && v <= 65535.0)) throw TNivraException("TI2CEquationWriter parameter _d_value is invalid", 101);
  // The range check must come before this cast, which is undefined for a double that does not fit.
  // The fraction is dropped, so 300.9 becomes 300.
  return converter_->ConvertValue(static_cast<uint16_t>(v));
}

int TI2CEquationWriter::Write(double value) {
  try {
    const uint16_t raw = ConvertValue(equation_->Inverse(value));
    // Room for the command and two data bytes, the longest block the constructor permits.
    uint8_t block[3];
    uint32_t n = 0;
    if (commandFlag_) block[n++] = command_;
    // For raw value 300 and command 5, two data bytes send 5, 1, 44. With one data byte only the
    // low byte, 44, is sent.
    if (dataBytes_ == 2) block[n++] = static_cast<uint8_t>(raw >> 8);
    if (dataBytes_ >= 1) block[n++] = static_cast<uint8_t>(raw & 0xFF);
    return i2c_->BurstWrite(address_, n, block) == RC_SUCCESS ? 0 : 1;
  } catch (const TNivraException &) {
    // Covers a value whose raw count is out of range; nothing has been sent in that case.
    return 1;
  }
}

}  // namespace qpcam
