// Win32-style events: manual- or auto-reset, timed waits, waits on several events.
// Safe to Set/Reset/Wait from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;  // wait forever (avoid in library code: waits are bounded)
constexpr size_t kMaxWaitEvents = 64;         // most events one WaitForEvents takes

enum class WaitResult { Signaled, Timeout, Failed };

class Event {
 public:
  Event(bool manualReset, bool initiallySignaled);
  ~Event();
  Event(const Event &) = delete;
  Event &operator=(const Event &) = delete;

  void Set();
  void Reset();
  // 0 polls; kInfinite waits forever. An auto-reset event is consumed by the wait that sees it.
  WaitResult Wait(uint32_t timeoutMs);
  bool IsSignaled() const;

  struct Impl;
  Impl *impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// Waits until one of the events is signaled (waitAll false; returns its index, lowest first) or all
// of them are (waitAll true; returns 0). Returns -1 on time-out, -2 on bad arguments (null, none,
// more than kMaxWaitEvents, or one event twice in a wait for all).
// Auto-reset events that satisfy the wait are consumed, as WaitForMultipleObjects does.
int WaitForEvents(Event *const *events, size_t count, bool waitAll, uint32_t timeoutMs);

}  // namespace platform
