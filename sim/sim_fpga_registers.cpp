// The FPGA's register file: register blocks, the read pointer, the front-end words, the ADC
// calibration bit and the cooler register's fault bit.
#include "sim_fpga.h"

namespace qpsim {

namespace {

constexpr uint8_t kStatusRegister = 128;
constexpr uint8_t kCalibrationDone = 0x80;
constexpr uint8_t kCalibrationStartRegister = 138;
constexpr uint8_t kCalibrationStart = 40;
constexpr uint8_t kCoolerRegister = 176;
constexpr uint8_t kOverTemperature = 0x80;
constexpr uint8_t kFrontEndWordRegisters[2] = {200, 210};
constexpr uint8_t kAlarmStatusRegister = 200;
constexpr uint8_t kFirstExposureTable = 243;
constexpr uint8_t kLastExposureTable = 247;

uint16_t Reversed(uint16_t x) {
  uint16_t r = 0;
  for (int bit = 0; bit < 16; ++bit)
    if (x & (1u << bit)) r = static_cast<uint16_t>(r | (1u << (15 - bit)));
  return r;
}

}  // namespace

void SimFpga::ConfigureRegisterFile(int32_t calibrationPolls, bool overTemperature, bool coolerEnabled) {
  calibrationPolls_ = calibrationPolls;
  overTemperature_ = overTemperature;
  if (coolerEnabled) registers_[kCoolerRegister] |= 1;
}

bool SimFpga::IsPortData(const uint8_t *payload, uint32_t length) const {
  if (length == 2) return false;
  if (portArmed_) return true;
  return length > 2 && payload[0] >= kFirstExposureTable && payload[0] <= kLastExposureTable;
}

void SimFpga::WriteRegisters(const uint8_t *payload, uint32_t length) {
  const uint8_t first = payload[0];
  pointer_ = first;
  portArmed_ = first == kPortRewindRegister;
  for (uint32_t i = 1; i < length; ++i) registers_[static_cast<uint8_t>(first + i - 1)] = payload[i];
  if (length > 1) blocks_[first].assign(payload + 1, payload + length);
  if (first == kCalibrationStartRegister && length >= 2 && payload[1] == kCalibrationStart) pollsSinceStart_ = 0;
  for (uint32_t f = 0; f < 2; ++f) {
    if (first != kFrontEndWordRegisters[f] || length != 3) continue;
    // The word is (value * 32 + register * 2) with its bits reversed.
    const uint16_t x = Reversed(static_cast<uint16_t>(payload[1] * 256 + payload[2]));
    frontEnds_[f][(x >> 1) & 7] = x >> 5;
  }
}

uint8_t SimFpga::RegisterValue(uint8_t reg) const {
  uint8_t v = registers_[reg];
  if (reg == kStatusRegister) {
    const bool done = calibrationPolls_ >= 0 && pollsSinceStart_ > static_cast<uint32_t>(calibrationPolls_);
    v = static_cast<uint8_t>(done ? (v | kCalibrationDone) : (v & ~kCalibrationDone));
  }
  if (reg == kCoolerRegister && overTemperature_) v |= kOverTemperature;
  if (reg == kAlarmStatusRegister) v |= statusAlarms_;
  return v;
}

void SimFpga::CountRegisterPoll(uint8_t reg) {
  if (reg == kStatusRegister && pollsSinceStart_ < 0xFFFFFFFFu) ++pollsSinceStart_;
}

int32_t SimFpga::front_end(uint32_t frontEnd, uint32_t r) const {
  return frontEnd < 2 && r < 8 ? frontEnds_[frontEnd][r] : -1;
}

}  // namespace qpsim
