// The simulated USB trigger board: a libusb device (product id 4607) that records every edge of
// its trigger output with its time, every write to its I2C bus, and keeps a 32-byte parameter
// block that takes writes only between an unlock and a lock request carrying the right text.
//
// [Simulator] TriggerBoards = n (0 to 8) puts n boards on the bus after the cameras (head indices
// Cameras .. Cameras + n - 1 of the control interface), each described by [TriggerBoardN]:
//   VendorID = 0x51C0        the board's vendor id (the library also takes its byte-swapped form)
//   ProductID = 4607
//   DeviceNumber = -1        the USB device number it enumerates with, 1 to 127, also after a
//                            replug (-1: the next number the bus gives, new at every replug)
//   Serial = 4660            bytes 5 (high) and 6 (low) of the parameter block
//   UnlockText = TrgBoardParamKey   the 16 characters requests 193 and 194 must carry
//   Plugged = 1
// Requests (vendor type): 197 out, one byte: 0 asserts the output, 255 releases it (an edge is
// recorded only when the level changes); 177 out, two bytes to the I2C address in index; 178 in or
// out with index 81: the 32-byte block (out only while unlocked, else stalled); 193 / 194 out:
// unlock / lock with the 16-byte text (a wrong text stalls and locks).
// Faults (ini and qpcam_sim_set):
//   FailTransfer = 0         n: the n-th transfer from now times out, once (0: none)
//   UnplugAfterEdges = 0     n: the board unplugs itself right after its n-th recorded edge
// qpcam_sim_set also takes DeviceNumber (in force at the next replug) and the head keys Plugged
// and Timeouts. qpcam_sim_get keys: TriggerEdges (edges recorded), TriggerLevel (1 asserted),
// BoardI2CWrites, BlockWrites (accepted writes of the block), Unlocked, Serial (bytes 5 and 6 now).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qpsim {

class SimIni;
class SimUsbHead;

struct SimTriggerBoardConfig {
  int32_t deviceNumber = -1;
  uint16_t serial = 4660;
  std::string unlockText = "TrgBoardParamKey";
  uint32_t failTransfer = 0;
  uint32_t unplugAfterEdges = 0;
};

struct SimTriggerEdge {
  bool asserted;
  int64_t ns;  // CLOCK_MONOTONIC
};

struct SimBoardI2CWrite {
  uint8_t address;
  uint8_t bytes[2];
};

class SimTriggerBoard {
 public:
  static constexpr size_t kEdgeCapacity = 1u << 20;  // edges kept; more are counted only
  static constexpr uint32_t kBlockBytes = 32;

  explicit SimTriggerBoard(const SimTriggerBoardConfig &config);

  // One vendor request of the head's; the byte count or a negative code. unplug is set when the
  // board goes off the bus after this request.
  int Handle(bool in, uint8_t request, uint16_t value, uint16_t index, uint8_t *data, uint32_t length,
             bool *unplug);

  SimTriggerBoardConfig &config() { return config_; }
  const std::vector<SimTriggerEdge> &edges() const { return edges_; }
  uint64_t edgeCount() const { return edgeCount_; }
  bool asserted() const { return asserted_; }
  const std::vector<SimBoardI2CWrite> &i2cWrites() const { return i2cWrites_; }
  uint32_t blockWrites() const { return blockWrites_; }
  bool unlocked() const { return unlocked_; }
  uint16_t serial() const { return static_cast<uint16_t>(block_[5] << 8 | block_[6]); }

 private:
  SimTriggerBoardConfig config_;
  uint8_t block_[kBlockBytes] = {};
  bool unlocked_ = false;
  bool asserted_ = false;
  std::vector<SimTriggerEdge> edges_;
  uint64_t edgeCount_ = 0;
  std::vector<SimBoardI2CWrite> i2cWrites_;
  uint32_t blockWrites_ = 0;
};

void ReadTriggerBoardKeys(const SimIni &ini, const std::string &section, SimTriggerBoardConfig &config);
bool SetTriggerBoardKey(SimUsbHead &head, const char *key, int64_t value);
bool GetTriggerBoardKey(SimUsbHead &head, const char *key, int64_t &value);

}  // namespace qpsim

extern "C" {
/* Edge i (from 0, oldest first) of a board's trigger output: asserted 1 or released 0 and its
 * CLOCK_MONOTONIC time; gives the number of edges kept, -1 for an unknown head or no board. */
__attribute__((visibility("default"))) int64_t qpcam_sim_trigger_edge(int head, uint32_t i, int *asserted,
                                                                       int64_t *ns);
/* Write i of a board's I2C bus: the address and its two bytes; gives the number of writes, -1 as
 * above. */
__attribute__((visibility("default"))) int64_t qpcam_sim_trigger_i2c(int head, uint32_t i, uint8_t *address,
                                                                      uint8_t *bytes2);
}
