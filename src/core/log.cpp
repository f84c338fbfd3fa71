#include "core/log.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

namespace qpcam::log {

namespace {

spdlog::level::level_enum ToSpdlog(int severity) {
  switch (severity) {
    case kFatal: return spdlog::level::critical;
    case kError: return spdlog::level::err;
    case kWarning: return spdlog::level::warn;
    case kInfo: return spdlog::level::info;
    case kDebug: return spdlog::level::debug;
    case kVerbose: return spdlog::level::trace;
    default: return spdlog::level::off;
  }
}

int FromSpdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical: return kFatal;
    case spdlog::level::err: return kError;
    case spdlog::level::warn: return kWarning;
    case spdlog::level::info: return kInfo;
    case spdlog::level::debug: return kDebug;
    case spdlog::level::trace: return kVerbose;
    default: return kNone;
  }
}

// The text layout the log has always had, so that existing log readers keep working:
// "YYYY-MM-DD HH:MM:SS.mmm SEVERITY [tid] [function@line] message".
class TextLayout final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg &msg, spdlog::memory_buf_t &dest) override {
    using namespace std::chrono;
    auto since = msg.time.time_since_epoch();
    std::time_t seconds = static_cast<std::time_t>(duration_cast<std::chrono::seconds>(since).count());
    int millis = static_cast<int>(duration_cast<milliseconds>(since).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char head[96];
    int n = std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%03d %-5s [%zu] [", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis,
                          SeverityName(FromSpdlog(msg.level)), msg.thread_id);
    if (n > 0) dest.append(head, head + std::min<size_t>(size_t(n), sizeof head - 1));
    const char *function = msg.source.funcname ? msg.source.funcname : "";
    dest.append(function, function + std::char_traits<char>::length(function));
    char tail[24];
    n = std::snprintf(tail, sizeof tail, "@%d] ", msg.source.line);
    if (n > 0) dest.append(tail, tail + std::min<size_t>(size_t(n), sizeof tail - 1));
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<TextLayout>(); }
};

// Writes to a descriptor the library opened itself, so that the file it checked is the file it writes.
class DescriptorSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  ~DescriptorSink() override { ::close(fd_); }

 protected:
  void sink_it_(const spdlog::details::log_msg &msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    const char *next = line.data();
    size_t left = line.size();
    while (left > 0) {
      const ssize_t written = ::write(fd_, next, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;  // a full disk loses log lines, never the caller's call
      next += written;
      left -= size_t(written);
    }
  }
  void flush_() override {}

 private:
  int fd_;
};

// A link planted where the log goes must not redirect it: the last part of the path is never followed,
// and only a regular file of this user with no other name is written.
int OpenLogFile(const std::string &path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat info {};
  // Emptied only once it is known to be ours.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1 ||
      ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct LogState {
  std::mutex mutex;  // guards logger and path, and every change of open, maxSeverity and the written severity
  std::shared_ptr<spdlog::logger> logger;
  std::string path;
  std::atomic<bool> open{false};
  std::atomic<int> maxSeverity{kInfo};
};

// Under the state's mutex: what Enabled compares with follows the file and the maximum severity.
void PublishWrittenSeverity(const LogState &state) {
  detail::g_writtenSeverity.store(state.open.load() ? state.maxSeverity.load() : int(kNone), std::memory_order_relaxed);
}

// Never destroyed: the detach still logs while static objects are being torn down.
LogState &State() {
  static LogState *state = new LogState();
  return *state;
}

std::shared_ptr<spdlog::logger> CurrentLogger() {
  LogState &state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.logger;
}

}  // namespace

const char *SeverityName(int severity) {
  static const char *const names[] = {"NONE", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "VERB"};
  return severity >= 0 && severity <= kVerbose ? names[severity] : names[0];
}

bool Init(const std::string &path) {
  LogState &state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.logger) state.logger->flush();
  state.logger.reset();
  state.open = false;
  PublishWrittenSeverity(state);
  const int fd = OpenLogFile(path);
  if (fd < 0) {
    state.path.clear();
    return false;
  }
  try {
    auto sink = std::make_shared<DescriptorSink>(fd);
    auto logger = std::make_shared<spdlog::logger>("qpcam", sink);
    logger->set_formatter(std::make_unique<TextLayout>());
    logger->set_level(spdlog::level::trace);  // the severity filter is ours
    logger->flush_on(spdlog::level::trace);   // synchronous: every record is on disk before the call returns
    state.logger = std::move(logger);
    state.path = path;
    state.maxSeverity = kInfo;
    state.open = true;
  } catch (const std::exception &) {
    state.path.clear();
    PublishWrittenSeverity(state);
    return false;
  }
  PublishWrittenSeverity(state);
  return true;
}

void Shutdown() {
  LogState &state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.open = false;
  PublishWrittenSeverity(state);
  if (state.logger) state.logger->flush();
  state.logger.reset();
}

bool IsOpen() { return State().open.load(); }

const std::string &Path() { return State().path; }

int MaxSeverity() { return State().maxSeverity.load(std::memory_order_relaxed); }

void SetMaxSeverity(int severity) {
  if (severity < kNone) severity = kNone;
  if (severity > kVerbose) severity = kVerbose;
  LogState &state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.maxSeverity.store(severity, std::memory_order_relaxed);
  PublishWrittenSeverity(state);
}

void Write(int severity, const char *function, int line, std::string_view message) {
  if (!Enabled(severity)) return;
  std::shared_ptr<spdlog::logger> logger = CurrentLogger();
  if (!logger) return;
  try {
    logger->log(spdlog::source_loc{"", line, function ? function : ""}, ToSpdlog(severity),
                spdlog::string_view_t(message.data(), message.size()));
  } catch (...) {
    // A full disk must not take the caller down.
  }
}

void Writev(int severity, const char *function, int line, const char *format, va_list args) {
  if (!Enabled(severity)) return;
  char buffer[2048];
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) return;
  size_t length = std::min<size_t>(size_t(n), sizeof buffer - 1);
  while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) --length;
  Write(severity, function, line, std::string_view(buffer, length));
}

void Writef(int severity, const char *function, int line, const char *format, ...) {
  if (!Enabled(severity)) return;
  va_list args;
  va_start(args, format);
  Writev(severity, function, line, format, args);
  va_end(args);
}

void Flush() {
  if (auto logger = CurrentLogger()) logger->flush();
}

}  // namespace qpcam::log
