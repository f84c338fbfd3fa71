// Register readers and writers of devices on a head's internal I2C bus that sit outside the FPGA
// register file: a linear equation between physical values and raw counts, a converter of the raw
// counts, and the transfer of one or two data bytes. None of them owns the objects it is given.
// Each reader serialises its own transfers; callers hold ApiLock.
#pragma once

#include <cstdint>

#include "platform/critical_section.h"

namespace qpcam {

class IConverter;
class TI2CInterface;

class IEquation {
 public:
  virtual ~IEquation() = default;
  virtual double Evaluate(double x) const = 0;
  virtual double Inverse(double y) const = 0;
};

// y = x * gain + offset.
class TEquationLinear : public IEquation {
 public:
  TEquationLinear(double gain, double offset) : gain_(gain), offset_(offset) {}
  double Evaluate(double x) const override { return x * gain_ + offset_; }
  double Inverse(double y) const override { return (y - offset_) / gain_; }
  // The head's own line, once its record is read.
  void SetLine(double gain, double offset) {
    gain_ = gain;
    offset_ = offset;
  }

 private:
  double gain_;
  double offset_;
};

class IReader {
 public:
  virtual ~IReader() = default;
  // 0 on success, 1 when the value could not be read.
  virtual int Read(double &value) = 0;
};

class IWriter {
 public:
  virtual ~IWriter() = default;
  // 0 on success, 1 when the value could not be written.
  virtual int Write(double value) = 0;
};

class TI2CEquationReader : public IReader {
 public:
  // Throws TNivraException: code 100 for a null interface, equation or converter, 101 for more
  // than two data bytes. delayMs: the wait between the two reads (0: none).
  TI2CEquationReader(TI2CInterface *i2c, IEquation *equation, IConverter *converter, uint8_t address,
                     uint16_t delayMs, uint8_t dataBytes);

  // Two block reads (the device answers the value of the first on the second), the raw value of
  // the second through the converter. 1 when a read fails or the converter refuses the value.
  int ReadRaw(uint16_t &raw);
  // ReadRaw through the equation.
  int Read(double &value) override;

 private:
  TI2CInterface *i2c_;
  IEquation *equation_;
  IConverter *converter_;
  uint8_t address_;
  uint16_t delayMs_;
  uint8_t dataBytes_;
  TCriticalSection lock_;
};

class TI2CEquationWriter : public IWriter {
 public:
  // Throws as the reader does. commandFlag: the block starts with the command byte.
  TI2CEquationWriter(TI2CInterface *i2c, IEquation *equation, IConverter *converter, uint8_t address,
                     uint8_t commandFlag, uint8_t command, uint8_t dataBytes);

  // The converter's value of v truncated; v outside 0 to 65535 throws TNivraException (code 101).
  uint16_t ConvertValue(double v) const;
  // The raw value of the equation's inverse as [command,] [high,] low in one block write.
  int Write(double value) override;

 private:
  TI2CInterface *i2c_;
  IEquation *equation_;
  IConverter *converter_;
  uint8_t address_;
  uint8_t commandFlag_;
  uint8_t command_;
  uint8_t dataBytes_;
};

}  // namespace qpcam
