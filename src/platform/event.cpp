#include "platform/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

namespace {

// One lock for every event: a wait on several events must test and consume all of them at one
// instant, which a lock per event would only give with ordered multi-locking. It is held only
// while flags change, never across a wait.
std::mutex &EventsLock() {
  static std::mutex *lock = new std::mutex();  // never destroyed: events may be set during unload
  return *lock;
}

}  // namespace

struct Event::Impl {
  // One blocked wait; it sleeps on its own condition so that a Set wakes only the waits on it.
  struct Waiter {
    std::condition_variable wake;
  };
  // Links a waiter into the list of one event; lives on the waiting thread's stack.
  struct Link {
    Waiter *waiter = nullptr;
    Link *prev = nullptr;
    Link *next = nullptr;
  };

  Impl(bool manual, bool initial) : manualReset(manual), signaled(initial) {}

  // Callers hold EventsLock().
  void Attach(Link &link) {
    link.prev = nullptr;
    link.next = waiters;
    if (waiters) waiters->prev = &link;
    waiters = &link;
  }
  void Detach(Link &link) {
    if (link.prev) link.prev->next = link.next; else waiters = link.next;
    if (link.next) link.next->prev = link.prev;
    link.prev = link.next = nullptr;
  }
  // Notified under the lock: a waiter that times out may return and destroy its condition as soon
  // as it can take the lock.
  void WakeWaiters() {
    for (Link *link = waiters; link; link = link->next) link->waiter->wake.notify_one();
  }

  const bool manualReset;
  bool signaled;             // guarded by EventsLock()
  Link *waiters = nullptr;   // guarded by EventsLock()
};

namespace {

// Index of the event that satisfies the wait (0 for wait-all), consuming auto-reset events; -1 when
// the wait is not satisfied yet. Caller holds EventsLock().
int TryConsume(Event::Impl *const *impls, size_t count, bool waitAll) {
  if (waitAll) {
    for (size_t i = 0; i < count; ++i) {
      if (!impls[i]->signaled) return -1;
    }
    for (size_t i = 0; i < count; ++i) {
      if (!impls[i]->manualReset) impls[i]->signaled = false;
    }
    return 0;
  }
  for (size_t i = 0; i < count; ++i) {
    if (impls[i]->signaled) {
      if (!impls[i]->manualReset) impls[i]->signaled = false;
      return int(i);
    }
  }
  return -1;
}

int WaitOn(Event::Impl *const *impls, size_t count, bool waitAll, uint32_t timeoutMs) {
  using SteadyClock = std::chrono::steady_clock;
  const SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);

  Event::Impl::Waiter waiter;
  Event::Impl::Link links[kMaxWaitEvents];
  bool attached = false;

  std::unique_lock<std::mutex> lock(EventsLock());
  int result = TryConsume(impls, count, waitAll);
  while (result < 0 && timeoutMs != 0) {
    if (!attached) {
      for (size_t i = 0; i < count; ++i) {
        links[i].waiter = &waiter;
        impls[i]->Attach(links[i]);
      }
      attached = true;
    }
    if (timeoutMs == kInfinite) {
      waiter.wake.wait(lock);
    } else if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout) {
      result = TryConsume(impls, count, waitAll);
      break;
    }
    result = TryConsume(impls, count, waitAll);
  }
  if (attached) {
    for (size_t i = 0; i < count; ++i) impls[i]->Detach(links[i]);
  }
  return result;
}

}  // namespace

Event::Event(bool manualReset, bool initiallySignaled)
    : impl_(std::make_unique<Impl>(manualReset, initiallySignaled)) {}

Event::~Event() = default;

void Event::Set() {
  std::lock_guard<std::mutex> lock(EventsLock());
  impl_->signaled = true;
  impl_->WakeWaiters();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(EventsLock());
  impl_->signaled = false;
}

WaitResult Event::Wait(uint32_t timeoutMs) {
  Impl *impl = impl_.get();
  return WaitOn(&impl, 1, false, timeoutMs) == 0 ? WaitResult::Signaled : WaitResult::Timeout;
}

bool Event::IsSignaled() const {
  std::lock_guard<std::mutex> lock(EventsLock());
  return impl_->signaled;
}

int WaitForEvents(Event *const *events, size_t count, bool waitAll, uint32_t timeoutMs) {
  if (!events || count == 0 || count > kMaxWaitEvents) return -2;
  Event::Impl *impls[kMaxWaitEvents];
  for (size_t i = 0; i < count; ++i) {
    if (!events[i]) return -2;
    impls[i] = events[i]->impl();
    // As WaitForMultipleObjects: one event twice in a wait for all is an invalid argument.
    if (waitAll) {
      for (size_t j = 0; j < i; ++j) {
        if (impls[j] == impls[i]) return -2;
      }
    }
  }
  return WaitOn(impls, count, waitAll, timeoutMs);
}

}  // namespace platform
