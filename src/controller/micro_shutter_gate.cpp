// The camera's shutters, the gate timing and gate-control registers of intensified heads, the
// integrate-on-chip pulse train, the FPGA control register, the baseline clamp, the auxiliary port
// and the front-end control: settings of the state record turned into FPGA register writes
// (device 112) and controller commands.
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "controller/micro.h"
#include "controller/micro_configure.h"
#include "controller/product_rules.h"
#include "core/camera_state.h"
#include "core/log.h"
#include "head/dravo_calibration.h"
#include "patterns/acquisition_timings.h"
#include "patterns/pattern_set.h"
#include "transport/acquisition_event.h"
#include "transport/device.h"

namespace qpcam {

namespace {

constexpr uint8_t kFpga = 112;
constexpr uint8_t kRegControl = 1;
// SetGateMode reuses this base for its six bytes, but sends them to gateControlAddress and not to
// the FPGA device.
constexpr uint8_t kRegGateValue = 2;  // 2 to 6: a 40-bit value, lowest byte first
constexpr uint8_t kRegLatch = 7;
constexpr uint8_t kRegIocCountLow = 8;
constexpr uint8_t kRegIocPeriodMiddle = 9;
constexpr uint8_t kRegIocPeriodLow = 10;
constexpr uint8_t kRegIocCountHigh = 11;
constexpr uint8_t kRegGateStrobeA = 12;
constexpr uint8_t kRegGateStrobeB = 13;
constexpr uint8_t kRegIocPeriodHigh = 17;
constexpr uint8_t kRegShutter = 54;
constexpr uint8_t kRegBaselineHigh = 141;
constexpr uint8_t kRegBaselineLow = 142;
constexpr uint8_t kRegFrontEnd = 198;

// SetFPGAGateTimes writes one of these to the control register to choose which time the 40-bit
// value registers load. The commit code follows once the values are in.
constexpr uint8_t kSelectT0Block = 18;
constexpr uint8_t kSelectStartBlock = 16;
constexpr uint8_t kSelectEndBlock = 17;
constexpr uint8_t kCommitBlocks = 4;
constexpr uint8_t kControlInitialise = 5;
constexpr uint8_t kControlInternal = 3;
constexpr uint8_t kControlExternal = 2;

// The mode version of FPGAs whose IOC counts run on a 1 us time base.
constexpr uint32_t kMicrosecondModeVersion = 101;

constexpr uint32_t kOpAuxPort = 12;
constexpr uint32_t kOpShutter = 22;
constexpr uint32_t kOpBaselineClamp = 36;
constexpr uint32_t kOpBaselineOffset = 38;

// 25 seconds in picoseconds. In the 25 ps steps of the gate registers this is 1e12, which still
// fits below the 40-bit limit of about 1.1e12.
constexpr double kLongestGatePs = 2.5e13;
// A T0 equal to this value leaves the T0 already in the FPGA unchanged.
constexpr double kUnset = -9999.0;
constexpr uint64_t kFortyBits = (uint64_t{1} << 40) - 1;
constexpr uint32_t kLongestIocCount = 0x7FFFFF;

constexpr uint32_t kDelayGeneratorKindDDG = 3;

constexpr bool In(uint32_t id, std::initializer_list<uint32_t> set) {
  for (uint32_t v : set)
    if (v == id) return true;
  return false;
}

// The shutter byte's code of one shutter: mode m (the shutter exports' codes), TTL level h and
// read mode r (0: full vertical binning).
uint8_t BaseShutterCode(uint32_t m, bool h, uint32_t r) {
  if (m == 3 || m == 4 || m == 5) return h ? 1 : 2;
  const bool openWithRead = m == 1 || m == 2 || r == 0;
  if (h) return openWithRead ? 2 : 0;
  return openWithRead ? 1 : 4;
}

// A non-negative whole number of a double, within 40 bits (a negative or undefined time gives 0).
uint64_t FortyBitCount(double value) {
  // The test is written as a negated comparison so that NaN, which fails every comparison, also
  // gives 0. Casting NaN or a negative value to an unsigned integer would be undefined.
  if (!(value > 0.0)) return 0;
  if (value >= static_cast<double>(kFortyBits)) return kFortyBits;
  return static_cast<uint64_t>(value);
}

}  // namespace

// Connects the delay generator and device controller hooks to the Micro methods below. The
// installed functions accept a null controller: the two without a result do nothing, and the gate
// time one returns RC_DEVICE_NOT_OPEN.
void InstallShutterGateSeams() {
  // Each answer is installed where none is: a stand-in put in place before stays in force.
  DeviceControllerSeams &seams = ControllerSeams();
  if (!seams.strobeGate) {
    seams.strobeGate = [](Micro *controller, uint8_t firstGateFlag) {
      // With value 0, both FPGA variants choose alike in StrobeFPGAGateRegister: a non-zero flag
      // strobes register 12, and zero strobes register 13.
      if (controller) controller->StrobeFPGAGateRegister(firstGateFlag, 0);
    };
  }
  GateSteppingSeams &stepping = DelayGeneratorSeams();
  if (!stepping.setFPGAGateTimes) {
    stepping.setFPGAGateTimes = [](Micro *controller, double first, double delay, double width, uint8_t optical) {
      return controller ? controller->SetFPGAGateTimes(first, delay, width, optical) : uint32_t{RC_DEVICE_NOT_OPEN};
    };
  }
  if (!seams.setGateMode) {
    seams.setGateMode = [](Micro *controller, uint32_t mode) {
      if (!controller) return;
      // A USB controller without an intensifier has no gate mode to set and is passed over.
      if (!controller->isUSB) controller->SetGateMode(mode);
      else if (controller->usbIntensifier) controller->SetUSBGateMode(mode);
    };
  }
}

// Takes the shutter settings from the state, programs the FPGA shutter byte and pattern wait times
// where there is an FPGA head, and then sends the shutter command. DriveShutter works from the
// members stored here, so it needs this call first.
uint32_t Micro::ApplyShutterSettings(TCameraState &state) {
  uint8_t mainMode = 0, externalMode = 0, mainTtl = 0, externalTtl = 0, readMode = 0, external = 0;
  uint8_t option5 = 0, option6 = 0;
  float opening = 0.0f, closing = 0.0f;
  {
    // Members and local copies are filled under one lock, so DriveShutter cannot read a
    // half-changed set. The lock is released before the device traffic, which then uses the
    // copies.
    NivraUtility::TAutoNivraCriticalSection lock(gateLock_);
    shutterTtlHigh = state.ShutterType;
    shutterMode = state.ShutterMode;
    shutterOption5 = state.ShutterState[1];
    shutterOption6 = state.ShutterState[2];
    shutterClosingTime = state.ShutterClosingTime;
    shutterOpeningTime = state.ShutterOpeningTime;
    externalShutterMode = state.ExternalShutterMode;
    externalShutterTtlHigh = state.ExternalShutterType;
    shutterReadMode = state.ReadMode;
    externalShutterPresent = state.SeparateExternalShutter;
    mainMode = shutterMode;
    mainTtl = shutterTtlHigh;
    option5 = shutterOption5;
    option6 = shutterOption6;
    closing = shutterClosingTime;
    opening = shutterOpeningTime;
    externalMode = externalShutterMode;
    externalTtl = externalShutterTtlHigh;
    readMode = shutterReadMode;
    external = externalShutterPresent;
  }

  if (fpgaHead) {
    TPatternSet *set = PatternSets(static_cast<uint32_t>(cameraIndex));
    const auto times = [&](bool store) {
      if (!set) return;
      set->settings.ExpWaitTime = store ? opening : 0.0f;
      set->vars.ExpWaitTime2 = store ? closing : 0.0f;
    };
    // The wait times are cleared first and filled in again if either shutter is in mode 0, so
    // leaving that mode removes the old waits from the pattern.
    times(false);
    if (mainMode == 0) times(true);
    uint8_t byte = BaseShutterCode(mainMode, mainTtl != 0, readMode);
    if (external) {
      // The second shutter's code sits in bits 4 to 6, and bit 7 marks it as present. Main code 1
      // with external code 2 gives 0x20 + 0x80 + 1 = 0xA1.
      byte = static_cast<uint8_t>(byte | (BaseShutterCode(externalMode, externalTtl != 0, readMode) << 4) | 0x80);
      if (externalMode == 0) times(true);
    }
    I2CWrite(kFpga, kRegShutter, byte);
  }

  uint32_t w = 0;
  // In these acquisition modes the command word is the full vertical binning one, whatever the
  // read mode.
  const bool seriesSetup = setupAcquisitionMode == 4 || setupAcquisitionMode == 10;
  switch (mainMode) {
    case 0:
    case 4:
    case 5: w = (readMode == 0 || seriesSetup) ? 5 : 1; break;
    case 2: w = 7; break;
    case 3: w = 0; break;
    case 1: {
      // In mode 1 the two shutter options shape the word: option 5 adds bit 1, and option 6
      // decides on the low bits. Option 5 at 2 with option 6 at 0 gives 7 under full vertical
      // binning and 3 for another read mode.
      const uint32_t b = option5 == 2 ? 2 : 0;
      if (option6 == 2) w = b | 5;
      else if (option6 == 0) w = (readMode == 0 || seriesSetup) ? (b | 5) : (b | 1);
      else w = b;
      break;
    }
    default: w = 0; break;
  }
  // Bit 3 carries the TTL level, so word 5 becomes 13 for an active-high shutter.
  if (mainTtl) w |= 8;
  const auto ms = [](float seconds) {
    // Adding 0.5 before the truncation rounds to the nearest millisecond: 0.02 s becomes 20.
    // Negative and NaN times give 0, and very long ones stop at the largest 32-bit value, which
    // keeps the cast defined.
    const double v = static_cast<double>(seconds) * 1000.0 + 0.5;
    return v > 0.0 ? static_cast<uint32_t>(std::min(v, 4294967295.0)) : 0u;
  };
  MicroReply reply;
  return SendCommand(MicroCommand{kOpShutter, w, ms(opening), ms(closing)}, reply);
}

// Opens or closes shutters that are in mode 4 or 5 and waits for their travel time. When neither
// shutter is in such a mode it succeeds without a write or a wait. The calling thread is blocked
// for the delay.
uint32_t Micro::DriveShutter(uint32_t open) {
  uint8_t mode = 0, externalMode = 0, ttl = 0, externalTtl = 0, external = 0;
  float opening = 0.0f, closing = 0.0f;
  uint32_t readMode = 0;
  {
    NivraUtility::TAutoNivraCriticalSection lock(gateLock_);
    mode = shutterMode;
    externalMode = externalShutterMode;
    ttl = shutterTtlHigh;
    externalTtl = externalShutterTtlHigh;
    external = externalShutterPresent;
    opening = shutterOpeningTime;
    closing = shutterClosingTime;
    readMode = shutterReadMode;
  }
  const auto series = [](uint32_t m) { return m == 4 || m == 5; };
  if (!series(mode) && !series(externalMode)) return RC_SUCCESS;
  const bool h = ttl != 0, opened = open != 0;

  uint8_t byte = 0;
  // Mode 4 outside full vertical binning opens with codes 0 or 4, while the other driven cases
  // open with 2 or 1. Closing uses 1 for a high TTL level and 2 for a low one in both.
  if (mode == 4 && readMode != 0) byte = opened ? (h ? 0 : 4) : (h ? 1 : 2);
  else if (series(mode)) byte = opened ? (h ? 2 : 1) : (h ? 1 : 2);
  else byte = BaseShutterCode(mode, h, readMode);
  if (external) {
    byte |= 0x80;
    // These are the main shutter's codes moved up by four bits: 64 is code 4, 32 is code 2 and 16
    // is code 1.
    if (externalMode == 4 && readMode != 0) {
      if (opened) byte |= h ? 0 : 64;
      else byte |= h ? 16 : 32;
    } else if (series(externalMode)) {
      const bool lowSide = (!opened && externalTtl == 0) || (opened && externalTtl != 0);
      byte |= lowSide ? 32 : 16;
    } else {
      byte = static_cast<uint8_t>(byte | (BaseShutterCode(externalMode, externalTtl != 0, readMode) << 4));
    }
  }

  // Opening writes the byte first and then waits for the blades to move. Closing waits first, so
  // the shutter byte changes at the end of the delay.
  if (opened) {
    double d = static_cast<double>(opening) * 1000.0;
    float s = 0.0f;
    auto startUp = ConfigurationSeams().startUpTime;
    if (startUp && startUp(*this, s)) {
      double startMs = 0.0;
      if (setupReadMode != 0) startMs = static_cast<double>(s) * 1000.0 * (IsProductID17or18() ? 2.0 : 1.0);
      else startMs = static_cast<double>(s) + static_cast<double>(s) * 2000.0;
      if (startMs > 0.0 && startMs < d) d -= startMs;
    }
    I2CWrite(kFpga, kRegShutter, byte);
    DelayMilliseconds(static_cast<float>(d));
  } else {
    double d = static_cast<double>(closing) * 1000.0;
    if (setupReadMode != 0 && acquisitionTimings) {
      // The part of the scan cycle not spent exposing counts towards the closing wait: with a
      // cycle of 0.12 s, an exposure of 0.10 s and a closing time of 30 ms, 10 ms remain.
      const double gap = (static_cast<double>(acquisitionTimings->ScanCycle) - acquisitionTimings->Exposure) * 1000.0;
      if (d > gap) d -= gap;
    }
    DelayMilliseconds(static_cast<float>(d));
    I2CWrite(kFpga, kRegShutter, byte);
  }
  return RC_SUCCESS;
}

// Loads T0, gate start and gate end into the FPGA in 25 ps steps. T0 comes in nanoseconds, delay
// and width in picoseconds. InitFPGAControlRegisters must have set fpgaGateControl before, or the
// call succeeds without a write.
uint32_t Micro::SetFPGAGateTimes(double t0Ns, double delayPs, double widthPs, uint8_t optical) {
  if (!fpgaGateControl || GetProductID() == 15) return RC_SUCCESS;
  if (optical) widthPs = OpticalToTTLGateWidthDravo(widthPs);
  // The optical width is converted before this limit, which shortens the delay and keeps the
  // width. A width above the limit makes the delay negative, and FortyBitCount turns that into a
  // start of 0.
  if (delayPs + widthPs > kLongestGatePs) delayPs = kLongestGatePs - widthPs;
  const uint64_t start = FortyBitCount(delayPs / 25.0);
  // The end is counted from the sum, not from the rounded start: a delay of 1000 ps and a width of
  // 500 ps give start 40 and end 60.
  const uint64_t end = FortyBitCount((delayPs + widthPs) / 25.0);
  const auto value = [&](uint64_t v) {
    // The five bytes go out lowest first and the latch write follows them, so the block takes the
    // complete value. An end of 60 is sent as 60, 0, 0, 0, 0.
    for (uint8_t i = 0; i < 5; ++i) I2CWrite(kFpga, static_cast<uint8_t>(kRegGateValue + i), static_cast<uint8_t>(v >> (8 * i)));
    I2CWrite(kFpga, kRegLatch, 0);
  };
  I2CWrite(kFpga, kRegControl, kSelectT0Block);
  if (const uint32_t second = I2CWrite(kFpga, kRegControl, kSelectT0Block); second != RC_SUCCESS) return second;
  // There are 40 steps of 25 ps in a nanosecond, so a T0 of 100 ns is sent as 4000.
  if (t0Ns != kUnset) value(FortyBitCount(t0Ns * 40.0));
  I2CWrite(kFpga, kRegControl, kSelectStartBlock);
  value(start);
  I2CWrite(kFpga, kRegControl, kSelectEndBlock);
  value(end);
  I2CWrite(kFpga, kRegControl, kCommitBlocks);
  I2CWrite(kFpga, kRegLatch, 0);
  return RC_SUCCESS;
}

// Works out the pulse rate and pulse count that fit the exposure, records them in the delay
// generator settings and writes the counters. The requested rate is an upper wish, lowered where
// gate length or minimum period demands it.
void Micro::WriteIOCTimings(double requestedHz, TCameraState &state) {
  const uint32_t id = GetProductID();
  const bool microsecondBase = fpgaModeVersion == kMicrosecondModeVersion;
  const double base = microsecondBase ? 1e-6 : 4e-6;
  const double minimumWidthPs = microsecondBase ? 250.0 : 1000.0;

  double t = 0.0, delay = 0.0, width = 0.0;
  if (id == 15) {
    delay = static_cast<double>(state.DDGSettings.GateDelay) * 1e-12;
    width = static_cast<double>(state.DDGSettings.GateWidth) * 1e-12;
  } else {
    double t0 = state.DDGTimes[0], delayPs = state.DDGTimes[1], widthPs = state.DDGTimes[2];
    if (state.DDGSettings.OpticalWidthEnabled) widthPs = OpticalToTTLGateWidthDravo(widthPs);
    widthPs = std::max(widthPs, minimumWidthPs);
    t0 = std::max(t0, 0.0);
    delayPs = std::max(delayPs, 0.0);
    const auto round = [](double v, double step) { return std::floor(v / step + 0.5); };
    // Delay and width are rounded to the 25 ps steps of the hardware and turned into seconds: 1010
    // ps becomes 40 steps, or 1 ns.
    delay = round(delayPs, 25.0) * 2.5e-11;
    width = round(widthPs, 25.0) * 2.5e-11;
    // T0 is rounded to steps of 16 ns: 100 ns gives floor(6.25 + 0.5) = 6 steps, or 96 ns.
    t = std::floor(t0 * 0.0625 + 0.5) * 1.6e-8;
  }

  if (!state.DDGSettings.IOCEnabled) return;
  if (!(id == 15 || state.TriggerMode != 1 || microsecondBase)) return;

  TTimingContext context;
  InitialiseTimingContext(context, state, static_cast<uint32_t>(cameraIndex));
  TAcquisitionTimings timings;
  CalculateAcquisitionTimings(context, timings);
  double exposure = timings.Exposure;
  const double gate = std::max(t, delay + width) + base;
  double dead = 0.0;
  if (state.ReadMode == 0) {
    if (state.TriggerMode != 1)
      dead = (static_cast<double>(state.DetectorHeight) + state.DummyPixels[2] + state.DummyPixels[3]) * 1.6e-5;
  } else {
    dead = state.ShutterClosingTime;
  }
  // The window left for pulses is stretched to hold at least one gate. As the gate includes one
  // time base, the divisions below have a positive divisor.
  if (exposure - dead < gate) exposure = gate + dead;

  const double f1 = 1.0 / (exposure - dead);
  double f = std::min(requestedHz, std::max(f1, 1.0 / gate));
  const uint64_t minimumPeriod = state.DDGSettings.IOCMinPeriodPs;
  // A minimum period of 1e9 ps caps the rate at 1000 Hz. The cap is not taken below f1, the rate
  // of one pulse per window.
  if (minimumPeriod > 0) f = std::min(f, std::max(f1, 1e12 / static_cast<double>(minimumPeriod)));

  // A frequency that is not positive asks for the longest period the counter holds.
  const double units = f > 0.0 ? (1.0 / f) / base + 0.01 : INFINITY;
  uint32_t n = 0;
  // An infinite value fails this comparison and lands here, before the cast to an integer, for
  // which it would be undefined.
  if (!(units - 1.0 < static_cast<double>(kLongestIocCount + 1))) {
    n = kLongestIocCount;
    f = (1.0 / base) / 8388607.0;
  } else {
    const double whole = std::floor(units) - 1.0;
    if (whole < 2.0) {
      n = 2;
      f = 0.5 / base;
    } else {
      n = static_cast<uint32_t>(whole);
    }
  }
  // The number of periods within the window: 1000 Hz over 0.1 s gives 100.01 and so 100 pulses,
  // with the same small allowance for rounding.
  const double fit = f * (exposure - dead) + 0.01;
  // A train has at least one pulse: a count of 0 would go out as 65,535 pulses.
  const uint32_t pulses = fit >= 4294967295.0 ? 0xFFFFFFFFu : std::max<uint32_t>(1, static_cast<uint32_t>(std::max(fit, 0.0)));
  uint32_t count = 0;
  {
    // A command text being written sees the period and the pulses together.
    NivraUtility::TAutoNivraCriticalSection settingsLock(state.DDGSettings.Lock.Section);
    state.DDGSettings.IOCPeriod = static_cast<uint64_t>(std::ceil(1e12 / f));
    const uint32_t requested = state.DDGSettings.IOCRequestedPulses;
    // A request of 0, or one for more pulses than fit, is replaced by the number that fits. With
    // 100 fitting, a request for 20 is kept and the counter receives 19.
    state.DDGSettings.IOCPulses = (requested >= 1 && requested <= pulses) ? requested : pulses;
    count = state.DDGSettings.IOCPulses - 1;
  }
  I2CWrite(kFpga, kRegIocCountLow, static_cast<uint8_t>(count & 0xFF));
  I2CWrite(kFpga, kRegIocCountHigh, static_cast<uint8_t>((count >> 8) & 0xFF));
  // The 24-bit period is spread over registers that are not in byte order: low in 10, middle in 9
  // and high in 17.
  I2CWrite(kFpga, kRegIocPeriodLow, static_cast<uint8_t>(n & 0xFF));
  I2CWrite(kFpga, kRegIocPeriodMiddle, static_cast<uint8_t>((n >> 8) & 0xFF));
  I2CWrite(kFpga, kRegIocPeriodHigh, static_cast<uint8_t>((n >> 16) & 0xFF));
}

// The choice of register carries the information, and the byte written is 0. On the 1 us FPGA the
// flag alone decides; on the others, flag and value both set or both zero select register 13, and
// a mixed pair selects register 12.
void Micro::StrobeFPGAGateRegister(uint8_t flag, uint32_t value) {
  if (GetProductID() == 15) return;
  uint8_t reg = kRegGateStrobeA;
  if (fpgaModeVersion == kMicrosecondModeVersion) reg = flag ? kRegGateStrobeA : kRegGateStrobeB;
  else if ((flag && value == 1) || (!flag && value == 0)) reg = kRegGateStrobeB;
  I2CWrite(kFpga, reg, 0);
}

// External control is chosen just for trigger mode 1 on an FPGA without the 1 us base.
// fpgaModeVersion comes from InitFPGAControlRegisters, which must have run before; the latch write
// follows the mode.
void Micro::SetFPGAControlMode(const TCameraState &state) {
  if (!state.DravoHead || GetProductID() == 15) return;
  uint8_t mode = kControlInternal;
  if (fpgaModeVersion != kMicrosecondModeVersion && state.TriggerMode == 1) mode = kControlExternal;
  I2CWrite(kFpga, kRegControl, mode);
  I2CWrite(kFpga, kRegLatch, 0);
}

// Records whether the head has gate control, initialises the control register and reads the mode
// version back from it. SetFPGAGateTimes, SetFPGAControlMode, WriteIOCTimings and the strobe
// depend on what is stored here.
void Micro::InitFPGAControlRegisters(const TCameraState &state) {
  fpgaGateControl = state.DravoHead;
  if (!fpgaGateControl || GetProductID() == 15) return;
  I2CWrite(kFpga, kRegControl, kControlInitialise);
  I2CWrite(kFpga, kRegLatch, 0);
  uint8_t version = 0;
  // A failed read counts as version 1, which makes the later code use the 4 us time base.
  fpgaModeVersion = I2CRead(kFpga, kRegControl, &version) == RC_SUCCESS ? version : 1;
}

// Builds the six gate-control bytes for modes 0 to 5 and writes those that differ from the shadow
// copy. The lock is held throughout, so shadow and device are changed together even when several
// threads set a mode.
uint32_t Micro::SetGateMode(uint32_t mode) {
  if (mode > 5) return RC_P1_INVALID;
  NivraUtility::TAutoNivraCriticalSection lock(gateLock_);
  // Bytes 0 and 3 carry the insertion delay and MCP gating stored by their setters. Mode 0 leaves
  // the other four at zero.
  uint8_t bytes[6] = {insertionDelay, 0, 0, mcpGating, 0, 0};
  switch (mode) {
    case 1: bytes[4] = 255; break;
    case 2: bytes[5] = 255; break;
    case 3: bytes[4] = bytes[5] = 255; break;
    case 4: bytes[2] = 255; break;
    case 5: bytes[1] = 255; break;
    default: break;
  }
  uint32_t status = RC_SUCCESS;
  for (uint8_t i = 0; i < 6; ++i) {
    if (bytes[i] == gateShadow_[i]) continue;
    status = I2CWrite(gateControlAddress, static_cast<uint8_t>(kRegGateValue + i), bytes[i]);
    // A write the device refused is made again next time.
    if (status == RC_SUCCESS) gateShadow_[i] = bytes[i];
  }
  return status;
}

uint8_t Micro::GateShadow(uint32_t i) const {
  NivraUtility::TAutoNivraCriticalSection lock(gateLock_);
  return i < 6 ? gateShadow_[i] : 0;
}

int32_t Micro::LastGateCode() const {
  NivraUtility::TAutoNivraCriticalSection lock(gateLock_);
  return lastGateCode_;
}

// Stores the value for the next SetGateMode call and writes nothing itself. Product 15 keeps the
// low byte as given, so 256 becomes 0; the others turn any non-zero value into 255.
// SetInsertionDelay follows the same rule.
uint32_t Micro::SetMCPGating(uint32_t value) {
  NivraUtility::TAutoNivraCriticalSection lock(gateLock_);
  mcpGating = GetProductID() == 15 ? static_cast<uint8_t>(value) : (value != 0 ? 255 : 0);
  return RC_SUCCESS;
}

uint32_t Micro::SetInsertionDelay(uint32_t value) {
  NivraUtility::TAutoNivraCriticalSection lock(gateLock_);
  insertionDelay = GetProductID() == 15 ? static_cast<uint8_t>(value) : (value != 0 ? 255 : 0);
  return RC_SUCCESS;
}

// Sets the baseline clamp by the route the camera has: FPGA registers for the listed products,
// controller commands for the others. FPGA or firmware versions too old for it report success
// without a write.
uint32_t Micro::WriteFPGAModeForProduct(uint32_t clamp, uint32_t offset) {
  if (IsProductIDIn5_12_13_14_15_17_18_21_22_26()) {
    if (GetFPGAVersion() < 3) return RC_SUCCESS;
    // On this route, turning the clamp off writes a level of 0. With it on, an offset of 400 goes
    // out as 1 and 144.
    const uint32_t level = clamp ? offset : 0;
    I2CWrite(kFpga, kRegBaselineHigh, static_cast<uint8_t>((level >> 8) & 0xFF));
    return I2CWrite(kFpga, kRegBaselineLow, static_cast<uint8_t>(level & 0xFF));
  }
  const uint32_t minor = firmwareVersion[1];
  if (minor < 146) return RC_SUCCESS;
  MicroReply reply;
  uint32_t status = SendCommand(MicroCommand{kOpBaselineClamp, clamp == 1 ? 1u : 0u, 0, 0}, reply);
  // The offset command needs firmware 162 or later, and its result then replaces that of the clamp
  // command.
  if (minor >= 162) status = SendCommand(MicroCommand{kOpBaselineOffset, offset, 0, 0}, reply);
  return status;
}

uint32_t Micro::OutAuxPort(uint32_t port, uint32_t state) {
  MicroReply reply;
  return SendCommand(MicroCommand{kOpAuxPort, port, state, 0}, reply);
}

uint32_t Micro::I2CFrontEndControl(uint32_t value) {
  // Product and head type are tested before the value, so an unsupported head gets
  // RC_NOT_SUPPORTED even for a bad argument. The empty type code is refused before the letter
  // test.
  if (GetProductID() != 9 || headTypeCode[0] == '\0' || !products::IsLetterDToZ(headTypeCode[0])) return RC_NOT_SUPPORTED;
  if (value > 1) return RC_P1_INVALID;
  return I2CWrite(kFpga, kRegFrontEnd, static_cast<uint8_t>(value));
}

// Clears the controller's own board and address and passes the same -1 and 0 to the device with
// the external kind, so both agree that no internal delay generator is selected.
void Micro::SelectExternalDDG() {
  delayGeneratorBoard = -1;
  delayGeneratorAddress = 0;
  if (Device *d = device()) d->SetDelayGenerator(-1, 0, kDelayGeneratorKindDDG);
}

}  // namespace qpcam
