/*
 * Plays the vendor requests of a USB trigger board and records what reaches it. Handle changes the
 * state: output level, edge list, I2C writes, parameter block and lock. The key functions and the
 * two C functions at the end read that state or arm faults for later requests. The board works on
 * its own copy of the configuration, so run-time changes have to go through config().
 */
#include "sim_trigger_board.h"

#include <time.h>

#include <cstring>
#include <mutex>
#include <strings.h>

#include "sim_bus.h"
#include "sim_ini.h"

namespace qpsim {

namespace {

// Failures are negative so that they cannot be taken for a byte count.
constexpr int kTimedOut = -116;
constexpr int kStall = -32;
constexpr uint8_t kRequestOutput = 197;
constexpr uint8_t kRequestI2C = 177;
constexpr uint8_t kRequestBlock = 178;
constexpr uint8_t kRequestUnlock = 193;
constexpr uint8_t kRequestLock = 194;
constexpr uint16_t kBlockIndex = 81;
constexpr uint32_t kUnlockBytes = 16;

// The monotonic clock keeps the intervals between edges right when the wall clock is changed.
int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

bool Is(const char *key, const char *name) { return key && strcasecmp(key, name) == 0; }

SimTriggerBoard *BoardOf(int head) {
  // The sign is tested before the cast, which would turn -1 into a huge index.
  SimUsbHead *h = head < 0 ? nullptr : SimBus::Instance().head(static_cast<size_t>(head));
  return h ? h->triggerBoardModel() : nullptr;
}

}  // namespace

// The serial only seeds the block: 4660 (0x1234) gives 0x12 and 0x34. From then on serial() reads
// the block, so an accepted block write can change it.
SimTriggerBoard::SimTriggerBoard(const SimTriggerBoardConfig &config) : config_(config) {
  block_[5] = static_cast<uint8_t>(config_.serial >> 8);
  block_[6] = static_cast<uint8_t>(config_.serial & 0xFF);
}

int SimTriggerBoard::Handle(bool in, uint8_t request, uint16_t, uint16_t index, uint8_t *data, uint32_t length,
                            bool *unplug) {
  *unplug = false;
  // This comes before the request is looked at, so requests that would stall count too, and the
  // one that times out changes no state. With 2, the next request passes and the one after it
  // fails.
  if (config_.failTransfer > 0 && --config_.failTransfer == 0) return kTimedOut;
  const int n = static_cast<int>(length);
  switch (request) {
    case kRequestOutput: {
      if (in || length != 1) return kStall;
      const bool assert = data[0] == 0;
      // Repeating the present level succeeds but is no edge, so it neither adds a record nor
      // counts towards the unplugging.
      if (assert == asserted_) return n;
      asserted_ = assert;
      if (edges_.size() < kEdgeCapacity) edges_.push_back({assert, NowNs()});
      ++edgeCount_;
      // The total since the board was built is compared for equality, so a number already passed
      // does not fire: after 5 edges, setting 3 has no effect. The request itself still succeeds,
      // and the caller has to act on unplug.
      if (config_.unplugAfterEdges > 0 && edgeCount_ == config_.unplugAfterEdges) *unplug = true;
      return n;
    }
    case kRequestI2C:
      if (in || length != 2) return kStall;
      i2cWrites_.push_back({static_cast<uint8_t>(index), {data[0], data[1]}});
      return n;
    case kRequestBlock:
      // The exact length is required because both copies below move the full block.
      if (index != kBlockIndex || length != kBlockBytes) return kStall;
      if (in) {
        std::memcpy(data, block_, kBlockBytes);
        return n;
      }
      if (!unlocked_) return kStall;
      std::memcpy(block_, data, kBlockBytes);
      ++blockWrites_;
      return n;
    case kRequestUnlock:
    case kRequestLock: {
      std::string text = config_.unlockText;
      // A shorter text is padded with zero bytes and a longer one cut, so the comparison covers
      // exactly 16 bytes. The length is tested before memcmp, which would otherwise read past a
      // shorter buffer.
      text.resize(kUnlockBytes, '\0');
      const bool right = !in && length == kUnlockBytes && std::memcmp(data, text.data(), kUnlockBytes) == 0;
      // Only a correct unlock opens the block; a correct lock and any wrong text, even in an
      // unlock request, close it.
      unlocked_ = right && request == kRequestUnlock;
      return right ? n : kStall;
    }
    default:
      return kStall;
  }
}

void ReadTriggerBoardKeys(const SimIni &ini, const std::string &section, SimTriggerBoardConfig &c) {
  c.deviceNumber = static_cast<int32_t>(ini.GetInt(section, "DeviceNumber", c.deviceNumber));
  c.serial = static_cast<uint16_t>(ini.GetInt(section, "Serial", c.serial));
  c.unlockText = ini.Get(section, "UnlockText", c.unlockText);
  c.failTransfer = static_cast<uint32_t>(ini.GetInt(section, "FailTransfer", 0));
  c.unplugAfterEdges = static_cast<uint32_t>(ini.GetInt(section, "UnplugAfterEdges", 0));
}

bool SetTriggerBoardKey(SimUsbHead &head, const char *key, int64_t value) {
  SimTriggerBoard *b = head.triggerBoardModel();
  if (!b) return false;
  if (Is(key, "DeviceNumber")) b->config().deviceNumber = static_cast<int32_t>(value);
  else if (Is(key, "FailTransfer")) b->config().failTransfer = static_cast<uint32_t>(value);
  else if (Is(key, "UnplugAfterEdges")) b->config().unplugAfterEdges = static_cast<uint32_t>(value);
  else return false;
  return true;
}

bool GetTriggerBoardKey(SimUsbHead &head, const char *key, int64_t &value) {
  SimTriggerBoard *b = head.triggerBoardModel();
  if (!b) return false;
  if (Is(key, "TriggerEdges")) value = static_cast<int64_t>(b->edgeCount());
  else if (Is(key, "TriggerLevel")) value = b->asserted();
  else if (Is(key, "BoardI2CWrites")) value = static_cast<int64_t>(b->i2cWrites().size());
  else if (Is(key, "BlockWrites")) value = b->blockWrites();
  else if (Is(key, "Unlocked")) value = b->unlocked();
  else if (Is(key, "Serial")) value = b->serial();
  else return false;
  return true;
}

}  // namespace qpsim

using qpsim::SimBus;

extern "C" int64_t qpcam_sim_trigger_edge(int head, uint32_t i, int *asserted, int64_t *ns) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  qpsim::SimTriggerBoard *b = qpsim::BoardOf(head);
  if (!b) return -1;
  // An index past the end leaves the outputs untouched but still gives the count, so a caller can
  // learn the number of edges first.
  if (i < b->edges().size()) {
    if (asserted) *asserted = b->edges()[i].asserted ? 1 : 0;
    if (ns) *ns = b->edges()[i].ns;
  }
  return static_cast<int64_t>(b->edges().size());
}

extern "C" int64_t qpcam_sim_trigger_i2c(int head, uint32_t i, uint8_t *address, uint8_t *bytes2) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  qpsim::SimTriggerBoard *b = qpsim::BoardOf(head);
  if (!b) return -1;
  if (i < b->i2cWrites().size()) {
    if (address) *address = b->i2cWrites()[i].address;
    if (bytes2) std::memcpy(bytes2, b->i2cWrites()[i].bytes, 2);
  }
  return static_cast<int64_t>(b->i2cWrites().size());
}
