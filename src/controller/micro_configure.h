// The camera configuration, and the link of the shutter control to work outside the controller:
// the start-up time (filled by the library).
#pragma once

#include <cstdint>

namespace qpcam {

class Micro;
struct TCameraState;

struct ConfigurationSeamTable {
  // The GetStartUpTime export's answer in seconds; false when the head gives none. The timing
  // queries sit above the controller, so the library fills this link when the table is made.
  bool (*startUpTime)(Micro &controller, float &seconds) = nullptr;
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
