#include "sim_fpga.h"

namespace qpsim {

bool SimFpga::Write(const uint8_t *payload, uint32_t length) {
  if (length == 0) return true;
  // A block load of the sequencer takes the port's data, whatever its first byte.
  if (portArmed_ && length != 2 && SequencerTakesPort()) {
    SequencerData(payload, length);
    return true;
  }
  // The exposure sequencer: its table bursts and its control register.
  if (length > 2 && SimExposureTables::IsTag(payload[0])) return exposure_.Load(payload, length);
  if (length == 2 && payload[0] == SimExposureTables::kControlRegister) exposure_.Control(payload[1]);
  if (!IsPortData(payload, length)) {
    if (length == 2) {
      trigger_.Record(payload[0], payload[1]);
      SequencerRegister(payload[0], payload[1]);
    }
    WriteRegisters(payload, length);
    return true;
  }
  for (uint32_t i = 0; i < length && port_.size() < kPortCapacity; ++i) port_.push_back(payload[i]);
  return true;
}

bool SimFpga::Read(uint8_t *out, uint32_t length) {
  if (!portArmed_) {
    for (uint32_t i = 0; i < length; ++i) out[i] = RegisterValue(static_cast<uint8_t>(pointer_ + i));
    return true;
  }
  for (uint32_t i = 0; i < length; ++i) {
    if (port_.empty()) {
      out[i] = 0;
    } else {
      out[i] = port_.front();
      port_.pop_front();
    }
  }
  return true;
}

bool SimFpga::ReadRegister(uint8_t reg, uint8_t *value) {
  *value = RegisterValue(reg);
  return true;
}

void SimFpga::Erase() {
  flash_.clear();
  configured_ = false;
  programming_ = false;
  ++eraseCount_;
}

bool SimFpga::Program(const uint8_t *data, uint32_t length) {
  if (!programming_ || flash_.size() + length > kFlashCapacity) return false;
  flash_.insert(flash_.end(), data, data + length);
  return true;
}

void SimFpga::Boot() {
  programming_ = false;
  configured_ = !flash_.empty() && !bootFails_;
}

}  // namespace qpsim
