// The gate of an intensified camera as a host sets it outside its delay-generator interface: the
// three gate times of a PCI intensified head, the classic delay generator's three times (on a head
// with a DDG Lite, its channels A and B), and the TTL gate width that an optical width needs.
#pragma once

#include <cstdint>

namespace qpcam {

struct TSettingCamera;

namespace intensifier {

// SetGate's store: nanoseconds as seconds (single precision); the settings count as changed.
// Callers hold ApiLock.
void StoreGateSeconds(const TSettingCamera &camera, float delayNs, float widthNs, float stepNs);

// The classic times: t0 the external output's delay (ns), t1 the gate delay and t2 the width (ps).
// A camera with a DDG Lite gets them on channels B and A, its gate enabled, through the DDG Lite's
// own settings (each step checked and locked as a host's call), scaled so that each range's top is
// the DDG Lite's 100 s; every step runs and the first failure is the answer. Any other camera
// stores them for the classic interface and the acquisition set-up. Callers have checked the
// ranges and hold ApiLock.
uint32_t SetClassicTimes(const TSettingCamera &camera, double t0, double t1, double t2);

// The TTL width (ps) the head's calibration gives for an optical width: camera type 15 by the head
// EEPROM's gate tables (the older tables when its structure version cannot be read), type 11 by
// the intensifier record's calibration, the fraction cut off. False for other camera types.
bool TTLGateWidth(const TSettingCamera &camera, uint64_t opticalPs, uint64_t &ttlPs);

}  // namespace intensifier
}  // namespace qpcam
