/*
 * Finds a camera's pots object and turns the answers of its methods into the status codes that the
 * service exports return. CameraPotsOf may give null, and the other functions take the object by
 * reference, so a caller tests the pointer in between. Load, commit and save answer with RC codes.
 * The group and pot functions answer 0 or kOutside and test the indexes against the loaded pots
 * first.
 */
#include "api/camera_pots_work.h"

#include <cstring>

#include "core/camera_table.h"
#include "head/camera_pots.h"
#include "qpcam/qpcam.h"

namespace qpcam::service {

namespace {

// Stands for an index outside the loaded pots and also for a nonzero answer of the pots object to
// an info or write request.
constexpr uint32_t kOutside = 1;

// The 64-bit parameters take signed and unsigned indexes without changing their value: an int32_t
// of -1 fails the test against 0, and a uint32_t of 4294967295 stays large and fails the upper
// bound. The group is tested first, so potsInGroup is asked about loaded groups only.
bool Loaded(const CameraPots &pots, int64_t group, int64_t pot) {
  return group >= 0 && group < pots.groupCount() && pot >= 0 && pot < pots.potsInGroup(static_cast<int32_t>(group));
}

}  // namespace

CameraPots *CameraPotsOf(const TSettingCamera &camera) {
  return camera.Index < MaxCameras ? CameraTable().CameraPotsObjects[camera.Index] : nullptr;
}

uint32_t PotsLoadFile(CameraPots &pots, const char *path) { return pots.LoadFile(path) == 0 ? RC_SUCCESS : RC_LOAD_ERROR; }

uint32_t PotsCommitValues(CameraPots &pots) { return pots.CommitValues() == 0 ? RC_SUCCESS : RC_LOAD_ERROR; }

uint32_t PotsSaveFile(CameraPots &pots, const char *path) {
  return pots.SaveFile(path) == 0 ? RC_SUCCESS : RC_FILE_SAVE_ERROR;
}

uint32_t PotsGroupName(const CameraPots &pots, int32_t group, char *name) {
  const char *text = pots.groupName(group);
  if (!text) return kOutside;
  // At most 511 characters are copied, which leaves name[511] for the terminator, so the caller's
  // buffer must hold kPotsTextBytes.
  const size_t n = strnlen(text, kPotsTextBytes - 1);
  std::memcpy(name, text, n);
  name[n] = '\0';
  return 0;
}

uint32_t PotsInGroup(const CameraPots &pots, int32_t group, uint32_t &count) {
  // The name lookup serves as the test that the group exists, so a group without pots gives 0 and
  // a count of 0, not kOutside.
  if (!pots.groupName(group)) return kOutside;
  count = static_cast<uint32_t>(pots.potsInGroup(group));
  return 0;
}

uint32_t PotsInfo(const CameraPots &pots, uint32_t group, uint32_t pot, uint32_t item, void *out) {
  if (!Loaded(pots, group, pot)) return kOutside;
  // Items above 11 have no value: the output stays as it was.
  if (item > 11) return 0;
  return pots.GetPotInfo(static_cast<int32_t>(group), static_cast<int32_t>(pot), static_cast<int32_t>(item), out) == 0
             ? 0
             : kOutside;
}

uint32_t PotsReadValue(CameraPots &pots, int32_t group, int32_t pot, uint32_t &value) {
  if (!Loaded(pots, group, pot)) return kOutside;
  pots.ReadPotValue(group, pot, &value);
  return 0;
}

// Only the low byte reaches the pots object, so 0x12C arrives there as 0x2C.
uint32_t PotsWriteValue(CameraPots &pots, uint32_t group, uint32_t pot, uint32_t value) {
  if (!Loaded(pots, group, pot)) return kOutside;
  // A value outside the pot's allowed range is never sent (1).
  return pots.WritePotValue(static_cast<int32_t>(group), static_cast<int32_t>(pot), value & 0xFF) == 0 ? 0 : kOutside;
}

uint32_t PotsRailValue(CameraPots &pots, int32_t group, int32_t pot, uint32_t &value) {
  if (!Loaded(pots, group, pot)) return kOutside;
  pots.GetRailValue(group, pot, &value);
  return 0;
}

uint32_t PotsRegisterObserver(const TSettingCamera &camera, CameraPots &pots,
                              NivraUtility::TNivraObserverFunction function, void *context) {
  RegisterPotsObserver(camera.Index, pots, function, context);
  return RC_SUCCESS;
}

uint32_t PotsUnregisterObserver(const TSettingCamera &camera, CameraPots &pots, void *context) {
  UnregisterPotsObserver(camera.Index, &pots, context);
  return RC_SUCCESS;
}

}  // namespace qpcam::service
