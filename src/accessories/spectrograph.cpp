/*
 * Drives a spectrograph by latching output bits into an I/O controller and stepping two motors,
 * one for the wavelength and one for the aperture. Operations set bits in outputs_, WritePort
 * sends them and ReadPort refills inputs_. ReadConfig has to run before a move, since it loads the
 * bus address, the ramps and structureVersion_, which above 3.0 sends moves through RampMove
 * instead of the step bytes of MoveMotor. Positions live in the unit's storage, or in an ini for a
 * simulated unit. SetWavelength and SetAperture mark them unknown before moving, so a broken move
 * leads to a new reference search.
 */
#include "accessories/spectrograph.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "controller/micro.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/profile.h"

namespace qpcam {

using namespace spect;

namespace {

bool IsFile(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void Pause(uint32_t ms) { platform::Clock().SleepMilliseconds(ms); }

// Results reach this test from two layers: MoveMotor and RampMove answer kOk, while
// RampStepperMove's answer arrives unconverted. Both forms of success have to count.
bool MoveOk(uint32_t status) { return status == 0 || status == RC_SUCCESS; }

}  // namespace

TSpectrograph::TSpectrograph(Micro *controller)
    : unit_(std::make_unique<TSpectrographUnit>(controller)), controller_(controller) {}

// The controller must still be able to do bus transfers when this runs. The first failed write
// ends the sequence, so the remaining ports are not tried.
TSpectrograph::~TSpectrograph() {
  if (!unit_->present || !controller_) return;
  Output(kShutterPort, kSensorPower) = 0;
  if (WritePort(kShutterPort) != kOk) return;
  Output(kWavelengthPort, kEnable) = 0;
  if (WritePort(kWavelengthPort) != kOk) return;
  Output(kAperturePort, kEnable) = 0;
  WritePort(kAperturePort);
}

void CreateSpectrograph(Micro &controller) {
  controller.spectrograph = Own(new TSpectrograph(&controller));
}

// ---- Configuration ----

uint32_t TSpectrograph::ReadConfig(const char *path) {
  uint32_t result;
  if (!path) {
    result = ReadSpectrographEeprom(*unit_);
  } else {
    const std::string completed = CompleteSpectrographIniPath(path);
    if (completed.size() > kMaxIniPath) {
      LOG_ERROR("Spectrograph: the ini path is longer than %zu characters", kMaxIniPath);
      result = kFailed;
    } else if (!IsFile(completed)) {
      result = kFailed;
    } else {
      result = ReadSpectrographIni(*unit_, completed);
    }
  }
  // Both values are needed before the writes below: WritePort addresses the unit by i2cAddress_
  // and picks its protocol by structureVersion_. They are taken even when the read failed.
  i2cAddress_ = unit_->i2cAddress;
  structureVersion_ = unit_->structureVersion;
  // Sensor power and both drives are switched off whatever the result so far. The write results
  // are ignored, so they do not change the answer about the configuration.
  Output(kShutterPort, kSensorPower) = 0;
  WritePort(kShutterPort);
  Output(kWavelengthPort, kEnable) = 0;
  WritePort(kWavelengthPort);
  Output(kAperturePort, kEnable) = 0;
  WritePort(kAperturePort);
  TSpectrographUnit &u = *unit_;
  // Copies in the order RampMove hands the values on: mindum, maxdum, delta.
  auto take = [](int32_t *ramp, const int32_t *p, int minIndex, int maxIndex, int deltaIndex) {
    ramp[0] = p[minIndex];
    ramp[1] = p[maxIndex];
    ramp[2] = p[deltaIndex];
  };
  // The limits are exclusive: version 4.5 uses the kSet entries, while 4.0 uses the kHole1Find
  // ones. Exactly 3.0 still counts as an old unit and goes through the dummies check.
  if (structureVersion_ > 4.0f) {
    take(waveRamp_, u.waveSearch, kSetMinDum, kSetMaxDum, kSetDelta);
    take(apertureRamp_, u.apertureSearch, kSetMinDum, kSetMaxDum, kSetDelta);
  } else if (structureVersion_ > 3.0f) {
    take(waveRamp_, u.waveSearch, kHole1FindMinDum, kHole1FindMaxDum, kHole1FindDelta);
    take(apertureRamp_, u.apertureSearch, kHole1FindMinDum, kHole1FindMaxDum, kHole1FindDelta);
  } else {
    take(waveRamp_, u.waveSearch, kHole1FindMinDum, kHole1FindMaxDum, kHole1FindDelta);
    take(apertureRamp_, u.apertureSearch, kHole1FindMinDum, kHole1FindMaxDum, kHole1FindDelta);
    if (result == kOk && controller_) {
      MicroFirmwareVersion firmware;
      controller_->GetFirmwareVersion(firmware);
      bool adjusted = false;
      // From minor version 10 both dummies must be at least 2, and one low value replaces both: 1
      // and 20 become 2 and 14. Below minor version 10 both must be exactly 1.
      if (firmware.minor >= 10) {
        if (u.minDummies < 2 || u.minApertureDummies < 2) {
          u.minDummies = 2;
          u.minApertureDummies = 14;
          adjusted = true;
        }
      } else if (u.minDummies != 1 || u.minApertureDummies != 1) {
        u.minDummies = 1;
        u.minApertureDummies = 1;
        adjusted = true;
      }
      // The configuration stays loaded with the adjusted values; the code tells the caller that
      // they differ from what was read.
      if (adjusted) result = RC_SPECTROGRAPH_CONFIG_ERROR;
    }
    // On old units the ramp starts from the dummies, after any adjustment, and not from the mindum
    // entry copied above.
    waveRamp_[0] = u.minDummies;
    apertureRamp_[0] = u.minApertureDummies;
  }
  return result;
}

void TSpectrograph::RestoreStandardRampSets() {
  TSpectrographUnit &u = *unit_;
  const bool set = structureVersion_ > 4.0f;
  // The pairs hold pointers to the arrays, not copies, so writing through ramp changes waveRamp_
  // and apertureRamp_ themselves.
  for (auto [ramp, p] : {std::pair{waveRamp_, u.waveSearch}, std::pair{apertureRamp_, u.apertureSearch}}) {
    ramp[0] = set ? p[kSetMinDum] : p[kHole1FindMinDum];
    ramp[1] = set ? p[kSetMaxDum] : p[kHole1FindMaxDum];
    ramp[2] = set ? p[kSetDelta] : p[kHole1FindDelta];
  }
}

// ---- Ports ----

uint8_t TSpectrograph::DriveByte(int32_t port, bool stepHigh) const {
  // The top two bits name the port and the low six carry its outputs. The wavelength port with
  // kEnable and kUp set gives 128 + 2 + 16 = 146.
  static const uint8_t kTop[] = {64, 128, 0, 192};
  const int index = PortIndex(port);
  uint8_t byte = kTop[index];
  for (int k = 0; k < 6; ++k)
    if (outputs_[index][k]) byte = static_cast<uint8_t>(byte | (1u << k));
  // The step bit comes from the argument and overrides the stored one, so a caller can build the
  // low and high bytes of a pulse without changing outputs_. In the example above, 146 becomes
  // 147.
  if (stepHigh) byte |= 1;
  else byte &= static_cast<uint8_t>(~1u);
  return byte;
}

uint32_t TSpectrograph::WritePort(int32_t port) {
  // PortIndex maps unknown numbers to the sensor port's slot, so they have to be refused before it
  // is called.
  if (port != 1 && port != 2 && port != 4 && port != 8) return kFailed;
  if (!controller_) return kFailed;
  const int index = PortIndex(port);
  const uint32_t version = GetMotorControllerVersion(*unit_);
  uint32_t status;
  if (version >= 2 || NewProtocol()) {
    static const uint8_t kCommand[] = {32, 0, 64, 96};
    uint8_t command = kCommand[index];
    // In this form a port carries one output at most: the enable bit of a drive or the turret's
    // advance. Direction and halving are not sent here; RampMove passes them to RampStepperMove
    // instead.
    if ((port == 1 || port == 2) && outputs_[index][kEnable]) command |= 1;
    if (port == 4 && outputs_[index][kTurretAdvance]) command |= 1;
    const uint8_t latches = static_cast<uint8_t>(i2cAddress_ + 1);
    status = version >= 2 ? controller_->I2CWrite(latches, command, 0) : controller_->I2CBurstWrite(latches, 1, &command);
  } else {
    uint8_t latch = DriveByte(port, outputs_[index][kStep] != 0);
    status = controller_->I2CBurstWrite(i2cAddress_, 1, &latch);
  }
  return status == RC_SUCCESS ? kOk : kFailed;
}

uint32_t TSpectrograph::ReadPort(int32_t port) {
  // The read below carries no port number, so this write selects the port. It also sends whatever
  // outputs are pending. If either transfer fails, inputs_ keeps its earlier values.
  if (WritePort(port) != kOk) return kFailed;
  uint8_t byte = 0;
  const uint8_t device = NewProtocol() ? static_cast<uint8_t>(i2cAddress_ + 1) : i2cAddress_;
  if (controller_->I2CBurstRead(device, 1, &byte) != RC_SUCCESS) return kFailed;
  const int index = PortIndex(port);
  for (int k = 0; k < 6; ++k) inputs_[index][k] = (byte >> k) & 1;
  return kOk;
}

// ---- Grating ----

uint32_t TSpectrograph::GetGrating(int32_t &grating) {
  grating = 0;
  if (!HasUnit()) return kNoUnit;
  if (ReadPort(kSensorPort) != kOk) return kFailed;
  // The busy input lives on the shutter port: read afresh, or a turret once seen busy stays busy.
  if (ReadPort(kShutterPort) != kOk || Input(kShutterPort, kTurretBusy)) return kFailed;
  // The sensors are powered just for this reading. Power is taken away again even if the read
  // failed, which is why the result is kept in read and tested afterwards.
  Output(kShutterPort, kSensorPower) = 1;
  const bool powered = WritePort(kShutterPort) == kOk;
  const bool read = powered && ReadPort(kSensorPort) == kOk;
  Output(kShutterPort, kSensorPower) = 0;
  WritePort(kShutterPort);
  if (!read) return kFailed;
  // A low input marks the grating in place, and exactly one must be low. Inputs 1, 1, 0, 1 give
  // grating 3; none low, or two low, gives no answer.
  int clear = 0, found = 0;
  for (int k = 0; k < 4; ++k) {
    if (!Input(kSensorPort, k)) {
      ++clear;
      found = k + 1;
    }
  }
  if (clear != 1) return kFailed;
  grating = found;
  return kOk;
}

uint32_t TSpectrograph::AdvanceTurret() {
  // The reference points into outputs_, so each assignment changes what the next WritePort sends.
  // Results are gathered with |= rather than returned at once, so the line is brought low again
  // even after a failed write.
  uint8_t &advance = Output(kShutterPort, kTurretAdvance);
  advance = 0;
  uint32_t r = WritePort(kShutterPort);
  advance = 1;
  r |= WritePort(kShutterPort);
  Pause(600);
  advance = 0;
  r |= WritePort(kShutterPort);
  return r == kOk ? kOk : kFailed;
}

uint32_t TSpectrograph::SetGrating(int32_t grating) {
  if (!HasUnit()) return kNoUnit;
  if (grating < 1 || grating > unit_->numberGratings) return kOutOfRange;
  if (ReadPort(kShutterPort) != kOk || Input(kShutterPort, kTurretBusy)) return kFailed;
  int32_t current = 0;
  // A turret that shows no single grating is pushed on by one pulse first. The loop below then
  // starts from wherever it stops.
  if (GetGrating(current) != kOk && AdvanceTurret() != kOk) return kFailed;
  for (int pulse = 0; pulse < 4; ++pulse) {
    bool known = false;
    // A turning turret gives no valid reading, so it is polled up to 40 times with 100 ms between,
    // about 4 s plus bus time, before the move is given up.
    for (int poll = 0; poll < 40; ++poll) {
      if (GetGrating(current) == kOk) {
        known = true;
        break;
      }
      Pause(100);
    }
    if (!known) return kFailed;
    if (current == grating) return kOk;
    if (AdvanceTurret() != kOk) return kFailed;
  }
  return kFailed;
}

// ---- Wavelength ----

int32_t TSpectrograph::StepsOfWavelength(int32_t grating, double wavelength) const {
  // The value 1 stands for "no step count" throughout this method; callers cannot tell it from a
  // real result of 1.
  if (grating < 1 || grating > kMaxGratings) return 1;
  const TSpectrographUnit &u = *unit_;
  // The polynomial is written for 1200 lines per mm, so the wavelength is scaled to that: 500 nm
  // at 600 lines gives x = 250. Coefficients lie five to a grating, highest power first, with the
  // constant in c[4].
  const double x = double(u.linesPerMm[grating - 1]) * wavelength / 1200.0;
  const float *c = &u.polynomial[5 * (grating - 1)];
  const double s = double(c[4]) + double(c[3]) * x + double(c[2]) * x * x + double(c[1]) * x * x * x +
                   double(c[0]) * x * x * x * x;
  // Outside the arcsine's domain there is no angle (and no step count to convert).
  if (!(s <= 1.0) || !(s >= -1.0)) return 1;
  // Converts radians to degrees at 2000 steps a degree: s = 0.5 is 30 degrees, or 60000 steps.
  double steps = std::asin(s) * 57.29577951308232 * 2000.0;
  // Takes off a periodic error with amplitude worm[0], a period of worm[1] steps and phase worm[2]
  // in radians. A period that is not positive switches the correction off and so avoids a division
  // by zero.
  if (u.worm[1] > 0.0f) steps -= double(u.worm[0]) * std::sin(steps * 6.283185307179586 / double(u.worm[1]) + double(u.worm[2]));
  // The added 0.5 makes the later truncation round positive totals to the nearest step: 1234.6
  // becomes 1235.1 and then 1235.
  const double total = double(u.gratingOffset[grating - 1]) + steps + double(u.detectorOffset) + 0.5;
  if (!std::isfinite(total)) return 1;
  // Clamping comes before the cast because converting a double outside the int32_t range is
  // undefined.
  return static_cast<int32_t>(std::clamp(std::trunc(total), double(INT32_MIN), double(INT32_MAX)));
}

uint32_t TSpectrograph::GetWavelengthLimits(int32_t grating, float *minimum, float *maximum) {
  if (!minimum || !maximum) return kFailed;
  if (!HasUnit()) return kNoUnit;
  if (grating < 1 || grating > unit_->numberGratings) return kOutOfRange;
  *minimum = 0.0f;
  *maximum = 0.0f;
  // Tries whole nanometres upwards until the steps reach maxPosition. If that happens at 1001 nm,
  // the maximum is 1000; the search then goes down from there, and if 199 is the first at or below
  // minPosition, the minimum is 200.
  int32_t lambda = 0;
  for (; lambda < 100000; ++lambda) {
    if (StepsOfWavelength(grating, lambda) >= unit_->maxPosition) break;
  }
  // A grating that does not reach maxPosition within the scan reports both limits as 0 and still
  // succeeds.
  if (lambda >= 100000) return kOk;
  const int32_t top = lambda - 1;
  *maximum = static_cast<float>(top);
  if (top > 0) {
    int32_t down = top;
    while (down > 0 && StepsOfWavelength(grating, down) > unit_->minPosition) --down;
    *minimum = down == 0 ? 0.0f : static_cast<float>(down + 1);
  }
  return kOk;
}

uint32_t TSpectrograph::ReadStoredStepRaw(int32_t &steps) {
  steps = kUnknownStep;
  if (unit_->simulated) {
    steps = platform::GetPrivateProfileIntA("Wavelength", "Current Position", -1, unit_->iniPath.c_str());
    return kOk;
  }
  if (!unit_->present) return kFailed;
  return ReadStoredStep(*unit_, steps);
}

uint32_t TSpectrograph::StoreStep(int32_t steps) {
  if (unit_->simulated) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", steps);
    return platform::WritePrivateProfileStringA("Wavelength", "Current Position", text, unit_->iniPath.c_str())
               ? kOk
               : kFailed;
  }
  return WriteStoredStep(*unit_, steps);
}

uint32_t TSpectrograph::GetCurrentWaveSteps(int32_t &steps) {
  int32_t raw = 0;
  const uint32_t r = ReadStoredStepRaw(raw);
  // Callers see -1 for unknown, whichever form was stored. After a failed read raw is already
  // kUnknownStep, so steps is unknown then too.
  steps = raw == kStoredUnknown ? kUnknownStep : raw;
  return r;
}

uint32_t TSpectrograph::SetCurrentWaveSteps(int32_t steps) {
  if (!HasUnit()) return kFailed;
  // The marker stays the stored form of "unknown"; the read-back compares what was stored.
  const int32_t stored = steps == kUnknownStep ? kStoredUnknown : steps;
  // A failed write and a read-back that differs each use up one of the five attempts. Success
  // means the value was seen in storage.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (StoreStep(stored) != kOk) continue;
    int32_t back = 0;
    if (ReadStoredStepRaw(back) == kOk && back == stored) return kOk;
  }
  return kFailed;
}

uint32_t TSpectrograph::StoreWavelength(float normalised) {
  if (unit_->simulated) {
    char text[32];
    std::snprintf(text, sizeof text, "%8g", double(normalised));
    return platform::WritePrivateProfileStringA("Wavelength", "Current", text, unit_->iniPath.c_str()) ? kOk : kFailed;
  }
  return WriteStoredWavelength(*unit_, normalised);
}

uint32_t TSpectrograph::ReadStoredWavelengthValue(float &normalised) {
  normalised = 0.0f;
  if (unit_->simulated) {
    char text[32] = {};
    platform::GetPrivateProfileStringA("Wavelength", "Current", "0", text, sizeof text, unit_->iniPath.c_str());
    normalised = static_cast<float>(std::strtod(text, nullptr));
    return kOk;
  }
  return ReadStoredWavelength(*unit_, normalised);
}

uint32_t TSpectrograph::GetWavelength(float &wavelength) {
  wavelength = 0.0f;
  if (!HasUnit()) return kNoUnit;
  float stored = 0.0f;
  if (ReadStoredWavelengthValue(stored) != kOk) return kFailed;
  int32_t grating = 0;
  if (GetGrating(grating) != kOk) return kFailed;
  const float lines = unit_->linesPerMm[grating - 1];
  // Undoes the scaling to 1200 lines per mm: a stored 250 on a 600-line grating is 500 nm. The -1
  // that SetWavelength stores before a move comes out negative, and a grating with no line count
  // gives 0 instead of a division by zero.
  wavelength = lines != 0.0f ? stored / lines * 1200.0f : 0.0f;
  return kOk;
}

uint32_t TSpectrograph::IsParked(bool &parked) {
  parked = false;
  if (unit_->simulated) {
    parked = platform::GetPrivateProfileIntA("Wavelength", "Park", 0, unit_->iniPath.c_str()) == 99;
    return kOk;
  }
  uint8_t flag = 0;
  if (ReadStoredParkFlag(*unit_, flag) != kOk) return kFailed;
  parked = flag == kParkedFlag;
  return kOk;
}

uint32_t TSpectrograph::WriteParkFlagChecked(uint8_t value, int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (unit_->simulated) {
      char text[8];
      std::snprintf(text, sizeof text, "%d", value);
      if (!platform::WritePrivateProfileStringA("Wavelength", "Park", text, unit_->iniPath.c_str())) continue;
      // The default of -1 cannot equal a uint8_t, so a missing key is not taken for a confirmed
      // write.
      if (platform::GetPrivateProfileIntA("Wavelength", "Park", -1, unit_->iniPath.c_str()) == value) return kOk;
      continue;
    }
    if (WriteStoredParkFlag(*unit_, value) != kOk) continue;
    uint8_t back = 0;
    if (ReadStoredParkFlag(*unit_, back) == kOk && back == value) return kOk;
  }
  return kFailed;
}

uint32_t TSpectrograph::CardRampMove(int32_t motor, int32_t distance) {
  const int32_t port = motor == kAperture ? kAperturePort : kWavelengthPort;
  // With kHalve set one motor step covers two units of distance, and an odd rest is made with it
  // cleared. A distance of 7 is 3 halved steps and 1 single one. The bit must change before
  // DriveByte builds the pair, and it stays cleared after an odd distance.
  Output(port, kHalve) = 1;
  bool ok = true;
  if (distance / 2 >= 1) ok = MoveOk(MoveMotor(motor, distance / 2, 0));
  if (distance % 2 != 0) {
    Output(port, kHalve) = 0;
    const uint8_t pair[2] = {DriveByte(port, false), DriveByte(port, true)};
    // Two writes, low then high, make the one step. The call stands before ok in the expression so
    // that it still runs when the first part failed.
    ok = controller_->I2CStepperMove(i2cAddress_, static_cast<uint32_t>(std::max(unit_->pulseDelay, 0)), 2, pair, 2) ==
             RC_SUCCESS &&
         ok;
  }
  return ok ? kOk : kFailed;
}

uint32_t TSpectrograph::SetWavelength(float wavelength) {
  if (!HasUnit()) return kNoUnit;
  int32_t grating = 0;
  if (GetGrating(grating) != kOk) return kFailed;
  float minimum = 0.0f, maximum = 0.0f;
  if (GetWavelengthLimits(grating, &minimum, &maximum) != kOk) return kFailed;
  // Written as a negated test so that a NaN is refused as well.
  if (!(wavelength >= minimum && wavelength <= maximum)) return kOutOfRange;
  int32_t current = 0;
  bool parked = false;
  if (GetCurrentWaveSteps(current) != kOk || IsParked(parked) != kOk) return kFailed;
  // Without a trusted position the distance cannot be worked out, so the drive is first sent to
  // its reference, which counts as step 0.
  if (current == kUnknownStep || parked) {
    const uint32_t reset = ResetWavelength(0);
    if (reset == kDriveFault) return kDriveFault;
    if (reset != kOk) return kFailed;
    current = 0;
  }
  const int32_t target = StepsOfWavelength(grating, wavelength);
  if (target < unit_->minPosition || target > unit_->maxPosition) return kFailed;
  // From here until the end the stored position is unknown. If the move is cut short, the next
  // call finds the marker and searches for the reference instead of moving from a false start.
  if (SetCurrentWaveSteps(kUnknownStep) != kOk || StoreWavelength(-1.0f) != kOk) return kFailed;
  // CheckDriveLimits sets this flag but does not clear it, so it has to be cleared before each
  // check whose outcome matters.
  limitEscaped_ = false;
  if (CheckDriveLimits() != kOk) return kDriveFault;
  if (limitEscaped_) {
    // The drive left a limit and was searched again while being checked: the move starts from there.
    if (GetCurrentWaveSteps(current) != kOk || current == kUnknownStep) return kFailed;
    // The search left a known step in storage, so the markers have to be written again before the
    // motor moves.
    if (SetCurrentWaveSteps(kUnknownStep) != kOk || StoreWavelength(-1.0f) != kOk) return kFailed;
  }
  // Worked out in 64 bits because the difference of two int32_t values can overflow.
  int64_t distance = int64_t{target} - current;
  const bool up = distance >= 0;
  distance = up ? distance : -distance;
  if (distance > INT32_MAX) return kFailed;
  Output(kWavelengthPort, kUp) = up ? 1 : 0;
  Output(kWavelengthPort, kHalve) = 1;
  auto move = [&](int32_t steps) {
    if (NewProtocol()) {
      Output(kWavelengthPort, kHalve) = 1;
      return MoveOk(RampMove(kWavelength, steps, 0)) ? kOk : kFailed;
    }
    return CardRampMove(kWavelength, steps);
  };
  // RampMove refuses fewer than one step, so a distance of 0 must not reach it.
  bool failed = distance > 0 && move(static_cast<int32_t>(distance)) != kOk;
  // A downward move goes 1000 steps too far and comes back. From 50000 to 40000 the drive runs
  // down to 40000, on to 39000, and then up to 40000.
  if (!up) {
    // Every target is approached from below.
    failed = move(1000) != kOk || failed;
    Output(kWavelengthPort, kUp) = 1;
    Pause(100);
    failed = move(1000) != kOk || failed;
  }
  limitEscaped_ = false;
  if (CheckDriveLimits() != kOk) return kDriveFault;
  // A drive searched again after the move stands at its home, not at the target.
  if (limitEscaped_) return kFailed;
  if (SetCurrentWaveSteps(target) != kOk) return kFailed;
  StoreWavelength(wavelength * unit_->linesPerMm[grating - 1] / 1200.0f);
  return failed ? kFailed : kOk;
}

// ---- Aperture ----

uint32_t TSpectrograph::ReadApertureIndex(int32_t &index) {
  index = -1;
  if (unit_->simulated) {
    index = platform::GetPrivateProfileIntA("Aperture", "Current Aperture", -1, unit_->iniPath.c_str());
    return kOk;
  }
  if (!unit_->present) return kFailed;
  uint8_t first = 0;
  ReadStoredAperture(*unit_, first);  // the first reading is discarded
  uint8_t agreed = 0;
  // All five readings must agree; the first of them sets the value the others are compared with,
  // and one difference fails the call.
  for (int i = 0; i < 5; ++i) {
    uint8_t value = 0;
    if (ReadStoredAperture(*unit_, value) != kOk) return kFailed;
    if (i > 0 && value != agreed) return kFailed;
    agreed = value;
  }
  index = agreed == kStoredUnknown ? -1 : agreed;
  return kOk;
}

uint32_t TSpectrograph::WriteApertureIndex(int32_t index) {
  if (unit_->simulated) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", index);
    return platform::WritePrivateProfileStringA("Aperture", "Current Aperture", text, unit_->iniPath.c_str()) ? kOk
                                                                                                             : kFailed;
  }
  if (!unit_->present) return kFailed;
  const uint8_t value = index == -1 ? kStoredUnknown : static_cast<uint8_t>(index);
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (WriteStoredAperture(*unit_, value) != kOk) continue;
    uint8_t back = 0;
    if (ReadStoredAperture(*unit_, back) == kOk && back == value) return kOk;
  }
  return kFailed;
}

uint32_t TSpectrograph::GetAperture(int32_t &aperture) {
  aperture = -1;
  if (!HasUnit()) return kNoUnit;
  int32_t index = -1;
  if (ReadApertureIndex(index) != kOk) return kFailed;
  // A stored index outside the unit's range is reported as unknown with kOk, not as a failure.
  // Index 0, the reference position, passes through unchanged.
  aperture = (index < -1 || index > unit_->numberApertures) ? -1 : index;
  return kOk;
}

uint32_t TSpectrograph::MoveBetweenApertures(int32_t from, int32_t to) {
  // Index 0 and indices outside the table count as position 0, so a move from the reference covers
  // the target's full position.
  auto position = [&](int32_t index) {
    return index >= 1 && index <= kMaxApertures ? int64_t{unit_->aperturePositions[index - 1]} : int64_t{0};
  };
  int64_t distance = position(to) - position(from);
  if (distance == 0) return kOk;
  if (distance > 580000 || distance < -580000) return kFailed;
  const bool up = distance > 0;
  const int32_t steps = static_cast<int32_t>(up ? distance : -distance);
  Output(kAperturePort, kUp) = up ? 1 : 0;
  Output(kAperturePort, kHalve) = 1;
  bool ok;
  if (NewProtocol()) {
    ok = MoveOk(RampMove(kAperture, steps, 0));
    // As with the wavelength, a downward move overshoots by 1000 and returns upwards. The older
    // path below asks for 500 because halved steps count double.
    if (!up) {
      ok = MoveOk(RampMove(kAperture, 1000, 0)) && ok;
      Output(kAperturePort, kUp) = 1;
      Pause(100);
      ok = MoveOk(RampMove(kAperture, 1000, 0)) && ok;
    }
  } else {
    ok = steps / 2 < 1 || MoveOk(MoveMotor(kAperture, steps / 2, 0));
    if (!up) {
      ok = MoveOk(MoveMotor(kAperture, 500, 0)) && ok;
      Output(kAperturePort, kUp) = 1;
      Pause(100);
      ok = MoveOk(MoveMotor(kAperture, 500, 0)) && ok;
    }
  }
  return ok ? kOk : kFailed;
}

uint32_t TSpectrograph::SetAperture(int32_t aperture) {
  if (!HasUnit()) return kNoUnit;
  if (aperture < 1 || aperture > unit_->numberApertures) return kOutOfRange;
  if (CheckDriveLimits() != kOk) return kDriveFault;
  int32_t current = -1;
  if (ReadApertureIndex(current) != kOk) return kFailed;
  // An index the unit does not have is treated like an unknown one and leads to the reference
  // search.
  if (current < -1 || current > unit_->numberApertures) current = -1;
  if (current == -1) {
    const uint32_t reset = ResetAperture();
    if (reset == kDriveFault) return kDriveFault;
    if (reset != kOk) return kFailed;
    current = 0;
  }
  // Marked unknown before the motor starts; if the move fails, the early return leaves the marker
  // and the next call searches again.
  if (WriteApertureIndex(-1) != kOk) return kFailed;
  if (MoveBetweenApertures(current, aperture) != kOk) return kFailed;
  if (WriteApertureIndex(0) != kOk || WriteApertureIndex(aperture) != kOk) return kFailed;
  for (int i = 0; i < 2; ++i) {
    Output(kAperturePort, kEnable) = 0;
    WritePort(kAperturePort);
  }
  return CheckDriveLimits() != kOk ? kDriveFault : kOk;
}

uint32_t TSpectrograph::ReadShutter(int32_t &state) {
  state = 0;
  if (!HasUnit()) return kNoUnit;
  if (ReadPort(kShutterPort) != kOk) return kFailed;
  state = Input(kShutterPort, kShutterState);
  return kOk;
}

// ---- Drive limits, sensors and moves ----

uint32_t TSpectrograph::CheckDriveLimits() {
  if (!NewProtocol()) {
    if (ReadPort(kWavelengthPort) != kOk) return kFailed;
    return Input(kWavelengthPort, kFaultInput) ? kFailed : kOk;
  }
  if (!WaitUntilStill(*unit_, {0, 1})) return kFailed;
  Micro::DelayMilliseconds(25.0f);
  controller_->I2CWrite(kMotorController, 36, 0);
  Micro::DelayMilliseconds(25.0f);
  controller_->I2CWrite(kMotorController, 16, 0);
  WritePort(kWavelengthPort);
  uint8_t status = 0;
  if (controller_->I2CRead(kMotorStatus, 1, &status) != RC_SUCCESS) return kFailed;
  // Bits 4 and 8 report the limits. Beyond this point the drive is moved, yet the answer is still
  // kOk, so a caller that depends on the position has to look at limitEscaped_.
  if ((status & 12) == 0) return kOk;
  // A limit switch that stays closed through the escape would recurse without end.
  if (escapingLimit_) return kFailed;
  escapingLimit_ = true;
  // The drive runs away from the limit: status 8 sends it up, and a status with bit 4 set sends it
  // down.
  Output(kWavelengthPort, kUp) = (status & 4) == 0 ? 1 : 0;
  RampMove(kWavelength, 20000, 0);
  WaitUntilStill(*unit_, {0});
  SetCurrentWaveSteps(kEscapedStep);
  ResetWavelength(1);
  escapingLimit_ = false;
  limitEscaped_ = true;
  return kOk;
}

uint32_t TSpectrograph::ReadSensor(int32_t which, uint8_t &state, int32_t motor) {
  state = 0;
  if (which != 1 && which != 2) return kFailed;
  int32_t port;
  if (motor == kAperture) port = kAperturePort;
  else if (motor == kWavelength) port = kWavelengthPort;
  else return kFailed;
  // The drive is enabled for the reading and left enabled afterwards. Of the two reads, the second
  // supplies the state.
  Output(port, kEnable) = 1;
  if (ReadPort(port) != kOk || ReadPort(port) != kOk) return kFailed;
  state = Input(port, which - 1);
  return kOk;
}

uint32_t TSpectrograph::StepUntil(int32_t motor, int32_t which, uint8_t state, int32_t stepSize, int32_t limit) {
  // A step size below 1 would add nothing to moved, and the loop might not end.
  if (stepSize < 1) return kFailed;
  int64_t moved = 0;
  for (;;) {
    uint8_t now = 0;
    if (ReadSensor(which, now, motor) != kOk) return kFailed;
    if (now == state) return kOk;
    // The sensor is tested before the limit, so a drive already in the wanted state does not move
    // and the last step is still looked at. The limit can be passed by part of a step: size 300
    // with limit 1000 moves 1200.
    if (moved >= limit) return kOutOfRange;
    if (!MoveOk(MoveMotor(motor, stepSize, 1))) return kFailed;
    moved += stepSize;
  }
}

uint32_t TSpectrograph::SeekSensor(int32_t stepSize, int32_t kind, int32_t limit, int32_t motor) {
  if (motor != kAperture && motor != kWavelength) return kFailed;
  int32_t which;
  uint8_t state;
  switch (kind) {
    case 1: which = 1, state = 0; break;
    case 2: which = 1, state = 1; break;
    case 3: which = 2, state = 1; break;
    case 4: which = 2, state = 0; break;
    default: return kFailed;
  }
  // Units with sensorFix report the aperture's first sensor the other way round, so the state
  // waited for is inverted; the second sensor is unaffected.
  if (unit_->sensorFix && motor == kAperture && (kind == 1 || kind == 2)) state = state ? 0 : 1;
  const int32_t port = motor == kAperture ? kAperturePort : kWavelengthPort;
  // The limit is given in full steps and halved steps count double, so 2000 allows 1000.
  if (Output(port, kHalve)) limit /= 2;
  return StepUntil(motor, which, state, stepSize, limit);
}

uint32_t TSpectrograph::MoveMotor(int32_t motor, int32_t steps, int32_t mode) {
  // The two protocols treat an empty move differently: RampMove fails for fewer than one step,
  // while the older path below answers kOk.
  if (NewProtocol()) return RampMove(motor, steps, mode);
  if (motor != kAperture && motor != kWavelength) return kFailed;
  if (steps < 1) return kOk;
  if (!controller_) return kFailed;
  const int32_t port = motor == kAperture ? kAperturePort : kWavelengthPort;
  const uint8_t pair[2] = {DriveByte(port, false), DriveByte(port, true)};
  uint8_t first = pair[0];
  // Sends direction, enable and halving with the step line low and waits 1 ms, so they are in
  // place before the first pulse.
  if (controller_->I2CBurstWrite(i2cAddress_, 1, &first) != RC_SUCCESS) return kFailed;
  Micro::DelayMilliseconds(1.0f);
  uint32_t status;
  // A mode other than 0 runs at a constant pulse delay with two writes a step, so 300 steps take
  // 600 writes. Mode 0 ramps the speed, using the dummies of the chosen drive.
  if (mode != 0) {
    const uint64_t writes = 2 * uint64_t(steps);
    if (writes > UINT32_MAX) return kFailed;
    status = controller_->I2CStepperMove(i2cAddress_, static_cast<uint32_t>(std::max(unit_->pulseDelay, 0)), 2, pair,
                                         static_cast<uint32_t>(writes));
  } else {
    const int32_t dummies = motor == kAperture ? unit_->minApertureDummies : unit_->minDummies;
    status = controller_->I2CRampStepperMove(i2cAddress_, static_cast<uint32_t>(steps),
                                             static_cast<uint32_t>(std::max(dummies, 0)), 50, 1, pair[0], pair[1]);
  }
  return status == RC_SUCCESS ? kOk : kFailed;
}

uint32_t TSpectrograph::RampMove(int32_t motor, int32_t steps, int32_t mode) {
  if (steps < 1) return kFailed;
  const int32_t port = motor == kAperture ? kAperturePort : kWavelengthPort;
  const int32_t *ramp = motor == kAperture ? apertureRamp_ : waveRamp_;
  // Direction and halving are read from the port's outputs, so callers must set kUp and kHalve
  // first. The motor controller numbers the wavelength drive 0 and the aperture drive 1.
  const uint32_t status =
      RampStepperMove(*unit_, i2cAddress_, steps, ramp[0], ramp[1], ramp[2], Output(port, kHalve) != 0,
                      Output(port, kUp) != 0, motor == kWavelength ? 0 : 1, nullptr, nullptr, mode);
  return MoveOk(status) ? kOk : kFailed;
}

uint32_t TSpectrograph::ReadDriveStatus(Drive drive, uint8_t &bits) {
  bits = 0;
  // Waits for both drives, not just the one asked about, before the status is read. On failure
  // bits stays 0, so the result code has to be checked before the bits are used.
  if (!WaitUntilStill(*unit_, {0, 1})) return kFailed;
  WritePort(drive == kAperture ? kAperturePort : kWavelengthPort);
  unit_->PaceRead();
  return controller_->I2CRead(kMotorStatus, drive == kAperture ? 33 : 1, &bits) == RC_SUCCESS ? kOk : kFailed;
}

}  // namespace qpcam
