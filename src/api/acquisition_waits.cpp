// Exports of the header's "Waiting for acquisitions" section. None takes ApiLock: a wait must not
// hold up the calls that serve the acquisition meanwhile.
#include "core/acquisition_waits.h"
#include "core/call_frame.h"
#include "core/camera_table.h"

// Answers RC_NOT_SUPPORTED whatever the arguments or the state of the camera; the parameters are
// unnamed because nothing reads them.
extern "C" QPCAM_API uint32_t SetPixelMode(int32_t, int32_t) {
  return qpcam::RunExport(__func__, []() -> uint32_t { return RC_NOT_SUPPORTED; });
}

extern "C" QPCAM_API uint32_t WaitForAcquisition(void) {
  using namespace qpcam;
  // Goes through the exported time-out variant with -1, so one wait passes through RunExport twice
  // and leaves the trace lines of both exports.
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t { return WaitForAcquisitionTimeOut(-1); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t WaitForAcquisitionTimeOut(int32_t timeOutMs) {
  using namespace qpcam;
  QPCAM_TRACE("Params: timeOutMs[ %d ]\n", timeOutMs);
  const uint32_t ret =
      RunExport(__func__, [&]() -> uint32_t { return WaitForAcquisitionOf(CurrentCamera(), timeOutMs); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t WaitForAcquisitionByHandle(int32_t cameraHandle) {
  using namespace qpcam;
  const uint32_t ret =
      RunExport(__func__, [&]() -> uint32_t { return WaitForAcquisitionByHandleTimeOut(cameraHandle, -1); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t WaitForAcquisitionByHandleTimeOut(int32_t cameraHandle, int32_t timeOutMs) {
  using namespace qpcam;
  QPCAM_TRACE("Params: cameraHandle[ %d ]  timeOutMs[ %d ]\n", cameraHandle, timeOutMs);
  const uint32_t ret =
      RunExport(__func__, [&]() -> uint32_t { return WaitForAcquisitionByHandleOf(cameraHandle, timeOutMs); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t CancelWait(void) {
  using namespace qpcam;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // Without this test a cancel would be passed on for a camera that has not been initialised.
    // Only the current camera's wait is addressed; there is no variant by handle.
    if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
    CancelWaitOf(CurrentCamera());
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
