// The camera lifecycle behind Initialize, InitializeDevice and ShutDown: what they share, and the
// seams to the subsystems whose steps they call but which later issues build (camera configuration,
// cooling, read-out setters, intensifier and delay generators, USB firmware, the PCI card's program
// and FPGA image, the data path's objects). Each seam is null until its subsystem installs it; a
// null seam does nothing and answers success, as a camera without that part would. Everything here
// runs under the initialisation semaphore, on the thread that initialises or shuts down.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qpcam {

class Micro;
struct EETumaData;
struct TCameraState;

// The head record of a camera and the state record it was applied to (the state is not owned).
struct THeadRecordPair {
  std::unique_ptr<EETumaData> Record;
  TCameraState *State = nullptr;
  THeadRecordPair();
  ~THeadRecordPair();
};

// What an intensified head's EEPROM record tells Initialize.
struct TIntensifierEepromFacts {
  uint8_t Presence[2] = {0, 0};
  char Maker[32] = {};
  uint8_t Bytes208To210[3] = {0, 0, 0};
};

struct LifecycleSeams {
  // -- InitializeDevice --
  // The count converter and photon-counting objects for the ProductID.
  void (*createCountConverters)(TCameraState &state, uint32_t productId) = nullptr;
  // A real USB head: firmware load, re-enumeration, product name, voltage adjust, head load.
  uint32_t (*setUpUsbHead)(Micro &controller, TCameraState &state) = nullptr;
  // The controller writes its product name (also in demo mode).
  void (*writeProductName)(Micro &controller, uint32_t productId) = nullptr;
  // Camera power (on in InitializeDevice, off in ShutDown).
  uint32_t (*switchCameraPower)(Micro &controller, bool on) = nullptr;
  // FPGA version, spectrograph object and the legacy-firmware flag.
  void (*readFpgaVersion)(Micro &controller, TCameraState &state) = nullptr;
  // The controller's pre-amp gain list.
  void (*createPreAmpGainList)(Micro &controller, TCameraState &state) = nullptr;
  // The temperature device and the detector size set-up.
  uint32_t (*setUpTemperatureDeviceAndDetectorSize)(Micro &controller) = nullptr;

  // -- Initialize --
  // The USB library switch enumerates its devices again.
  void (*reinitUsb)() = nullptr;
  // A PCI card (not in demo mode): loads the controller program file (20006 when it cannot be
  // opened), reads the hardware version, loads the controller FPGA image (20053 file, 20052 card).
  uint32_t (*loadCodeFile)(Micro &controller, const char *path) = nullptr;
  void (*readHardwareVersion)(Micro &controller) = nullptr;
  uint32_t (*loadControllerFpga)(Micro &controller, const char *path) = nullptr;
  // Hardware and firmware versions (two words each).
  uint32_t (*readVersions)(Micro &controller) = nullptr;
  // Outside demo mode: the head record from the head EEPROM; the reader's code (0 success, 3 and 4
  // unreadable, 9 structure not recognised).
  int (*readHeadEeprom)(Micro &controller, EETumaData &record) = nullptr;
  // The controller writes its FPGA set-up records.
  void (*writeFpgaSetupRecords)(Micro &controller, EETumaData &record) = nullptr;
  // Head-dependent defaults: temperature limits, fastest speed, pre-amp gain.
  void (*applyHeadDefaults)(Micro &controller, TCameraState &state, EETumaData &record) = nullptr;
  // Voltage DACs and the camera configuration; answers the controller's configuration state.
  uint32_t (*configureCamera)(Micro &controller) = nullptr;
  // USB: FPGA reset pulse and the default I/O direction.
  void (*pulseFpgaReset)(Micro &controller) = nullptr;
  // Temperature control of an older head (rate, shut-down temperature).
  void (*startTemperatureControl)(Micro &controller, int32_t rate, int32_t shutdown) = nullptr;
  // Process-wide post-processing filter defaults.
  void (*setFilterDefaults)() = nullptr;
  // SetSensorPortMode(1), SetFullImage(1, 1), SetSensorPortMode(0).
  void (*applyDefaultReadout)() = nullptr;
  // The intensifier preparation (with zeros).
  void (*prepareIntensifier)() = nullptr;
  // Intensified head: external delay generator, FPGA control registers and its EEPROM record;
  // false when the record could not be read.
  bool (*readIntensifierEeprom)(Micro &controller, TIntensifierEepromFacts &facts) = nullptr;
  // Device buffer words, fan mode, metadata on, EM gain 0, camera status enable, QE curve, VS speed.
  void (*applyDefaultSettings)(Micro &controller, TCameraState &state, uint32_t statusEnableMask) = nullptr;
  // Noise filter, VS amplitude "Normal", camera pots.
  void (*createHeadObjects)(Micro &controller, TCameraState &state, uint32_t productId) = nullptr;
  // Restores the cooler as the host left it (RestoreCoolingState) and the Camera Link settings.
  void (*restoreCoolingState)(Micro &controller, TCameraState &state, uint32_t productId) = nullptr;
  // The camera's delay-generator interface.
  void (*createDDGInterface)(Micro &controller, TCameraState &state, uint32_t productId) = nullptr;

  // -- ShutDown and detach --
  // DAC outputs 0 and metadata off.
  void (*resetOutputs)() = nullptr;
  // CoolerOFF of this camera (and the cooler-enable register of ProductIDs 17 and 18).
  void (*coolerOff)(Micro &controller, uint32_t cameraIndex) = nullptr;
  // The controller aborts the acquisition.
  void (*abortAcquisition)(Micro &controller) = nullptr;
  // Frees the camera's pots objects and the controller's pre-amp gain list.
  void (*destroyHeadObjects)(uint32_t cameraIndex) = nullptr;
  // Frees the process-wide background and reference images.
  void (*freeReferenceImages)() = nullptr;
  // Frees the camera's intensified-head record and delay-generator interface.
  void (*destroyIntensifierObjects)(uint32_t cameraIndex) = nullptr;
};
LifecycleSeams &CameraLifecycleSeams();

// The PCI controller card a camera sits behind, by the controller's card flags and the decode
// version (the hardware version's second word): its clock, model and the program and FPGA image
// files it is given (empty: not loaded).
struct TPciCardChoice {
  uint32_t ControllerClock = 0;
  std::string Model;
  std::string CodeFile;
  std::string FlexFile;
};
// headSection: the "System" key "Head"; byte69: the card's byte at address 69.
TPciCardChoice ChoosePciCard(const Micro &controller, const char *iniPath, const char *headSection, uint8_t byte69);

// An intensified head's EEPROM record decides its Morvalucent support and IOC frequency limits; a
// record of another maker (or without its presence bytes) claims neither.
void ApplyIntensifierRecord(Micro &controller, TCameraState &state);

// Turns off the head's outputs before shut-down (photon-counting DAC, intensifier FPGA register).
void DisableHeadOutputs();

// The work of the Initialize and InitializeDevice exports on the current camera (their frame is in
// src/api): a status code.
uint32_t InitializeBody(const char *dir);
uint32_t InitializeDeviceBody(const char *dir);

// ShutDown's work on the current camera: 20002, or 20075 when it was not initialised.
uint32_t ShutDownCurrentCamera();

// The detach's work on one camera: its cooler off unless its cooler mode keeps it, its temperature
// thread stopped, its device closed.
void DetachCamera(uint32_t cameraIndex);
// Installs DetachCamera with SetDetachCameraHandler and the guard seams that the controller and
// the type record answer (ProductID, camera type code, USB camera); once per process, at the first
// Initialize.
void InstallDetachCameraHandler();

}  // namespace qpcam
