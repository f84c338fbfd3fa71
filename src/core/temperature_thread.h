// The per-camera temperature polling thread: started when the head reports its temperature and the
// camera is not in demo mode, stopped by ShutDown and by detach. Each round waits on the camera's
// wake event (or the poll period), leaves when TemperatureThreadStop is set and otherwise runs
// PollTemperature under ApiLock. The object belongs to the thread that initialises and shuts the
// camera down; the thread reads only the camera table's atomic stop flag and wake event.
#pragma once

#include <cstdint>
#include <memory>

#include "core/nivra_work_thread_routine.h"

namespace platform {
class Thread;
}

namespace qpcam {

constexpr uint32_t kTemperaturePollPeriodMs = 5000;

class TTemperatureThread : public NivraUtility::TNivraWorkThreadRoutine {
 public:
  // Takes the camera index from CurrentCameraIndex and starts the thread at once.
  TTemperatureThread();
  // Waits until the thread has ended; the caller sets the stop flag and signals the wake event
  // first.
  ~TTemperatureThread() override;
  TTemperatureThread(const TTemperatureThread &) = delete;
  TTemperatureThread &operator=(const TTemperatureThread &) = delete;

  void Run() override;
  uint32_t cameraIndex() const { return cameraIndex_; }
  bool started() const;

 private:
  uint32_t cameraIndex_;
  std::unique_ptr<platform::Thread> thread_;
};

}  // namespace qpcam
