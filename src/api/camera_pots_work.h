// The work of the camera potentiometer service exports over the camera's pots object. Called by the
// exports of the "Service exports: camera pots" section after their checks, with ApiLock held, so
// that the object (which has no lock) is never used by two threads at once, and observers are told
// on the writing thread under it.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"
#include "core/nivra_observer.h"

namespace qpcam {
class CameraPots;
}

namespace qpcam::service {

// The room a pots text takes (group and pot names), terminator included.
constexpr uint32_t kPotsTextBytes = 512;

// The camera's pots object; null when it has none.
CameraPots *CameraPotsOf(const TSettingCamera &camera);

// 20006 / 20029 on failure, else 20002.
uint32_t PotsLoadFile(CameraPots &pots, const char *path);
uint32_t PotsCommitValues(CameraPots &pots);
uint32_t PotsSaveFile(CameraPots &pots, const char *path);
// 0, or 1 for a group or pot outside the loaded ones (nothing written then).
uint32_t PotsGroupName(const CameraPots &pots, int32_t group, char *name);
uint32_t PotsInGroup(const CameraPots &pots, int32_t group, uint32_t &count);
uint32_t PotsInfo(const CameraPots &pots, uint32_t group, uint32_t pot, uint32_t item, void *out);
uint32_t PotsReadValue(CameraPots &pots, int32_t group, int32_t pot, uint32_t &value);
uint32_t PotsWriteValue(CameraPots &pots, uint32_t group, uint32_t pot, uint32_t value);
uint32_t PotsRailValue(CameraPots &pots, int32_t group, int32_t pot, uint32_t &value);
// 20002.
uint32_t PotsRegisterObserver(const TSettingCamera &camera, CameraPots &pots,
                              NivraUtility::TNivraObserverFunction function, void *context);
uint32_t PotsUnregisterObserver(const TSettingCamera &camera, CameraPots &pots, void *context);

}  // namespace qpcam::service
