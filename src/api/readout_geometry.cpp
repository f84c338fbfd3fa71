// Exports of the header's "Read modes and read-out geometry" section.
#include "api/readout_geometry_settings.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"

namespace {
using qpcam::GuardStep;
// Every export here passes this step and kIdle to the guard before anything else, so a refused
// camera is reported ahead of any bad argument.
constexpr auto kInitialised = GuardStep::kInitialised;
// The read-out geometry may change only between acquisitions, which is why even the plain binning
// setters ask for it.
constexpr auto kIdle = GuardStep::kIdle;
}  // namespace

extern "C" QPCAM_API uint32_t SetReadMode(int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // The mode is not tested here; the code that settings::SetReadMode returns is the export's
    // result. The other setters in this file hand on their values in the same way.
    return settings::SetReadMode(scope.camera(), mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetFVBHBin(int32_t bin) {
  using namespace qpcam;
  QPCAM_TRACE("Params: bin[ %d ]\n", bin);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The third step is particular to this export: a camera that fails it is refused before the
    // bin is looked at.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, GuardStep::kFVBHBin}); status != RC_SUCCESS)
      return status;
    return settings::SetFVBHBin(scope.camera(), bin);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetSingleTrack(int32_t centre, int32_t height) {
  using namespace qpcam;
  QPCAM_TRACE("Params: centre[ %d ]  height[ %d ]\n", centre, height);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // Centre and height go down together because they describe one track; neither can be changed
    // alone through this export.
    return settings::SetSingleTrack(scope.camera(), centre, height);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetSingleTrackHBin(int32_t bin) {
  using namespace qpcam;
  QPCAM_TRACE("Params: bin[ %d ]\n", bin);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // Uses only the two common steps, while the multi-track and custom-track binning exports also
    // ask for kTrackHBin.
    return settings::SetSingleTrackHBin(scope.camera(), bin);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetMultiTrack(int32_t number, int32_t height, int32_t offset, int32_t *bottom,
                                            int32_t *gap) {
  using namespace qpcam;
  QPCAM_TRACE("Params: number[ %d ]  height[ %d ]  offset[ %d ]  bottom[ %p ]  gap[ %p ]\n", number, height, offset,
              static_cast<void *>(bottom), static_cast<void *>(gap));
  // Declared outside the lambda so that the closing trace can print them. They stay 0 when the
  // guard or a pointer test refuses the call.
  int32_t first = 0, spacing = 0;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The same three steps guard SetMultiTrackHBin and SetCustomTrackHBin, so a camera refused by
    // kTrackHBin is refused by all three exports.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, GuardStep::kTrackHBin}); status != RC_SUCCESS)
      return status;
    // Both pointers are required and are tested before the tracks are set, so a call that could
    // not return its results changes nothing. When both are null, the code for parameter 4 is the
    // one returned.
    if (!bottom) return RC_P4_INVALID;
    if (!gap) return RC_P5_INVALID;
    const uint32_t result = settings::SetMultiTrack(scope.camera(), number, height, offset, first, spacing);
    // The results go through locals and are copied out together on success only, so after a
    // refused call the caller's bottom and gap hold what they held before.
    if (result == RC_SUCCESS) {
      *bottom = first;
      *gap = spacing;
    }
    return result;
  });
  // Prints the locals and not the caller's pointers, which may be null here.
  QPCAM_TRACE("Result: ui ret[ %u ]  bottom[ %d ]  gap[ %d ]\n", ret, first, spacing);
  return ret;
}

extern "C" QPCAM_API uint32_t SetMultiTrackHBin(int32_t bin) {
  using namespace qpcam;
  QPCAM_TRACE("Params: bin[ %d ]\n", bin);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, GuardStep::kTrackHBin}); status != RC_SUCCESS)
      return status;
    // Sets the binning alone; the number, height and offset of the tracks are given separately
    // through SetMultiTrack.
    return settings::SetMultiTrackHBin(scope.camera(), bin);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetMultiTrackHRange(int32_t start, int32_t end) {
  using namespace qpcam;
  QPCAM_TRACE("Params: start[ %d ]  end[ %d ]\n", start, end);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // Has a guard step of its own, apart from the kTrackHBin step of the two exports above, so a
    // camera may pass one and fail the other.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, GuardStep::kMultiTrackHRange}); status != RC_SUCCESS)
      return status;
    return settings::SetMultiTrackHRange(scope.camera(), start, end);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetCustomTrackHBin(int32_t hbin) {
  using namespace qpcam;
  QPCAM_TRACE("Params: hbin[ %d ]\n", hbin);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, GuardStep::kTrackHBin}); status != RC_SUCCESS)
      return status;
    // Shares its guard step with the multi-track exports but stores through its own settings
    // function.
    return settings::SetCustomTrackHBin(scope.camera(), hbin);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetFullImage(int32_t hbin, int32_t vbin) {
  using namespace qpcam;
  QPCAM_TRACE("Params: hbin[ %d ]  vbin[ %d ]\n", hbin, vbin);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // Takes the two binnings only; a caller that wants part of the sensor gives the edges through
    // SetImage.
    return settings::SetFullImage(scope.camera(), hbin, vbin);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetImage(int32_t hbin, int32_t vbin, int32_t hstart, int32_t hend, int32_t vstart,
                                       int32_t vend) {
  using namespace qpcam;
  QPCAM_TRACE("Params: hbin[ %d ]  vbin[ %d ]  hstart[ %d ]  hend[ %d ]  vstart[ %d ]  vend[ %d ]\n", hbin, vbin,
              hstart, hend, vstart, vend);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // All six values go down in one call, so the settings function can judge each edge against its
    // binning. Setting them one by one would pass through combinations that do not fit together.
    // Mind the order: both binnings, then the horizontal edges, then the vertical ones.
    return settings::SetImage(scope.camera(), hbin, vbin, hstart, hend, vstart, vend);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetChargeShifting(uint32_t numberRows, uint32_t numberRepeats) {
  using namespace qpcam;
  // The counts are traced as signed numbers, so 4294967295 appears in the log as -1. The settings
  // function below still receives the unsigned values.
  QPCAM_TRACE("Params: _ui_numberRows[ %d ]  _ui_numberRepeats[ %d ]\n", static_cast<int>(numberRows),
              static_cast<int>(numberRepeats));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The support test comes first, so a camera without this step gets the guard's code whatever
    // the rows and repeats are.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, GuardStep::kChargeShifting}); status != RC_SUCCESS)
      return status;
    return settings::SetChargeShifting(scope.camera(), numberRows, numberRepeats);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetReadoutRegisterPacking(uint32_t mode) {
  using namespace qpcam;
  // Signed in the trace only, as in SetChargeShifting; the mode is passed on unsigned.
  QPCAM_TRACE("Params: _ui_mode[ %d ]\n", static_cast<int>(mode));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // Without kRegisterPacking the mode would reach the settings of a camera the guard is meant to
    // turn away.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle, GuardStep::kRegisterPacking}); status != RC_SUCCESS)
      return status;
    return settings::SetReadoutRegisterPacking(scope.camera(), mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
