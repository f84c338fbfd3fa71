// The work of other subsystems that acquisition control and image retrieval call, one entry each.
// BuiltAcquisitionLinks() installs the controller's own work (configuration, set-up, start, abort,
// copy-out, gate and FPGA writers) and the camera's count converter; a test may stand in for an
// entry. The delay generator's command upload is null until its subsystem installs it. A null entry
// answers its step's failure code (logged with the step's name), never success, and queries answer
// as a camera without the object would.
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
  // The count converter's conversion mode (0: counts are not converted).
  uint32_t (*countConvertMode)(const TCameraState &state) = nullptr;
  // The delay generator's command script (mode as the intensifier preparation got it) sent to a
  // head that takes command text, with the host's progress function and context.
  uint32_t (*uploadDDGCommands)(Micro &controller, TCameraState &state, void *progress, void *context,
                                uint32_t mode) = nullptr;
};
AcquisitionLinks &AcquisitionControlSeams();
// The links as the library installs them: the controller's own work and the camera's converter
// (tests that stand in for some start from these and restore them).
AcquisitionLinks BuiltAcquisitionLinks();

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
uint32_t UploadDDGCommands(Micro &controller, TCameraState &state, void *progress, void *context, uint32_t mode);
}  // namespace links

}  // namespace qpcam
