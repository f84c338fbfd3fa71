/*
 * Carries news from the device threads to the host through the handles and message ids kept in a
 * camera's record. RegisterHostMessages fills in the ids that the posting functions later load, so
 * a post made before it finds id 0 and sends nothing. Host events are set and cleared directly by
 * handle, while the internal event is reached through a cell that may be empty.
 */
#include "transport/host_signals.h"

#include "core/log.h"
#include "platform/event.h"
#include "platform/host_events.h"
#include "platform/window_messages.h"

namespace qpcam {

namespace {

// The window is loaded once, so the handle that was tested is the one posted to even if a setter
// changes the record meanwhile. A missing window or id returns false silently; only a post that
// was tried and failed is logged.
bool Post(const TDriverEventRecord &record, uint32_t message, uint64_t wParam) {
  HostWindowHandle window = record.MessageWindow.load();
  if (!window || message == 0) return false;
  if (platform::PostMessageA(window, message, wParam, 0)) return true;
  LOG_WARN("Message 0x%X (%llu) not posted to the host's window", message, static_cast<unsigned long long>(wParam));
  return false;
}

}  // namespace

void RegisterHostMessages(TDriverEventRecord &record) {
  record.PostMessageId = platform::RegisterWindowMessageA("PEXON_POSTMICROMESSAGE");
  record.PhosphorMessageId = platform::RegisterWindowMessageA("NIVRA_PHOSPHORFLAG");
  record.TecMessageId = platform::RegisterWindowMessageA("NIVRA_TECOVERFLAG");
  record.FrontEndMessageId = platform::RegisterWindowMessageA("NIVRA_FRONTENDOVERFLAG");
}

// Fields outside the given transport keep their values: kPci leaves the ESD and TEC events alone,
// and kUsb leaves the saturation event.
void ForgetHostEvents(TDriverEventRecord &record, HostEventTransport transport) {
  record.driverEvent = nullptr;
  record.acqStatusEvent = nullptr;
  if (transport == HostEventTransport::kPci) {
    record.saturationEvent = nullptr;
    return;
  }
  record.esdEvent = nullptr;
  record.overTempEvent = nullptr;
  record.phosphorEvent = nullptr;
  record.tecEvent = nullptr;
  record.frontEndEvent = nullptr;
}

bool SignalHostEvent(HostEventHandle event) { return event && platform::SetHostEvent(event); }

bool ClearHostEvent(HostEventHandle event) { return event && platform::ResetHostEvent(event); }

bool PostStatusMessage(const TDriverEventRecord &record, uint32_t statusCode) {
  return statusCode != 0 && Post(record, record.PostMessageId.load(), statusCode);
}

bool PostAlarmMessage(const TDriverEventRecord &record, HostAlarm alarm) {
  switch (alarm) {
    case HostAlarm::kPhosphor:
      return Post(record, record.PhosphorMessageId.load(), 0);
    case HostAlarm::kTecOver:
      return Post(record, record.TecMessageId.load(), 0);
    case HostAlarm::kFrontEndOver:
      return Post(record, record.FrontEndMessageId.load(), 0);
  }
  return false;
}

void SignalInternalEvent(const TDriverEventRecord &record) {
  platform::Event **cell = record.InternalEvent.load();
  if (cell && *cell) (*cell)->Set();
}

}  // namespace qpcam
