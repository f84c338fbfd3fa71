// How the device threads tell the host: they set the host's events and post registered messages
// to the host's window, both as kept in the camera's TDriverEventRecord. The host's handles are
// borrowed; nothing here waits or closes them. Safe from any thread.
#pragma once

#include <cstdint>

#include "transport/driver_event_record.h"

namespace qpcam {

// Which host events a transport serves.
enum class HostEventTransport {
  kPci,  // driver, acquisition-status and saturation events
  kUsb,  // driver, ESD, over-temperature, acquisition-status, phosphor, TEC and front-end events
};

enum class HostAlarm { kPhosphor, kTecOver, kFrontEndOver };

// Takes the ids of the posted messages into the record; done at every device-thread start.
void RegisterHostMessages(TDriverEventRecord &record);

// Forgets the host events that the transport serves. The device threads do this as they start,
// so a host registers its events after the device has started.
void ForgetHostEvents(TDriverEventRecord &record, HostEventTransport transport);

// Set or clear one of the host's events; false for a null handle or a failed write.
bool SignalHostEvent(HostEventHandle event);
bool ClearHostEvent(HostEventHandle event);

// Posts "PEXON_POSTMICROMESSAGE" with the status code (lParam 0) to the record's window, for a
// non-zero code. False when nothing was posted (no window, code 0, or the post failed).
bool PostStatusMessage(const TDriverEventRecord &record, uint32_t statusCode);

// Posts the alarm's message (both parameters 0) to the record's window after the alarm changed.
bool PostAlarmMessage(const TDriverEventRecord &record, HostAlarm alarm);

// Sets the library's own acquisition event when one is registered (after every progress event).
void SignalInternalEvent(const TDriverEventRecord &record);

}  // namespace qpcam
