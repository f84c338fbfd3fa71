// The work of other subsystems that acquisition control and image retrieval call. The controller's
// entries (configuration, set-up, start, abort, copy-out, gate and FPGA writers) answer the
// controller's own work while null; a test may set one to stand in for it. The other entries (the
// count converter and the delay
// generator's command upload) are null until their subsystem installs them; a null one answers that
// step's failure code (logged with the step's name), never success, and queries answer as a camera
// without the object would.
//
// Threads: installed once, before cameras are used; called under ApiLock like the work they stand for.
#pragma once

#include <cstdint>

namespace qpcam {

class Micro;
struct TCameraState;

struct AcquisitionLinks {
  // ---- Controller: configuration, set-up, start and abort ----
  uint32_t (*configureCamera)(Micro &controller, TCameraState &state) = nullptr;
  // settingsChanged: the camera's SettingsChanged as the preparation found it.
  uint32_t (*setupAcquisition)(Micro &controller, TCameraState &state, uint8_t settingsChanged) = nullptr;
  // Creates the stores and arms the device; sets acquisitionPrepared.
  uint32_t (*prepareAcquisition)(Micro &controller) = nullptr;
  uint32_t (*startAcquisition)(Micro &controller) = nullptr;
  uint32_t (*abortAcquisition)(Micro &controller) = nullptr;
  // ---- Controller: image copy-out (images counted from 1; mark: the copy counts as retrieved) ----
  uint32_t (*copyImageData32)(Micro &controller, uint32_t *dest, uint32_t image, bool mark) = nullptr;
  uint32_t (*copyImageData16)(Micro &controller, uint16_t *dest, uint32_t image, bool mark) = nullptr;
  uint32_t (*copyMostRecentImage32)(Micro &controller, uint32_t *dest) = nullptr;
  uint32_t (*copyMostRecentImage16)(Micro &controller, uint16_t *dest) = nullptr;
  uint32_t (*getAvailableImageRange)(Micro &controller, uint32_t &first, uint32_t &last) = nullptr;
  uint32_t (*getTotalImagesAcquired)(Micro &controller, uint32_t &count) = nullptr;
  // ---- Controller: gate, FPGA and intensifier writers ----
  uint32_t (*setGateMode)(Micro &controller, uint32_t mode) = nullptr;
  uint32_t (*setUSBGateMode)(Micro &controller, uint32_t mode) = nullptr;
  void (*strobeFPGAGateRegister)(Micro &controller, uint32_t flag, uint32_t value) = nullptr;
  uint32_t (*setFPGAControlMode)(Micro &controller, TCameraState &state) = nullptr;
  uint32_t (*setFPGAGateTimes)(Micro &controller, double t0Ns, double delayPs, double widthPs,
                               uint32_t opticalWidth) = nullptr;
  void (*writeIOCTimings)(Micro &controller, double frequency, TCameraState &state) = nullptr;
  // ---- Other subsystems ----
  // The count converter's conversion mode (0: counts are not converted) and its check of a mode.
  // Unset, the mode is the camera's converter's (tests may stand in for it).
  uint32_t (*countConvertMode)(const TCameraState &state) = nullptr;
  uint32_t (*isCountConvertModeAvailable)(TCameraState &state, uint32_t mode) = nullptr;
  // The delay generator's command script (mode as the intensifier preparation got it) sent to a
  // head that takes command text, with the host's progress function and context.
  uint32_t (*uploadDDGCommands)(Micro &controller, TCameraState &state, void *progress, void *context,
                                uint32_t mode) = nullptr;
};
AcquisitionLinks &AcquisitionControlSeams();

// The entries' answers, or the missing step's.
namespace links {
uint32_t ConfigureCamera(Micro &controller, TCameraState &state);
uint32_t SetupAcquisition(Micro &controller, TCameraState &state, uint8_t settingsChanged);
uint32_t PrepareAcquisition(Micro &controller);
uint32_t StartAcquisition(Micro &controller);
uint32_t AbortAcquisition(Micro &controller);
uint32_t CopyImageData32(Micro &controller, uint32_t *dest, uint32_t image, bool mark);
uint32_t CopyImageData16(Micro &controller, uint16_t *dest, uint32_t image, bool mark);
uint32_t CopyMostRecentImage32(Micro &controller, uint32_t *dest);
uint32_t CopyMostRecentImage16(Micro &controller, uint16_t *dest);
uint32_t GetAvailableImageRange(Micro &controller, uint32_t &first, uint32_t &last);
// 0 images without the copy-out (there is no store to count).
uint32_t GetTotalImagesAcquired(Micro &controller, uint32_t &count);
uint32_t SetGateMode(Micro &controller, uint32_t mode);
uint32_t SetUSBGateMode(Micro &controller, uint32_t mode);
void StrobeFPGAGateRegister(Micro &controller, uint32_t flag, uint32_t value);
uint32_t SetFPGAControlMode(Micro &controller, TCameraState &state);
uint32_t SetFPGAGateTimes(Micro &controller, double t0Ns, double delayPs, double widthPs, uint32_t opticalWidth);
void WriteIOCTimings(Micro &controller, double frequency, TCameraState &state);
uint32_t CountConvertMode(const TCameraState &state);
uint32_t IsCountConvertModeAvailable(TCameraState &state, uint32_t mode);
uint32_t UploadDDGCommands(Micro &controller, TCameraState &state, void *progress, void *context, uint32_t mode);
}  // namespace links

}  // namespace qpcam
