/*
 * Keeps one temperature per head, moves it along the head's clock and shows it through small I2C
 * devices that convert between raw codes and degrees. The cooler and sensor devices all refer to
 * the same SimThermal, so a set point written at one address shows in readings taken at another.
 * InstallAnalogueDevices creates that model from the head's configuration and then puts the
 * devices on the bus. Nothing runs in the background: reads and requests call Advance, which
 * catches up on the time since the previous call. SetAnalogueKey and GetAnalogueKey change and
 * inspect the same state at run time.
 */
#include "sim_analogue.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "sim_fpga.h"
#include "sim_ini.h"
#include "sim_register_device.h"
#include "sim_usb_head.h"

namespace qpsim {

namespace {

constexpr uint8_t kCoolerRegister = 176;
// Belongs to the 12-bit controller's scale only. The thermistor formulas use 273.0, so the two
// cannot share a constant without shifting codes.
constexpr double kKelvin = 273.16;
// Degrees per count: codes 0 to 4095 span -273.16 to about 56.84 degrees.
constexpr double kCooler12Step = 0.08058608;

// Key names match without regard to case; a null key matches nothing.
bool Is(const char *key, const char *name) { return key && strcasecmp(key, name) == 0; }

// A missing key, or text that does not start with a number, gives the fallback. Text after a
// leading number is ignored, so "12abc" reads as 12.
double Number(const SimIni &ini, const std::string &section, const char *key, double fallback) {
  const std::string text = ini.Get(section, key, "");
  if (text.empty()) return fallback;
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  return end == text.c_str() ? fallback : v;
}

// Products whose cooler runs only while FPGA register 176 bit 0 is set.
bool HasCoolerEnable(uint16_t id) { return id == 13 || id == 14 || id == 15 || id == 21 || id == 22 || id == 26; }

// Rounds before clamping, so a temperature beyond the sensor's range reads as 0 or 255 instead of
// wrapping round.
uint8_t Byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// A MONO head takes one cooler code whatever the target, and cools to one temperature.
constexpr uint8_t kMonoCoolerCode = 239;
constexpr double kMonoCoolerTemperature = -20.0;

// The 8-bit ADC (device 76): the sensor register (64, or 200 from ProductID 13 on) reads the
// sensor and takes the cooler DAC's code; the next reads the cooler's drive (0 when off), the two
// after it the head's supply readings. Other registers keep what is written.
class SimCoolerAdc8 : public SimI2CDevice {
 public:
  explicit SimCoolerAdc8(SimThermal &thermal)
      : thermal_(thermal), base_(static_cast<uint8_t>(thermal.productId() > 12 ? 200 : 64)) {}
  // The first byte selects a register and the rest are stored from there on, wrapping from 255 to
  // 0. Only a write that starts at base_ moves the set point; a longer block that merely runs
  // across base_ just stores its byte.
  bool Write(const uint8_t *payload, uint32_t length) override {
    if (length == 0) return true;
    pointer_ = payload[0];
    // The cooler is always requested on here. A code that asks for ambient or warmer still leaves
    // it idle, because Running compares the set point with ambient.
    if (length >= 2 && payload[0] == base_) thermal_.Request(thermal_.SetPoint8(payload[1]), true);
    for (uint32_t i = 1; i < length; ++i) registers_[static_cast<uint8_t>(pointer_ + i - 1)] = payload[i];
    return true;
  }
  // The pointer stays where the last write put it, so repeated reads start at the same register.
  bool Read(uint8_t *out, uint32_t length) override {
    for (uint32_t i = 0; i < length; ++i) ReadRegister(static_cast<uint8_t>(pointer_ + i), &out[i]);
    return true;
  }
  // The sensor and the three registers after it are computed, so bytes written there are never
  // read back. A running cooler's drive reads at least 2, which keeps it distinct from the 0 that
  // means off.
  bool ReadRegister(uint8_t reg, uint8_t *value) override {
    // Only the sensor register uses up a pending failure, and a refused reading leaves *value
    // untouched.
    if (reg == base_ && !thermal_.TakeReading()) return false;
    // With the default conversion, 20 degrees gives (26.54 - 20) / 0.649, which rounds to 10.
    if (reg == base_) *value = thermal_.Raw8(thermal_.Temperature());
    else if (reg == base_ + 1) *value = thermal_.Running() ? std::max<uint8_t>(2, thermal_.Raw8(thermal_.ambient())) : 0;
    else if (reg == base_ + 2) *value = 100;
    else if (reg == base_ + 3) *value = 167;
    else *value = registers_[reg];
    return true;
  }

 private:
  SimThermal &thermal_;
  uint8_t base_;
  uint8_t pointer_ = 0;
  std::array<uint8_t, 256> registers_{};
};

// ProductID 15's 12-bit cooler controller: written on device 96 as [high nibble, low byte], read
// on device 80 (one zero byte, then two bytes [high nibble, low byte]).
class SimCooler12Write : public SimI2CDevice {
 public:
  explicit SimCooler12Write(SimThermal &thermal) : thermal_(thermal) {}
  bool Write(const uint8_t *payload, uint32_t length) override {
    // The upper four bits of the first byte are ignored, and other lengths are accepted without
    // effect. For example [0x0C, 0x45] is code 3141, or about -20.04 degrees.
    if (length == 2) thermal_.Request((payload[0] & 15) * 256.0 * kCooler12Step + payload[1] * kCooler12Step - kKelvin, true);
    return true;
  }
  bool Read(uint8_t *out, uint32_t length) override {
    std::memset(out, 0, length);
    return true;
  }
  bool ReadRegister(uint8_t, uint8_t *value) override {
    *value = 0;
    return true;
  }

 private:
  SimThermal &thermal_;
};

class SimCooler12Read : public SimI2CDevice {
 public:
  explicit SimCooler12Read(SimThermal &thermal) : thermal_(thermal) {}
  bool Write(const uint8_t *, uint32_t) override { return true; }
  // TakeReading is not called here, so pending reading failures are neither seen nor used up by
  // this device.
  bool Read(uint8_t *out, uint32_t length) override {
    const uint16_t raw = thermal_.Raw12(thermal_.Temperature());
    std::memset(out, 0, length);
    if (length > 0) out[0] = static_cast<uint8_t>((raw >> 8) & 15);
    if (length > 1) out[1] = static_cast<uint8_t>(raw & 0xFF);
    return true;
  }
  bool ReadRegister(uint8_t, uint8_t *value) override {
    *value = 0;
    return true;
  }

 private:
  SimThermal &thermal_;
};

// The 16-bit ADC (device 20 on ProductIDs 17 and 18, 24 on 26): two bytes of the sensor, high
// first; a read of three bytes is its second channel, the heat sink at ambient.
class SimAdc16 : public SimI2CDevice {
 public:
  explicit SimAdc16(SimThermal &thermal) : thermal_(thermal) {}
  bool Write(const uint8_t *, uint32_t) override { return true; }
  bool Read(uint8_t *out, uint32_t length) override {
    // The length test comes first, so a three-byte read of the heat sink does not use up a failure
    // meant for the sensor.
    if (length < 3 && !thermal_.TakeReading()) return false;
    // With the default scale, 20 degrees gives (20 + 100) / 0.01 = 12000, sent as 0x2E, 0xE0.
    const uint16_t raw = thermal_.Raw16(length >= 3 ? thermal_.ambient() : thermal_.Temperature());
    std::memset(out, 0, length);
    if (length > 0) out[0] = static_cast<uint8_t>(raw >> 8);
    if (length > 1) out[1] = static_cast<uint8_t>(raw & 0xFF);
    return true;
  }
  bool ReadRegister(uint8_t, uint8_t *value) override {
    *value = 0;
    return true;
  }

 private:
  SimThermal &thermal_;
};

// The independent temperature device's sensor (device 24): configured with one byte, it answers
// its reading (0 to 4095 on its line, whole degrees by default) in the upper twelve bits of two
// bytes, high first.
class SimIndependentSensor : public SimI2CDevice {
 public:
  explicit SimIndependentSensor(SimThermal &thermal) : thermal_(thermal) {}
  bool Write(const uint8_t *payload, uint32_t length) override {
    if (length == 1) configuration_ = payload[0];
    return true;
  }
  bool Read(uint8_t *out, uint32_t length) override {
    const SimAnalogueConfig &c = thermal_.config();
    // A configured scale of 0 is replaced by 1, because the next line divides by it.
    const double scale = c.circuitGetScale != 0.0 ? c.circuitGetScale : 1.0;
    const long reading = std::clamp(std::lround((thermal_.Temperature() - c.circuitGetOffset) / scale), 0L, 4095L);
    const uint16_t raw = static_cast<uint16_t>(reading << 4);
    std::memset(out, 0, length);
    if (length > 0) out[0] = static_cast<uint8_t>(raw >> 8);
    if (length > 1) out[1] = static_cast<uint8_t>(raw & 0xFF);
    return true;
  }
  bool ReadRegister(uint8_t, uint8_t *value) override {
    *value = configuration_;
    return true;
  }

 private:
  SimThermal &thermal_;
  uint8_t configuration_ = 0;
};

}  // namespace

// Keys absent from the section keep the value already in c, but the yes/no keys fall back to false
// whatever c held.
void ReadAnalogueKeys(const SimIni &ini, const std::string &section, SimAnalogueConfig &c) {
  auto num = [&](const char *key, int64_t fallback) { return ini.GetInt(section, key, fallback); };
  c.ambient = Number(ini, section, "Ambient", c.ambient);
  c.coolingRate = Number(ini, section, "CoolingRate", c.coolingRate);
  c.timeScale = Number(ini, section, "TimeScale", c.timeScale);
  c.getScale = Number(ini, section, "TempDACGetM", c.getScale);
  c.getOffset = Number(ini, section, "TempDACGetC", c.getOffset);
  c.setScale = Number(ini, section, "TempDACSetM", c.setScale);
  c.setOffset = Number(ini, section, "TempDACSetC", c.setOffset);
  c.thermistor = num("Thermistor", 0) != 0;
  c.cooler12Bit = num("Cooler12Bit", 0) != 0;
  c.temperatureCircuit = num("TemperatureCircuit", 0) != 0;
  c.circuitGetScale = Number(ini, section, "CircuitGetM", c.circuitGetScale);
  c.circuitGetOffset = Number(ini, section, "CircuitGetC", c.circuitGetOffset);
  c.circuitSetScale = Number(ini, section, "CircuitSetM", c.circuitSetScale);
  c.circuitSetOffset = Number(ini, section, "CircuitSetC", c.circuitSetOffset);
  c.coolerEnabled = num("CoolerEnabled", 0) != 0;
  c.overTemperature = num("OverTemperature", 0) != 0;
  c.calibrationPolls = static_cast<int32_t>(num("CalibrationPolls", c.calibrationPolls));
  c.nakNextDevice = static_cast<int32_t>(num("NakNextDevice", c.nakNextDevice));
  // Negative values become 0 before the cast; otherwise -1 would turn into over four billion
  // refusals.
  c.nakNext = static_cast<uint32_t>(std::max<int64_t>(0, num("NakNext", c.nakNext)));
  c.fifoLevel = static_cast<uint32_t>(std::clamp<int64_t>(num("FifoLevel", c.fifoLevel), 0, 0xFFFFFF));
  c.holdOffset = Number(ini, section, "HoldOffset", c.holdOffset);
  c.mono = num("Mono", 0) != 0;
}

// The model works on its own copy of the configuration, so later changes to the head's copy do not
// reach it and must go through the setters. The clock and FPGA are held by reference and must
// outlive it. Sensor and set point both start at ambient, which leaves the cooler idle.
SimThermal::SimThermal(const SimAnalogueConfig &config, uint16_t productId, SimClock &clock, const SimFpga &fpga)
    : config_(config), productId_(productId), clock_(clock), fpga_(fpga), temperature_(config.ambient),
      setPoint_(config.ambient), lastMs_(clock.NowMs()) {}

// The enable bit is read afresh at each call, so clearing it in the FPGA stops the cooler without
// a new request. A set point equal to ambient counts as not running.
bool SimThermal::Running() const {
  if (!requested_) return false;
  if (HasCoolerEnable(productId_) && (fpga_.reg(kCoolerRegister) & 1) == 0) return false;
  return setPoint_ < config_.ambient;
}

// Moves the temperature in a straight line. At 1 degree per second from 20 toward -20, it stands
// at 5 after 15 seconds and stays at -20 from 40 seconds on. The whole interval is judged by the
// state at the moment of the call, so code that changes an input calls this first.
void SimThermal::Advance() {
  const double now = clock_.NowMs();
  // A clock that reads earlier than last time counts as no time passed.
  const double seconds = std::max(0.0, now - lastMs_) / 1000.0;
  lastMs_ = now;
  // The hold offset shifts the target only while the cooler runs; warming up ends exactly at
  // ambient.
  const double target = Running() ? setPoint_ + config_.holdOffset : config_.ambient;
  const double step = std::max(0.0, config_.coolingRate) * seconds;
  // Both branches stop at the target, so a long interval cannot overshoot it.
  if (temperature_ > target) temperature_ = std::max(target, temperature_ - step);
  else temperature_ = std::min(target, temperature_ + step);
}

double SimThermal::Temperature() {
  Advance();
  return temperature_;
}

// Time already passed is settled under the old set point before the new one takes over.
void SimThermal::Request(double setPoint, bool on) {
  Advance();
  setPoint_ = setPoint;
  requested_ = on;
}

// The mono setting overrides the product's own conversion. Each formula here must stay paired with
// its inverse in SetPoint8, or the cooler would settle at a temperature other than the one asked
// for.
uint8_t SimThermal::Raw8(double t) const {
  const uint16_t id = productId_;
  if (config_.mono) return Byte(std::exp((119.19544 - t) / 30.97691));
  if (id == 7 || id == 8) return Byte(153.56 - 3.4222 * t);
  if (id == 13 && config_.thermistor) {
    // Thermistor resistance, then its share of a divider with 48000. At 25 degrees the exponent is
    // practically zero, so r is 2200 and the code is 255 * 2200 / 50200, about 11.
    const double r = 2200.0 * std::exp(3950.0 / (t + 273.0) - 13.2550335);
    return Byte(255.0 * r / (r + 48000.0));
  }
  if (id == 14) return Byte(46.0 - 1.357 * t);
  if (id == 15) return Byte((27.0 - t) * 1.53);
  return Byte((26.54 - t) / 0.649);
}

// Turns a cooler code into degrees by inverting Raw8's formulas, except that the default line is
// shifted by 3.5 codes: code 75 gives 26.54 - 71.5 * 0.649, about -19.86 degrees.
double SimThermal::SetPoint8(uint8_t code) const {
  const uint16_t id = productId_;
  const double b = code;
  // Any other code asks for ambient, which Running treats as no cooling.
  if (config_.mono) return code == kMonoCoolerCode ? kMonoCoolerTemperature : config_.ambient;
  if (id == 7 || id == 8) return (153.56 - b) / 3.4222;
  if (id == 13 && config_.thermistor) {
    // The end codes are handled apart because the formula breaks there: 0 would take the logarithm
    // of zero, and 255 would divide by zero. Code 0 becomes a target above ambient, so the cooler
    // stays idle, and 255 the coldest target.
    if (code == 0) return config_.ambient + 100.0;
    if (code >= 255) return -273.0;
    // Solves the divider for the resistance: code 11 gives r of about 2164, and the next line
    // turns that into about 25.4 degrees.
    const double r = 48000.0 * b / (255.0 - b);
    return 3950.0 / std::log(r / (2200.0 * std::exp(-13.2550335))) - 273.0;
  }
  if (id == 14) return (46.0 - b) / 1.357;
  if (id == 15) return 27.0 - b / 1.53;
  // The library sets codes 3.5 above the reading's line.
  return 26.54 - (b - 3.5) * 0.649;
}

// Inverse of the conversion in SimCooler12Write: -20 degrees becomes 253.16 / 0.08058608, which
// rounds to 3141.
uint16_t SimThermal::Raw12(double t) const {
  return static_cast<uint16_t>(std::clamp(std::lround((t + kKelvin) / kCooler12Step), 0L, 4095L));
}

uint16_t SimThermal::Raw16(double t) const {
  // A scale of zero has no inverse, so the reading is 0 instead of a division by zero.
  if (config_.getScale == 0.0) return 0;
  return static_cast<uint16_t>(std::clamp(std::lround((t - config_.getOffset) / config_.getScale), 0L, 65535L));
}

// Every block is passed to the log first, whatever its length. Three bytes form a word, high byte
// first, which is stored before the listener runs; [48, 0x1F, 0x40] is word 8000 for command 48.
bool SimDac::Write(const uint8_t *payload, uint32_t length) {
  SimLoggedDevice::Write(payload, length);
  if (length == 2) registers_[payload[0]] = payload[1];
  if (length != 3) return true;
  const uint16_t w = static_cast<uint16_t>(payload[1] * 256 + payload[2]);
  words_[payload[0]] = w;
  if (listener_) listener_(payload[0], w);
  return true;
}

bool SimDac::Read(uint8_t *out, uint32_t length) {
  std::memset(out, 0, length);
  return true;
}

bool SimDac::ReadRegister(uint8_t reg, uint8_t *value) {
  *value = registers_[reg];
  return true;
}

// The result is wider than a stored word, so -1 cannot be confused with 65535.
int32_t SimDac::word(uint8_t command) const {
  auto it = words_.find(command);
  return it == words_.end() ? -1 : it->second;
}

// The length decides the meaning: five bytes fill a row, two set a register, and any other
// non-empty write only moves the read pointer.
bool SimTimingChip::Write(const uint8_t *payload, uint32_t length) {
  if (length == 0) return true;
  pointer_ = payload[0];
  if (length == 5) {
    std::copy(payload + 1, payload + 5, rows_[payload[0]].begin());
  } else if (length == 2) {
    registers_[payload[0]] = payload[1];
    if (payload[0] == 255) {
      ++triggers_;
      registers_[255] = 0;  // the rows are applied at once
    }
  }
  return true;
}

// Reads come from the registers, never the rows, and wrap after register 255.
bool SimTimingChip::Read(uint8_t *out, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) out[i] = registers_[static_cast<uint8_t>(pointer_ + i)];
  return true;
}

bool SimTimingChip::ReadRegister(uint8_t reg, uint8_t *value) {
  *value = registers_[reg];
  return true;
}

// The time scale is set before the model is built, since the model takes its starting time from
// the clock. The devices keep references to the model, so replacing it means replacing them too,
// as done here.
void SimUsbHead::InstallAnalogueDevices() {
  const SimAnalogueConfig &a = config_.analogue;
  clock_.SetTimeScale(a.timeScale);
  fpga_.ConfigureRegisterFile(a.calibrationPolls, a.overTemperature, a.coolerEnabled);
  fpga_.SetFifoLevel(a.fifoLevel);
  thermal_ = std::make_unique<SimThermal>(a, config_.productId, clock_, fpga_);
  SimThermal &thermal = *thermal_;
  const uint16_t id = config_.productId;
  bus_[0x0C] = std::make_unique<SimDac>();
  bus_[0x0D] = std::make_unique<SimDac>();
  bus_[0x40] = std::make_unique<SimDac>();
  // Set points arrive as command 48. The independent temperature device takes precedence over the
  // product's own rule, and there word 0 is an ordinary set point; on the 16-bit products word 0
  // switches the cooler off. With the default scale, word 8000 asks for -20 degrees.
  bus_[0x41] = std::make_unique<SimDac>([&thermal, id, circuit = a.temperatureCircuit](uint8_t command, uint16_t w) {
    if (command != 48) return;
    if (circuit) {
      const SimAnalogueConfig &c = thermal.config();
      thermal.Request(w * c.circuitSetScale + c.circuitSetOffset, true);
    } else if (id == 17 || id == 18 || id == 26) {
      const SimAnalogueConfig &c = thermal.config();
      thermal.Request(w == 0 ? thermal.ambient() : w * c.setScale + c.setOffset, w != 0);
    }
  });
  bus_[0x4C] = std::make_unique<SimCoolerAdc8>(thermal);
  bus_[0x50] = std::make_unique<SimCooler12Read>(thermal);
  bus_[0x60] = std::make_unique<SimCooler12Write>(thermal);
  bus_[0x14] = std::make_unique<SimAdc16>(thermal);
  // Address 0x18 is shared, so a head has either the independent sensor or a 16-bit ADC there.
  if (a.temperatureCircuit) bus_[0x18] = std::make_unique<SimIndependentSensor>(thermal);
  else bus_[0x18] = std::make_unique<SimAdc16>(thermal);
  bus_[0x71] = std::make_unique<SimTimingChip>();
  bus_[0x72] = std::make_unique<SimRegisterDevice>();
  // The MCP gain DAC of intensified heads, at its address before and after the intensifier set-up.
  bus_[0x2B] = std::make_unique<SimRegisterDevice>();
  bus_[0x61] = std::make_unique<SimRegisterDevice>();
}

// Counts down only for requests 176 to 179 at the chosen address. The default of -1 matches no
// address, so nothing is refused until a device is set.
bool SimUsbHead::NakNextTransfer(uint8_t request, uint8_t address) {
  SimAnalogueConfig &a = config_.analogue;
  if (request < 176 || request > 179 || a.nakNext == 0 || a.nakNextDevice != address) return false;
  --a.nakNext;
  return true;
}

// Switching off ignores the code and moves the set point back to ambient.
void SimUsbHead::OnCoolingRequest(bool on, uint8_t code) {
  if (thermal_) thermal_->Request(on ? thermal_->SetPoint8(code) : thermal_->ambient(), on);
}

// False means an unknown key. A thermal key on a head without a model is accepted and has no
// effect.
bool SetAnalogueKey(SimUsbHead &head, const char *key, int64_t value) {
  SimAnalogueConfig &a = head.config().analogue;
  SimThermal *thermal = head.thermal();
  // The first Advance settles time already passed, and the second carries the sensor through the
  // added interval at once. Negative values add nothing.
  if (Is(key, "AdvanceMs")) {
    if (thermal) thermal->Advance();
    head.clock().Advance(static_cast<double>(std::max<int64_t>(0, value)));
    if (thermal) thermal->Advance();
  } else if (Is(key, "TimeScale")) {
    head.clock().SetTimeScale(static_cast<double>(value));
  } else if (Is(key, "Ambient")) {
    if (thermal) {
      // Charges the time already passed to the old ambient; the cooling rate below needs the same
      // order.
      thermal->Advance();
      thermal->set_ambient(static_cast<double>(value));
    }
  } else if (Is(key, "CoolingRate")) {
    if (thermal) {
      thermal->Advance();
      thermal->set_rate(static_cast<double>(value));
    }
  } else if (Is(key, "HoldOffset")) {
    if (thermal) thermal->set_hold_offset(static_cast<double>(value));
  } else if (Is(key, "FailReadings")) {
    if (thermal) thermal->set_fail_readings(static_cast<uint32_t>(std::max<int64_t>(0, value)));
  } else if (Is(key, "OverTemperature")) {
    head.fpga().set_over_temperature(value != 0);
  } else if (Is(key, "CalibrationPolls")) {
    head.fpga().set_calibration_polls(static_cast<int32_t>(value));
  } else if (Is(key, "FifoLevel")) {
    head.fpga().SetFifoLevel(static_cast<uint32_t>(std::clamp<int64_t>(value, 0, 0xFFFFFF)));
  } else if (Is(key, "NakNextDevice")) {
    a.nakNextDevice = static_cast<int32_t>(value);
  } else if (Is(key, "NakNext")) {
    a.nakNext = static_cast<uint32_t>(std::max<int64_t>(0, value));
  } else {
    return false;
  }
  return true;
}

// Temperatures are reported in thousandths of a degree because the interface carries whole
// numbers: -19.86 degrees reads as -19860. A head without a model reports 0.
bool GetAnalogueKey(SimUsbHead &head, const char *key, int64_t &value) {
  SimThermal *thermal = head.thermal();
  if (Is(key, "SensorMilliC")) {
    value = thermal ? std::llround(thermal->Temperature() * 1000.0) : 0;
  } else if (Is(key, "SetPointMilliC")) {
    value = thermal ? std::llround(thermal->setPoint() * 1000.0) : 0;
  } else if (Is(key, "CoolerRunning")) {
    if (thermal) thermal->Advance();
    value = thermal && thermal->Running() ? 1 : 0;
  } else if (Is(key, "ClockMs")) {
    value = std::llround(head.clock().NowMs());
  } else if (Is(key, "TimingChipTriggers")) {
    // The cast gives null when the address holds no timing chip, and the count then reads 0.
    auto *chip = dynamic_cast<SimTimingChip *>(head.Device(0x71));
    value = chip ? chip->triggers() : 0;
  } else if (Is(key, "NakNext")) {
    // Gives the refusals still to come, since NakNextTransfer counts this value down.
    value = head.config().analogue.nakNext;
  } else {
    return false;
  }
  return true;
}

}  // namespace qpsim
