/*
 * Chooses one list of pattern names per camera and takes both the count and the names from it, so
 * an index below the count has a name.
 */
#include "api/test_pattern_work.h"

#include <cstring>

#include "core/camera_state.h"
#include "datapath/photon_counting.h"
#include "qpcam/qpcam.h"

namespace qpcam::service {

namespace {

constexpr const char *kRampOnly[] = {"Normal Data", "16 bit Data Ramp"};
constexpr const char *kBars[] = {"Normal Data", "Horizontal Bars", "Vertical Bars", "16 bit Data Ramp"};
constexpr const char *kScope[] = {"Normal Data", "Scope", "Vertical Bars", "16 bit Data Ramp"};

struct TPatternList {
  const char *const *Names = nullptr;
  uint32_t Count = 0;
};

// N is deduced from the array, so Count follows when a name is added to a list.
template <size_t N>
TPatternList List(const char *const (&names)[N]) {
  return {names, static_cast<uint32_t>(N)};
}

// Photon counting that is switched on overrides the type code. A type not listed gets an empty
// list, hence a count of 0.
TPatternList Patterns(const TSettingCamera &camera) {
  const TPhotonCounting *counting = camera.state().PhotonCounting.get();
  if (counting && counting->on) return List(kRampOnly);
  switch (camera.TypeCode()) {
    case 5:
    case 12: return List(kRampOnly);
    case 13:
    case 14:
    case 15:
    case 21: return List(kBars);
    case 17:
    case 22:
    case 23: return List(kScope);
    default: return {};
  }
}

}  // namespace

uint32_t TestPatternCount(const TSettingCamera &camera) { return Patterns(camera).Count; }

uint32_t TestPatternName(const TSettingCamera &camera, uint32_t index, char *buffer, uint32_t length) {
  const TPatternList list = Patterns(camera);
  // An index past the list also returns RC_SUCCESS, with the buffer untouched.
  if (length == 0 || index >= list.Count) return RC_SUCCESS;
  std::memset(buffer, 0, length);
  // The cleared last byte ends a cut name: length 5 turns "Scope" into "Scop".
  std::strncpy(buffer, list.Names[index], length - 1);
  return RC_SUCCESS;
}

}  // namespace qpcam::service
