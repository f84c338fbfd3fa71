#include "api/photon_counting_settings.h"

#include "controller/micro.h"
#include "core/camera_state.h"
#include "datapath/photon_counting.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {

constexpr uint32_t kLargestThreshold = 65535;

bool InRange(uint32_t value) { return value >= 1 && value <= kLargestThreshold; }

}  // namespace

uint32_t PhotonCountingDivisionLimit(const TSettingCamera &camera) {
  const Micro &m = camera.controller();
  return m.IsProductID15() || m.IsProductID17or18() ? 3u : 1u;
}

uint32_t SetPhotonCounting(const TSettingCamera &camera, bool on) {
  TPhotonCounting *counting = camera.state().PhotonCounting.get();
  if (!counting) return RC_NOT_SUPPORTED;
  const bool changes = (counting->on != 0) != on;
  counting->SetOn(on);
  // A kept preparation would not apply the new switch.
  camera.Changed(changes);
  return RC_SUCCESS;
}

uint32_t SetPhotonCountingDivisions(const TSettingCamera &camera, uint32_t count, const uint32_t *thresholds) {
  if (count < 1 || count > 3) return RC_P1_INVALID;
  if (count != 1 && PhotonCountingDivisionLimit(camera) == 1) return RC_P1_INVALID;
  for (uint32_t i = 0; i < count; ++i)
    if (!InRange(thresholds[i]) || (i > 0 && thresholds[i] <= thresholds[i - 1])) return RC_P2_INVALID;
  // The last threshold closes the last division and may equal its lower bound.
  if (!InRange(thresholds[count]) || thresholds[count] < thresholds[count - 1]) return RC_P2_INVALID;

  TPhotonCounting *counting = camera.state().PhotonCounting.get();
  if (!counting) return RC_NOT_SUPPORTED;
  const uint8_t wasChanged = counting->changed;
  counting->changed = 0;
  counting->SetDivisions(count);
  for (uint32_t i = 0; i <= count && i <= counting->maximumDivisions; ++i) counting->SetThreshold(i, thresholds[i]);
  // The thresholds are not settings of the timing program, but a kept preparation would not apply
  // them.
  if (counting->changed) camera.Unprepare();
  counting->changed = static_cast<uint8_t>(counting->changed | wasChanged);
  return RC_SUCCESS;
}

}  // namespace qpcam::settings
