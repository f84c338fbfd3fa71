// The photon-counting choice of the current camera: the host's switch and the division thresholds,
// stored in the camera's photon-counting object, which the acquisition set-up applies. Called by
// the exports of the "Photon counting" section under ApiLock after their guard.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::settings {

// The divisions the camera can count into: 3 on ProductIDs 15, 17 and 18, else 1.
uint32_t PhotonCountingDivisionLimit(const TSettingCamera &camera);
// Marks the object and leaves the prepared acquisition stale when the switch changes; the
// settings are changed in any case. 20991 without the object.
uint32_t SetPhotonCounting(const TSettingCamera &camera, bool on);
// count divisions and their count + 1 thresholds (readable by the caller): 20066 for a count the
// camera cannot take, 20067 for thresholds that do not rise within 1 .. 65535 (nothing stored);
// else the changed values stored and marked, and the prepared acquisition left stale when any.
uint32_t SetPhotonCountingDivisions(const TSettingCamera &camera, uint32_t count, const uint32_t *thresholds);

}  // namespace qpcam::settings
