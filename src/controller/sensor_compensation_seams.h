// The sensor-compensation coefficients of ProductID 22 heads (TSensorCompensation, kept in the
// head's sensor EEPROM) as the controller uses them. Installed by the subsystem that builds them;
// while a seam is null the controller has no compensation object: nothing is reloaded and no
// coefficients are written.
#pragma once

#include <cstdint>
#include <vector>

namespace qpcam {

class Micro;

struct SensorCompensationSeams {
  // The controller has its compensation object (ProductID 22).
  bool (*present)(const Micro &controller) = nullptr;
  // TSensorCompensation::Load: the coefficients read again.
  void (*load)(Micro &controller) = nullptr;
  // TSensorCompensation::GetCoefficients for (temperature, amplifier, bit-depth index, gain,
  // speed): the set's coefficients, empty when there is none.
  void (*getCoefficients)(Micro &controller, uint8_t temperature, uint32_t amplifier, uint32_t bitDepthIndex,
                          int32_t gain, int32_t speed, std::vector<float> &coefficients) = nullptr;
};
SensorCompensationSeams &SensorCompensationLinks();

}  // namespace qpcam
