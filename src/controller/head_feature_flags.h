// What the head FPGA and the master file say about the scan mode behind the ring-exposure functions:
// whether the FPGA answers the echo test, and how many ring exposures the sensor takes (0, 1 or 4).
// Made once per camera by the controller's camera set-up and dropped when the head is read again;
// used under ApiLock, as the controller.
#pragma once

#include <cstdint>
#include <string>

#include "patterns/config_text.h"

namespace qpcam {

class TI2CInterface;

class THeadFeatureFlags {
 public:
  // probe: the head is a Tuma head; onPci: the controller is not a USB one.
  THeadFeatureFlags(TI2CInterface *i2c, bool probe, uint16_t fpgaVersion, bool onPci, const std::string &masterFileName,
                    const std::string &configDirectory, const TTextOpener &opener = {});

  // Writes 'c' into register reg of the FPGA register file, reads it back over length bytes and
  // restores what was there. True when every transfer succeeded and 'c' came back.
  static bool EchoTest(TI2CInterface &i2c, uint8_t reg, uint32_t length);

  TI2CInterface *i2c = nullptr;
  uint32_t ringExposureCount = 0;
  uint8_t featureAvailable = 0;
  uint8_t fpgaAnswered = 0;
  uint8_t versionAcceptable = 1;
  uint8_t singleLabelPresent = 0;  // the master file holds "SEHSRN"
  uint8_t fourLabelPresent = 0;    // the master file holds "FEHSRN"
};

}  // namespace qpcam
