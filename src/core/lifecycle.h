// The camera lifecycle behind Initialize, InitializeDevice and ShutDown: what they share, and the
// seams to the subsystems whose steps they call but which are not built yet (camera configuration,
// some data path objects). Each seam is null until its subsystem installs it. A null seam
// that would create an object leaves the object absent; a null seam that would do work fails
// Initialize outside demo mode with its step's status code and a log line naming the step (in demo
// mode, where no hardware is touched, the step is skipped and logged). Everything here runs under
// the initialisation semaphore, on the thread that initialises or shuts down.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "controller/micro_configure.h"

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
  // -- Initialize --
  // Voltage DACs and the camera configuration; answers the controller's configuration state.
  // Installed with ConfigureControllerCamera; tests may stand in for it.
  uint32_t (*configureCamera)(Micro &controller) = nullptr;
  // After the noise filter and the "Normal" clock amplitude (both by Initialize): the camera pots
  // (object).
  void (*createCameraPots)(Micro &controller, TCameraState &state, uint32_t productId) = nullptr;

  // -- ShutDown and detach --
  // Frees the camera's pots objects.
  void (*destroyHeadObjects)(uint32_t cameraIndex) = nullptr;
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

// An intensified head: its external delay generator selected, its FPGA control registers set up
// and its EEPROM record read, which decides its Morvalucent support and IOC frequency limits; a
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
// Installs DetachCamera with SetDetachCameraHandler, the live processing (InstallLiveProcessing)
// and the controller's answers to the USB transport (demo mode, vendor-request log); once per
// process, at the attach and at the first Initialize.
void InstallDetachCameraHandler();

// A step of Initialize whose subsystem this build lacks. Outside demo mode it answers the step's
// status code and logs the step's name; in demo mode, which touches no hardware, the step is
// skipped (logged) and the answer is success.
uint32_t MissingStep(const Micro &controller, const char *step, uint32_t code);

}  // namespace qpcam
