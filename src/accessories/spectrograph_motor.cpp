// The motor controller of newer spectrographs (devices 16 and 17): its version, the moving byte and
// the two ramp programs.
#include <algorithm>

#include "accessories/spectrograph_unit.h"
#include "controller/micro.h"
#include "core/log.h"
#include "platform/clock.h"

namespace qpcam {

using namespace spect;

namespace {

// Longer than the longest move the unit makes (a full-range search at the slowest ramp).
constexpr uint64_t kStillWaitLimitMs = 180000;
constexpr uint32_t kStillPollMs = 10;
constexpr int32_t kOldOneStepRamp = 16777201;

struct TMotorRegisters {
  uint8_t start, option, direction, base, go;
};

// Fills out from a table row picked by motor number: the registers for start, option, direction,
// the parameter base and go, in that order. A number outside 0 to 4 returns false and leaves out
// untouched.
bool MotorRegisters(int32_t motor, TMotorRegisters &out) {
  static const TMotorRegisters kTable[] = {
      {17, 13, 14, 1, 15}, {37, 33, 34, 21, 35}, {17, 18, 19, 1, 20}, {37, 38, 47, 21, 48}, {37, 62, 63, 21, 49}};
  if (motor < 0 || motor > 4) return false;
  out = kTable[motor];
  return true;
}

uint32_t Command(TSpectrographUnit &unit, uint8_t address, uint8_t command) {
  return unit.controller->I2CWrite(address, command, 0);
}

}  // namespace

// Returns 0 when no version can be had: no controller, structure version 3.0 or lower, a failed
// read or the byte 255. Callers test for version < 2, so all these cases take the older program.
uint32_t GetMotorControllerVersion(TSpectrographUnit &unit) {
  if (!(unit.structureVersion > 3.0f) || !unit.controller) return 0;
  uint8_t value = 0;
  if (unit.controller->I2CRead(kMotorController, 0, &value) != RC_SUCCESS || value == 255) return 0;
  return value;
}

// Answers 1 for moving, 0 for at rest and -1 when the status could not be read, so a caller that
// tests for non-zero treats a bus failure as motion.
int32_t IsMotorMoving(TSpectrographUnit &unit, int32_t motor) {
  if (!unit.controller) return -1;
  const uint32_t version = GetMotorControllerVersion(unit);
  const uint8_t mask = (motor == 1 || motor == 3 || motor == 4) ? (version < 2 ? 28 : 2) : 1;
  if (version < 2) {
    const uint8_t pointer = kMovingRegister;
    unit.controller->I2CBurstWrite(kMotorStatus, 1, &pointer);
  }
  uint8_t status = 0;
  const uint32_t read = unit.controller->I2CRead(kMotorStatus, kMovingRegister, &status);
  Micro::DelayMilliseconds(10.0f);
  if (read != RC_SUCCESS) return -1;
  return (status & mask) ? 1 : 0;
}

// Polls until every listed motor reports 0 in the same pass. An unreadable status counts as
// moving, so a bus that stays silent ends in the timeout and false, not in a mistaken report of
// rest.
bool WaitUntilStill(TSpectrographUnit &unit, std::initializer_list<int32_t> motors) {
  platform::IClock &clock = platform::Clock();
  const uint64_t start = clock.NowMicroseconds();
  for (;;) {
    bool moving = false;
    for (int32_t motor : motors) moving = moving || IsMotorMoving(unit, motor) != 0;
    if (!moving) return true;
    if (clock.NowMicroseconds() - start >= kStillWaitLimitMs * 1000) {
      LOG_ERROR("Spectrograph: the motors did not come to rest within %llu ms",
                static_cast<unsigned long long>(kStillWaitLimitMs));
      return false;
    }
    clock.SleepMilliseconds(kStillPollMs);
  }
}

// Sends the low 24 bits, lowest byte first, to three consecutive registers: 4000 is 0x000FA0 and
// goes out as A0, 0F, 00.
void WriteMotorParameter(TSpectrographUnit &unit, uint8_t address, int32_t value, uint8_t reg) {
  const uint32_t bits = static_cast<uint32_t>(value);
  for (uint32_t i = 0; i < 3; ++i)
    unit.controller->I2CWrite(address, static_cast<uint8_t>(reg + i), static_cast<uint8_t>(bits >> (8 * i)));
}

// Splits a move into two equal ramps and a constant part, so that 2 * ramp + constant equals
// steps; a single step on older versions has its own encoding. With version 2, 1000 steps, mindum
// 4000, maxdum 80000 and delta 1000, the span is 76000, ramp becomes 1 + 75 = 76 and constant 1000
// - 152 = 848.
TRampParameters PlanRamp(uint32_t version, int32_t steps, int32_t mindum, int32_t maxdum, int32_t delta) {
  const bool older = version < 2;
  if (older && delta < 3) delta = 3;
  int64_t ramp = 1;
  int64_t start = maxdum;
  int64_t constant = 0;
  if (steps == 1) {
    if (older) {
      start = 0;
      delta = 3;
      ramp = kOldOneStepRamp;
      constant = 0;
    } else {
      ramp = 0;
      constant = 1;
    }
  } else if (steps == 2) {
    if (older) delta = 3;
    constant = 0;
  } else {
    if (mindum >= maxdum) {
      if (older) {
        delta = 3;
        start = int64_t{mindum} + 3;
      } else {
        delta = 0;
        start = mindum;
      }
    } else {
      const int64_t span = int64_t{maxdum} - mindum;
      // A ramp step below 1 cannot round the start nor shorten the ramp.
      if (delta >= 1) {
        const int64_t remainder = span % delta;
        // Raises the start to a whole number of deltas above mindum: from 4000 to 80500 by 1000
        // the remainder is 500, so the start becomes 81000.
        if (remainder > 0) start = int64_t{maxdum} + delta - remainder;
        // Counted, not looped: one ramp step per delta above mindum + delta, at most (steps - 1) / 2.
        const int64_t room = std::max<int64_t>(0, (int64_t{steps} - 1) / 2 - ramp);
        const int64_t above = span - delta;  // v = maxdum - k * delta stays above mindum + delta
        const int64_t fits = above > 0 ? (above - 1) / delta + 1 : 0;
        ramp += std::min(room, fits);
      }
    }
    constant = int64_t{steps} - 2 * ramp;
  }
  TRampParameters p;
  p.rampSteps = static_cast<int32_t>(ramp);
  p.start = static_cast<int32_t>(start);
  // Older controllers take delta less 3 and ramp less 1, which is why delta was raised to at least
  // 3 above; rampSteps keeps the planned count.
  p.delta = older ? delta - 3 : delta;
  p.ramp = static_cast<int32_t>(older ? ramp - 1 : ramp);
  p.constant = static_cast<int32_t>(constant);
  return p;
}

// Programs one move and starts it without waiting for its end; callers that need the motor at rest
// follow with WaitUntilStill. Fewer than one step, a missing controller or an unknown motor
// returns RC_SUCCESS with nothing sent and both outputs 0.
uint32_t RampStepperMove(TSpectrographUnit &unit, uint8_t address, int32_t steps, int32_t mindum, int32_t maxdum,
                         int32_t delta, bool halve, bool up, int32_t motor, int32_t *rampOut, int32_t *constantOut,
                         int32_t mode) {
  if (rampOut) *rampOut = 0;
  if (constantOut) *constantOut = 0;
  if (steps < 1 || !unit.controller) return RC_SUCCESS;
  TMotorRegisters regs{};
  if (!MotorRegisters(motor, regs)) return RC_SUCCESS;
  const uint32_t version = GetMotorControllerVersion(unit);
  const bool older = version < 2;
  if (!WaitUntilStill(unit, {motor})) return RC_I2C_DEVICE_ERROR;
  if (motor == 0) {
    uint8_t limits = 0;
    unit.controller->I2CRead(kMotorStatus, 1, &limits);
    const bool lower = (limits & 8) != 0;
    const bool upper = !lower && (limits & 4) != 0;
    Command(unit, address, 16);
    if ((lower && !up) || (upper && up)) return RC_DDG_TIMING_ERROR;  // 20092: standing on that limit
  }
  // Halving needs an even count, so an odd one first makes a single step without halving. 501
  // steps become 1, then 500, which is programmed as 250 with the option command set. The inner
  // call passes halve as false and so cannot recurse again.
  if (older && halve && (steps % 2) == 1) {
    const uint32_t single =
        RampStepperMove(unit, address, 1, mindum, maxdum, delta, false, up, motor, rampOut, constantOut, mode);
    if (!WaitUntilStill(unit, {motor})) return RC_I2C_DEVICE_ERROR;
    if (steps == 1) return single;
    --steps;
  }
  Command(unit, address, regs.start);
  static const uint8_t kWaveModes[] = {66, 68, 70, 72};
  static const uint8_t kApertureModes[] = {67, 69, 71, 73};
  if (motor == 0 && mode >= 1 && mode <= 4) Command(unit, kMotorController, kWaveModes[mode - 1]);
  if (older) {
    if (up) Command(unit, address, regs.direction);
    if (halve) steps /= 2;
  }
  if (motor == 1 && mode >= 1 && mode <= 4) Command(unit, kMotorController, kApertureModes[mode - 1]);
  if (older && halve) Command(unit, address, regs.option);
  const TRampParameters p = PlanRamp(version, steps, mindum, maxdum, delta);
  WriteMotorParameter(unit, address, p.start, regs.base);
  WriteMotorParameter(unit, address, p.delta, static_cast<uint8_t>(regs.base + 3));
  WriteMotorParameter(unit, address, p.ramp, static_cast<uint8_t>(regs.base + 6));
  WriteMotorParameter(unit, address, p.constant, static_cast<uint8_t>(regs.base + 9));
  if (rampOut) *rampOut = p.rampSteps;
  if (constantOut) *constantOut = p.constant;
  // Newer controllers get option and direction after the parameters, older ones before them; in
  // both cases go comes last.
  if (!older) {
    Command(unit, address, regs.option);
    if (up) Command(unit, address, regs.direction);
  }
  return Command(unit, address, regs.go);
}

}  // namespace qpcam
