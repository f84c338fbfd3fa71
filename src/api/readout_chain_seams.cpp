/*
 * Builds the single table of function pointers through which the read-out chain reaches the
 * controller and the count converter. The first call fills each entry with a small lambda that
 * does the real work; later calls return the same table by reference, so a replaced entry stays in
 * force for the whole process.
 */
#include "api/readout_chain_seams.h"

#include "controller/micro.h"
#include "datapath/count_convert.h"

namespace qpcam {

namespace {

// Negative indexes lie outside every table.
uint32_t Index(int32_t i) { return i < 0 ? UINT32_MAX : static_cast<uint32_t>(i); }

}  // namespace

ReadoutChainSeams &ReadoutChainLinks() {
  // A function-local static is initialised once even if threads arrive together, so no caller sees
  // a half-filled table.
  static ReadoutChainSeams *seams = [] {
    auto *made = new ReadoutChainSeams();  // never destroyed: exports may run during exit
    made->setMCPGating = [](Micro &c, int32_t gating) { return c.SetMCPGating(static_cast<uint32_t>(gating)); };
    made->countConvertMode = [](const TCountConvert &c) { return c.mode; };
    made->setCountConvertMode = [](TCountConvert &c, uint32_t mode) { c.mode = mode; };
    made->countConvertWavelength = [](const TCountConvert &c) { return c.wavelength; };
    made->setCountConvertWavelength = [](TCountConvert &c, float wavelength) { c.wavelength = wavelength; };
    made->countConvertWavelengthRange = [](const TCountConvert &c, float &minimum, float &maximum) {
      minimum = c.minimumWavelength;
      maximum = c.maximumWavelength;
    };
    made->countConvertSensitivity = [](const TCountConvert &c, int32_t speed, int32_t gain, int32_t amplifier) {
      return c.GetSensitivity(Index(speed), Index(gain), Index(amplifier));
    };
    made->sensorQE = [](const char *sensor, float wavelength, uint32_t column, float &qe) -> int32_t {
      // The converter lasts for this call only, so the curve is loaded anew each time and the
      // camera's own converter keeps its state. When the load fails, qe is left unwritten.
      TGenericCountConvert converter;
      if (converter.LoadQECurve(sensor) != 0) return -1;
      return converter.GetQE(wavelength, column, &qe);
    };
    return made;
  }();
  return *seams;
}

}  // namespace qpcam
