/*
 * Validates and stores the vertical shift choices in the camera's TCameraState. The speed
 * functions take their index range from VSSpeedCount and the amplitude functions from
 * VSAmplitudeCount, so both limits are applied in one place each. A setter that finds a new value
 * writes the state and then calls camera.Changed; an unchanged value returns success without that
 * call. The speed functions do not test for a running acquisition themselves: callers ask
 * VSSpeedSupport or IsAcquiring first.
 */
#include "api/vertical_shift_settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "core/camera_state.h"
#include "core/camera_type_record.h"
#include "core/guards.h"
#include "head/head_capabilities.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {

// The position is the amplitude level: 0 is "Normal", 3 is "+3". The order must hold, since
// lookups in both directions use it, and a longer text would need more room in the buffers hosts
// pass to GetVSAmplitudeString.
constexpr const char *kAmplitudeTexts[] = {"Normal", "+1", "+2", "+3", "+4"};
constexpr int32_t kAmplitudeLevels = static_cast<int32_t>(std::size(kAmplitudeTexts));
constexpr uint32_t kInGaAsType = 18;
// The amplitude limits: the largest count, the headroom step, the count in use.
constexpr size_t kAmplitudesInUse = 2;

}  // namespace

// The camera type is tested first, so type 18 answers RC_NOT_SUPPORTED during an acquisition as
// well.
uint32_t VSSpeedSupport(const TSettingCamera &camera) {
  if (camera.TypeCode() == kInGaAsType) return RC_NOT_SUPPORTED;
  if (IsAcquiring()) return RC_ACQUIRING;
  return 0;
}

// Capped at the table's size, so an index below this count stays inside VSSpeedTable even if
// NumberVSSpeeds is larger.
int32_t VSSpeedCount(const TSettingCamera &camera) {
  const TCameraState &state = camera.state();
  return static_cast<int32_t>(std::min<uint32_t>(state.NumberVSSpeeds, std::size(state.VSSpeedTable)));
}

uint32_t GetVSSpeed(const TSettingCamera &camera, int32_t index, float &speed) {
  if (index < 0 || index >= VSSpeedCount(camera)) return RC_P1_INVALID;
  // To two decimals in single precision: 3.3333 gives 3.33.
  speed = std::floor(camera.state().VSSpeedTable[index] * 100.0f + 0.5f) / 100.0f;
  return RC_SUCCESS;
}

bool FastestRecommendedVSSpeed(const TSettingCamera &camera, int32_t &index, float &speed) {
  const TCameraState &state = camera.state();
  // The table runs fastest first: the first speed not faster than the recommended one. Both are
  // compared to the table's two decimals: an entry computed in microseconds from seconds
  // (3.3999999) is the recommended 3.4.
  const auto hundredths = [](float us) { return std::llround(static_cast<double>(us) * 100.0); };
  // Rounding to whole hundredths makes the comparison exact: 3.3999999 and 3.4 both become 340.
  const long long recommended = hundredths(state.FastestRecommendedVSSpeed);
  // For a table of 0.5, 1.7, 3.3999999 and 10 with 3.4 recommended, the hundredths are 50, 170,
  // 340 and 1000, so index 2 is chosen.
  for (int32_t i = 0; i < VSSpeedCount(camera); ++i)
    if (hundredths(state.VSSpeedTable[i]) >= recommended) {
      index = i;
      // The table's own value goes out, not the two-decimal one GetVSSpeed gives: 3.3999999 here,
      // 3.4 there.
      speed = state.VSSpeedTable[i];
      return true;
    }
  return false;
}

uint32_t SetVSSpeed(const TSettingCamera &camera, int32_t index) {
  TCameraState &state = camera.state();
  if (index < 0 || index >= VSSpeedCount(camera)) return RC_P1_INVALID;
  // The cast is sound because negative indexes have been refused above.
  if (static_cast<uint32_t>(index) == state.VSSpeedIndex) return RC_SUCCESS;
  state.VSSpeedIndex = static_cast<uint32_t>(index);
  // The table holds microseconds and VSSpeed seconds: 3.4 is stored as 0.0000034. The product is
  // formed in double and narrowed once.
  state.VSSpeed = static_cast<float>(static_cast<double>(state.VSSpeedTable[index]) * 1e-6);
  state.VSSpeedCopy = state.VSSpeed;
  // Called after the index, the speed and its copy all hold the new choice, so they agree when the
  // change is announced.
  camera.Changed(false);
  return RC_SUCCESS;
}

// A camera without a type record counts as unsupported. On refusal count is not written, so
// callers start it at 0.
uint32_t VSAmplitudeCount(const TSettingCamera &camera, int32_t &count) {
  if (!camera.Type || !IsVSAmplitudeSupported(*camera.Type)) return RC_NOT_AVAILABLE;
  // Capped at the number of texts, so that a level below count can index kAmplitudeTexts: a limit
  // of 7 gives 5.
  count = static_cast<int32_t>(
      std::min<uint32_t>(camera.state().VSAmplitudeLimits[kAmplitudesInUse], static_cast<uint32_t>(kAmplitudeLevels)));
  return RC_SUCCESS;
}

uint32_t SetVSAmplitude(const TSettingCamera &camera, int32_t index) {
  TCameraState &state = camera.state();
  int32_t count = 0;
  // The code is not needed: without support count stays 0, and the check below then refuses any
  // index with RC_P1_INVALID.
  VSAmplitudeCount(camera, count);
  if (index < 0 || index >= count) return RC_P1_INVALID;
  if (static_cast<uint32_t>(index) != state.VSAmplitude) {
    state.VSAmplitude = static_cast<uint32_t>(index);
    camera.Changed(false);
  }
  return RC_SUCCESS;
}

uint32_t GetVSAmplitudeString(const TSettingCamera &camera, int32_t index, char *text) {
  int32_t count = 0;
  if (const uint32_t code = VSAmplitudeCount(camera, count); code != RC_SUCCESS) return code;
  if (index < 0 || index >= count) return RC_P1_INVALID;
  std::strcpy(text, kAmplitudeTexts[index]);
  return RC_SUCCESS;
}

uint32_t GetVSAmplitudeFromString(const TSettingCamera &camera, const char *text, int32_t &index) {
  int32_t count = 0;
  if (const uint32_t code = VSAmplitudeCount(camera, count); code != RC_SUCCESS) return code;
  if (!text) return RC_P1_INVALID;
  // Compares without regard to case and stops at the levels the head offers: "normal" gives 0, and
  // with a count of 3 the text "+4" is refused although the table has it.
  for (int32_t i = 0; i < count; ++i)
    if (strcasecmp(text, kAmplitudeTexts[i]) == 0) {
      index = i;
      return RC_SUCCESS;
    }
  return RC_P1_INVALID;
}

// A level's value is its own index, so what the call adds is the check that the head offers that
// level.
uint32_t GetVSAmplitudeValue(const TSettingCamera &camera, int32_t index, int32_t &value) {
  int32_t count = 0;
  if (const uint32_t code = VSAmplitudeCount(camera, count); code != RC_SUCCESS) return code;
  if (index < 0 || index >= count) return RC_P1_INVALID;
  value = index;
  return RC_SUCCESS;
}

}  // namespace qpcam::settings
