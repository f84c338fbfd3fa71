// Events that a host hands over: the handle value carries an eventfd descriptor of the host's.
// Setting adds 1 to it, resetting drains it; neither waits, and the library never waits on a
// host's event (the host does, with poll or read). A null handle is no event: both return false.
// Safe from any thread.
#pragma once

namespace platform {

bool SetHostEvent(void *handle);
// True when the event is left clear.
bool ResetHostEvent(void *handle);

}  // namespace platform
