#include "transport/device_trigger.h"

#include "accessories/trigger_board.h"
#include "core/log.h"
#include "platform/clock.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

constexpr uint64_t kMicrosecondsPerTick = 100;

}  // namespace

DeviceTrigger::DeviceTrigger(uint32_t boardIndex) : boardIndex_(boardIndex) {
  if (TheTriggerBoard().OpenBoard(static_cast<int32_t>(boardIndex), &handleId_) != TTriggerBoard::kSuccess) {
    handleId_ = -1;
    LOG_WARN("DeviceTrigger - trigger board %u could not be opened", boardIndex);
  }
}

DeviceTrigger::~DeviceTrigger() {
  StopForcedTriggers();
  if (handleId_ >= 0) TheTriggerBoard().CloseBoard(handleId_);
}

void DeviceTrigger::StopForcedTriggers() {
  if (!thread_.Joinable()) return;
  stop_.store(true);
  thread_.Join();  // bounded: every wait of Run looks at the stop flag, every transfer has its time-out
  stop_.store(false);
}

uint32_t DeviceTrigger::StartForcedTriggers(int32_t count, int32_t interval, int32_t width) {
  if (count < 0) return RC_P1_INVALID;
  interval_.store(interval);
  width_.store(width);
  StopForcedTriggers();
  // Cleared once the old series has ended: its end sets the flag, which must not speak for the new one.
  done_.store(false);
  pulseCount_.store(count == 0 ? kEndlessCount : count);
  pulsesMade_.store(0);
  if (!thread_.Start([this] { Run(); }, platform::kPriorityNormal)) {
    LOG_ERROR("DeviceTrigger::StartForcedTriggers - no thread for the pulses");
    done_.store(true);
  }
  return 0;
}

bool DeviceTrigger::WaitTicks(int64_t ticks) {
  if (ticks <= 0) return !stop_.load();
  platform::IClock &clock = platform::Clock();
  const uint64_t start = clock.NowMicroseconds();
  const uint64_t span = static_cast<uint64_t>(ticks) * kMicrosecondsPerTick;
  while (clock.NowMicroseconds() - start < span) {
    if (stop_.load(std::memory_order_relaxed)) return false;
  }
  return !stop_.load();
}

void DeviceTrigger::Run() {
  const int32_t count = pulseCount_.load();
  const int64_t interval = interval_.load();
  const int64_t width = width_.load();
  pulsesMade_.store(0);
  const int64_t high = width > 0 ? 10 * width - 7 : 0;
  TTriggerBoard &board = TheTriggerBoard();
  // The first interval counts in tenths of a millisecond.
  if (WaitTicks(interval)) {
    for (int32_t i = 0; i < count && !stop_.load(); ++i) {
      if (board.SetTriggerOutput(handleId_, true) != TTriggerBoard::kSuccess) break;
      WaitTicks(high);
      // A pulse counts once it ended; a failed transfer ends the series.
      if (board.SetTriggerOutput(handleId_, false) != TTriggerBoard::kSuccess) break;
      pulsesMade_.fetch_add(1);
      if (interval > 0 && !WaitTicks(10 * interval + 1)) break;
    }
  }
  done_.store(true);
}

}  // namespace qpcam
