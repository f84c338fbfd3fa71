// A head's temperature sensor and cooler set point reached outside the FPGA register file: a
// temperature reader, a set-point writer and an optional auxiliary reader behind one lock. The
// controller owns it and the objects it is built from. Callers hold ApiLock.
#pragma once

#include "platform/critical_section.h"

namespace qpcam {

class IReader;
class IWriter;

class ITemperatureDevice {
 public:
  virtual ~ITemperatureDevice() = default;
  // Each 0 on success, 1 on failure (also when the part is missing).
  virtual int WriteSetPoint(double value) = 0;
  virtual int ReadAuxiliary(double &value) = 0;
  virtual int ReadTemperature(double &value) = 0;
};

class TTemperatureIndependentReaderWriter : public ITemperatureDevice {
 public:
  // auxiliary may be null; none of them is owned.
  TTemperatureIndependentReaderWriter(IReader *temperature, IWriter *setPoint, IReader *auxiliary)
      : temperature_(temperature), setPoint_(setPoint), auxiliary_(auxiliary) {}

  int WriteSetPoint(double value) override;
  int ReadAuxiliary(double &value) override;
  int ReadTemperature(double &value) override;

 private:
  IReader *temperature_;
  IWriter *setPoint_;
  IReader *auxiliary_;
  TCriticalSection lock_;
};

}  // namespace qpcam
