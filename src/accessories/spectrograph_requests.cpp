/*
 * Serves requests on a spectrograph by forwarding them to its operations, its configuration record
 * or the register functions of its unit, and hands results back through reference parameters.
 * Reads that may come from a USB camera run inside a guard that switches the unit's pacing off and
 * on again. The ramp move is the one request that also maintains state: it keeps the stored
 * wavelength step in agreement with what the motor did.
 */
#include "accessories/spectrograph_requests.h"

#include <algorithm>
#include <cstring>

#include "qpcam/qpcam.h"

namespace qpcam::spect {

namespace {

// Pacing off for the scope of a USB camera's reads.
class TUnpaced {
 public:
  // Turns pacing off for the guard's lifetime. The destructor sets it to 1 and does not restore an
  // earlier value, so guards must not be nested: the inner one would end the unpaced stretch of
  // the outer.
  TUnpaced(TSpectrographUnit &unit, bool usbCamera) : unit_(unit), active_(usbCamera) {
    if (active_) unit_.pacing = 0;
  }
  ~TUnpaced() {
    if (active_) unit_.pacing = 1;
  }
  // A copy would switch pacing back on as soon as it was destroyed, while the first guard still
  // counts on it being off.
  TUnpaced(const TUnpaced &) = delete;
  TUnpaced &operator=(const TUnpaced &) = delete;

 private:
  TSpectrographUnit &unit_;
  bool active_;
};

}  // namespace

uint32_t ReadConfiguration(TSpectrograph &spectrograph, const char *path, bool usbCamera) {
  TUnpaced unpaced(spectrograph.unit(), usbCamera);
  return spectrograph.ReadConfig(path);
}

// Selects grating 1; whatever error SetGrating gives is reported as kFailed.
uint32_t ResetGrating(TSpectrograph &spectrograph) {
  if (!spectrograph.HasUnit()) return kNoUnit;
  return spectrograph.SetGrating(1) == kOk ? kOk : kFailed;
}

uint32_t GetNumberGratings(TSpectrograph &spectrograph, int32_t &number) {
  if (!spectrograph.HasUnit()) return kNoUnit;
  number = spectrograph.unit().numberGratings;
  return kOk;
}

// Gratings are numbered from 1, so grating 1 reads table entry 0.
uint32_t GetGratingInfo(TSpectrograph *spectrograph, int32_t grating, float &lines, float &blaze) {
  lines = 0.0f;
  blaze = 0.0f;
  if (!spectrograph || !spectrograph->HasUnit()) return kNoUnit;
  const TSpectrographUnit &unit = spectrograph->unit();
  if (grating < 1 || grating > unit.numberGratings) return kOutOfRange;
  lines = unit.linesPerMm[grating - 1];
  blaze = unit.blaze[grating - 1];
  return kOk;
}

uint32_t GetNumberApertures(TSpectrograph &spectrograph, int32_t &number) {
  number = spectrograph.unit().numberApertures;
  return RC_SUCCESS;
}

// Empties the label before any check, so a caller with room for one character gets a terminated
// string on failure too. A length below 5 is refused as kOutOfRange; with length 5 at most 4
// characters are copied, and strnlen keeps the read inside the record's own label.
uint32_t GetApertureLabel(TSpectrograph &spectrograph, int32_t aperture, char *label, int32_t length) {
  if (length >= 1) label[0] = '\0';
  if (!spectrograph.HasUnit()) return kNoUnit;
  const TSpectrographUnit &unit = spectrograph.unit();
  if (length < 5 || aperture < 1 || aperture > unit.numberApertures) return kOutOfRange;
  const char *text = unit.apertureLabels[aperture - 1];
  const size_t n = std::min(strnlen(text, sizeof unit.apertureLabels[0]), static_cast<size_t>(length - 1));
  std::memcpy(label, text, n);
  label[n] = '\0';
  return kOk;
}

// Motor 1 gets the aperture's ramp set, every other number the wavelength drive's.
uint32_t GetResetParameters(TSpectrograph &spectrograph, int32_t motor, int32_t &mindum, int32_t &maxdum,
                            int32_t &delta) {
  const int32_t *ramp = spectrograph.RampSet(motor == 1 ? TSpectrograph::kAperture : TSpectrograph::kWavelength);
  mindum = ramp[0];
  maxdum = ramp[1];
  delta = ramp[2];
  return RC_SUCCESS;
}

// The fraction is cut off, so a structure version of 5.2 is returned as 5.
uint32_t GetStructureVersion(TSpectrograph &spectrograph, int32_t &version) {
  version = static_cast<int32_t>(spectrograph.structureVersion());
  return RC_SUCCESS;
}

uint32_t GetOpticalParams(TSpectrograph *spectrograph, float &focalLength, float &angularDeviation, float &tilt) {
  focalLength = angularDeviation = tilt = 0.0f;
  if (!spectrograph || !spectrograph->HasUnit()) return 99;
  const TSpectrographUnit &unit = spectrograph->unit();
  focalLength = unit.focalLength;
  angularDeviation = unit.angularDeviation;
  tilt = unit.focalPlaneTilt;
  return kOk;
}

// UnitWriteInt returns no status, so kOk here does not confirm that the bytes reached the device;
// the float and string writes work the same way.
uint32_t WriteIntRegister(TSpectrograph &spectrograph, int32_t value, uint8_t device, uint8_t reg) {
  UnitWriteInt(spectrograph.unit(), device, reg, value);
  return kOk;
}

uint32_t WriteFloatRegister(TSpectrograph &spectrograph, float value, uint8_t device, uint8_t reg) {
  UnitWriteFloat(spectrograph.unit(), device, reg, value);
  return kOk;
}

uint32_t WriteStringRegisters(TSpectrograph &spectrograph, const char *text, int32_t length, uint8_t device,
                              uint8_t reg) {
  UnitWriteString(spectrograph.unit(), device, reg, text, length);
  return kOk;
}

// A byte that cannot be read enters the value as 0, and the result is still kOk.
uint32_t ReadIntRegister(TSpectrograph &spectrograph, int32_t &value, uint8_t device, uint8_t reg, bool usbCamera) {
  TUnpaced unpaced(spectrograph.unit(), usbCamera);
  value = UnitReadInt(spectrograph.unit(), device, reg);
  return kOk;
}

uint32_t ReadFloatRegister(TSpectrograph &spectrograph, float &value, uint8_t device, uint8_t reg, bool usbCamera) {
  TUnpaced unpaced(spectrograph.unit(), usbCamera);
  value = UnitReadFloat(spectrograph.unit(), device, reg);
  return kOk;
}

uint32_t ReadStringRegisters(TSpectrograph &spectrograph, char *buffer, int32_t maximum, uint8_t device, uint8_t reg,
                             bool usbCamera) {
  TUnpaced unpaced(spectrograph.unit(), usbCamera);
  UnitReadString(spectrograph.unit(), device, reg, buffer, maximum);
  return kOk;
}

uint32_t RampMoveAndTrack(TSpectrograph &spectrograph, uint8_t address, int32_t steps, int32_t mindum, int32_t maxdum,
                          int32_t delta, bool halve, bool up, int32_t motor, int32_t *ramp, int32_t *constant,
                          int32_t mode, bool (*stillUsable)()) {
  int32_t before = kUnknownStep;
  // The old step has to be fetched before the move. The motor test comes first, so moves of other
  // motors cause no read of the stored step.
  const bool known = motor == 0 && spectrograph.GetCurrentWaveSteps(before) == kOk && before != kUnknownStep &&
                     before != kEscapedStep;
  const uint32_t status = RampStepperMove(spectrograph.unit(), address, steps, mindum, maxdum, delta, halve, up, motor,
                                          ramp, constant, mode);
  // Asked after the move and before the spectrograph is touched again: if the callback says no,
  // the stored step stays as it was.
  if (motor != 0 || !stillUsable()) return status;
  if (status == RC_I2C_DEVICE_ERROR) {
    spectrograph.SetCurrentWaveSteps(kUnknownStep);
  } else if (status == RC_SUCCESS && known) {
    // Computed in 64 bits and clamped, so a long move near the end of the range cannot wrap. From
    // 1000, a move of 1500 down stores -500. Other errors, such as standing on a limit, leave the
    // stored step alone.
    const int64_t moved = int64_t{before} + (up ? int64_t{steps} : -int64_t{steps});
    spectrograph.SetCurrentWaveSteps(static_cast<int32_t>(std::clamp<int64_t>(moved, INT32_MIN + 1, INT32_MAX)));
  }
  return status;
}

// The status is RC_SUCCESS even when the motor could not be asked; that case shows as -1 in
// moving.
uint32_t IsMoving(TSpectrograph &spectrograph, int32_t motor, int32_t &moving) {
  moving = IsMotorMoving(spectrograph.unit(), motor);
  return RC_SUCCESS;
}

}  // namespace qpcam::spect
