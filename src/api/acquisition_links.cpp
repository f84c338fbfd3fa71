#include "api/acquisition_links.h"

#include <atomic>

#include "controller/micro.h"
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

uint32_t ConfigureCamera(Micro &c, TCameraState &s) {
  QPCAM_LINK(configureCamera, "The camera configuration", RC_ERROR, c, s);
}
uint32_t SetupAcquisition(Micro &c, TCameraState &s, uint8_t changed) {
  QPCAM_LINK(setupAcquisition, "The controller's acquisition set-up", RC_ERROR, c, s, changed);
}
uint32_t PrepareAcquisition(Micro &c) {
  QPCAM_LINK(prepareAcquisition, "The controller's acquisition stores", RC_ERROR, c);
}
uint32_t StartAcquisition(Micro &c) { QPCAM_LINK(startAcquisition, "The controller's acquisition start", RC_ERROR, c); }
uint32_t AbortAcquisition(Micro &c) { QPCAM_LINK(abortAcquisition, "The controller's acquisition abort", RC_ERROR, c); }
uint32_t CopyImageData32(Micro &c, uint32_t *dest, uint32_t image, bool mark) {
  QPCAM_LINK_ONCE(copyImageData32, "The controller's image copy", RC_NO_NEW_DATA, c, dest, image, mark);
}
uint32_t CopyImageData16(Micro &c, uint16_t *dest, uint32_t image, bool mark) {
  QPCAM_LINK_ONCE(copyImageData16, "The controller's 16-bit image copy", RC_NO_NEW_DATA, c, dest, image, mark);
}
uint32_t CopyMostRecentImage32(Micro &c, uint32_t *dest) {
  QPCAM_LINK_ONCE(copyMostRecentImage32, "The controller's newest-image copy", RC_NO_NEW_DATA, c, dest);
}
uint32_t CopyMostRecentImage16(Micro &c, uint16_t *dest) {
  QPCAM_LINK_ONCE(copyMostRecentImage16, "The controller's 16-bit newest-image copy", RC_NO_NEW_DATA, c, dest);
}
uint32_t GetAvailableImageRange(Micro &c, uint32_t &first, uint32_t &last) {
  QPCAM_LINK_ONCE(getAvailableImageRange, "The controller's image range", RC_NO_NEW_DATA, c, first, last);
}
uint32_t GetTotalImagesAcquired(Micro &c, uint32_t &count) {
  if (auto fn = AcquisitionControlSeams().getTotalImagesAcquired) return fn(c, count);
  count = 0;
  return RC_SUCCESS;
}
uint32_t CopyDMAImage(Micro &c, uint32_t *dest, uint32_t image) {
  QPCAM_LINK_ONCE(copyDMAImage, "The controller's DMA image copy", RC_NO_NEW_DATA, c, dest, image);
}
uint32_t SetGateMode(Micro &c, uint32_t mode) { QPCAM_LINK(setGateMode, "The gate mode writer", RC_ERROR, c, mode); }
uint32_t SetUSBGateMode(Micro &c, uint32_t mode) {
  QPCAM_LINK(setUSBGateMode, "The USB gate mode writer", RC_ERROR, c, mode);
}
void PulseFPGAReset(Micro &c, TCameraState &s) {
  if (auto fn = AcquisitionControlSeams().pulseFPGAReset) return fn(c, s);
  Missing("The FPGA reset pulse", RC_ERROR);
}
void StrobeFPGAGateRegister(Micro &c, uint32_t flag, uint32_t value) {
  if (auto fn = AcquisitionControlSeams().strobeFPGAGateRegister) return fn(c, flag, value);
  Missing("The FPGA gate strobe", RC_ERROR);
}
uint32_t SetFPGAControlMode(Micro &c, TCameraState &s) {
  QPCAM_LINK(setFPGAControlMode, "The FPGA control mode writer", RC_ERROR, c, s);
}
uint32_t SetFPGAGateTimes(Micro &c, double t0, double delay, double width, uint32_t optical) {
  QPCAM_LINK(setFPGAGateTimes, "The FPGA gate times writer", RC_ERROR, c, t0, delay, width, optical);
}
void WriteIOCTimings(Micro &c, double frequency, TCameraState &s) {
  if (auto fn = AcquisitionControlSeams().writeIOCTimings) return fn(c, frequency, s);
  Missing("The IOC timing writer", RC_ERROR);
}
uint32_t CountConvertMode(const TCameraState &s) {
  auto fn = AcquisitionControlSeams().countConvertMode;
  return fn ? fn(s) : 0;
}
uint32_t IsCountConvertModeAvailable(TCameraState &s, uint32_t mode) {
  auto fn = AcquisitionControlSeams().isCountConvertModeAvailable;
  return fn ? fn(s, mode) : RC_NOT_SUPPORTED;
}
uint32_t BackgroundSize() {
  auto fn = AcquisitionControlSeams().backgroundSize;
  return fn ? fn() : 0;
}
uint32_t ReferenceSize() {
  auto fn = AcquisitionControlSeams().referenceSize;
  return fn ? fn() : 0;
}
uint32_t SetFanMode(int32_t mode) { QPCAM_LINK(setFanMode, "SetFanMode", RC_ERROR, mode); }
uint32_t UploadDDGCommands(Micro &c, TCameraState &s, void *progress, void *context, uint32_t mode) {
  QPCAM_LINK(uploadDDGCommands, "The delay generator's command upload", RC_DDG_DOWNLOAD_ERROR, c, s, progress,
             context, mode);
}

#undef QPCAM_LINK
#undef QPCAM_LINK_ONCE

}  // namespace links

}  // namespace qpcam
