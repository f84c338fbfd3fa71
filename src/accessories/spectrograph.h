// The spectrograph fitted to a camera: one object per controller, made by InitializeDevice and freed
// with the controller. It reads the unit's description, drives the I/O controller's ports and the
// motors, selects gratings, wavelengths and apertures, reads the shutter, finds both drives'
// reference positions and parks the unit. Operations answer small result codes (spect::kOk ...
// spect::kNoUnit).
//
// Threads: the host's thread; no lock of its own (the exports that reach the motor controller
// directly hold ApiLock).
#pragma once

#include <cstdint>
#include <memory>

#include "accessories/spectrograph_unit.h"

namespace qpcam {

class Micro;
struct TSearchPhase;

class TSpectrograph {
 public:
  // The I/O controller's ports and the two drives.
  enum Port : int32_t { kAperturePort = 1, kWavelengthPort = 2, kShutterPort = 4, kSensorPort = 8 };
  enum Drive : int32_t { kAperture = 1, kWavelength = 2 };
  // Output bits of the drive ports and of the shutter port.
  static constexpr int kStep = 0, kEnable = 1, kUp = 4, kHalve = 5;
  static constexpr int kTurretAdvance = 0, kSensorPower = 1;
  // Input bits.
  static constexpr int kSensor1 = 0, kSensor2 = 1, kFaultInput = 2, kShutterState = 0, kTurretBusy = 1;

  explicit TSpectrograph(Micro *controller);
  // Switches a present unit's outputs off.
  ~TSpectrograph();
  TSpectrograph(const TSpectrograph &) = delete;
  TSpectrograph &operator=(const TSpectrograph &) = delete;

  TSpectrographUnit &unit() { return *unit_; }
  const TSpectrographUnit &unit() const { return *unit_; }
  bool HasUnit() const { return unit_->HasUnit(); }

  // The configuration: from the unit's memory (path null) or an ini. 0, 1 or 20091 (the dummies
  // check adjusted the motor speeds).
  uint32_t ReadConfig(const char *path);

  uint32_t GetGrating(int32_t &grating);
  uint32_t SetGrating(int32_t grating);
  uint32_t GetWavelengthLimits(int32_t grating, float *minimum, float *maximum);
  uint32_t GetWavelength(float &wavelength);
  uint32_t SetWavelength(float wavelength);
  // The stored step: -1 when unknown (stored as 255).
  uint32_t GetCurrentWaveSteps(int32_t &steps);
  uint32_t SetCurrentWaveSteps(int32_t steps);
  uint32_t GetAperture(int32_t &aperture);
  uint32_t SetAperture(int32_t aperture);
  uint32_t ReadShutter(int32_t &state);
  uint32_t ResetWavelength(int32_t mode);
  uint32_t ResetAperture();
  uint32_t Park();

  // The drive's ramp set: mindum, maxdum, delta.
  const int32_t *RampSet(Drive drive) const { return drive == kAperture ? apertureRamp_ : waveRamp_; }
  float structureVersion() const { return structureVersion_; }

  // The steps of wavelength (nm) on grating (1 to 4).
  int32_t StepsOfWavelength(int32_t grating, double wavelength) const;

  // ---- The I/O controller and the motors ----
  uint32_t WritePort(int32_t port);
  uint32_t ReadPort(int32_t port);
  uint8_t &Output(int32_t port, int bit) { return outputs_[PortIndex(port)][bit]; }
  uint8_t Input(int32_t port, int bit) const { return inputs_[PortIndex(port)][bit]; }
  uint32_t CheckDriveLimits();
  uint32_t SeekSensor(int32_t stepSize, int32_t kind, int32_t limit, int32_t motor);
  uint32_t ReadSensor(int32_t which, uint8_t &state, int32_t motor);
  uint32_t MoveMotor(int32_t motor, int32_t steps, int32_t mode);
  uint32_t RampMove(int32_t motor, int32_t steps, int32_t mode);

 private:
  static int PortIndex(int32_t port) { return port == 1 ? 0 : port == 2 ? 1 : port == 4 ? 2 : 3; }
  bool NewProtocol() const { return structureVersion_ > 3.0f; }
  uint8_t DriveByte(int32_t port, bool stepHigh) const;
  uint32_t AdvanceTurret();
  // The older units' controller-card ramp move of the wavelength drive.
  uint32_t CardRampMove(int32_t motor, int32_t steps);
  uint32_t CardSingleSteps(int32_t motor, int32_t steps);
  // Stepping until a sensor shows a state; 0, or kOutOfRange when the limit was reached.
  uint32_t StepUntil(int32_t motor, int32_t which, uint8_t state, int32_t stepSize, int32_t limit);
  // Stored positions of a real or an ini-described unit.
  uint32_t ReadStoredStepRaw(int32_t &steps);
  uint32_t StoreStep(int32_t steps);
  uint32_t StoreWavelength(float normalised);
  uint32_t ReadStoredWavelengthValue(float &normalised);
  uint32_t ReadApertureIndex(int32_t &index);
  uint32_t WriteApertureIndex(int32_t index);
  uint32_t IsParked(bool &parked);
  uint32_t WriteParkFlagChecked(uint8_t value, int attempts);
  uint32_t MoveBetweenApertures(int32_t from, int32_t to);
  uint32_t ResetWavelengthNewUnit(int32_t mode);
  uint32_t ResetApertureNewUnit();
  void RestoreStandardRampSets();
  uint32_t RunPhase(Drive drive, const TSearchPhase &phase);
  // New units: the drive's status bits from device 17 (after the motors came to rest).
  uint32_t ReadDriveStatus(Drive drive, uint8_t &bits);

  float structureVersion_ = 0.0f;
  std::unique_ptr<TSpectrographUnit> unit_;
  int32_t waveRamp_[3] = {};
  int32_t apertureRamp_[3] = {};
  uint8_t inputs_[4][6] = {};
  uint8_t outputs_[4][6] = {};
  uint8_t i2cAddress_ = 16;
  Micro *controller_ = nullptr;
  uint8_t apertureFirstReset_ = 1;
  uint8_t waveFirstReset_ = 1;
  bool escapingLimit_ = false;
  bool limitEscaped_ = false;  // the last CheckDriveLimits moved the drive off a limit and searched
};

// Gives the controller its spectrograph object (InitializeDevice).
void CreateSpectrograph(Micro &controller);

}  // namespace qpcam
