// The head's FPGA: its register file at I2C address 0x70, the data port that the library streams
// through it, and the configuration EEPROM it boots from (erased, programmed over the bulk pipe,
// then booted; the configuration pin reads 1 once a programmed image has booted).
//
// Register file: a write [r, v1, v2, ...] sets consecutive registers from r; a read without a
// register write before it starts at the first register of the last write. The front-end words
// written through registers 200 and 210 are also decoded into the front end's eight registers.
// Register 128 bit 7 (ADC calibration finished) rises a set number of reads after the calibration
// starts (register 138 = 40); register 176 bit 7 reads the over-temperature fault. The Kestel
// family's option registers (43 and 44 the two filters, 46 the amplifier) and the ADC multiplexer
// of ProductIDs 17 and 18 (register 120, selection 0 to 2) are plain registers: they hold what was
// last written and read it back.
// The processing registers of the newer EM heads hold more than a byte: 102 to 105 (division
// thresholds, two bytes), 113 and 115 (sensitivity and QE, four), 114 (gain, two); a write to one
// sets that register alone, and a read that starts there answers its bytes.
// Every register write it accepts (a block or a one-byte pointer write) is kept in order in a log
// of the newest 4096. Faults: writes whose first register is the fail register are not
// acknowledged and change nothing; a read that starts at the corrupt register answers its bytes
// inverted. The head never processes frames itself, whatever its processing registers hold.
// Port: after a write of register 27 (the port rewind), every write that is not a two-byte
// register write, and every read, is data of the port; so are the blocks of the exposure tables
// (registers 243 to 247).
// Threads: called with the head's lock held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim_exposure_tables.h"
#include "sim_gate_devices.h"
#include "sim_i2c_device.h"
#include "sim_trigger_registers.h"

namespace qpsim {

class SimFpga : public SimI2CDevice {
 public:
  static constexpr uint8_t kPortRewindRegister = 27;
  static constexpr uint32_t kPortCapacity = 1u << 20;
  static constexpr uint32_t kFlashCapacity = 16u << 20;

  // Registers, the exposure sequencer's tables, or data for the port (see above).
  bool Write(const uint8_t *payload, uint32_t length) override;
  // Registers from the last write's first, or the port's data (zeros once it is empty).
  bool Read(uint8_t *out, uint32_t length) override;
  bool ReadRegister(uint8_t reg, uint8_t *value) override;

  void Erase();
  void BeginProgramming() { programming_ = true; }
  // Bulk data while programming; false when not programming or the flash is full.
  bool Program(const uint8_t *data, uint32_t length);
  void Boot();

  bool configured() const { return configured_; }
  void set_boot_fails(bool fails) { bootFails_ = fails; }
  const std::vector<uint8_t> &flash() const { return flash_; }
  uint32_t erase_count() const { return eraseCount_; }
  uint8_t reg(uint8_t r) const { return registers_[r]; }
  SimExposureTables &exposure() { return exposure_; }
  const SimTriggerRegisters &trigger() const { return trigger_; }
  SimTriggerRegisters &trigger() { return trigger_; }

  // ---- Register file (sim_fpga_registers.cpp) ----
  void ConfigureRegisterFile(int32_t calibrationPolls, bool overTemperature, bool coolerEnabled);
  // A read of one register over the bus (the calibration counts the reads of register 128).
  void CountRegisterPoll(uint8_t reg);
  void set_over_temperature(bool on) { overTemperature_ = on; }
  // The data FIFO's fill level in registers 0x81 to 0x83, low byte first.
  void SetFifoLevel(uint32_t level) {
    for (int i = 0; i < 3; ++i) registers_[0x81 + i] = static_cast<uint8_t>(level >> (8 * i));
  }
  void set_calibration_polls(int32_t polls) { calibrationPolls_ = polls; }
  // Front end 0 (words through register 200) or 1 (210): register r's value; -1 when never written.
  int32_t front_end(uint32_t frontEnd, uint32_t r) const;
  // The values of the last register write whose first register was r (empty when none was).
  const std::vector<uint8_t> &block(uint8_t r) const { return blocks_[r]; }
  // The register writes in order: the register byte, then the values.
  static constexpr size_t kWriteLogCapacity = 4096;
  const std::deque<std::vector<uint8_t>> &write_log() const { return writeLog_; }
  void ClearWriteLog() { writeLog_.clear(); }
  // -1: none.
  void set_fail_register(int32_t r) { failRegister_ = r; }
  void set_corrupt_register(int32_t r) { corruptRegister_ = r; }
  // A write that is not a two-byte register write goes to the port now (see above).
  bool port_armed() const { return portArmed_; }
  // Bits ORed into the status byte (register 200): bit 4 the phosphor alarm.
  void set_status_alarms(uint8_t bits) { statusAlarms_ = bits; }
  uint8_t status_alarms() const { return statusAlarms_; }

  // ---- The sequencer's memories (sim_fpga_sequencer.cpp) ----
  // The pattern memory (section 0: 512 words of 6 bytes) and the five loop levels (sections 1 to
  // 5: 128 words of 4 bytes), laid out as the library's block image: offsets 0, 3072, 3584, 4096,
  // 4608 and 5120. Word by word: data registers 1-6 (7-10, 11-14, 16-19, 21-24, 28-31) and a strobe
  // (38; 34, 37, 20, 25, 32) that stores the word and moves to the next; a write of register 45 = 1
  // starts every memory again at word 0. As blocks: register 35 names the section (0, 2, 6, 10, 14,
  // 18) and the port data that follows lands there (over the whole image from section 0).
  static constexpr uint32_t kSequencerImageBytes = 5632;
  static uint32_t SequencerOffset(uint32_t section);
  static uint32_t SequencerBytes(uint32_t section);
  const std::vector<uint8_t> &sequencer() const { return sequencer_; }
  // Bytes that reached the memories as blocks, and two-byte writes of a register, since the last
  // ClearHistory; the values of the first kHistory of those writes.
  static constexpr uint32_t kHistory = 4096;
  uint64_t sequencer_block_bytes() const { return blockBytes_; }
  uint32_t writes(uint8_t r) const { return writeCounts_[r]; }
  const std::vector<uint8_t> &history(uint8_t r) const { return history_[r]; }
  void ClearHistory();
  // ProductID 9 heads: registers 169 to 184 are the DDG Lite's (sim_gate_devices.h).
  void set_ddg_lite(bool on) { ddgLiteOn_ = on; }
  const SimDdgLite &ddg_lite() const { return ddgLite_; }
  // ProductID 15 heads: registers 220 to 227 are the T564 delay generator's link.
  void set_ddg_link(bool on) { ddgLinkOn_ = on; }
  SimDdgLink &ddg_link() { return ddgLink_; }
  // What register 1 reads (-1: the value last written).
  void set_mode_version(int32_t version) { modeVersion_ = version; }

  // The gate timing of an intensified PCI head's FPGA, in units of 25 ps: register 1 selects a
  // block (18 the start offset t0, 16 the gate's start, 17 its end), a write of register 7 latches
  // registers 2 to 6 (a 40-bit value, lowest byte first) into it, and register 1 = 4 puts the
  // blocks in force. `programmed` stays false until a commit.
  struct GateTiming {
    uint64_t t0 = 0, start = 0, end = 0;
    bool programmed = false;
  };
  const GateTiming &gate_timing() const { return gate_; }

 private:
  bool IsPortData(const uint8_t *payload, uint32_t length) const;
  static bool IsWideRegister(uint8_t reg);
  void WriteRegisters(const uint8_t *payload, uint32_t length);
  uint8_t RegisterValue(uint8_t reg) const;

  std::array<uint8_t, 256> registers_{};
  std::deque<uint8_t> port_;
  std::vector<uint8_t> flash_;
  bool programming_ = false;
  bool configured_ = true;  // a head leaves the factory with a booted FPGA
  bool bootFails_ = false;
  uint32_t eraseCount_ = 0;

  uint8_t pointer_ = 0;
  bool portArmed_ = false;
  int32_t frontEnds_[2][8] = {{-1, -1, -1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1, -1, -1}};
  int32_t calibrationPolls_ = 0;
  uint32_t pollsSinceStart_ = 0;
  bool overTemperature_ = false;
  std::array<std::vector<uint8_t>, 256> blocks_;
  std::deque<std::vector<uint8_t>> writeLog_;
  int32_t failRegister_ = -1;
  int32_t corruptRegister_ = -1;
  uint8_t statusAlarms_ = 0;
  // Sequencer (sim_fpga_sequencer.cpp).
  void SequencerRegister(uint8_t reg, uint8_t value);
  bool SequencerTakesPort() const { return blockLoad_; }
  void SequencerData(const uint8_t *data, uint32_t length);
  std::vector<uint8_t> sequencer_ = std::vector<uint8_t>(kSequencerImageBytes);
  uint32_t wordIndex_[6] = {};
  bool blockLoad_ = false;
  uint32_t blockPosition_ = 0;
  uint64_t blockBytes_ = 0;
  uint32_t writeCounts_[256] = {};
  std::array<std::vector<uint8_t>, 256> history_;
  SimExposureTables exposure_;
  SimTriggerRegisters trigger_;
  SimDdgLite ddgLite_;
  bool ddgLiteOn_ = false;
  SimDdgLink ddgLink_;
  bool ddgLinkOn_ = false;
  int32_t modeVersion_ = -1;
  // Gate timing (sim_fpga_registers.cpp).
  void GateRegister(uint8_t reg, uint8_t value);
  int32_t gateBlock_ = -1;  // 0 t0, 1 start, 2 end; -1 none selected
  uint64_t gatePending_[3] = {};
  GateTiming gate_;
};

}  // namespace qpsim
