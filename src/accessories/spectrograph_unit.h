// The description of the spectrograph fitted to a camera, read from the unit's own configuration
// memory (a real unit) or from a spectrograph ini file (a simulated unit, whose positions then live
// in that file too), and the unit's bus link: the value accessors on its registers, the stored
// position registers in both memory layouts, and the motor controller of newer units.
//
// Threads: the host's thread; the motor controller's wrappers that exports reach directly hold
// ApiLock around these calls. Every pause goes through the injectable clock.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace qpcam {

class Micro;

namespace spect {

// Result codes of the spectrograph operations.
constexpr uint32_t kOk = 0;
constexpr uint32_t kFailed = 1;
constexpr uint32_t kOutOfRange = 2;
constexpr uint32_t kEdgeNotFound = 3;
constexpr uint32_t kDriveFault = 4;
constexpr uint32_t kNoUnit = 5;

constexpr uint8_t kBankedAddress = 104;  // 'h'
constexpr uint8_t kBlockAddress = 83;    // 'S'
constexpr uint8_t kMotorController = 16;
constexpr uint8_t kMotorStatus = 17;
constexpr uint8_t kMovingRegister = 195;
constexpr uint8_t kParkedFlag = 'c';
constexpr int32_t kUnknownStep = -1;
constexpr int32_t kStoredUnknown = 255;   // the stored form of an unknown step or aperture
constexpr int32_t kEscapedStep = -999999;  // a drive that left a limit and lost its home
constexpr size_t kMaxIniPath = 260;
constexpr int32_t kMaxGratings = 4;
constexpr int32_t kMaxApertures = 16;

// The 21 search parameters of one drive, in record order.
enum SearchParameter : int {
  kHole1FindDist, kHole1FindMaxDum, kHole1FindMinDum, kHole1FindDelta, kHole1IntoDist,
  kHole1EdgeDist, kHole1EdgeMaxDum, kHole1EdgeMinDum, kHole1EdgeDelta,
  kHole2FindDist, kHole2FindMaxDum, kHole2FindMinDum, kHole2FindDelta, kHole2IntoDist,
  kHole2EdgeDist, kHole2EdgeMaxDum, kHole2EdgeMinDum, kHole2EdgeDelta,
  kSetMaxDum, kSetMinDum, kSetDelta, kSearchParameterCount
};

}  // namespace spect

struct TSpectrographUnit {
  // Detects the memory layout (a ProductID 1 head may carry the block layout).
  explicit TSpectrographUnit(Micro *controller);

  uint8_t unitAddress = spect::kBankedAddress;
  Micro *controller = nullptr;
  uint8_t present = 0;
  uint8_t simulated = 0;
  char idText[75] = {};
  std::string iniPath;  // the completed path of the ini read; empty for a real unit
  uint8_t i2cAddress = 16;
  int32_t waveSearch[spect::kSearchParameterCount] = {};
  int32_t apertureSearch[spect::kSearchParameterCount] = {};
  float linesPerMm[spect::kMaxGratings] = {};
  float blaze[spect::kMaxGratings] = {};
  int32_t gratingOffset[spect::kMaxGratings] = {};
  int32_t detectorOffset = 0;
  int32_t numberGratings = 0;
  int32_t numberApertures = 0;
  int32_t maxPosition = 0;
  int32_t minPosition = 0;
  float focalLength = 0.0f, angularDeviation = 0.0f, focalPlaneTilt = 0.0f;
  int32_t minDummies = 0;
  int32_t minApertureDummies = 0;
  int32_t pulseDelay = 0;
  float structureVersion = 0.0f;
  uint8_t sensorFix = 0;
  uint8_t pacing = 1;
  float polynomial[20] = {};
  float worm[3] = {};
  int32_t aperturePositions[spect::kMaxApertures] = {};
  char apertureLabels[spect::kMaxApertures][10] = {};

  bool HasUnit() const { return present || simulated; }
  bool BlockLayout() const { return unitAddress == spect::kBlockAddress; }
  // The 25 ms pause before a paced single-byte read.
  void PaceRead() const;
};

// Fills the record from the configuration memory: 0, or 1 (the flags stay as they were).
uint32_t ReadSpectrographEeprom(TSpectrographUnit &unit);
uint32_t ReadSpectrographEepromBlock(TSpectrographUnit &unit);
// Fills the record from the ini at a completed path (CompleteSpectrographIniPath): 0.
uint32_t ReadSpectrographIni(TSpectrographUnit &unit, const std::string &completedPath);
// A directory-less path gets the current directory, a missing name "spectrograph" and a missing
// extension ".ini".
std::string CompleteSpectrographIniPath(const char *path);

// ---- Value accessors on a device's registers (each byte paced by 25 ms) ----
void UnitWriteInt(TSpectrographUnit &unit, uint8_t device, uint8_t reg, int32_t value);
void UnitWriteFloat(TSpectrographUnit &unit, uint8_t device, uint8_t reg, float value);
// length bytes: the text, then 0 from its terminator on.
void UnitWriteString(TSpectrographUnit &unit, uint8_t device, uint8_t reg, const char *text, int32_t length);
int32_t UnitReadInt(TSpectrographUnit &unit, uint8_t device, uint8_t reg);
float UnitReadFloat(TSpectrographUnit &unit, uint8_t device, uint8_t reg);
// At most maximum - 1 bytes, stopping after a NUL; always terminated inside the buffer.
void UnitReadString(TSpectrographUnit &unit, uint8_t device, uint8_t reg, char *buffer, int32_t maximum);

// ---- Stored positions of a real unit (0, or 1; 1 without a present unit) ----
uint32_t WriteStoredWavelength(TSpectrographUnit &unit, float value);
uint32_t WriteStoredStep(TSpectrographUnit &unit, int32_t value);
uint32_t ReadStoredStep(TSpectrographUnit &unit, int32_t &value);
uint32_t ReadStoredWavelength(TSpectrographUnit &unit, float &value);
uint32_t WriteStoredAperture(TSpectrographUnit &unit, uint8_t value);
uint32_t ReadStoredAperture(TSpectrographUnit &unit, uint8_t &value);
uint32_t WriteStoredParkFlag(TSpectrographUnit &unit, uint8_t value);
uint32_t ReadStoredParkFlag(TSpectrographUnit &unit, uint8_t &value);

// ---- Motor controller of units above structure version 3.0 ----
// 0 for older units and when the read fails or gives 255.
uint32_t GetMotorControllerVersion(TSpectrographUnit &unit);
// 1 moving, 0 still, -1 when the status read failed.
int32_t IsMotorMoving(TSpectrographUnit &unit, int32_t motor);
// Polls every 10 ms on the clock until the motors are still; a failed read counts as moving. False
// when the bound ran out (a lost link or a motor that never stops).
bool WaitUntilStill(TSpectrographUnit &unit, std::initializer_list<int32_t> motors);
void WriteMotorParameter(TSpectrographUnit &unit, uint8_t address, int32_t value, uint8_t reg);

// What a ramp program writes into the four parameter registers of its motor.
struct TRampParameters {
  int32_t start = 0;
  int32_t delta = 0;     // as written (the older program writes delta - 3)
  int32_t ramp = 0;      // as written (the older program writes ramp - 1)
  int32_t constant = 0;
  int32_t rampSteps = 0;  // the ramp count the move reports
};
// The parameters of a move of `steps` controller steps (after any halving), for a controller of
// the given version.
TRampParameters PlanRamp(uint32_t controllerVersion, int32_t steps, int32_t mindum, int32_t maxdum, int32_t delta);

// Programs and starts a move: 0 when nothing is to be done, RC_DDG_TIMING_ERROR (20092) when the
// wavelength drive stands on the limit it would move into, RC_I2C_DEVICE_ERROR when the motor never
// came to rest first, else the status of the final command write.
uint32_t RampStepperMove(TSpectrographUnit &unit, uint8_t address, int32_t steps, int32_t mindum, int32_t maxdum,
                         int32_t delta, bool halve, bool up, int32_t motor, int32_t *rampOut, int32_t *constantOut,
                         int32_t mode);

}  // namespace qpcam
