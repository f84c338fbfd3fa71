// A simulated head's intensifier gate control, its DDG Lite, its head-voltage DACs and the few
// head bytes the camera configuration reads back.
//
// - The gate-control device at 43: registers 2 to 7 take the gate-mode bytes (0 or 255); the head
//   gates in the mode whose bytes registers 3, 4, 6 and 7 hold. At other addresses the gate control
//   takes one code in register 199 (the DACs at 65 keep two-byte register writes for it, as does
//   the FPGA register file at 112); on ProductID 15, device 65's registers 1 and 3.
// - The DDG Lite of ProductID 9 sits in the FPGA register file, registers 169 to 184: a write
//   [register, payload] sets that register alone, one byte for a control byte (169, 170, 175, 180),
//   a little-endian 32-bit value for a timing value, and never spills into the next register.
// - The head-voltage DACs 44 to 47 keep a byte per channel ([channel, value]). Device 44's register
//   35 reads the amplitude reference; device 47 answers its reference byte once request 177 has set
//   its pointer to 0x20.
// - Request 188 reads (in) and writes (out) five configuration bytes.
//
// - The T564 delay generator of ProductID 15 sits in the FPGA register file, registers 220 to 227:
//   224 = 224 opens a line, 222 takes its length - 1 and 220 its bytes (two bytes each, low first),
//   225 the number of commands; 224 = 3 runs it: register 223 reads busy (4) for DdgBusyReads status
//   reads, then done (2), or error (1) for a failing line, whose command index register 226 gives;
//   227 gives the reply's length and 221 the reply ("OK"); 224 = 128 resets the link. Every line
//   run (its text and command count) and every reset is kept in order (qpcam_sim_ddg_line).
// Keys of [CameraN] (also settable at run time through qpcam_sim_set):
//   ConfigurationBytes = 0   the five bytes of request 188, byte 0 lowest (a 40-bit number)
//   VoltageReference = -1    device 47's reference byte (-1: whatever its register 0x20 holds)
//   AmplitudeReference = -1  device 44's register 35 (-1: whatever it holds)
//   ModeVersion = -1         what FPGA register 1 reads (-1: the value last written)
//   DdgBusyReads = 2         status reads a T564 line stays busy
//   DdgFailLine = 0          the line (from 1, counted since the head was made) the generator refuses
//   DdgFailCommand = 1       the command index register 226 gives for it
//   DdgHangLine = 0          a line that never ends (busy for ever)
//   DdgLongReply = 0         non-zero: every reply is 63 bytes long
// FailRegister (sim_bus.h) also fails DDG Lite and T564 link writes (220: a failed transfer); on a PCI card's head commands 27 and 29 to
// it answer 20081.
// Keys of qpcam_sim_get: the above, ConfigurationWrites (out transfers of request 188), GateMode
// (device 43's mode; -1 when its bytes match none), DdgLite169 .. DdgLite184 (a register's value;
// -1 when never written) and DdgLiteWrites (writes of those registers); DdgLines (T564 lines run)
// and DdgResets (link resets).
// Threads: called with the bus lock held.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim_register_device.h"

namespace qpsim {

class SimIni;
class SimUsbHead;

class SimDdgLite {
 public:
  static constexpr uint8_t kFirst = 169;
  static constexpr uint8_t kLast = 184;
  static bool IsRegister(uint8_t r) { return r >= kFirst && r <= kLast; }
  static bool IsControlByte(uint8_t r) { return r == 169 || r == 170 || r == 175 || r == 180; }
  // A write [register, payload]; false when the payload is not the register's width.
  bool Write(const uint8_t *payload, uint32_t length);
  int64_t value(uint8_t r) const { return IsRegister(r) ? values_[r - kFirst] : -1; }
  uint32_t writes() const { return writes_; }

 private:
  std::array<int64_t, kLast - kFirst + 1> values_ = [] {
    std::array<int64_t, kLast - kFirst + 1> v{};
    v.fill(-1);
    return v;
  }();
  uint32_t writes_ = 0;
};

struct SimDdgLinkConfig {
  int32_t busyReads = 2;
  int32_t failLine = 0;
  int32_t failCommand = 1;
  int32_t hangLine = 0;
  bool longReply = false;
};

struct SimGateConfig {
  uint64_t configurationBytes = 0;
  int32_t voltageReference = -1;
  int32_t amplitudeReference = -1;
  int32_t modeVersion = -1;
  SimDdgLinkConfig ddgLink;  // the T564 link's behaviour when the head is made
};

void ReadGateKeys(const SimIni &ini, const std::string &section, SimGateConfig &config);

class SimDdgLink {
 public:
  static constexpr uint8_t kFirst = 220;
  static constexpr uint8_t kLast = 227;
  static constexpr uint8_t kStatus = 223;
  static bool IsRegister(uint8_t r) { return r >= kFirst && r <= kLast; }
  struct Line {
    std::string text;
    uint32_t commands = 0;
  };
  // A write [register, payload]; a bare register number selects what the next read gives.
  bool Write(const uint8_t *payload, uint32_t length);
  // A read after a register number was written (221, 226, 227).
  void Read(uint8_t selected, uint8_t *out, uint32_t length) const;
  uint8_t ReadStatus();
  SimDdgLinkConfig &config() { return config_; }
  const std::vector<Line> &lines() const { return lines_; }
  uint32_t resets() const { return resets_; }

 private:
  void Run();
  SimDdgLinkConfig config_;
  std::vector<uint8_t> pending_;
  uint32_t length_ = 0, commands_ = 0;
  enum class State { kIdle, kBusy, kDone, kError, kHung } state_ = State::kIdle;
  int32_t busyLeft_ = 0;
  uint32_t errorIndex_ = 0;
  std::vector<Line> lines_;
  uint32_t resets_ = 0;
};

class SimGateController : public SimRegisterDevice {
 public:
  // The gate mode registers 3, 4, 6 and 7 give; -1 when they match none.
  int32_t Mode() const;
};

bool SetGateKey(SimUsbHead &head, const char *key, int64_t value);
bool GetGateKey(SimUsbHead &head, const char *key, int64_t &value);

}  // namespace qpsim
