// The reference searches of both drives and parking. Older units search with single steps through
// the I/O controller's ports; newer units with ramp moves on their motor controller that stop on
// sensor conditions.
#include <cstdio>

#include "accessories/spectrograph.h"
#include "controller/micro.h"
#include "platform/clock.h"
#include "platform/profile.h"

namespace qpcam {

using namespace spect;

namespace {

void Pause(uint32_t ms) { platform::Clock().SleepMilliseconds(ms); }

// Sensor bits of the motor controller's status registers.
constexpr uint8_t kHole1Bit = 1, kSensor2Bit = 2, kLimitBits = 12;

}  // namespace

// Finds the aperture drive's reference and stores index 0 there. The stored index is used to
// choose the first search direction, then replaced by -1 before the search starts, so a search
// that breaks off leaves no index that looks valid.
uint32_t TSpectrograph::ResetAperture() {
  if (!HasUnit()) return kNoUnit;
  if (NewProtocol()) return ResetApertureNewUnit();
  int32_t index = -1;
  if (ReadApertureIndex(index) != kOk) return kFailed;
  // An index outside the table is treated like the unknown index -1, which makes the search start
  // downwards.
  if (index < -1 || index > unit_->numberApertures) index = -1;
  if (CheckDriveLimits() != kOk) return kDriveFault;
  if (WriteApertureIndex(-1) != kOk) return kFailed;
  Output(kAperturePort, kEnable) = 1;
  if (WritePort(kAperturePort) != kOk) return kFailed;

  uint32_t result = kOk;
  // The search is a lambda so that each of its early returns still reaches the code below that
  // switches the drive off.
  auto search = [&]() -> uint32_t {
    if (apertureFirstReset_) {
      Output(kAperturePort, kUp) = 0;
      const bool halve = Output(kAperturePort, kHalve) != 0;
      if (StepUntil(kAperture, 2, 1, 23, halve ? 1300 : 2600) != kOk) return kFailed;
      if (StepUntil(kAperture, 2, 0, 1, halve ? 30 : 60) != kOk) return kFailed;
      // Cleared only after both sensor searches succeed, so a failed first reset goes through them
      // again next time.
      apertureFirstReset_ = 0;
    }
    // Searches up from the upper half of the positions and down otherwise: with 8 apertures, index
    // 5 or more goes up, while 4 or less, and -1, goes down.
    Output(kAperturePort, kUp) = index > unit_->numberApertures / 2 ? 1 : 0;
    Output(kAperturePort, kHalve) = 1;
    uint32_t seek = SeekSensor(1000, 1, 90000, kAperture);
    // Tries the likely direction with a limit of 90000 first. Only kOutOfRange reverses the
    // direction and repeats with 580000; other errors end the search.
    if (seek == kOutOfRange) {
      Output(kAperturePort, kUp) = Output(kAperturePort, kUp) ? 0 : 1;
      seek = SeekSensor(1000, 1, 580000, kAperture);
    }
    if (seek != kOk) return seek == kOutOfRange ? kOutOfRange : kFailed;
    // A sensor found on the way down is passed by another 500 steps and approached again upwards,
    // so the finer stages below start with upward travel whichever way the coarse search went.
    if (!Output(kAperturePort, kUp)) {
      if (MoveMotor(kAperture, 500, 1) != kOk) return kFailed;
      Output(kAperturePort, kUp) = 1;
      Pause(100);
      if (MoveMotor(kAperture, 500, 1) != kOk) return kFailed;
    }
    Output(kAperturePort, kUp) = 1;
    Output(kAperturePort, kHalve) = 1;
    seek = SeekSensor(10, 2, 4800, kAperture);
    if (seek != kOk) return seek == kOutOfRange ? kOutOfRange : kFailed;
    Output(kAperturePort, kHalve) = 0;
    if (MoveMotor(kAperture, 5, 1) != kOk) return kFailed;
    // From here on kOutOfRange is turned into kEdgeNotFound, which lets a caller tell a missed
    // edge from a sensor the coarse search did not find.
    if (const uint32_t r = StepUntil(kAperture, 2, 1, 10, 2600); r != kOk) return r == kOutOfRange ? kEdgeNotFound : kFailed;
    if (MoveMotor(kAperture, 5, 1) != kOk) return kFailed;
    if (const uint32_t r = StepUntil(kAperture, 2, 0, 1, 60); r != kOk) return r == kOutOfRange ? kEdgeNotFound : kFailed;
    return WriteApertureIndex(0) == kOk ? kOk : kFailed;
  };
  result = search();
  // Runs after success and failure alike. A port write that fails here, or a drive fault found
  // next, takes precedence over the result of the search.
  for (int i = 0; i < 2; ++i) {
    Output(kAperturePort, kEnable) = 0;
    if (WritePort(kAperturePort) != kOk) return kFailed;
  }
  if (CheckDriveLimits() != kOk) return kDriveFault;
  return result;
}

// Finds the wavelength drive's reference and makes it step 0. On older units mode 1 makes the
// coarse search advance by 1000 instead of 500.
uint32_t TSpectrograph::ResetWavelength(int32_t mode) {
  if (!HasUnit()) return kNoUnit;
  if (NewProtocol()) return ResetWavelengthNewUnit(mode);
  const int32_t stepSize = mode == 1 ? 1000 : 500;
  bool parked = false;
  if (IsParked(parked) != kOk) return kFailed;
  if (CheckDriveLimits() != kOk) return kDriveFault;
  // Park leaves the drive 4000 steps below the reference, so 6000 steps up bring a parked drive
  // about 2000 above it, from where the downward search can find the sensor.
  if (parked) {
    Output(kWavelengthPort, kUp) = 1;
    Output(kWavelengthPort, kHalve) = 1;
    Pause(10);
    if (MoveMotor(kWavelength, 6000, 0) != kOk) return kFailed;
    Pause(10);
  }
  if (waveFirstReset_) {
    Output(kWavelengthPort, kUp) = 1;
    Output(kWavelengthPort, kHalve) = 0;
    if (StepUntil(kWavelength, 2, 1, 20, 2600) != kOk) return kFailed;
    Output(kWavelengthPort, kHalve) = 1;
    if (StepUntil(kWavelength, 2, 0, 1, 30) != kOk) return kFailed;
    waveFirstReset_ = 0;
  }
  // Stored before the search, so that a failure or a lost connection in the middle cannot leave an
  // old step that no longer fits the drive.
  if (SetCurrentWaveSteps(kUnknownStep) != kOk) return kFailed;
  Output(kWavelengthPort, kEnable) = 1;
  WritePort(kWavelengthPort);

  // Goes down to the first sensor, then makes all remaining stages with the up flag set, so the
  // reference is reached from below. The point where the last StepUntil ends becomes step 0.
  auto search = [&]() -> bool {
    Output(kWavelengthPort, kUp) = 0;
    Output(kWavelengthPort, kHalve) = 1;
    if (SeekSensor(stepSize, 1, 260000, kWavelength) != kOk) return false;
    Output(kWavelengthPort, kUp) = 1;
    if (StepUntil(kWavelength, 1, 1, 10, 2400) != kOk) return false;
    Output(kWavelengthPort, kHalve) = 0;
    if (StepUntil(kWavelength, 2, 1, 10, 2600) != kOk) return false;
    if (MoveMotor(kWavelength, 10, 1) != kOk) return false;
    return StepUntil(kWavelength, 2, 0, 1, 60) == kOk;
  };
  // The drive is switched off before the outcome is examined, so a failed search does not leave it
  // enabled. A drive fault is reported ahead of a failed search.
  const bool found = search();
  Output(kWavelengthPort, kEnable) = 0;
  WritePort(kWavelengthPort);
  if (CheckDriveLimits() != kOk) return kDriveFault;
  // A search that failed leaves the position unknown, so the next move searches again.
  if (!found) return kFailed;
  if (SetCurrentWaveSteps(0) != kOk) return kFailed;
  StoreWavelength(0.0f);
  return WriteParkFlagChecked(0, 3);
}

// One phase of a newer unit's search: its ramp set, the drive's up and halve flags (-1: as they
// are), the status bit whose state asks for the move (0: always), the move, and the status bit that
// must hold afterwards (0: none).
struct TSearchPhase {
  int32_t ramp[3];         // mindum, maxdum, delta
  int up, halve;           // -1: leave as it is
  int movesWhenBit;        // status bit whose state asks for the move; 0: always
  // Compared with the bit as read: with true the move is made only while the bit is set, with
  // false only while it is clear.
  bool movesWhenSet;
  int32_t distance;
  int32_t mode;
  int requiredBit;         // 0: none
  bool requiredSet;
};

// Loads the phase's ramp and flags into the drive, moves if the status asks for it, and then
// checks the status again. A move that is not needed counts as done, but the closing checks still
// apply, so success means that the drive is in the required state however it got there.
uint32_t TSpectrograph::RunPhase(Drive drive, const TSearchPhase &phase) {
  int32_t *ramp = drive == kAperture ? apertureRamp_ : waveRamp_;
  const int32_t port = drive == kAperture ? kAperturePort : kWavelengthPort;
  ramp[0] = phase.ramp[0], ramp[1] = phase.ramp[1], ramp[2] = phase.ramp[2];
  if (phase.up >= 0) Output(port, kUp) = static_cast<uint8_t>(phase.up);
  if (phase.halve >= 0) Output(port, kHalve) = static_cast<uint8_t>(phase.halve);
  uint8_t before = 0, after = 0;
  if (ReadDriveStatus(drive, before) != kOk) return kFailed;
  // For the phase that leaves hole 1 (bit 1, movesWhenSet true), a status of 1 gives a move and a
  // status of 0 skips it.
  const bool move = phase.movesWhenBit == 0 || (((before & phase.movesWhenBit) != 0) == phase.movesWhenSet);
  const bool moved = !move || RampMove(drive, phase.distance, phase.mode) == kOk;
  // Puts the standard sets back before the outcome is judged, so a failed move does not leave this
  // phase's ramp behind. Later phases rely on it when they copy the current set.
  RestoreStandardRampSets();
  if (ReadDriveStatus(drive, after) != kOk || !moved) return kFailed;
  // Either limit bit, 4 or 8, seen before or after the move fails a wavelength phase; the aperture
  // drive is not tested for them.
  if (drive == kWavelength && ((before | after) & kLimitBits)) return kFailed;
  if (phase.requiredBit && (((after & phase.requiredBit) != 0) != phase.requiredSet)) return kFailed;
  return kOk;
}

// Finds the reference in phases: clear of hole 1, back up to its edge, on to hole 2, into it and
// out at its far edge, which becomes step 0. The phases depend on each other's end position, so
// their order is fixed and the first failure ends the search.
uint32_t TSpectrograph::ResetWavelengthNewUnit(int32_t mode) {
  const int32_t *w = unit_->waveSearch;
  bool parked = false;
  if (IsParked(parked) != kOk) return kFailed;
  if (parked) {
    Output(kWavelengthPort, kUp) = 1;
    Output(kWavelengthPort, kHalve) = mode != 0 ? 1 : 0;
    Pause(10);
    if (RampMove(kWavelength, 6000, 0) != kOk) return kFailed;
    Pause(10);
  }
  int up = 0;
  if (!parked) {
    int32_t stored = 0;
    if (GetCurrentWaveSteps(stored) == kOk && stored != kEscapedStep) {
      // The remainder keeps the sign of the stored step, so only negative positions can search
      // upwards. -262000 folds to -2000 and goes up; -1000 is above -1401 and goes down, as does
      // every positive step.
      const int32_t folded = stored % 260000;
      if (folded >= -129999 && folded <= -1401) up = 1;
    }
  }
  // As on the older units: a search that does not finish leaves the position unknown.
  if (SetCurrentWaveSteps(kUnknownStep) != kOk) return kFailed;
  Output(kWavelengthPort, kEnable) = 1;
  WritePort(kWavelengthPort);
  const int32_t saved[3] = {waveRamp_[0], waveRamp_[1], waveRamp_[2]};
  const int halve = mode != 0 ? 1 : 0;
  const uint32_t result = [&]() -> uint32_t {
    if (waveFirstReset_) {
      const TSearchPhase a{{w[kHole2FindMinDum], w[kHole2FindMaxDum], 1}, 1, 0, kSensor2Bit, false, 2600, 3, kSensor2Bit, true};
      if (RunPhase(kWavelength, a) != kOk) return kFailed;
      // Built after the previous phase has restored the standard sets, so waveRamp_ holds the
      // standard ramp here. The other phases that copy waveRamp_ work the same way.
      const TSearchPhase b{{waveRamp_[0], waveRamp_[1], waveRamp_[2]}, -1, -1, 0, false, 10, 0, 0, false};
      if (RunPhase(kWavelength, b) != kOk) return kFailed;
      const TSearchPhase c{{w[kHole2EdgeMinDum], w[kHole2EdgeMaxDum], 1}, 1, 0, kSensor2Bit, true, 100, 4, kSensor2Bit, false};
      if (RunPhase(kWavelength, c) != kOk) return kFailed;
      waveFirstReset_ = 0;
    }
    const int32_t find[3] = {w[kHole1FindMinDum], w[kHole1FindMaxDum], w[kHole1FindDelta]};
    const TSearchPhase leave{{find[0], find[1], find[2]}, up, halve, kHole1Bit, true, w[kHole1FindDist], 1, kHole1Bit, false};
    if (RunPhase(kWavelength, leave) != kOk) return kFailed;
    // After leaving downwards, the drive goes 1000 steps further than the approach below brings it
    // back. With an into distance of 1000 that is 2000 down and 1000 up, so the edge is then met
    // on upward travel.
    if (!up) {
      Output(kWavelengthPort, kUp) = 0;
      if (RampMove(kWavelength, w[kHole1IntoDist] + 1000, 0) != kOk) return kFailed;
      Output(kWavelengthPort, kUp) = 1;
    }
    const TSearchPhase approach{{waveRamp_[0], waveRamp_[1], waveRamp_[2]}, -1, -1, 0, false, w[kHole1IntoDist], 0, 0, false};
    if (RunPhase(kWavelength, approach) != kOk) return kFailed;
    const TSearchPhase edge{{w[kHole1EdgeMinDum], w[kHole1EdgeMaxDum], w[kHole1EdgeDelta]}, 1, halve, kHole1Bit, false,
                      w[kHole1EdgeDist], 2, kHole1Bit, true};
    if (RunPhase(kWavelength, edge) != kOk) return kFailed;
    const TSearchPhase find2{{w[kHole2FindMinDum], w[kHole2FindMaxDum], w[kHole2FindDelta]}, 1, 0, kSensor2Bit, false,
                       w[kHole2FindDist], 3, kSensor2Bit, true};
    if (RunPhase(kWavelength, find2) != kOk) return kFailed;
    const TSearchPhase into{{waveRamp_[0], waveRamp_[1], waveRamp_[2]}, 1, 0, 0, false, w[kHole2IntoDist], 0, 0, false};
    if (RunPhase(kWavelength, into) != kOk) return kFailed;
    // Moves up while sensor 2 is set and requires it to be clear afterwards; this transition
    // defines the reference.
    const TSearchPhase edge2{{w[kHole2EdgeMinDum], w[kHole2EdgeMaxDum], w[kHole2EdgeDelta]}, 1, 0, kSensor2Bit, true,
                       w[kHole2EdgeDist], 4, kSensor2Bit, false};
    if (RunPhase(kWavelength, edge2) != kOk) return kFailed;
    return kOk;
  }();
  // Done before the result is tested, so a failed search also gives back the ramp set found on
  // entry.
  waveRamp_[0] = saved[0], waveRamp_[1] = saved[1], waveRamp_[2] = saved[2];
  if (result != kOk) return result;
  // The drive must be at rest before it is disabled and the position is declared to be 0.
  if (!WaitUntilStill(*unit_, {0})) return kFailed;
  Output(kWavelengthPort, kEnable) = 0;
  WritePort(kWavelengthPort);
  if (SetCurrentWaveSteps(0) != kOk) return kFailed;
  StoreWavelength(0.0f);
  return WriteParkFlagChecked(0, 3);
}

// Newer units' counterpart of the aperture search, made of the same kind of phases as the
// wavelength search. An index that cannot be read does not stop it: it counts as -1 and the search
// starts downwards.
uint32_t TSpectrograph::ResetApertureNewUnit() {
  const int32_t *a = unit_->apertureSearch;
  int32_t index = -1;
  if (ReadApertureIndex(index) != kOk) index = -1;
  if (WriteApertureIndex(-1) != kOk) return kFailed;
  Output(kAperturePort, kEnable) = 1;
  WritePort(kAperturePort);
  const int32_t find[3] = {a[kHole1FindMinDum], a[kHole1FindMaxDum], a[kHole1FindDelta]};
  const int up = index > unit_->numberApertures / 2 ? 1 : 0;
  const uint32_t result = [&]() -> uint32_t {
    if (apertureFirstReset_) {
      const TSearchPhase pa{{find[0], find[1], find[2]}, 0, 0, kSensor2Bit, false, a[kHole2FindDist], 3, kSensor2Bit, true};
      if (RunPhase(kAperture, pa) != kOk) return kFailed;
      const TSearchPhase pb{{apertureRamp_[0], apertureRamp_[1], apertureRamp_[2]}, -1, -1, 0, false, a[kHole2IntoDist], 0, 0,
                      false};
      if (RunPhase(kAperture, pb) != kOk) return kFailed;
      const TSearchPhase pc{{find[0], find[1], find[2]}, 0, 0, kSensor2Bit, true, a[kHole2EdgeDist], 4, kSensor2Bit, false};
      if (RunPhase(kAperture, pc) != kOk) return kFailed;
      apertureFirstReset_ = 0;
    }
    // Starts as the direction chosen from the stored index and is kept separately, since the steps
    // below depend on the way the drive really went.
    int direction = up;
    const uint32_t leave = [&]() -> uint32_t {
      const TSearchPhase p1{{find[0], find[1], find[2]}, direction, 1, kHole1Bit, true, a[kHole1FindDist], 1, kHole1Bit, false};
      if (RunPhase(kAperture, p1) != kOk) return kFailed;
      return kOk;
    }();
    if (leave != kOk) {
      direction = direction ? 0 : 1;
      const TSearchPhase again{{find[0], find[1], find[2]}, direction, 1, kHole1Bit, false, a[kHole1FindDist], 1, kHole1Bit,
                         false};
      if (RunPhase(kAperture, again) != kOk) return kFailed;
    }
    // After a downward search the drive goes on by the into distance and the approach returns by
    // the same amount, without the extra 1000 steps of the wavelength drive.
    if (!direction) {
      Output(kAperturePort, kUp) = 0;
      if (RampMove(kAperture, a[kHole1IntoDist], 0) != kOk) return kFailed;
      Output(kAperturePort, kUp) = 1;
    }
    const TSearchPhase approach{{apertureRamp_[0], apertureRamp_[1], apertureRamp_[2]}, -1, -1, 0, false, a[kHole1IntoDist],
                          0, 0, false};
    if (RunPhase(kAperture, approach) != kOk) return kFailed;
    const TSearchPhase edge{{a[kHole1EdgeMinDum], a[kHole1EdgeMaxDum], a[kHole1EdgeDelta]}, 1, 1, kHole1Bit, false,
                      a[kHole1EdgeDist], 2, kHole1Bit, true};
    if (RunPhase(kAperture, edge) != kOk) return kFailed;
    const TSearchPhase find2{{a[kHole2FindMinDum], a[kHole2FindMaxDum], a[kHole2FindDelta]}, 1, 0, kSensor2Bit, false,
                       a[kHole2FindDist], 3, kSensor2Bit, true};
    if (RunPhase(kAperture, find2) != kOk) return kFailed;
    const TSearchPhase into{{apertureRamp_[0], apertureRamp_[1], apertureRamp_[2]}, 1, 0, 0, false, a[kHole2IntoDist], 0, 0,
                      false};
    if (RunPhase(kAperture, into) != kOk) return kFailed;
    // The aperture reference, index 0, is where sensor 2 clears on upward travel.
    const TSearchPhase edge2{{a[kHole2EdgeMinDum], a[kHole2EdgeMaxDum], a[kHole2EdgeDelta]}, 1, 0, kSensor2Bit, true,
                       a[kHole2EdgeDist], 4, kSensor2Bit, false};
    if (RunPhase(kAperture, edge2) != kOk) return kFailed;
    return kOk;
  }();
  if (result != kOk) return result;
  // Motor 1 is the aperture drive; index 0 is stored only once it has come to rest.
  if (!WaitUntilStill(*unit_, {1})) return kFailed;
  if (WriteApertureIndex(0) != kOk) return kFailed;
  for (int i = 0; i < 2; ++i) {
    Output(kAperturePort, kEnable) = 0;
    if (WritePort(kAperturePort) != kOk) return kFailed;
  }
  return kOk;
}

// Brings both drives to a defined rest position and marks it in the unit's memory. Both resets
// come first because the parking moves are fixed distances, which mean something only from a known
// start.
uint32_t TSpectrograph::Park() {
  if (!HasUnit()) return kNoUnit;
  if (CheckDriveLimits() != kOk) return kDriveFault;
  // Narrows the codes of the inner operations to two: kDriveFault passes through, while others
  // such as kOutOfRange or kEdgeNotFound become kFailed.
  auto step = [](uint32_t r) { return r == kDriveFault ? kDriveFault : kFailed; };
  if (const uint32_t r = ResetAperture(); r != kOk) return step(r);
  if (const uint32_t r = ResetWavelength(1); r != kOk) return step(r);
  if (const uint32_t r = SetAperture(1); r != kOk) return step(r);
  const int32_t single = NewProtocol() ? 0 : 1;
  Output(kAperturePort, kUp) = 1;
  Output(kAperturePort, kHalve) = 1;
  if (MoveMotor(kAperture, 4000, single) != kOk) return kFailed;
  // 4000 steps beyond aperture 1 the drive stands at no numbered position, so the index is made
  // unknown.
  if (WriteApertureIndex(-1) != kOk) return kFailed;
  Output(kWavelengthPort, kUp) = 0;
  if (CheckDriveLimits() != kOk) return kDriveFault;
  Output(kWavelengthPort, kHalve) = 1;
  if (MoveMotor(kWavelength, 4000, single) != kOk) return kFailed;
  // ResetWavelength left the step at 0 and the drive has gone 4000 down, so the stored step still
  // describes the real position.
  if (SetCurrentWaveSteps(-4000) != kOk) return kFailed;
  bool parked = false;
  // The flag is written last, after both moves have succeeded, because the next wavelength reset
  // trusts it and starts with a long move up. Up to ten attempts are made, ending with the first
  // success.
  for (int attempt = 0; attempt < 10 && !parked; ++attempt) {
    if (WriteParkFlagChecked(kParkedFlag, 1) == kOk) parked = true;
  }
  if (!parked) return CheckDriveLimits() != kOk ? kDriveFault : kFailed;
  return CheckDriveLimits() != kOk ? kDriveFault : kOk;
}

}  // namespace qpcam
