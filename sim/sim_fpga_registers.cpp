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
constexpr uint8_t kModeRegister = 1;
constexpr uint8_t kFirstExposureTable = 243;
constexpr uint8_t kLastExposureTable = 247;
// The processing registers of the newer EM heads that hold more than a byte.
constexpr uint8_t kFirstThresholdRegister = 102;
constexpr uint8_t kLastThresholdRegister = 105;
constexpr uint8_t kSensitivityRegister = 113;
constexpr uint8_t kQERegister = 115;

// Bit 0 moves to bit 15 and so on, so 0x0001 becomes 0x8000; applying it twice gives the input
// back.
uint16_t Reversed(uint16_t x) {
  uint16_t r = 0;
  for (int bit = 0; bit < 16; ++bit)
    if (x & (1u << bit)) r = static_cast<uint16_t>(r | (1u << (15 - bit)));
  return r;
}

}  // namespace

// Enabling the cooler sets bit 0 of its register; passing false leaves the bit as it was.
void SimFpga::ConfigureRegisterFile(int32_t calibrationPolls, bool overTemperature, bool coolerEnabled) {
  calibrationPolls_ = calibrationPolls;
  overTemperature_ = overTemperature;
  if (coolerEnabled) registers_[kCoolerRegister] |= 1;
}

bool SimFpga::IsPortData(const uint8_t *payload, uint32_t length) const {
  // Two bytes are a register write even while the port is armed, which is how the port gets
  // disarmed. A single byte is a pointer write only while the port is not armed.
  if (length == 2) return false;
  if (portArmed_) return true;
  return length > 2 && payload[0] >= kFirstExposureTable && payload[0] <= kLastExposureTable;
}

bool SimFpga::IsWideRegister(uint8_t reg) {
  return (reg >= kFirstThresholdRegister && reg <= kLastThresholdRegister) || (reg >= kSensitivityRegister && reg <= kQERegister);
}

void SimFpga::WriteRegisters(const uint8_t *payload, uint32_t length) {
  const uint8_t first = payload[0];
  pointer_ = first;
  // Decided anew on each register write, so a write that starts at another register closes the
  // port again.
  portArmed_ = first == kPortRewindRegister;
  if (IsWideRegister(first)) {
    // One register of several bytes: its value does not spill into the registers after it.
    if (length > 1) registers_[first] = payload[1];
  } else {
    // The cast wraps the index, so a block that runs past register 255 continues at 0.
    for (uint32_t i = 1; i < length; ++i) registers_[static_cast<uint8_t>(first + i - 1)] = payload[i];
  }
  // A one-byte pointer write carries no values and leaves the last block in place.
  if (length > 1) blocks_[first].assign(payload + 1, payload + length);
  // Runs after the values are stored, because the latch reads registers 2 to 6 back from
  // registers_.
  if (length == 2) GateRegister(first, payload[1]);
  if (first == kCalibrationStartRegister && length >= 2 && payload[1] == kCalibrationStart) pollsSinceStart_ = 0;
  for (uint32_t f = 0; f < 2; ++f) {
    if (first != kFrontEndWordRegisters[f] || length != 3) continue;
    // The word is (value * 32 + register * 2) with its bits reversed.
    const uint16_t x = Reversed(static_cast<uint16_t>(payload[1] * 256 + payload[2]));
    // Register 3 with value 100 is 100 * 32 + 6 = 3206; 3206 >> 1 is 1603, whose low three bits
    // give 3, and 3206 >> 5 gives 100.
    frontEnds_[f][(x >> 1) & 7] = x >> 5;
  }
}

uint8_t SimFpga::RegisterValue(uint8_t reg) const {
  uint8_t v = registers_[reg];
  if (reg == kStatusRegister) {
    // With calibrationPolls_ at 2 the third counted poll sets the bit; a negative setting means
    // the calibration does not finish.
    const bool done = calibrationPolls_ >= 0 && pollsSinceStart_ > static_cast<uint32_t>(calibrationPolls_);
    v = static_cast<uint8_t>(done ? (v | kCalibrationDone) : (v & ~kCalibrationDone));
  }
  if (reg == kCoolerRegister && overTemperature_) v |= kOverTemperature;
  if (reg == kAlarmStatusRegister) v |= statusAlarms_;
  if (reg == kModeRegister && modeVersion_ >= 0) v = static_cast<uint8_t>(modeVersion_);
  return v;
}

void SimFpga::CountRegisterPoll(uint8_t reg) {
  // Stops at the maximum, since wrapping to 0 would make a finished calibration look unfinished.
  if (reg == kStatusRegister && pollsSinceStart_ < 0xFFFFFFFFu) ++pollsSinceStart_;
}

int32_t SimFpga::front_end(uint32_t frontEnd, uint32_t r) const {
  return frontEnd < 2 && r < 8 ? frontEnds_[frontEnd][r] : -1;
}

void SimFpga::GateRegister(uint8_t reg, uint8_t value) {
  constexpr uint8_t kControl = 1, kLatch = 7, kFirstValue = 2;
  if (reg == kControl) {
    switch (value) {
      case 18: gateBlock_ = 0; break;
      case 16: gateBlock_ = 1; break;
      case 17: gateBlock_ = 2; break;
      // The three values take effect together. A block that was not latched again keeps its
      // earlier pending value, and the selection is dropped.
      case 4:
        gate_.t0 = gatePending_[0];
        gate_.start = gatePending_[1];
        gate_.end = gatePending_[2];
        gate_.programmed = true;
        gateBlock_ = -1;
        break;
      default: gateBlock_ = -1; break;
    }
  } else if (reg == kLatch && gateBlock_ >= 0) {
    uint64_t v = 0;
    // Goes from register 6 down to 2 so that the lowest byte ends up last: 0x10 in register 2 and
    // 0x27 in register 3 give 0x2710 = 10000 units, or 250 ns.
    for (int i = 4; i >= 0; --i) v = (v << 8) | registers_[kFirstValue + i];
    gatePending_[gateBlock_] = v;
  }
}

}  // namespace qpsim
