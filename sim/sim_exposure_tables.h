// The exposure sequencer of a head's FPGA: the tables of its exposure ring (units and counts of the
// exposures and their delays, and the cycle time), loaded by bursts that begin with the table's tag
// (243 to 247) and put to use through the exposure control register 249. A write that sets bits 2
// and 3 announces a new table; a later write with one of them clear arms what was loaded; 0 turns
// the sequencer off. The head runs only the armed tables. Threads: called with the head's lock held.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qpsim {

class SimExposureTables {
 public:
  static constexpr uint8_t kFirstTag = 243;
  static constexpr uint8_t kLastTag = 247;
  static constexpr uint8_t kControlRegister = 249;

  static bool IsTag(uint8_t b) { return b >= kFirstTag && b <= kLastTag; }

  // A burst of a table: its tag and payload. False (no acknowledge) for the tag a fault names.
  bool Load(const uint8_t *payload, uint32_t length);
  void Control(uint8_t value);

  // A ring as the head reads it: exposure and delay times (seconds) decoded from the units and
  // counts, the cycle count and the control byte it was armed with.
  struct Ring {
    std::vector<double> exposures;
    std::vector<double> delays;
    uint32_t cycleCount = 0;
    uint8_t control = 0;
  };
  // The armed ring (empty while none is armed).
  Ring Armed(double clockPeriodNs) const;
  // What was loaded since the last arming and is not armed (empty when nothing is).
  Ring Pending(double clockPeriodNs) const;
  bool pending() const { return pending_; }
  bool armed() const { return armed_; }

  // Fault injection: the tag whose bursts are not acknowledged (-1: none).
  int32_t nakTag = -1;

 private:
  using Tables = std::array<std::vector<uint8_t>, kLastTag - kFirstTag + 1>;
  static Ring Decode(const Tables &tables, uint8_t control, double clockPeriodNs);

  Tables loaded_, armedTables_;
  bool pending_ = false;
  bool announced_ = false;
  bool armed_ = false;
  uint8_t armedControl_ = 0;
};

}  // namespace qpsim
