// Exports of the header's "Frame time stamps and metadata" section. They take no lock and do not
// refuse during an acquisition: they read what the device has recorded so far.
#include "api/frame_metadata_work.h"
#include "core/call_frame.h"
#include "core/camera_table.h"

namespace {

// Refuses only a camera that was not initialised. One in the error state passes, so what was
// recorded before a fault can still be asked for.
uint32_t InitialisedGuard() {
  using namespace qpcam;
  return CurrentCameraStatus() == kCameraNotInitialized ? RC_NOT_INITIALIZED : RC_SUCCESS;
}

}  // namespace

// Returns a flag and not a status. There is no guard in front, because a camera without a
// controller simply reads as 0.
extern "C" QPCAM_API int32_t GetMSTimingsEnabled(void) {
  using namespace qpcam;
  // RunExport carries a uint32_t status, so the flag travels through it as a number and is told
  // apart from RC_ERROR afterwards.
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    return static_cast<uint32_t>(frame_metadata::MSTimingsEnabled());
  });
  // RunExport answers RC_ERROR only for a body that threw; the flag is then off.
  const int32_t flag = ret == 1 ? 1 : 0;
  QPCAM_TRACE("Result: i ret[ %d ]\n", flag);
  return flag;
}

extern "C" QPCAM_API uint32_t GetMSTimingsData(SYSTEMTIME *_pTimeOfStart, float *_pDifferences, int32_t _inoOfImages) {
  using namespace qpcam;
  QPCAM_TRACE("Params: start[ %p ]  differences[ %p ]  images[ %d ]\n", static_cast<void *>(_pTimeOfStart),
              static_cast<void *>(_pDifferences), _inoOfImages);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = InitialisedGuard(); status != RC_SUCCESS) return status;
    // The card is checked before the pointers: a USB camera gets RC_ERROR even when both pointers
    // are null. A negative image count is left to MSTimingsData, which refuses it.
    if (!frame_metadata::OnPciCard()) return RC_ERROR;
    if (!_pTimeOfStart) return RC_P1_INVALID;
    if (!_pDifferences) return RC_P2_INVALID;
    return frame_metadata::MSTimingsData(_pTimeOfStart, _pDifferences, _inoOfImages);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetMetaDataInfo(SYSTEMTIME *TimeOfStart, float *_pfTimeFromStart, uint32_t _i_index) {
  using namespace qpcam;
  QPCAM_TRACE("Params: start[ %p ]  time[ %p ]  index[ %u ]\n", static_cast<void *>(TimeOfStart),
              static_cast<void *>(_pfTimeFromStart), _i_index);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = InitialisedGuard(); status != RC_SUCCESS) return status;
    if (!TimeOfStart) return RC_P1_INVALID;
    if (!_pfTimeFromStart) return RC_P2_INVALID;
    // The index goes to the device as the host gave it. The two range exports below differ: they
    // count frames from 1 and are shifted before the device is asked.
    return frame_metadata::MetaDataInfo(TimeOfStart, _pfTimeFromStart, _i_index);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetRelativeImageTimes(uint32_t firstIndex, uint32_t lastIndex, uint64_t *array,
                                                    int32_t size) {
  using namespace qpcam;
  QPCAM_TRACE("Params: first[ %u ]  last[ %u ]  array[ %p ]  size[ %d ]\n", firstIndex, lastIndex,
              static_cast<void *>(array), size);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = InitialisedGuard(); status != RC_SUCCESS) return status;
    if (firstIndex < 1) return RC_P1_INVALID;
    // This test has to come before the size test, whose subtraction relies on lastIndex not being
    // the smaller one.
    if (lastIndex < firstIndex) return RC_P2_INVALID;
    if (!array) return RC_P3_INVALID;
    // The size must match exactly: frames 3 to 7 need 5 elements, and 4 or 6 are refused. The sum
    // is done in 64 bits so that a range up to the largest index cannot wrap. A negative size is
    // widened with its sign, so -1 becomes an enormous number that matches no range.
    if (uint64_t{lastIndex} - firstIndex + 1 != static_cast<uint64_t>(static_cast<int64_t>(size))) return RC_P4_INVALID;
    return frame_metadata::RelativeImageTimes(firstIndex, lastIndex, array);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetNumberMissedExternalTriggers(uint32_t firstIndex, uint32_t lastIndex,
                                                              uint16_t *array, int32_t size) {
  using namespace qpcam;
  QPCAM_TRACE("Params: first[ %u ]  last[ %u ]  array[ %p ]  size[ %d ]\n", firstIndex, lastIndex,
              static_cast<void *>(array), size);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = InitialisedGuard(); status != RC_SUCCESS) return status;
    if (firstIndex < 1) return RC_P1_INVALID;
    if (lastIndex < firstIndex) return RC_P2_INVALID;
    if (!array) return RC_P3_INVALID;
    // The size counts elements and not bytes: ten frames need a size of 10, although the 16-bit
    // array takes 20 bytes.
    if (uint64_t{lastIndex} - firstIndex + 1 != static_cast<uint64_t>(static_cast<int64_t>(size))) return RC_P4_INVALID;
    return frame_metadata::MissedExternalTriggers(firstIndex, lastIndex, array);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetIRIGData(uint8_t *_uc_irigData, uint32_t _ui_index) {
  using namespace qpcam;
  QPCAM_TRACE("Params: data[ %p ]  index[ %u ]\n", static_cast<void *>(_uc_irigData), _ui_index);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = InitialisedGuard(); status != RC_SUCCESS) return status;
    // A camera without IRIG answers RC_NOT_SUPPORTED before the pointer is looked at, so a host
    // can test for the feature with a null pointer.
    if (!frame_metadata::IrigCapable()) return RC_NOT_SUPPORTED;
    if (!_uc_irigData) return RC_P1_INVALID;
    // No size is passed in, so the host must provide room for 16 bytes. They are written also when
    // the read fails, then as zeros.
    return frame_metadata::IrigData(_uc_irigData, _ui_index);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetMetaData(uint8_t *data, uint32_t _ui_index) {
  using namespace qpcam;
  QPCAM_TRACE("Params: data[ %p ]  index[ %u ]\n", static_cast<void *>(data), _ui_index);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = InitialisedGuard(); status != RC_SUCCESS) return status;
    // As with IRIG, the capability comes first and a null pointer is reported only on a camera
    // that has metadata.
    if (!frame_metadata::MetadataCapable()) return RC_NOT_SUPPORTED;
    if (!data) return RC_P1_INVALID;
    // The export has no size parameter either. The host's buffer must hold the device's frame
    // extra size, which is cut at 128 bytes, and a failed read can overwrite it with zeros.
    return frame_metadata::MetaData(data, _ui_index);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
