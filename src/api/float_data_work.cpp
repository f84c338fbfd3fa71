/*
 * Gives the host an acquisition as floats by running the ordinary integer read into a temporary
 * buffer and converting the counts afterwards. Both float reads share one path, which checks state
 * and size before it allocates and leaves the host's array untouched until the integer read has
 * succeeded. The background calls go straight to the reference image store and turn its yes or no
 * into a status code.
 */
#include "api/float_data_work.h"

#include <new>
#include <vector>

#include "api/acquisition_control_work.h"
#include "api/exposure_settings.h"
#include "api/retrieval_work.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "datapath/reference_images.h"
#include "patterns/acquisition_timings.h"
#include "qpcam/qpcam.h"

namespace qpcam::float_data {

namespace {

// The camera's acquisition as the conversion sees it now: P from the current regions, n and E.
bool ConversionOf(uint32_t index, TFloatConversion &how) {
  // The lock covers only the copying of these values. It is released on return, before the
  // conversion starts.
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  const TCameraState *state = index < MaxCameras ? CameraTable().CameraStates[index] : nullptr;
  if (!state) return false;
  const TCameraState &s = *state;
  how.AcquisitionType = s.AcquisitionType;
  how.AcquisitionMode = s.AcquisitionMode;
  how.DataType = settings::ProcessDataType().load();
  const int64_t P = acquisition::RegionPixels(s.ReadoutRegions);
  // A negative pixel count would become a huge number in the unsigned field, so it is stored as 0.
  how.Pixels = P > 0 ? static_cast<uint64_t>(P) : 0;
  how.Images = 1;
  // Mode 6 counts as a series only with kind 1. With NumberKinetics at 10, mode 3 gives 10 images;
  // a mode not named here stays at 1.
  if (s.AcquisitionMode == 3 || s.AcquisitionMode == 9 || (s.AcquisitionMode == 6 && s.AcquisitionModeKind == 1))
    how.Images = s.NumberKinetics;
  else if (s.AcquisitionMode == 4)
    how.Images = s.FKSeriesLength;
  TTimingContext context;
  InitialiseTimingContext(context, s, index);
  TAcquisitionTimings timings{};
  CalculateAcquisitionTimings(context, timings);
  how.Exposure = timings.Exposure;
  return true;
}

// Only the whole-acquisition read passes idle as true, so new data can be read while the camera is
// still acquiring.
uint32_t StateChecks(bool idle) {
  if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
  if (idle && IsAcquiring()) return RC_ACQUIRING;
  if (CurrentCameraStatus() == kCameraInitializingOrFailed) return RC_CAMERA_ERROR_STATE;
  return RC_SUCCESS;
}

uint32_t ReadFloat(float *array, uint32_t size, bool whole) {
  if (const uint32_t status = StateChecks(whole); status != RC_SUCCESS) return status;
  const uint32_t index = CurrentCamera();
  int64_t pixels = 0;
  if (!retrieval::ImagePixels(index, pixels)) return RC_NOT_INITIALIZED;
  // The host's size is checked before anything of that size is allocated.
  const bool fits = whole ? retrieval::AcquisitionSizeMatches(index, size) : retrieval::NewDataSizeMatches(index, size);
  if (!fits) return RC_P2_INVALID;
  std::vector<int32_t> counts;
  try {
    counts.resize(size);
  } catch (const std::bad_alloc &) {
    // A size that matches the acquisition can still be more than memory allows; the host then gets
    // a status and no exception.
    return RC_ERROR;
  }
  const uint32_t status = whole ? GetAcquiredData(counts.data(), size) : GetNewData(counts.data(), size);
  if (status != RC_SUCCESS) return status;
  TFloatConversion how;
  if (!ConversionOf(index, how)) return RC_NOT_INITIALIZED;
  ConvertToFloatData(counts.data(), array, size, how);
  return RC_SUCCESS;
}

}  // namespace

uint32_t ReadAcquiredFloat(float *array, uint32_t size) { return ReadFloat(array, size, true); }
uint32_t ReadNewFloat(float *array, uint32_t size) { return ReadFloat(array, size, false); }

uint32_t StoreBackground(const int32_t *array, uint32_t size) {
  return reference_images::SetBackground(array, size) ? RC_SUCCESS : RC_ERROR;
}

uint32_t LoadBackground(int32_t *array, uint32_t size) {
  // A refusal by the store is reported as a wrong size, the second parameter.
  return reference_images::CopyBackground(array, size) ? RC_SUCCESS : RC_P2_INVALID;
}

}  // namespace qpcam::float_data
