// Images a spooled series could not keep (queue full with a stalled writer, a failed write, an
// index that could not record one): counted per series, each logged, and the host told once per
// series through the notice the controller installs. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>

struct TSpoolLossNotice {
  void (*post)(void *context) = nullptr;  // once per series, on the thread that lost the image
  void *context = nullptr;
};

class TSpoolLossCounter {
 public:
  explicit TSpoolLossCounter(TSpoolLossNotice notice = {}) : notice_(notice) {}
  void Lost(uint32_t index, const char *why);
  uint32_t Count() const { return lost_.load(std::memory_order_relaxed); }
  // A new series.
  void Reset() {
    lost_.store(0, std::memory_order_relaxed);
    posted_.store(false, std::memory_order_relaxed);
  }

 private:
  TSpoolLossNotice notice_;
  std::atomic<uint32_t> lost_{0};
  std::atomic<bool> posted_{false};
};
