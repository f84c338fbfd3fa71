#include "api/acquisition_links.h"

#include <atomic>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "datapath/count_convert.h"
#include "core/log.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

// A step this build lacks: its failure code, and a log line naming it (once per process for the
// per-image steps, whose callers would otherwise repeat it for every image).
uint32_t Missing(const char *step, uint32_t code, std::atomic<bool> *logged = nullptr) {
  if (!logged || !logged->exchange(true)) LOG_ERROR("%s is not part of this build; answered %u", step, code);
  return code;
}

}  // namespace

AcquisitionLinks &AcquisitionControlSeams() {
  static AcquisitionLinks *seams = new AcquisitionLinks();  // never destroyed: exports may run during exit
  return *seams;
}

namespace links {

#define QPCAM_LINK(entry, step, code, ...)            \
  if (auto fn = AcquisitionControlSeams().entry) return fn(__VA_ARGS__); \
  return Missing(step, code)
#define QPCAM_LINK_ONCE(entry, step, code, ...)       \
  static std::atomic<bool> logged{false};             \
  if (auto fn = AcquisitionControlSeams().entry) return fn(__VA_ARGS__); \
  return Missing(step, code, &logged)

// The controller's work, unless a test installed its own.
#define QPCAM_CONTROLLER(entry, call, ...) \
  if (auto fn = AcquisitionControlSeams().entry) return fn(__VA_ARGS__); \
  return call

uint32_t ConfigureCamera(Micro &c, TCameraState &s) {
  if (auto fn = AcquisitionControlSeams().configureCamera) return fn(c, s);
  c.ConfigureCamera(s);
  return c.configurationState == 0 ? RC_SUCCESS : RC_ERROR;
}
uint32_t SetupAcquisition(Micro &c, TCameraState &s, uint8_t changed) {
  QPCAM_CONTROLLER(setupAcquisition, c.SetupAcquisition(s, changed), c, s, changed);
}
uint32_t PrepareAcquisition(Micro &c) { QPCAM_CONTROLLER(prepareAcquisition, c.PrepareAcquisition(), c); }
uint32_t StartAcquisition(Micro &c) { QPCAM_CONTROLLER(startAcquisition, c.StartAcquisition(), c); }
uint32_t AbortAcquisition(Micro &c) { QPCAM_CONTROLLER(abortAcquisition, c.AbortAcquisition(), c); }
uint32_t CopyImageData32(Micro &c, uint32_t *dest, uint32_t image, bool mark) {
  QPCAM_CONTROLLER(copyImageData32, c.CopyImageData32(dest, image, mark ? 1 : 0), c, dest, image, mark);
}
uint32_t CopyImageData16(Micro &c, uint16_t *dest, uint32_t image, bool mark) {
  QPCAM_CONTROLLER(copyImageData16, c.CopyImageData16(dest, image, mark ? 1 : 0), c, dest, image, mark);
}
uint32_t CopyMostRecentImage32(Micro &c, uint32_t *dest) {
  QPCAM_CONTROLLER(copyMostRecentImage32, c.CopyMostRecentImage32(dest), c, dest);
}
uint32_t CopyMostRecentImage16(Micro &c, uint16_t *dest) {
  QPCAM_CONTROLLER(copyMostRecentImage16, c.CopyMostRecentImage16(dest), c, dest);
}
uint32_t GetAvailableImageRange(Micro &c, uint32_t &first, uint32_t &last) {
  QPCAM_CONTROLLER(getAvailableImageRange, c.GetAvailableImageRange(first, last), c, first, last);
}
uint32_t GetTotalImagesAcquired(Micro &c, uint32_t &count) {
  QPCAM_CONTROLLER(getTotalImagesAcquired, c.GetTotalImagesAcquired(count), c, count);
}
uint32_t SetGateMode(Micro &c, uint32_t mode) { QPCAM_CONTROLLER(setGateMode, c.SetGateMode(mode), c, mode); }
uint32_t SetUSBGateMode(Micro &c, uint32_t mode) { QPCAM_CONTROLLER(setUSBGateMode, c.SetUSBGateMode(mode), c, mode); }
void StrobeFPGAGateRegister(Micro &c, uint32_t flag, uint32_t value) {
  if (auto fn = AcquisitionControlSeams().strobeFPGAGateRegister) return fn(c, flag, value);
  c.StrobeFPGAGateRegister(static_cast<uint8_t>(flag), value);
}
uint32_t SetFPGAControlMode(Micro &c, TCameraState &s) {
  if (auto fn = AcquisitionControlSeams().setFPGAControlMode) return fn(c, s);
  c.SetFPGAControlMode(s);
  return RC_SUCCESS;
}
uint32_t SetFPGAGateTimes(Micro &c, double t0, double delay, double width, uint32_t optical) {
  QPCAM_CONTROLLER(setFPGAGateTimes, c.SetFPGAGateTimes(t0, delay, width, static_cast<uint8_t>(optical != 0)), c, t0,
                   delay, width, optical);
}
void WriteIOCTimings(Micro &c, double frequency, TCameraState &s) {
  if (auto fn = AcquisitionControlSeams().writeIOCTimings) return fn(c, frequency, s);
  c.WriteIOCTimings(frequency, s);
}
#undef QPCAM_CONTROLLER
uint32_t CountConvertMode(const TCameraState &s) {
  if (auto fn = AcquisitionControlSeams().countConvertMode) return fn(s);
  return s.CountConverter ? s.CountConverter->mode : 0;
}
uint32_t IsCountConvertModeAvailable(TCameraState &s, uint32_t mode) {
  auto fn = AcquisitionControlSeams().isCountConvertModeAvailable;
  return fn ? fn(s, mode) : RC_NOT_SUPPORTED;
}
uint32_t UploadDDGCommands(Micro &c, TCameraState &s, void *progress, void *context, uint32_t mode) {
  QPCAM_LINK(uploadDDGCommands, "The delay generator's command upload", RC_DDG_DOWNLOAD_ERROR, c, s, progress,
             context, mode);
}

#undef QPCAM_LINK
#undef QPCAM_LINK_ONCE

}  // namespace links

}  // namespace qpcam
