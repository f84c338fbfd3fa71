// Exports of the header's "Camera lifecycle" section.
#include "core/call_frame.h"
#include "core/capabilities.h"
#include "core/guards.h"
#include "core/lifecycle.h"

extern "C" QPCAM_API uint32_t Initialize(const char *dir) {
  // Its information line and its parameter line come from the body, in that order.
  const uint32_t ret = qpcam::RunExport(__func__, [&]() -> uint32_t { return qpcam::InitializeBody(dir); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t InitializeDevice(const char *dir) {
  QPCAM_TRACE("Params: dir[ %s ]\n", dir ? dir : "(null)");
  const uint32_t ret = qpcam::RunExport(__func__, [&]() -> uint32_t { return qpcam::InitializeDeviceBody(dir); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t ShutDown(void) {
  // Its information line and its stages come from the body, under its name.
  const uint32_t ret = qpcam::RunExport(__func__, [&]() -> uint32_t { return qpcam::ShutDownCurrentCamera(); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetCapabilities(Capabilities *caps) {
  QPCAM_TRACE("Params: caps[ %p ]\n", static_cast<void *>(caps));
  const uint32_t ret = qpcam::RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = qpcam::CheckCameraInitialised(); status != RC_SUCCESS) return status;
    if (!caps) return RC_P1_INVALID;
    return qpcam::FillCapabilities(caps);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
