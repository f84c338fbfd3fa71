// Exports of the header's "Random tracks, complex images and multi-track scan" section.
#include "api/setting_camera.h"
#include "api/track_list_settings.h"
#include "core/call_frame.h"

namespace {
using qpcam::GuardStep;
// Steps that more than one export lists get a short name; a step used once is spelled out at its
// call.
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kIdle = GuardStep::kIdle;
}  // namespace

// The binning step in the guard belongs to this export alone, so a camera it turns away is refused
// before the track list is looked at.
extern "C" QPCAM_API uint32_t SetRandomTracks(int32_t numTracks, int32_t *areas) {
  using namespace qpcam;
  QPCAM_TRACE("Params: numTracks[ %d ]  areas[%p ]\n", numTracks, static_cast<void *>(areas));
  // A return inside the lambda leaves only the lambda, so a call the guard refuses still reaches
  // the result trace below.
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, GuardStep::kTrackHBin}); status != RC_SUCCESS)
      return status;
    // Neither numTracks nor areas has been checked at this point; their rules are left to the
    // domain call.
    return settings::SetRandomTracks(scope.camera(), numTracks, areas);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetComplexImage(int32_t numAreas, int32_t *areas) {
  using namespace qpcam;
  QPCAM_TRACE("Params: numAreas[ %d ]  areas[%p ]\n", numAreas, static_cast<void *>(areas));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The count is checked before the acquisition is (in the domain call).
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // scope.camera() is taken from the scope, so the scope has to stay alive until this call has
    // returned.
    return settings::SetComplexImage(scope.camera(), numAreas, areas);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The three guard steps run before a single argument is judged, so a camera that is not ready
// gives its own status even when the track layout is wrong too. The ten arguments then go on in
// the order of this signature; they are all int32_t, so two swapped by mistake would still
// compile.
extern "C" QPCAM_API uint32_t SetMultiTrackScan(int32_t trackHeight, int32_t numberTracks, int32_t left, int32_t right,
                                                int32_t trackHBinning, int32_t trackVBinning, int32_t trackGap,
                                                int32_t trackOffset, int32_t trackSkip, int32_t numberSubframes) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _TrackHeight[ %d ] _NumberTracks[ %d ] _TrackHBinning[ %d ] _TrackVBinning[ %d ] _TrackGap[ %d "
              "] _TrackOffset[ %d ] _TrackSkip[ %d ] _NumberSubframes[ %d ]  \n",
              trackHeight, numberTracks, trackHBinning, trackVBinning, trackGap, trackOffset, trackSkip,
              numberSubframes);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, GuardStep::kMultiTrackScan}); status != RC_SUCCESS)
      return status;
    return settings::SetMultiTrackScan(scope.camera(), trackHeight, numberTracks, left, right, trackHBinning,
                                       trackVBinning, trackGap, trackOffset, trackSkip, numberSubframes);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
