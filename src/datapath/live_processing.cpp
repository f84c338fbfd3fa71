/*
 * Connects each camera's count converter, photon-counting object and noise filter to the head
 * subsystem through small callbacks. CreateProcessingObjects has to run before LoadHeadQECurve,
 * which does nothing while the state has no converter. The links and hooks reach these objects
 * later, when the head code calls them.
 */
#include "datapath/live_processing.h"

#include <atomic>

#include "core/camera_state.h"
#include "datapath/count_convert.h"
#include "datapath/filter_decorator_stage.h"
#include "datapath/noise_filter.h"
#include "datapath/photon_counting.h"
#include "head/head_object_hooks.h"
#include "head/head_record_links.h"

namespace qpcam {

void CreateProcessingObjects(TCameraState &state, uint32_t productId) {
  state.CountConverter = CreateCountConverter(productId);
  state.PhotonCounting = CreatePhotonCounting(productId);
}

void LoadHeadQECurve(TCameraState &state) {
  if (state.CountConverter) state.CountConverter->LoadQECurve(state.HeadModel.get());
}

void CreateHeadNoiseFilter(TCameraState &state, uint32_t productId) {
  state.NoiseFilter = CreateNoiseFilter(productId, state.HeadModel.get());
}

void LinkCountConverter(THeadRecordLinks &links, TCameraState &state) {
  TCameraState *s = &state;
  links.ReadSensitivityIni = [](TCountConvert &c, const char *section, const char *path) {
    c.ReadSensitivityIni(section, path);
  };
  links.WriteSensitivityIni = [](TCountConvert &c, const char *section, const char *path) {
    c.WriteSensitivityIni(section, path);
  };
  // The table callbacks look the converter up at call time, so one created after linking is still
  // found; without one, the caller's values stay untouched. The captured pointer obliges the state
  // to outlive the links.
  links.GetSensitivityTable = [s](float *values, uint32_t count) {
    if (s->CountConverter) s->CountConverter->GetSensitivityTable(values, count);
  };
  links.SetSensitivityTable = [s](const float *values, uint32_t count) {
    if (s->CountConverter) s->CountConverter->SetSensitivityTable(values, count);
  };
}

void InstallLiveProcessing() {
  static std::atomic<bool> installed{false};
  // The exchange lets a single caller through even when two threads arrive together.
  if (installed.exchange(true)) return;
  InstallLiveFilterStage();
  // Starts from a copy of the hooks, so fields not assigned below go back as they were.
  THeadObjectHooks hooks = HeadObjectHooks();
  hooks.CountConvertActive = [](const TCountConvert &c) { return c.mode != 0; };
  hooks.CountConvertAvailable = [](const TCountConvert &c) { return c.available != 0; };
  hooks.PhotonCountingOn = [](const TPhotonCounting &p) { return p.on != 0; };
  hooks.SetCountConvertFortify = [](TCountConvert &c, bool fortify) { c.available = fortify ? 1 : 0; };
  SetHeadObjectHooks(hooks);
}

}  // namespace qpcam
