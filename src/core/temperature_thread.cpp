/*
 * Polls one camera's temperature on a thread of its own until the camera's stop flag is set,
 * resting on the wake event between rounds.
 */
#include "core/temperature_thread.h"

#include "core/attach.h"
#include "core/camera_table.h"
#include "core/temperature_poll.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace qpcam {

TTemperatureThread::TTemperatureThread() : cameraIndex_(CurrentCamera()), thread_(std::make_unique<platform::Thread>()) {
  thread_->Start([this] { ThreadProc(this); });
}

TTemperatureThread::~TTemperatureThread() {
  // The caller must not hold ApiLock here: the thread may be waiting for it in Run and could then
  // never end.
  if (thread_ && thread_->Joinable()) thread_->Join();
}

bool TTemperatureThread::started() const { return thread_ && thread_->Joinable(); }

void TTemperatureThread::Run() {
  if (cameraIndex_ >= MaxCameras) return;
  TCameraTable &table = CameraTable();
  while (table.TemperatureThreadStop[cameraIndex_].load() == 0) {
    // The wake event is made before the thread and closed only after it has ended.
    if (platform::Event *wake = table.TemperatureWakeEvents[cameraIndex_]) wake->Wait(kTemperaturePollPeriodMs);
    if (table.TemperatureThreadStop[cameraIndex_].load() != 0) break;
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    // The stop may be requested while this thread waits for the lock; without this check one more
    // poll would follow it.
    if (table.TemperatureThreadStop[cameraIndex_].load() != 0) break;
    PollTemperature(cameraIndex_);
  }
}

}  // namespace qpcam
