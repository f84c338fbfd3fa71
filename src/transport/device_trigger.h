// The device object of one USB trigger board: it opens the board when made and closes it when
// destroyed, and on request runs a work thread that makes a number of pulses of a set width and
// interval, timed by busy waits on the injectable clock so that millisecond widths hold.
//
// Threads: StartForcedTriggers and the destructor run on the exports' threads (callers hold the
// trigger devices' lock); the pulse count and the flags are atomic and read anywhere.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/thread.h"

namespace qpcam {

class DeviceTrigger {
 public:
  // Pulses asked by a count of 0: until stopped.
  static constexpr int32_t kEndlessCount = 0x7FFFFFFF;

  // Opens board boardIndex of the trigger-board component (an unopened board answers every
  // transfer with 20003).
  explicit DeviceTrigger(uint32_t boardIndex);
  ~DeviceTrigger();
  DeviceTrigger(const DeviceTrigger &) = delete;
  DeviceTrigger &operator=(const DeviceTrigger &) = delete;

  // Stops a running series and starts count pulses (0: endless) of width ms every interval ms;
  // 0. A negative count starts nothing and leaves the done flag as it is: 20066.
  uint32_t StartForcedTriggers(int32_t count, int32_t interval, int32_t width);

  // Stops a running series and waits for its thread.
  void StopForcedTriggers();

  int32_t handleId() const { return handleId_; }
  uint32_t boardIndex() const { return boardIndex_; }
  // Pulses that went out in the current (or last) series.
  int32_t pulsesMade() const { return pulsesMade_.load(); }
  // 1 once the series ended (all made, stopped or a transfer failed).
  uint8_t done() const { return done_.load() ? 1 : 0; }

 private:
  void Run();
  // Busy-waits ticks of 0.1 ms; false when the stop flag ended it.
  bool WaitTicks(int64_t ticks);

  uint32_t boardIndex_;
  int32_t handleId_ = -1;
  platform::Thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> pulseCount_{0};
  std::atomic<int32_t> interval_{0};
  std::atomic<int32_t> width_{0};
  std::atomic<int32_t> pulsesMade_{0};
};

}  // namespace qpcam
