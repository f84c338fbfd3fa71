/*
 * Answers questions about a camera's timing: RunTimingQuery brings the timing program up to date
 * if needed, then hands the camera's state and pattern set to a callback, all within one hold of
 * ApiLock. QueryAcquisitionTimings supplies such a callback, which calculates the timings from a
 * local context.
 */
#include "core/timing_query.h"

#include "api/acquisition_control_work.h"
#include "controller/micro.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "core/log.h"
#include "patterns/acquisition_timings.h"
#include "patterns/pattern_set.h"
#include "qpcam/qpcam.h"

namespace qpcam {

uint32_t RunTimingQuery(uint32_t index, const std::function<uint32_t(TCameraState &, TPatternSet &)> &read,
                        bool refresh) {
  if (index >= MaxCameras) return RC_NOT_INITIALIZED;
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  TCameraTable &table = CameraTable();
  TCameraState *state = table.CameraStates[index];
  TPatternSet *set = PatternSets(index);
  if (table.CameraStatus[index].load() == kCameraNotInitialized || !state || !set) return RC_NOT_INITIALIZED;
  const Micro *controller = table.Controllers[index];
  // With unchanged settings and a prepared acquisition the refresh is skipped, so repeated queries
  // read the same program without rebuilding it.
  if (refresh && (table.SettingsChanged[index].load() != 0 || !controller || !controller->acquisitionPrepared)) {
    if (state->TumaHead != 0) {
      PrepareTimingPattern(index);
    } else {
      const uint32_t status = acquisition::PrepareAcquisitionOf(index);
      if (status != RC_SUCCESS) return status;
    }
  }
  return read(*state, *set);
}

uint32_t QueryAcquisitionTimings(uint32_t index, TAcquisitionTimings &out) {
  return RunTimingQuery(index, [&](TCameraState &state, TPatternSet &set) {
    TTimingContext context;
    InitialiseTimingContext(context, state, index, &set);
    // Only the local context is changed, so the accumulation count in the camera's state stays as
    // it was set.
    if (state.AcquisitionMode == 5 || state.AcquisitionMode == 7) context.Accumulations = 1;
    CalculateAcquisitionTimings(context, out);
    return RC_SUCCESS;
  });
}

}  // namespace qpcam
