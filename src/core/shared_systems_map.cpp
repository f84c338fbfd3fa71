#include "core/shared_systems_map.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "accessories/trigger_board.h"
#include "core/call_frame.h"
#include "core/camera_table.h"
#include "core/log.h"
#include "platform/shared_memory.h"
#include "transport/usb_device_list.h"

namespace qpcam {

namespace {

std::atomic<TSharedSystemsMap *> g_map{nullptr};

// The longest text: the last of the 480 bytes is always its terminator.
constexpr size_t kMaxTextLength = kSharedSystemsTextSize - 1;

struct TRegistryLine {
  unsigned long processId = 0;
  char kind = 0;
  long number = 0;
};

size_t SkipBlanks(const std::string &text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

// Reads "<pid>: <kind>: <number>". Anything after the number is ignored, as a scanf of
// "%d: %c: %d" would; a line without all three parts is no registry line.
bool ParseLine(const std::string &line, TRegistryLine &out) {
  size_t at = SkipBlanks(line, 0);
  size_t digits = at;
  unsigned long pid = 0;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
    if (pid > (ULONG_MAX - 9) / 10) return false;
    pid = pid * 10 + static_cast<unsigned long>(line[at++] - '0');
  }
  if (at == digits || at >= line.size() || line[at] != ':') return false;
  at = SkipBlanks(line, at + 1);
  if (at >= line.size()) return false;
  char kind = line[at++];
  if (at >= line.size() || line[at] != ':') return false;
  at = SkipBlanks(line, at + 1);
  bool negative = at < line.size() && line[at] == '-';
  if (negative) ++at;
  digits = at;
  long number = 0;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
    if (number > (LONG_MAX - 9) / 10) return false;
    number = number * 10 + (line[at++] - '0');
  }
  if (at == digits) return false;
  out.processId = pid;
  out.kind = kind;
  out.number = negative ? -number : number;
  return true;
}

// The lines of the text, split at carriage returns and line feeds, empty ones skipped.
std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

unsigned long OwnProcessId() { return static_cast<unsigned long>(getpid()); }

bool ProcessExists(unsigned long pid) {
  if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) return false;
  if (kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;  // alive, but another user's
}

uint32_t ReadCount(const void *data) {
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Appends a line with its line end when it still fits (a text that another process wrote with bare
// line feeds grows when rewritten).
void AppendLine(std::string &text, const std::string &line) {
  if (text.size() + line.size() + 2 <= kMaxTextLength) text += line + "\r\n";
}

std::string FormatLine(unsigned long pid, char kind, int32_t number) {
  char line[64];
  std::snprintf(line, sizeof line, "%lu: %c: %d\r\n", pid, kind, static_cast<int>(number));
  return line;
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// What goes before a new line: another process may have left its last line without a line end,
// and a line appended to it could then be neither seen nor removed.
std::string_view SeparatorBefore(const std::string &text) {
  return text.empty() || IsLineEnd(text.back()) ? std::string_view() : std::string_view("\r\n");
}

// The text without its first line that reads exactly `line` (given without its line end), that
// line's own end (CR LF, LF or a bare CR) going with it; false when no line reads so.
bool RemoveWholeLine(std::string &text, std::string_view line) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(start, end - start) == line) {
      size_t next = end;
      if (next < text.size() && text[next] == '\r') ++next;
      if (next < text.size() && text[next] == '\n') ++next;
      text.erase(start, next - start);
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

int32_t RegistryDeviceNumber(char kind, uint32_t index) {
  switch (kind) {
    case 'U':
      return GetUSBDeviceID(index);
    case 'P': {
      uint32_t usb = CameraTable().UsbHeadCount.load();
      return index >= usb && index < MaxCameras ? static_cast<int32_t>(index - usb) : -1;
    }
    case 'T':
      return TheTriggerBoard().GetDeviceNumber(index);
    default:
      return -1;
  }
}

TSharedSystemsMap::TSharedSystemsMap(std::unique_ptr<platform::NamedSharedMemory> memory)
    : memory_(std::move(memory)) {}

TSharedSystemsMap::~TSharedSystemsMap() = default;

std::unique_ptr<TSharedSystemsMap> TSharedSystemsMap::Create() {
  char name[64];
  std::snprintf(name, sizeof name, "%s%d", kSharedSystemsMapBaseName, 0);
  std::unique_ptr<platform::NamedSharedMemory> memory =
      platform::NamedSharedMemory::CreateOrOpen(name, kSharedSystemsMapSize);
  if (!memory || !memory->data() || memory->size() < kSharedSystemsMapSize) return nullptr;
  return std::unique_ptr<TSharedSystemsMap>(new TSharedSystemsMap(std::move(memory)));
}

bool TSharedSystemsMap::alreadyExisted() const { return memory_->alreadyExisted(); }

void TSharedSystemsMap::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::memset(memory_->data(), 0, kSharedSystemsMapSize);
}

std::string TSharedSystemsMap::ReadText() const {
  const char *text = static_cast<const char *>(memory_->data()) + 4;
  // Another process may have left the text without a terminator: never read past the last byte.
  char copy[kSharedSystemsTextSize];
  std::memcpy(copy, text, kSharedSystemsTextSize);
  return std::string(copy, strnlen(copy, kMaxTextLength));
}

void TSharedSystemsMap::WriteText(const std::string &text) {
  unsigned char *bytes = static_cast<unsigned char *>(memory_->data());
  size_t length = text.size() < kMaxTextLength ? text.size() : kMaxTextLength;
  std::memcpy(bytes + 4, text.data(), length);
  std::memset(bytes + 4 + length, 0, kSharedSystemsTextSize - length);
  // The count follows the text it describes.
  uint32_t count = static_cast<uint32_t>(SplitLines(text.substr(0, length)).size());
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(count >> (8 * i));
}

uint32_t TSharedSystemsMap::LineCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ReadCount(memory_->data());
}

std::string TSharedSystemsMap::Text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ReadText();
}

uint32_t TSharedSystemsMap::IsSystemAvailable(char kind, uint32_t index, int *callerIsOwner) {
  if (callerIsOwner) *callerIsOwner = 0;
  QPCAM_TRACE("Params: system[ %d ]\n", static_cast<int>(index));
  uint32_t ret = RC_SUCCESS;
  int owner = 0;
  if (index < MaxCameras) {
    int32_t number = RegistryDeviceNumber(kind, index);
    if (number < 0) {
      ret = RC_USB_ERROR;
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      std::string text = ReadText();
      if (text.empty()) {
        QPCAM_TRACE("No devices[ %lu ]\n", static_cast<unsigned long>(ReadCount(memory_->data())));
      } else {
        QPCAM_TRACE("szDevices = [\"%s\"]\n", text.c_str());
      }
      // The text decides, not the count: another process's count may be stale.
      for (const std::string &line : SplitLines(text)) {
        TRegistryLine entry;
        if (!ParseLine(line, entry) || entry.kind != kind || entry.number != number) continue;
        if (entry.processId == OwnProcessId()) {
          owner = 1;
        } else {
          ret = RC_NOT_AVAILABLE;
        }
        break;
      }
    }
  }
  if (callerIsOwner) *callerIsOwner = owner;
  QPCAM_TRACE("Result: ui ret[ %u ]  callerIsOwner[ %d ]\n", ret, owner);
  return ret;
}

int TSharedSystemsMap::AddSystemToSharedMemory(char kind, uint32_t index) {
  int32_t number = RegistryDeviceNumber(kind, index);
  if (number < 0) return -1;
  std::string line = FormatLine(OwnProcessId(), kind, number);
  QPCAM_TRACE("New system = [ \"%s\" ]\n", line.c_str());
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text = ReadText();
  const std::string_view separator = SeparatorBefore(text);
  if (text.size() + separator.size() + line.size() > kMaxTextLength) {
    LOG_WARN("AddSystemToSharedMemory - registry full, %c %d not recorded", kind, static_cast<int>(number));
    return -1;
  }
  text += separator;
  WriteText(text + line);
  return 0;
}

int TSharedSystemsMap::RemoveSystemFromSharedMemory(char kind, uint32_t index) {
  int32_t number = RegistryDeviceNumber(kind, index);
  if (number < 0) return -1;
  std::string line = FormatLine(OwnProcessId(), kind, number);
  QPCAM_TRACE("System to Remove = [ \"%s\" ]\n", line.c_str());
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text = ReadText();
  QPCAM_TRACE("Shared memory = [ \"%s\" ]\n", text.c_str());
  // Only a whole line matches ("12: P: 0" must not match inside "112: P: 0"), whatever line ends
  // the other processes wrote around it.
  if (!RemoveWholeLine(text, std::string_view(line).substr(0, line.size() - 2))) return -1;
  WriteText(text);
  return 0;
}

uint32_t TSharedSystemsMap::RemoveMySystemsFromSharedMemory() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text = ReadText();
  QPCAM_TRACE("szDevices = [\"%s\"]\n", text.c_str());
  std::string kept;
  for (const std::string &line : SplitLines(text)) {
    TRegistryLine entry;
    if (ParseLine(line, entry) && entry.processId == OwnProcessId()) continue;
    AppendLine(kept, line);
  }
  WriteText(kept);
  QPCAM_TRACE("Result: ui ret[ %u ]\n", RC_SUCCESS);
  return RC_SUCCESS;
}

void TSharedSystemsMap::RemoveDeadProcessLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text = ReadText();
  std::string kept;
  for (const std::string &line : SplitLines(text)) {
    TRegistryLine entry;
    if (ParseLine(line, entry) && ProcessExists(entry.processId)) {
      AppendLine(kept, line);
    } else {
      LOG_INFO("RemoveDeadProcessLines - dropping \"%s\"", line.c_str());
    }
  }
  WriteText(kept);
}

TSharedSystemsMap *SharedSystemsMap() { return g_map.load(); }

void SetSharedSystemsMap(std::unique_ptr<TSharedSystemsMap> map) { delete g_map.exchange(map.release()); }

}  // namespace qpcam
