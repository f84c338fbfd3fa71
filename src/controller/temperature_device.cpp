/*
 * Passes set-point writes and sensor reads to the objects given at construction, one at a time
 * under a shared lock, and reduces any nonzero result to 1.
 */
#include "controller/temperature_device.h"

#include <mutex>

#include "controller/i2c_equation.h"

namespace qpcam {

int TTemperatureIndependentReaderWriter::WriteSetPoint(double value) {
  // Tested before locking, since the pointer is set only in the constructor.
  if (!setPoint_) return 1;
  std::lock_guard<TCriticalSection> lock(lock_);
  return setPoint_->Write(value) == 0 ? 0 : 1;
}

int TTemperatureIndependentReaderWriter::ReadAuxiliary(double &value) {
  if (!auxiliary_) return 1;
  std::lock_guard<TCriticalSection> lock(lock_);
  return auxiliary_->Read(value) == 0 ? 0 : 1;
}

int TTemperatureIndependentReaderWriter::ReadTemperature(double &value) {
  if (!temperature_) return 1;
  std::lock_guard<TCriticalSection> lock(lock_);
  return temperature_->Read(value) == 0 ? 0 : 1;
}

}  // namespace qpcam
