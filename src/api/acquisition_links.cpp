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

AcquisitionLinks BuiltAcquisitionLinks() {
  AcquisitionLinks l;
  l.configureCamera = [](Micro &c, TCameraState &s) -> uint32_t {
    c.ConfigureCamera(s);
    return c.configurationState == 0 ? RC_SUCCESS : RC_ERROR;
  };
  l.setupAcquisition = [](Micro &c, TCameraState &s, uint8_t changed) { return c.SetupAcquisition(s, changed); };
  l.prepareAcquisition = [](Micro &c) { return c.PrepareAcquisition(); };
  l.startAcquisition = [](Micro &c) { return c.StartAcquisition(); };
  l.abortAcquisition = [](Micro &c) { return c.AbortAcquisition(); };
  l.copyImageData32 = [](Micro &c, uint32_t *d, uint32_t n, bool mark) { return c.CopyImageData32(d, n, mark ? 1 : 0); };
  l.copyImageData16 = [](Micro &c, uint16_t *d, uint32_t n, bool mark) { return c.CopyImageData16(d, n, mark ? 1 : 0); };
  l.copyMostRecentImage32 = [](Micro &c, uint32_t *d) { return c.CopyMostRecentImage32(d); };
  l.copyMostRecentImage16 = [](Micro &c, uint16_t *d) { return c.CopyMostRecentImage16(d); };
  l.getAvailableImageRange = [](Micro &c, uint32_t &first, uint32_t &last) {
    return c.GetAvailableImageRange(first, last);
  };
  l.getTotalImagesAcquired = [](Micro &c, uint32_t &count) { return c.GetTotalImagesAcquired(count); };
  l.setGateMode = [](Micro &c, uint32_t mode) { return c.SetGateMode(mode); };
  l.setUSBGateMode = [](Micro &c, uint32_t mode) { return c.SetUSBGateMode(mode); };
  l.strobeFPGAGateRegister = [](Micro &c, uint32_t flag, uint32_t value) {
    c.StrobeFPGAGateRegister(static_cast<uint8_t>(flag), value);
  };
  l.setFPGAControlMode = [](Micro &c, TCameraState &s) -> uint32_t {
    c.SetFPGAControlMode(s);
    return RC_SUCCESS;
  };
  l.setFPGAGateTimes = [](Micro &c, double t0, double delay, double width, uint32_t optical) {
    return c.SetFPGAGateTimes(t0, delay, width, static_cast<uint8_t>(optical != 0));
  };
  l.writeIOCTimings = [](Micro &c, double frequency, TCameraState &s) { c.WriteIOCTimings(frequency, s); };
  l.countConvertMode = [](const TCameraState &s) -> uint32_t { return s.CountConverter ? s.CountConverter->mode : 0; };
  return l;
}

AcquisitionLinks &AcquisitionControlSeams() {
  static AcquisitionLinks *seams = new AcquisitionLinks(BuiltAcquisitionLinks());  // never destroyed: exports may run during exit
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
uint32_t PrepareAcquisition(Micro &c) { QPCAM_LINK(prepareAcquisition, "The controller's acquisition stores", RC_ERROR, c); }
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
  count = 0;  // no copy-out, no store to count
  return RC_SUCCESS;
}
uint32_t SetGateMode(Micro &c, uint32_t mode) { QPCAM_LINK(setGateMode, "The gate mode writer", RC_ERROR, c, mode); }
uint32_t SetUSBGateMode(Micro &c, uint32_t mode) {
  QPCAM_LINK(setUSBGateMode, "The USB gate mode writer", RC_ERROR, c, mode);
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
uint32_t UploadDDGCommands(Micro &c, TCameraState &s, void *progress, void *context, uint32_t mode) {
  QPCAM_LINK(uploadDDGCommands, "The delay generator's command upload", RC_DDG_DOWNLOAD_ERROR, c, s, progress,
             context, mode);
}

#undef QPCAM_LINK
#undef QPCAM_LINK_ONCE

}  // namespace links

}  // namespace qpcam
