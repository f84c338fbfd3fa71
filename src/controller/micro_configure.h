// The controller work that the camera configuration, the shutter control and the gate writers call
// from other parts: each entry answers that part's work (the timing-program download, the sensor
// ports and compensation, the photon-counting switch, the start-up time); a test may stand in for
// one. The optical width conversion is null until the intensifier's converter installs it; while
// it is, the width is used as given.
#pragma once

#include <cstdint>

namespace qpcam {

class Micro;
struct TCameraState;

struct ConfigurationSeamTable {
  // Micro::DownloadTimingProgram: the compiled timing program to the head; a status code.
  uint32_t (*downloadTimingProgram)(Micro &controller, bool full) = nullptr;
  // Micro::WriteSensorPortFPGARegisters and Micro::WriteSensorCompensationCoefficients.
  void (*writeSensorPortFPGARegisters)(Micro &controller, TCameraState &state) = nullptr;
  void (*writeSensorCompensationCoefficients)(Micro &controller, TCameraState &state) = nullptr;
  // The photon-counting object's enable (pcEnabled).
  bool (*photonCountingEnabled)(const TCameraState &state) = nullptr;
  // The GetStartUpTime export's answer in seconds; false when the head gives none.
  bool (*startUpTime)(Micro &controller, float &seconds) = nullptr;
  // OpticalToTTLGateWidthDravo: the TTL gate width (ps) that opens the intensifier for an optical
  // width; while empty the width is used as given.
  double (*opticalToTTLGateWidth)(Micro &controller, double widthPs) = nullptr;
};
ConfigurationSeamTable &ConfigurationSeams();

// What Initialize runs for its configuration step: the voltage DACs, then the camera
// configuration of the controller's camera; the controller's configuration state.
uint32_t ConfigureControllerCamera(Micro &controller);

// The reference of the vertical clock amplitude on ProductIDs 5 and 12 and their group: entry 11
// of the head voltage row of the capacity mode on 378 and 364 heads from head version 14, else the
// byte device 47 answers after request 177 (0 when the read fails).
uint8_t VerticalClockReference(Micro &controller, const TCameraState &state);

// vsAmplitudeLimit (the third of the state's VSAmplitudeLimits) from a reference: the amplitudes
// the reference reaches in steps, at most their count.
void LimitVerticalClockAmplitudes(TCameraState &state, int32_t reference);

// Installs the shutter, gate-strobe and gate-mode answers of the device seams that have none; every
// controller's constructor calls it.
void InstallShutterGateSeams();

}  // namespace qpcam
