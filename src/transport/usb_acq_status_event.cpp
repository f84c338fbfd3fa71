/*
 * Polls a status byte and signals the host's event on the falling edge of bit 0. Run loops in 10
 * ms rounds while an event is set, and each way out of it clears stop, so the routine can be run
 * again.
 */
#include "transport/usb_acq_status_event.h"

#include "platform/clock.h"
#include "transport/host_signals.h"

namespace qpcam {

namespace {

constexpr uint32_t kPauseMs = 10;

}  // namespace

TCriticalSection &UsbStatusLock() {
  static TCriticalSection *lock = new TCriticalSection();  // never destroyed: late threads take it
  return *lock;
}

TUSBAcqStatusEvent::TUSBAcqStatusEvent(Micro *controller, StatusReader reader, ProductReader product)
    : controller_(controller), reader_(std::move(reader)), product_(std::move(product)) {}

bool TUSBAcqStatusEvent::PauseAndStop() {
  platform::Clock().SleepMilliseconds(kPauseMs);
  return stop.load() != 0;
}

void TUSBAcqStatusEvent::Run() {
  // A stop request made before the thread got going is used up here without a single poll.
  if (stop.load()) {
    stop = 0;
    return;
  }
  bool armed = false;
  while (event_.load()) {
    const uint32_t productId = product_ ? product_() : 0;
    if (productId == 7 || productId == 8) {
      uint8_t status = 0;
      if (!reader_ || !reader_(&status)) {
        if (PauseAndStop()) break;
        continue;
      }
      // A high bit only arms; a bit that is low from the start signals nothing.
      if (status & 1) {
        armed = true;
        if (PauseAndStop()) break;
        continue;
      }
      if (armed) {
        std::lock_guard<TCriticalSection> lock(UsbStatusLock());
        alreadySignalled = 1;
        SignalHostEvent(event_.load());
        armed = false;
      }
    }
    if (PauseAndStop()) break;
  }
  stop = 0;
}

}  // namespace qpcam
