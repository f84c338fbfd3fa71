// The simulated GPIB library: one instrument on every board and address, whose reply, byte count
// and status word a test sets, and a log of every call in order (its board, address, option or
// value and the text it carried). Threads: one mutex guards everything; hosts call from any thread.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kvgpib_api.h"

namespace {

// Plays one GPIB instrument in memory. The kv_ calls that carry traffic are logged and answered
// from a single shared Instrument, while the kvsim_ calls set its answers beforehand and read the
// record afterwards. A test usually resets, sets a reply and status, runs the code under test and
// then inspects the log, the counters or the last text sent. Byte counts stay in the Instrument
// until a getter fetches them, so a transfer from another thread in between replaces the count.
// The mutex is not recursive: code that holds it must not call another entry point that locks.
struct Call {
  std::string name;
  int32_t board = 0;
  int32_t address = -1;  // -1: the call names none
  int32_t value = 0;     // kv_ibconfig's option x 65536 + value; kv_Receive's and kv_Send's count
  std::string text;
};

// State behind every board and address alike. Status and error change only through
// kvsim_set_status and kvsim_reset, so a configured error persists over any number of calls.
struct Instrument {
  std::mutex mutex;
  std::string reply;
  // Negative means that kv_Receive reports the bytes it really copied; zero or more is reported as
  // given.
  int32_t reportedCount = -1;
  int32_t status = 0;
  int32_t error = 0;
  int32_t count = 0;  // bytes moved by the last call
  std::string lastSent;
  int32_t sends = 0, receives = 0, clears = 0;
  std::vector<uint16_t> remote;
  std::vector<Call> calls;
};

constexpr size_t kCallLogCapacity = 1u << 16;  // the oldest calls go first beyond it

// Expects the caller to hold the mutex.
void Log(Instrument &s, const char *name, int32_t board, int32_t address, int32_t value, std::string text = {}) {
  // Dropping half at once makes the costly shift rare. At 65536 entries the oldest 32768 go, so
  // after the push the log holds 32769 and what was index 32768 becomes index 0. The counters in
  // Instrument are not reduced.
  if (s.calls.size() >= kCallLogCapacity) s.calls.erase(s.calls.begin(), s.calls.begin() + kCallLogCapacity / 2);
  s.calls.push_back(Call{name, board, address, value, std::move(text)});
}

Instrument &Sim() {
  static Instrument *instrument = new Instrument();  // never destroyed: hosts may call during exit
  return *instrument;
}

// Every call leaves the configured status and its own byte count.
void Finish(Instrument &s, int32_t count) { s.count = count; }

}  // namespace

extern "C" {

void kv_SendIFC(int32_t board) {
  Instrument &s = Sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.clears;
  Log(s, "kv_SendIFC", board, -1, 0);
  Finish(s, 0);
}

void kv_EnableRemote(int32_t board, const uint16_t *addresses) {
  Instrument &s = Sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.remote.clear();
  // Reads at most 32 entries, which bounds the loop when no end mark comes; a null list gives an
  // empty one.
  for (size_t i = 0; addresses && i < 32; ++i) {
    s.remote.push_back(addresses[i]);
    // The end mark is stored before the loop stops, so {5, 0xFFFF} is kept as two entries and
    // logged with address 5 and value 2.
    if (addresses[i] == KVGPIB_NOADDR) break;
  }
  Log(s, "kv_EnableRemote", board, s.remote.empty() ? -1 : s.remote[0], static_cast<int32_t>(s.remote.size()));
  Finish(s, 0);
}

void kv_Send(int32_t board, uint16_t address, const void *buffer, int32_t count, int32_t) {
  Instrument &s = Sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.sends;
  // A null buffer or a negative count becomes a send of 0 bytes, which is still counted and
  // logged.
  const int32_t n = buffer ? std::max<int32_t>(count, 0) : 0;
  // Copies by length, so zero bytes inside the message are preserved.
  s.lastSent.assign(static_cast<const char *>(buffer ? buffer : ""), static_cast<size_t>(n));
  Log(s, "kv_Send", board, address, n, s.lastSent);
  Finish(s, n);
}

void kv_Receive(int32_t board, uint16_t address, void *buffer, int32_t count, int32_t) {
  Instrument &s = Sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.receives;
  // Logs the count as asked for, before it is limited.
  Log(s, "kv_Receive", board, address, count);
  const int32_t room = buffer ? std::max<int32_t>(count, 0) : 0;
  // Limits the copy to both the buffer and the reply. The reply is not used up: the next receive
  // starts at its first byte again, and no terminator is added.
  const int32_t n = std::min<int32_t>(room, static_cast<int32_t>(s.reply.size()));
  if (n > 0) std::memcpy(buffer, s.reply.data(), static_cast<size_t>(n));
  // The reported count can differ from what was copied: reply "ABCDE" with count 3 copies 3 bytes,
  // yet with reportedCount 100 kv_getibcntl answers 100. This lets a test try a count beyond the
  // buffer.
  Finish(s, s.reportedCount >= 0 ? s.reportedCount : n);
}

int32_t kv_getibsta(void) {
  std::lock_guard<std::mutex> lock(Sim().mutex);
  return Sim().status;
}

int32_t kv_getiberr(void) {
  std::lock_guard<std::mutex> lock(Sim().mutex);
  return Sim().error;
}

int32_t kv_getibcntl(void) {
  std::lock_guard<std::mutex> lock(Sim().mutex);
  return Sim().count;
}

int32_t kv_getibcnt(void) { return kv_getibcntl(); }
int32_t kv_ibconfig(int32_t unit, int32_t option, int32_t value) {
  Instrument &s = Sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Packs both numbers into one: option 5 with value 1 is logged as 327681. They can be told apart
  // again only while value lies between 0 and 65535.
  Log(s, "kv_ibconfig", unit, -1, option * 65536 + value);
  // Read directly, because kv_getibsta would lock the mutex already held here and never return.
  return s.status;
}

void kv_ReadStatusByte(int32_t board, uint16_t address, int16_t *result) {
  Instrument &s = Sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  Log(s, "kv_ReadStatusByte", board, address, 0);
  if (result) *result = 0;
}

// From here to kv_PassControl the calls neither reach the log nor change the counters; those that
// return kv_getibsta still show a status set by the test.
void kv_EnableLocal(int32_t, const uint16_t *) {}
void kv_ResetSys(int32_t, const uint16_t *) {}
void kv_DevClear(int32_t, uint16_t) {}
int32_t kv_ibwrt(int32_t, const void *, int32_t) { return kv_getibsta(); }
int32_t kv_ibrd(int32_t, void *, int32_t) { return kv_getibsta(); }
int32_t kv_ibfindA(const char *) { return 0; }
int32_t kv_ibfindW(const uint16_t *) { return 0; }
int32_t kv_ibrsc(int32_t, int32_t) { return kv_getibsta(); }
int32_t kv_ibtmo(int32_t, int32_t) { return kv_getibsta(); }
int32_t kv_ibclr(int32_t) { return kv_getibsta(); }
int32_t kv_ibloc(int32_t) { return kv_getibsta(); }
int32_t kv_ibrdfA(int32_t, const char *) { return kv_getibsta(); }
int32_t kv_ibrdfW(int32_t, const uint16_t *) { return kv_getibsta(); }
int32_t kv_ibsic(int32_t) { return kv_getibsta(); }
int32_t kv_ibwrtfA(int32_t, const char *) { return kv_getibsta(); }
int32_t kv_ibwrtfW(int32_t, const uint16_t *) { return kv_getibsta(); }
int32_t kv_ibdev(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t kv_ibwait(int32_t, int32_t) { return kv_getibsta(); }
int32_t kv_ibrsp(int32_t, char *pollByte) {
  if (pollByte) *pollByte = 0;
  return kv_getibsta();
}
void kv_WaitSRQ(int32_t, int16_t *result) {
  // Answers 0 at once instead of waiting for a service request.
  if (result) *result = 0;
}
void kv_PassControl(int32_t, uint16_t) {}

// Restores the fields one by one, since the mutex makes Instrument unassignable; a new field needs
// its own line here or it carries over between tests.
void kvsim_reset(void) {
  Instrument &s = Sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.reply.clear();
  s.reportedCount = -1;
  s.status = s.error = s.count = 0;
  s.lastSent.clear();
  s.sends = s.receives = s.clears = 0;
  s.remote.clear();
  s.calls.clear();
}

void kvsim_set_reply(const char *text, int32_t reportedCount) {
  Instrument &s = Sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Taken as a C string, so a reply ends at its first zero byte; null gives an empty reply.
  s.reply = text ? text : "";
  s.reportedCount = reportedCount;
}

void kvsim_set_status(int32_t status, int32_t error) {
  Instrument &s = Sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.status = status;
  s.error = error;
}

int32_t kvsim_last_sent(char *out, int32_t capacity) {
  Instrument &s = Sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (out && capacity > 0) std::memcpy(out, s.lastSent.data(), std::min<size_t>(s.lastSent.size(), size_t(capacity)));
  // Gives the full length even if less was copied, so a result above capacity means the text was
  // cut. A null out just asks for the length.
  return static_cast<int32_t>(s.lastSent.size());
}

int32_t kvsim_count(const char *call) {
  Instrument &s = Sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  const std::string name = call ? call : "";
  if (name == "kv_Send") return s.sends;
  if (name == "kv_Receive") return s.receives;
  if (name == "kv_SendIFC") return s.clears;
  // Tells a name that is not counted, null included, from a counted call that has not happened
  // yet, which gives 0.
  return -1;
}

int32_t kvsim_remote_list(uint16_t *out, int32_t capacity) {
  Instrument &s = Sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (int32_t i = 0; out && i < capacity && size_t(i) < s.remote.size(); ++i) out[i] = s.remote[size_t(i)];
  // The length includes the end mark when the list had one, and is not limited by capacity.
  return static_cast<int32_t>(s.remote.size());
}

int32_t kvsim_call_count(void) {
  Instrument &s = Sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  return static_cast<int32_t>(s.calls.size());
}

int32_t kvsim_call(int32_t index, KvSimCall *out) {
  Instrument &s = Sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (index < 0 || size_t(index) >= s.calls.size() || !out) return -1;
  const Call &c = s.calls[size_t(index)];
  // Clearing the record first supplies the terminator and leaves no old bytes behind a short text.
  std::memset(out, 0, sizeof *out);
  std::snprintf(out->name, sizeof out->name, "%s", c.name.c_str());
  out->board = c.board;
  out->address = c.address;
  out->value = c.value;
  // Keeps the last byte for the terminator: a 300-byte text is copied as 255 bytes while the call
  // returns 300.
  const size_t n = std::min(c.text.size(), sizeof out->text - 1);
  std::memcpy(out->text, c.text.data(), n);
  return static_cast<int32_t>(c.text.size());
}

}  // extern "C"
