// What the read-out chain exports call in other subsystems: the controller's MCP gating store and
// the camera's count converter. Each entry answers that subsystem's own work; a test may stand in
// for one. Process-wide; set before any camera is initialised, read under ApiLock.
#pragma once

#include <cstdint>

namespace qpcam {

class Micro;
class TCountConvert;

struct ReadoutChainSeams {
  // Micro::SetMCPGating: ProductID 15 keeps the low byte, the others 255 for any non-zero value.
  uint32_t (*setMCPGating)(Micro &controller, int32_t gating) = nullptr;

  // The converter's mode (0 counts, 1 electrons, 2 photons) and conversion wavelength (nm), and
  // the wavelength range of its loaded QE curve. Its availability flag is the head hooks'
  // CountConvertAvailable (head/head_object_hooks.h).
  uint32_t (*countConvertMode)(const TCountConvert &converter) = nullptr;
  void (*setCountConvertMode)(TCountConvert &converter, uint32_t mode) = nullptr;
  float (*countConvertWavelength)(const TCountConvert &converter) = nullptr;
  void (*setCountConvertWavelength)(TCountConvert &converter, float wavelength) = nullptr;
  void (*countConvertWavelengthRange)(const TCountConvert &converter, float &minimum, float &maximum) = nullptr;
  // The converter's sensitivity (electrons per count) of a speed entry, gain and amplifier; 0.0
  // outside its table.
  float (*countConvertSensitivity)(const TCountConvert &converter, int32_t speed, int32_t gain,
                                   int32_t amplifier) = nullptr;
  // A temporary generic converter loads the sensor's QE curve and is asked for the QE (percent) at
  // the wavelength in the column: -1 when the curve does not load, else the converter's answer (0,
  // 1 outside the curve, 2 for a column the curve lacks).
  int32_t (*sensorQE)(const char *sensor, float wavelength, uint32_t column, float &qe) = nullptr;
};
ReadoutChainSeams &ReadoutChainLinks();

}  // namespace qpcam
