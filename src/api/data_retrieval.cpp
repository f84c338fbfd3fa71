// Exports of the header's "Data retrieval, DMA and FIFO" section.
#include <cmath>

#include "api/retrieval_work.h"
#include "controller/micro.h"
#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/guards.h"
#include "transport/device.h"

namespace {

constexpr uint8_t kFifoDevice = 112;
constexpr uint8_t kFifoRegisters[3] = {0x81, 0x82, 0x83};
// A raw reading of this size counts as 100 per cent. The integer division drops fractions, so
// 8421504 gives 50 and the largest 24-bit reading, 16777215, gives 99.
constexpr uint64_t kFifoFull = 16843008;

// The leading checks of the whole-acquisition reads: 20075, 20072, 20013.
uint32_t IdleGuard() {
  using namespace qpcam;
  if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
  // Asked before the error state, so a camera to which both apply reports RC_ACQUIRING.
  if (IsAcquiring()) return RC_ACQUIRING;
  if (CurrentCameraStatus() == kCameraInitializingOrFailed) return RC_CAMERA_ERROR_STATE;
  return RC_SUCCESS;
}

// The reads that serve a running acquisition: 20075, 20013.
uint32_t WorkingGuard() {
  using namespace qpcam;
  if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
  if (CurrentCameraStatus() == kCameraInitializingOrFailed) return RC_CAMERA_ERROR_STATE;
  return RC_SUCCESS;
}

// The region list decides the image size: without one there is no acquisition to read.
uint32_t RegionGuard() {
  // The count itself is thrown away; what matters is whether ImagePixels could work it out.
  int64_t pixels = 0;
  return qpcam::retrieval::ImagePixels(qpcam::CurrentCamera(), pixels) ? RC_SUCCESS : RC_NOT_INITIALIZED;
}

}  // namespace

// Runs IdleGuard, then the pointer check, then RegionGuard, and leaves the size check and the
// copying to ReadAcquisition, whose status becomes the result.
extern "C" QPCAM_API uint32_t GetAcquiredData(int32_t *arr, uint32_t size) {
  using namespace qpcam;
  QPCAM_TRACE("Params: arr[ %p ]  size[ %u ]\n", static_cast<void *>(arr), size);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = IdleGuard(); status != RC_SUCCESS) return status;
    // Tested after the camera's state, so a null buffer with an uninitialised camera reports
    // RC_NOT_INITIALIZED.
    if (!arr) return RC_P1_INVALID;
    if (const uint32_t status = RegionGuard(); status != RC_SUCCESS) return status;
    return retrieval::ReadAcquisition(CurrentCamera(), arr, size);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Keeps the check order of GetAcquiredData and differs in the reader, which fills 16-bit elements;
// size goes to it as given.
extern "C" QPCAM_API uint32_t GetAcquiredData16(uint16_t *arr, uint32_t size) {
  using namespace qpcam;
  QPCAM_TRACE("Params: arr[ %p ]  size[ %u ]\n", static_cast<void *>(arr), size);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = IdleGuard(); status != RC_SUCCESS) return status;
    if (!arr) return RC_P1_INVALID;
    if (const uint32_t status = RegionGuard(); status != RC_SUCCESS) return status;
    return retrieval::ReadAcquisition16(CurrentCamera(), arr, size);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Uses WorkingGuard in place of IdleGuard, so it can be called while the acquisition is still
// running.
extern "C" QPCAM_API uint32_t GetNewData(int32_t *arr, uint32_t size) {
  using namespace qpcam;
  QPCAM_TRACE("Params: arr[ %p ]  size[ %u ]\n", static_cast<void *>(arr), size);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = WorkingGuard(); status != RC_SUCCESS) return status;
    if (!arr) return RC_P1_INVALID;
    // Needed here as well: an initialised camera may still have no region list to give the image
    // size.
    if (const uint32_t status = RegionGuard(); status != RC_SUCCESS) return status;
    return retrieval::ReadNewData(CurrentCamera(), arr, size);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The 16-bit counterpart of GetNewData, with the same guards in the same order, so it too may be
// called during an acquisition.
extern "C" QPCAM_API uint32_t GetNewData16(uint16_t *arr, uint32_t size) {
  using namespace qpcam;
  QPCAM_TRACE("Params: arr[ %p ]  size[ %u ]\n", static_cast<void *>(arr), size);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = WorkingGuard(); status != RC_SUCCESS) return status;
    if (!arr) return RC_P1_INVALID;
    if (const uint32_t status = RegionGuard(); status != RC_SUCCESS) return status;
    return retrieval::ReadNewData16(CurrentCamera(), arr, size);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Shares the guards of GetNewData, so a running acquisition does not block it; what is copied is
// decided by ReadAllDMAData.
extern "C" QPCAM_API uint32_t GetAllDMAData(int32_t *arr, uint32_t size) {
  using namespace qpcam;
  QPCAM_TRACE("Params: arr[ %p ]  size[ %u ]\n", static_cast<void *>(arr), size);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = WorkingGuard(); status != RC_SUCCESS) return status;
    if (!arr) return RC_P1_INVALID;
    if (const uint32_t status = RegionGuard(); status != RC_SUCCESS) return status;
    return retrieval::ReadAllDMAData(CurrentCamera(), arr, size);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Answers RC_NOT_AVAILABLE whatever the camera's state. The parameters have no names because they
// are not read, so a null buffer makes no difference.
extern "C" QPCAM_API uint32_t GetNewData8(uint8_t *, uint32_t) {
  return qpcam::RunExport(__func__, []() -> uint32_t { return RC_NOT_AVAILABLE; });
}

extern "C" QPCAM_API uint32_t GetImagesPerDMA(uint32_t *images) {
  using namespace qpcam;
  QPCAM_TRACE("Params: images[ %p ]\n", static_cast<void *>(images));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The pointer comes before the camera checks here, because the count is set to 0 next. A later
    // refusal then leaves the caller with 0 and not an old value.
    if (!images) return RC_P1_INVALID;
    *images = 0;
    if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
    // The prepared acquisition decides the transfer; the preparation's own status is not asked.
    PrepareAcquisition();
    // Taken after the preparation has returned, so it covers just the controller lookup and the
    // read of its count.
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    // A camera without a controller leaves the count at 0, and the call still succeeds.
    if (Micro *controller = CameraTable().Controllers[CurrentCamera()]) *images = controller->imagesPerSlot;
    return RC_SUCCESS;
  });
  // This line also runs after a null pointer was refused, hence the test before reading the count.
  QPCAM_TRACE("Result: ui ret[ %u ]  images[ %u ]\n", ret, images ? *images : 0u);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDMAParameters(int32_t MaxImagesPerDMA, float SecondsPerDMA) {
  using namespace qpcam;
  QPCAM_TRACE("Params: MaxImagesPerDMA[ %d ]  SecondsPerDMA[ %f ]\n", MaxImagesPerDMA,
              static_cast<double>(SecondsPerDMA));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
    // Refused before the cast below, which would turn -1 into 4294967295 images.
    if (MaxImagesPerDMA < 0) return RC_P1_INVALID;
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    Micro *controller = CameraTable().Controllers[CurrentCamera()];
    if (!controller) return RC_NOT_INITIALIZED;
    // The image limit is stored before SecondsPerDMA is looked at, so it stays in force even when
    // the call returns RC_P2_INVALID.
    controller->maxImagesPerDMA = static_cast<uint32_t>(MaxImagesPerDMA);
    // Written as a negated comparison so that NaN, for which >= is false, is refused together with
    // negative times. isfinite then takes out positive infinity; 0 is accepted.
    if (!(SecondsPerDMA >= 0.0f) || !std::isfinite(SecondsPerDMA)) return RC_P2_INVALID;
    controller->secondsPerDMA = SecondsPerDMA;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetFIFOUsage(int32_t *FIFOusage) {
  using namespace qpcam;
  QPCAM_TRACE("Params: FIFOusage[ %p ]\n", static_cast<void *>(FIFOusage));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = WorkingGuard(); status != RC_SUCCESS) return status;
    const uint32_t index = CurrentCamera();
    const TCameraTypeRecord *type = CameraTable().CameraTypeRecords[index];
    if (!type) return RC_NOT_SUPPORTED;
    // WorkingGuard lets a running acquisition through, so this is the check that turns the call
    // away while settings may not change.
    if (!CanChangeSettings()) return RC_ACQUIRING;
    if (!FIFOusage) return RC_P1_INVALID;
    // Other camera types are turned away before the lock is taken and before the device or its
    // registers are touched.
    switch (type->CameraTypeCode) {
      case 7: case 8: case 9: case 14: case 15: case 17: case 22: break;
      default: return RC_NOT_AVAILABLE;
    }
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    Micro *controller = CameraTable().Controllers[index];
    if (!controller) return RC_NOT_INITIALIZED;
    uint64_t value = 0;
    Device *device = controller->device();
    // GetFIFOUsage is used as a yes or no: non-zero means the device supplies the value itself.
    // Otherwise, or without a device, the three registers are read over I2C.
    if (device && device->GetFIFOUsage() != 0) {
      value = device->GetFIFOValue();
    } else {
      uint8_t bytes[3] = {};
      // The first read that fails ends the call with its status, and *FIFOusage keeps what the
      // caller had in it.
      for (int i = 0; i < 3; ++i)
        if (const uint32_t status = controller->I2CRead(kFifoDevice, kFifoRegisters[i], &bytes[i]); status != RC_SUCCESS)
          return status;
      // The registers hold the lowest byte first: bytes 1, 2, 3 make 3 * 65536 + 2 * 256 + 1 =
      // 197121, which comes out as 1 per cent.
      value = uint64_t(bytes[2]) << 16 | uint64_t(bytes[1]) << 8 | bytes[0];
    }
    *FIFOusage = static_cast<int32_t>(value * 100 / kFifoFull);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
