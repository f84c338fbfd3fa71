/*
 * Sorts each write by its first byte, its length and the current mode, and hands it to the delay
 * generator link, the sequencer, the exposure tables, the DDG Lite, the register file or the
 * port's queue. The order of the tests decides where a write that fits several of them goes. Reads
 * continue from the register last addressed or, with the port armed, drain the queue. The
 * configuration flash has its own path: erase, program, boot.
 */
#include "sim_fpga.h"

namespace qpsim {

bool SimFpga::Write(const uint8_t *payload, uint32_t length) {
  if (length == 0) return true;
  if (ddgLinkOn_ && SimDdgLink::IsRegister(payload[0])) {
    if (failRegister_ >= 0 && payload[0] == failRegister_) return false;
    ddgLink_.Write(payload, length);
    pointer_ = payload[0];
    return true;
  }
  // A block load of the sequencer takes the port's data, whatever its first byte.
  if (portArmed_ && length != 2 && SequencerTakesPort()) {
    SequencerData(payload, length);
    return true;
  }
  // The exposure sequencer: its table bursts and its control register.
  if (length > 2 && SimExposureTables::IsTag(payload[0])) return exposure_.Load(payload, length);
  // There is no return here: the control byte also goes on to the tests below like other register
  // writes.
  if (length == 2 && payload[0] == SimExposureTables::kControlRegister) exposure_.Control(payload[1]);
  // A DDG Lite value is one register, whatever its width.
  if (ddgLiteOn_ && length >= 2 && SimDdgLite::IsRegister(payload[0])) {
    ddgLite_.Write(payload, length);
    pointer_ = payload[0];
    return true;
  }
  if (!IsPortData(payload, length)) {
    if (failRegister_ >= 0 && payload[0] == failRegister_) return false;
    if (length == 2) {
      trigger_.Record(payload[0], payload[1]);
      SequencerRegister(payload[0], payload[1]);
    }
    WriteRegisters(payload, length);
    if (writeLog_.size() == kWriteLogCapacity) writeLog_.pop_front();
    writeLog_.emplace_back(payload, payload + length);
    return true;
  }
  // Bytes beyond the queue's capacity are dropped, yet the write is acknowledged.
  for (uint32_t i = 0; i < length && port_.size() < kPortCapacity; ++i) port_.push_back(payload[i]);
  return true;
}

bool SimFpga::Read(uint8_t *out, uint32_t length) {
  if (ddgLinkOn_ && SimDdgLink::IsRegister(pointer_)) {
    ddgLink_.Read(pointer_, out, length);
    return true;
  }
  if (!portArmed_) {
    // The XOR with 0xFF inverts each byte of a read that starts at the faulty register, so 0x5A
    // reads as 0xA5.
    const uint8_t corrupt = corruptRegister_ >= 0 && pointer_ == corruptRegister_ ? 0xFF : 0x00;
    const std::vector<uint8_t> &wide = blocks_[pointer_];
    for (uint32_t i = 0; i < length; ++i) {
      // A wide register gives its own bytes, then zeros; others run on through the following
      // registers.
      const uint8_t v = IsWideRegister(pointer_) ? (i < wide.size() ? wide[i] : 0)
                                                 : RegisterValue(static_cast<uint8_t>(pointer_ + i));
      out[i] = v ^ corrupt;
    }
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
  if (ddgLinkOn_ && reg == SimDdgLink::kStatus) {
    *value = ddgLink_.ReadStatus();
    return true;
  }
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
  // Data that would not fit is refused whole, leaving the flash as it was.
  if (!programming_ || flash_.size() + length > kFlashCapacity) return false;
  flash_.insert(flash_.end(), data, data + length);
  return true;
}

void SimFpga::Boot() {
  programming_ = false;
  // An empty flash never configures the FPGA, even without the boot fault.
  configured_ = !flash_.empty() && !bootFails_;
}

}  // namespace qpsim
