// Exports of the header's "Image retrieval" section.
#include <algorithm>
#include "api/acquisition_control_work.h"
#include "api/retrieval_work.h"
#include "controller/micro.h"
#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "datapath/acquired_data_filter.h"
#include "transport/device.h"

namespace {

// The image reads call this before looking at their pointers, so a failed camera is reported ahead
// of a null array. It takes no lock itself.
uint32_t ImageGuard() {
  using namespace qpcam;
  if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
  if (CurrentCameraStatus() == kCameraInitializingOrFailed) return RC_CAMERA_ERROR_STATE;
  return RC_SUCCESS;
}

// Only the success of ImagePixels counts here; the pixel count is thrown away. A failure is
// reported as RC_NOT_INITIALIZED.
uint32_t RegionGuard() {
  int64_t pixels = 0;
  return qpcam::retrieval::ImagePixels(qpcam::CurrentCamera(), pixels) ? RC_SUCCESS : RC_NOT_INITIALIZED;
}

// GetOldestImage reports the range export's array and size codes as its own.
uint32_t AsOldestImageCode(uint32_t status) {
  // The array is the third parameter of GetImages but the first of GetOldestImage, and the size is
  // the fourth against the second. So RC_P4_INVALID for a bad size becomes RC_P2_INVALID, and
  // other codes pass unchanged.
  if (status == RC_P3_INVALID) return RC_P1_INVALID;
  if (status == RC_P4_INVALID) return RC_P2_INVALID;
  return status;
}

}  // namespace

// Prepares the acquisition and then reports the controller's slot count. The count is unsigned and
// is capped at INT32_MAX, so 3000000000 would come back as 2147483647 and not as a negative
// number.
extern "C" QPCAM_API uint32_t GetSizeOfCircularBuffer(int32_t *index) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %p ]\n", static_cast<void *>(index));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
    if (!index) return RC_P1_INVALID;
    // The slot count is read only after the preparation has succeeded; on failure its code is
    // returned and *index is left as it was.
    if (const uint32_t status = PrepareAcquisition(); status != RC_SUCCESS) return status;
    // Taken after the preparation has returned. The controller is therefore looked up, and tested
    // for null, only now.
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    Micro *controller = CameraTable().Controllers[CurrentCamera()];
    if (!controller) return RC_NOT_INITIALIZED;
    *index = static_cast<int32_t>(std::min<uint32_t>(controller->slotsPerRound, INT32_MAX));
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetSizeOfCircularBufferMegaBytes(uint32_t sizeMB) {
  using namespace qpcam;
  QPCAM_TRACE("Params: size[ %u ]\n", sizeMB);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // Held from the first check to the end, so the acquisition test and the resize form one step
    // for other holders of ApiLock.
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
    if (IsAcquiring()) return RC_ACQUIRING;
    TCameraTable &table = CameraTable();
    Micro *controller = table.Controllers[CurrentCamera()];
    const TCameraState *state = table.CameraStates[CurrentCamera()];
    if (!controller || !state) return RC_NOT_INITIALIZED;
    uint32_t result = RC_SUCCESS;
    // Without a device the size is not applied, yet the call still succeeds and clears the
    // prepared mark below.
    if (Device *device = controller->device()) {
      uint32_t current = 0;
      device->GetBufferSizeMB(&current);
      // Asking for the size already in force skips the device's resize.
      if (sizeMB != current) {
        // Widening before the multiplication keeps the product from wrapping in 32 bits. It is
        // then capped for the call: 65536 by 65536 gives 4294967296, which is passed as
        // 4294967295.
        const uint64_t pixels = uint64_t(state->DetectorWidth) * state->DetectorHeight;
        switch (device->SetBufferSizeMB(static_cast<uint32_t>(std::min<uint64_t>(pixels, UINT32_MAX)), sizeMB)) {
          case kBufferSizeDone: break;
          // A size out of bounds and a failed allocation share one code, so the host cannot tell
          // them apart; any result not listed here becomes RC_NOT_SUPPORTED.
          case kBufferSizeAboveMaximum:
          case kBufferSizeBelowMinimum:
          case kBufferSizeAllocationFailed: result = RC_P1_INVALID; break;
          default: result = RC_NOT_SUPPORTED; break;
        }
      }
    }
    // Cleared on every path that gets this far, including a refused or an unchanged size, so a
    // failed resize also leaves the acquisition marked as unprepared.
    controller->acquisitionPrepared = 0;
    return result;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetMostRecentImage(int32_t *arr, uint32_t size) {
  using namespace qpcam;
  QPCAM_TRACE("Params: arr[ %p ]  size[ %u ]\n", static_cast<void *>(arr), size);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = ImageGuard(); status != RC_SUCCESS) return status;
    if (!arr) return RC_P1_INVALID;
    // Comes after the null check, so a null array is reported even when the image region cannot be
    // worked out.
    if (const uint32_t status = RegionGuard(); status != RC_SUCCESS) return status;
    return retrieval::ReadMostRecent(CurrentCamera(), arr, size);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetMostRecentImage16(uint16_t *arr, uint32_t size) {
  using namespace qpcam;
  QPCAM_TRACE("Params: arr[ %p ]  size[ %u ]\n", static_cast<void *>(arr), size);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = ImageGuard(); status != RC_SUCCESS) return status;
    if (!arr) return RC_P1_INVALID;
    if (const uint32_t status = RegionGuard(); status != RC_SUCCESS) return status;
    // The size is not checked here; it goes to the retrieval code together with the array.
    return retrieval::ReadMostRecent16(CurrentCamera(), arr, size);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetOldestImage(int32_t *arr, uint32_t size) {
  using namespace qpcam;
  QPCAM_TRACE("Params: arr[ %p ]  size[ %u ]\n", static_cast<void *>(arr), size);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    int32_t first = 0, last = 0;
    // Goes through the public export, so its checks and locking apply here as well. A failure to
    // get the range is returned untranslated, since both pointers are locals and cannot be the
    // cause of a parameter code.
    const uint32_t range = GetNumberNewImages(&first, &last);
    if (range != RC_SUCCESS) return range;
    int32_t validFirst = 0, validLast = 0;
    // Passing first for both ends asks for exactly one image: with new images 4 to 9 only image 4
    // is requested. The valid range is required by GetImages but not passed on to the host.
    return AsOldestImageCode(GetImages(first, first, arr, size, &validFirst, &validLast));
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetOldestImage16(uint16_t *arr, uint32_t size) {
  using namespace qpcam;
  QPCAM_TRACE("Params: arr[ %p ]  size[ %u ]\n", static_cast<void *>(arr), size);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    int32_t first = 0, last = 0;
    const uint32_t range = GetNumberNewImages(&first, &last);
    if (range != RC_SUCCESS) return range;
    int32_t validFirst = 0, validLast = 0;
    // The 16-bit export has the same parameter order as GetImages, so the same translation of
    // codes fits.
    return AsOldestImageCode(GetImages16(first, first, arr, size, &validFirst, &validLast));
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetNumberAvailableImages(int32_t *first, int32_t *last) {
  using namespace qpcam;
  QPCAM_TRACE("Params: first[ %p ]  last[ %p ]\n", static_cast<void *>(first), static_cast<void *>(last));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The lock is taken before the first check, so the status and the range are read under one
    // hold.
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
    if (!first) return RC_P1_INVALID;
    if (!last) return RC_P2_INVALID;
    // Tested after the pointers, the reverse of ImageGuard: on a failed camera a null first still
    // gives RC_P1_INVALID here.
    if (CurrentCameraStatus() == kCameraInitializingOrFailed) return RC_CAMERA_ERROR_STATE;
    return retrieval::AvailableRange(CurrentCamera(), *first, *last);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetNumberNewImages(int32_t *first, int32_t *last) {
  using namespace qpcam;
  QPCAM_TRACE("Params: first[ %p ]  last[ %p ]\n", static_cast<void *>(first), static_cast<void *>(last));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
    if (!first) return RC_P1_INVALID;
    if (!last) return RC_P2_INVALID;
    if (CurrentCameraStatus() == kCameraInitializingOrFailed) return RC_CAMERA_ERROR_STATE;
    // The pointers are dereferenced to bind the output references, so both null checks have to
    // come first.
    return retrieval::NewImageRange(CurrentCamera(), *first, *last);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetImages(int32_t first, int32_t last, int32_t *arr, uint32_t size, int32_t *validfirst,
                                        int32_t *validlast) {
  using namespace qpcam;
  QPCAM_TRACE("Params: first[ %d ]  last[ %d ]  arr[ %p ]  size[ %u ]  validfirst[ %p ]  validlast[ %p ]\n", first,
              last, static_cast<void *>(arr), size, static_cast<void *>(validfirst), static_cast<void *>(validlast));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = ImageGuard(); status != RC_SUCCESS) return status;
    // The codes follow the position in the parameter list: arr is the third, validfirst the fifth
    // and validlast the sixth. The size, the fourth, is left to the retrieval code.
    if (!arr) return RC_P3_INVALID;
    if (const uint32_t status = RegionGuard(); status != RC_SUCCESS) return status;
    // The order of the checks decides which code is seen: with both arr and validfirst null the
    // host gets RC_P3_INVALID.
    if (!validfirst) return RC_P5_INVALID;
    if (!validlast) return RC_P6_INVALID;
    return retrieval::ReadImages(CurrentCamera(), first, last, arr, size, *validfirst, *validlast);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetImages16(int32_t first, int32_t last, uint16_t *arr, uint32_t size,
                                          int32_t *validfirst, int32_t *validlast) {
  using namespace qpcam;
  QPCAM_TRACE("Params: first[ %d ]  last[ %d ]  arr[ %p ]  size[ %u ]  validfirst[ %p ]  validlast[ %p ]\n", first,
              last, static_cast<void *>(arr), size, static_cast<void *>(validfirst), static_cast<void *>(validlast));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = ImageGuard(); status != RC_SUCCESS) return status;
    if (!arr) return RC_P3_INVALID;
    // As in GetImages, the region is checked between the array and the two range pointers, and
    // keeping that order keeps the codes of both exports alike.
    if (const uint32_t status = RegionGuard(); status != RC_SUCCESS) return status;
    if (!validfirst) return RC_P5_INVALID;
    if (!validlast) return RC_P6_INVALID;
    return retrieval::ReadImages16(CurrentCamera(), first, last, arr, size, *validfirst, *validlast);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The total is capped at INT32_MAX before it is stored as a signed number. Only an uninitialised
// camera is refused; the failed state is not tested.
extern "C" QPCAM_API uint32_t GetTotalNumberImagesAcquired(int32_t *index) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %p ]\n", static_cast<void *>(index));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
    if (!index) return RC_P1_INVALID;
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    Micro *controller = CameraTable().Controllers[CurrentCamera()];
    // Stays 0 when there is no controller, and the call then reports 0 images with RC_SUCCESS.
    uint32_t count = 0;
    if (controller) controller->GetTotalImagesAcquired(count);
    *index = static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX));
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetAcquisitionProgress(int32_t *acc, int32_t *series) {
  using namespace qpcam;
  QPCAM_TRACE("Params: acc[ %p ]  series[ %p ]\n", static_cast<void *>(acc), static_cast<void *>(series));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // This check and the status refresh come before the pointer checks, so a call with a null
    // pointer still refreshes the status of an initialised camera.
    if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
    int32_t status = 0;
    GetStatus(&status);  // refreshes the camera status; its answer is not asked
    if (!acc) return RC_P1_INVALID;
    if (!series) return RC_P2_INVALID;
    *acc = *series = 0;
    // Read once, so the status, the controller and the filter entry below all belong to the same
    // camera.
    const uint32_t index = CurrentCamera();
    TCameraTable &table = CameraTable();
    // Outside an acquisition the answer is success with both counts at the 0 just stored.
    if (table.CameraStatus[index].load() != kCameraAcquiring) return RC_SUCCESS;
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    Micro *controller = table.Controllers[index];
    // Without a controller or a device the zeros stay in place.
    if (controller && controller->device()) controller->device()->GetAcquisitionProgress(acc, series);
    // Both settings must be 2 for the swap. The series count is then handed over as the
    // accumulation count: 3 and 7 from the device become 7 and 0. The copy must precede the reset,
    // or both would end as 0.
    if (FilterMode().load() == 2 && table.FilterConvertedAccumulation[index].load() == 2) {
      *acc = *series;
      *series = 0;
    }
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
