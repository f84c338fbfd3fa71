// The work thread that turns the FPGA's exposing bit (register 200 bit 0 of a ProductID 7 or 8
// head) into the host's acquisition-status event: the event is set when the bit falls after having
// been seen high. One per DeviceUSB; StartAcquisition starts its thread, AbortAcquisition stops it.
//
// Threads: Run on its own thread; the event and the flags are atomics that the host's setter, the
// device's event thread (under UsbStatusLock) and the start and abort touch.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/nivra_work_thread_routine.h"
#include "platform/critical_section.h"

namespace qpcam {

class Micro;

// Guards the hand-off of an edge between a status object and its camera's event thread.
TCriticalSection &UsbStatusLock();

class TUSBAcqStatusEvent : public NivraUtility::TNivraWorkThreadRoutine {
 public:
  // Reads the FPGA status byte (I2C device 0x70, register 200); false when the read failed.
  using StatusReader = std::function<bool(uint8_t *status)>;
  // The camera's ProductID, asked at every round.
  using ProductReader = std::function<uint32_t()>;

  TUSBAcqStatusEvent(Micro *controller, StatusReader reader, ProductReader product);
  ~TUSBAcqStatusEvent() override = default;

  void Run() override;

  void SetEvent(void *hostEvent) { event_ = hostEvent; }
  void *event() const { return event_.load(); }
  std::atomic<uint8_t> alreadySignalled{0};
  std::atomic<uint8_t> stop{0};
  Micro *controller() const { return controller_; }

 private:
  // 10 ms, then whether the stop flag asks the thread to end.
  bool PauseAndStop();

  Micro *controller_;
  StatusReader reader_;
  ProductReader product_;
  std::atomic<void *> event_{nullptr};
};

}  // namespace qpcam
