// The event thread of one PCI camera: it hands the card's driver ten events (eventfd descriptors),
// sleeps until the driver sets one, and turns each into work: the progress and end of an
// acquisition (the ring's frame count, time stamps, saturation, the legacy firmware's transfer
// work, gate stepping, the last image's stop and the host's events), errors and camera events.
// Driver event 3 ends it.
//
// Threads: Start and Stop on the device's owner (under ApiLock); the thread itself runs outside
// every lock of the library and calls the controller (its shutter directly, the rest through
// ControllerSeams()). Its state is shared with the thread, so a thread that does not end in time
// is let go without leaving it anything freed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/thread.h"

namespace qpcam {

class Micro;

class PciEventThread {
 public:
  // The open driver handle, the camera's index and its controller.
  PciEventThread(void *driver, int32_t cameraIndex, Micro *controller);
  // Stops the thread (when Stop was not called) and closes the events. The card must be closed
  // before, so that its driver writes to none of them any more.
  ~PciEventThread();
  PciEventThread(const PciEventThread &) = delete;
  PciEventThread &operator=(const PciEventThread &) = delete;

  // Registers the messages, clears the host's events, makes the ten events, registers them with
  // the driver, resets the frame-thread and spool records and starts the thread. False (nothing
  // started) when the events or the thread could not be made.
  bool Start();
  // Sets driver event 3 and waits (bounded) until the thread has ended. False when it did not end
  // in time; it is then left to end on its own.
  bool Stop();
  bool running() const;
  // Driver events handled so far (tests wait on it).
  uint32_t eventsHandled() const;
  // The descriptor of driver event i, -1 when none (tests).
  int descriptor(uint32_t i) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<platform::Thread> thread_;
  bool started_ = false;
};

}  // namespace qpcam
