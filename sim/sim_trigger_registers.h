// The FPGA's trigger registers as the simulated head shows them to a test: the two ready bits of
// the status byte (register 200, bits 1 and 2), which the head sets once it can take a software
// trigger (kept apart from the register file: a write to register 200 is the upper byte of the
// pre-amp gain select, never the status), and a record of every write to the trigger input's polarity (register 50) and to the
// software trigger (register 127).
//
// Keys (sim_control.h): qpcam_sim_set "TriggerReady" 1 sets both ready bits, 0 clears them;
// qpcam_sim_get "Register50Writes" / "Register127Writes" count the writes, "Register50Last" /
// "Register127Last" give the last value written (-1 before any).
// Threads: called with the head's lock held.
#pragma once

#include <cstdint>

namespace qpsim {

class SimFpga;
class SimUsbHead;

class SimTriggerRegisters {
 public:
  static constexpr uint8_t kStatusRegister = 200;
  static constexpr uint8_t kInvertRegister = 50;
  static constexpr uint8_t kSoftwareTriggerRegister = 127;
  static constexpr uint8_t kReadyBits = 0x06;

  // Every register write of the FPGA passes here.
  void Record(uint8_t reg, uint8_t value);
  uint32_t writes(uint8_t reg) const;
  int32_t last(uint8_t reg) const;
  void set_ready(bool ready) { ready_ = ready; }
  uint8_t ReadyBits() const { return ready_ ? kReadyBits : 0; }

 private:
  bool ready_ = false;
  struct Entry {
    uint32_t writes = 0;
    int32_t last = -1;
  };
  Entry invert_, softwareTrigger_;
};

// The keys above; false for a key that is not one of them.
bool SetTriggerKey(SimUsbHead &head, const char *key, int64_t value);
bool GetTriggerKey(SimUsbHead &head, const char *key, int64_t &value);

}  // namespace qpsim
