// A simulated head's analogue devices and its cooler: the DACs that keep each command's word
// (devices 12, 13, 64, 65), the timing chip with its rows (device 113), the noise-suppression
// registers (device 114), the MCP gain DAC (devices 43 and 97), and a thermal model whose sensor moves on the head's clock from ambient
// toward the set point last given, answering through the head's sensors (device 76's 8-bit ADC,
// ProductID 15's 12-bit cooler controller on devices 96 and 80, the 16-bit ADC on device 20 or 24,
// or the independent sensor on device 24) the raw values that the library's conversion for the
// head's ProductID turns back into the model's temperature. The heads have no sensor offset.
//
// Keys of [CameraN] (also settable at run time through qpcam_sim_set, whole numbers there):
//   Ambient = 20             degrees C the sensor starts at and returns to with the cooler off
//   CoolingRate = 1          degrees C per second of head time, cooling and warming
//   TimeScale = 1            head time per real time (0: the clock moves only by AdvanceMs)
//   AdvanceMs                run time only: moves the head's clock on
//   TempDACGetM = 0.01       16-bit heads: degrees = raw * GetM + GetC (the ADC)
//   TempDACGetC = -100
//   TempDACSetM = 0.01       16-bit heads: degrees = word * SetM + SetC (the DAC; word 0: off)
//   TempDACSetC = -100
//   Thermistor = 0           1: ProductID 13's sensor is the thermistor of newer heads
//   Cooler12Bit = 0          1: ProductID 15 has the 12-bit cooler controller (head code "AA")
//   TemperatureCircuit = 0   1: the independent temperature device (sensor 24, set point on 65)
//   CircuitGetM = 1          the independent device: degrees = raw * GetM + GetC (its sensor's
//   CircuitGetC = 0          twelve bits)
//   CircuitSetM = 1          the independent device: degrees = word * SetM + SetC (its set point)
//   CircuitSetC = 0
//   CoolerEnabled = 0        FPGA register 176 bit 0 at power-up
//   OverTemperature = 0      1: FPGA register 176 bit 7 (over-temperature) reads set
//   CalibrationPolls = 0     reads of FPGA register 128 after an ADC calibration start (register
//                            138 = 40) before its bit 7 rises; -1: never
//   NakNextDevice = -1       with NakNext: an I2C address that refuses its next n transfers
//   NakNext = 0
//   HoldOffset = 0           degrees C the running cooler holds the sensor off its set point (a
//                            head that never settles, or one that drifts when set at run time)
//   FailReadings = 0         run time: the sensor's next n readings are not acknowledged
//   Mono = 0                 1: a MONO head's sensor (the 8-bit ADC reads 119.2 - 30.98 ln(raw);
//                            its fixed cooler code 239 cools to -20)
//   FifoLevel = 0            the data FIFO's fill level (24 bits; the library reads 16,843,008 as
//                            full) in FPGA registers 0x81 (low byte) to 0x83 (high byte)
// Threads: called with the bus lock held.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "sim_clock.h"
#include "sim_i2c_device.h"
#include "sim_io_devices.h"

namespace qpsim {

class SimFpga;
class SimIni;
class SimUsbHead;

struct SimAnalogueConfig {
  double ambient = 20.0;
  double coolingRate = 1.0;
  double timeScale = 1.0;
  double getScale = 0.01, getOffset = -100.0;
  double setScale = 0.01, setOffset = -100.0;
  bool thermistor = false;
  bool cooler12Bit = false;
  bool temperatureCircuit = false;
  double circuitGetScale = 1.0, circuitGetOffset = 0.0;
  double circuitSetScale = 1.0, circuitSetOffset = 0.0;
  bool coolerEnabled = false;
  bool overTemperature = false;
  int32_t calibrationPolls = 0;
  int32_t nakNextDevice = -1;
  uint32_t nakNext = 0;
  uint32_t fifoLevel = 0;
  double holdOffset = 0.0;
  uint32_t failReadings = 0;
  bool mono = false;
};

// Reads the keys above of one [CameraN] section.
void ReadAnalogueKeys(const SimIni &ini, const std::string &section, SimAnalogueConfig &config);

// The cooler and its sensor.
class SimThermal {
 public:
  SimThermal(const SimAnalogueConfig &config, uint16_t productId, SimClock &clock, const SimFpga &fpga);

  // Moves the sensor on to the head's present time.
  void Advance();
  double Temperature();
  // A new set point from one of the cooler's inputs; on: the input asks for cooling.
  void Request(double setPoint, bool on);
  // The cooler works: asked to, enabled where the head has an enable bit, and below ambient.
  bool Running() const;
  double setPoint() const { return setPoint_; }
  double ambient() const { return config_.ambient; }
  void set_ambient(double celsius) { config_.ambient = celsius; }
  void set_rate(double perSecond) { config_.coolingRate = perSecond; }
  void set_hold_offset(double celsius) {
    Advance();
    config_.holdOffset = celsius;
  }
  void set_fail_readings(uint32_t n) { config_.failReadings = n; }
  // A sensor reading: false (one failure fewer to come) for a reading that is not acknowledged.
  bool TakeReading() {
    if (config_.failReadings == 0) return true;
    --config_.failReadings;
    return false;
  }

  // The raw reading of the head's 8-bit ADC for a temperature, and the temperature an 8-bit DAC
  // code asks for, both by the head's own conversion.
  uint8_t Raw8(double celsius) const;
  double SetPoint8(uint8_t code) const;
  // The 12-bit cooler controller's and the 16-bit ADC's raw values.
  uint16_t Raw12(double celsius) const;
  uint16_t Raw16(double celsius) const;
  const SimAnalogueConfig &config() const { return config_; }
  uint16_t productId() const { return productId_; }

 private:
  SimAnalogueConfig config_;
  uint16_t productId_;
  SimClock &clock_;
  const SimFpga &fpga_;
  double temperature_;
  double setPoint_;
  bool requested_ = false;
  double lastMs_;
};

// A DAC that keeps the word of each command: [command, high, low]; a two-byte write [register,
// value] (the gate code some heads keep beside their DAC) is kept as that register. Every block it
// took is logged in order (qpcam_sim_device_write).
class SimDac : public SimLoggedDevice {
 public:
  using Listener = std::function<void(uint8_t command, uint16_t word)>;
  explicit SimDac(Listener listener = {}) : listener_(std::move(listener)) {}
  bool Write(const uint8_t *payload, uint32_t length) override;
  bool Read(uint8_t *out, uint32_t length) override;
  bool ReadRegister(uint8_t reg, uint8_t *value) override;
  // The word last written with the command; -1 when none was.
  int32_t word(uint8_t command) const;

 private:
  std::map<uint8_t, uint16_t> words_;
  std::array<uint8_t, 256> registers_{};
  Listener listener_;
};

// The timing chip: rows of four bytes ([row, four bytes]) and its registers; writing register 255
// applies the rows at once, so the register reads back 0.
class SimTimingChip : public SimI2CDevice {
 public:
  bool Write(const uint8_t *payload, uint32_t length) override;
  bool Read(uint8_t *out, uint32_t length) override;
  bool ReadRegister(uint8_t reg, uint8_t *value) override;
  const std::array<uint8_t, 4> &row(uint8_t r) const { return rows_[r]; }
  uint32_t triggers() const { return triggers_; }

 private:
  std::array<std::array<uint8_t, 4>, 256> rows_{};
  std::array<uint8_t, 256> registers_{};
  uint8_t pointer_ = 0;
  uint32_t triggers_ = 0;
};

// The control interface's keys of this part: true when the key is one of them.
bool SetAnalogueKey(SimUsbHead &head, const char *key, int64_t value);
bool GetAnalogueKey(SimUsbHead &head, const char *key, int64_t &value);

}  // namespace qpsim
