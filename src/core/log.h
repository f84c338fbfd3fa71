// The library's log: one plain text file written synchronously, rotated only when the library loads.
// Severities keep the numbers the configuration uses ("plogSeverity"): a record is written when its
// severity is at or below the maximum. Lines read
//   YYYY-MM-DD HH:MM:SS.mmm SEVERITY [thread id] [function@line] message
// Safe to call from any thread, before Init (nothing is written) and after Shutdown.
#pragma once

#include <atomic>
#include <cstdarg>
#include <string>
#include <string_view>

namespace qpcam::log {

enum Severity : int {
  kNone = 0,
  kFatal = 1,
  kError = 2,
  kWarning = 3,
  kInfo = 4,
  kDebug = 5,
  kVerbose = 6,
};

// "NONE", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "VERB"; "NONE" for anything else.
const char *SeverityName(int severity);

// Opens (creates) the log file with the maximum severity at info. Returns false when the file
// cannot be opened; the library then runs without a log file.
bool Init(const std::string &path);
// Closes the file after flushing it.
void Shutdown();
bool IsOpen();
const std::string &Path();

int MaxSeverity();
void SetMaxSeverity(int severity);

namespace detail {
// The highest severity written now: the maximum severity while the file is open, else 0. Read on
// every trace line of every export, so it is one relaxed load.
inline std::atomic<int> g_writtenSeverity{kNone};
// The export whose frame this thread runs in (null outside one); set by the frame.
inline thread_local const char *t_frameFunction = nullptr;
}  // namespace detail

// True when a logger exists and a record of this severity would be written.
inline bool Enabled(int severity) {
  return severity > kNone && severity <= detail::g_writtenSeverity.load(std::memory_order_relaxed);
}

// __func__ inside a lambda is "operator()", which tells a log reader nothing: a line written from a
// lambda is named after the export whose frame runs it.
constexpr bool IsLambdaBody(std::string_view function) { return function == "operator()"; }
template <bool InLambda>
inline const char *LineFunction(const char *own) {
  if constexpr (InLambda) {
    const char *frame = detail::t_frameFunction;
    return frame ? frame : own;
  } else {
    return own;
  }
}

void Write(int severity, const char *function, int line, std::string_view message);
void Writef(int severity, const char *function, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void Writev(int severity, const char *function, int line, const char *format, va_list args);
void Flush();

}  // namespace qpcam::log

// The name a line written here carries: the enclosing function, or the export for a lambda.
#define QPCAM_FUNCTION_NAME ::qpcam::log::LineFunction<::qpcam::log::IsLambdaBody(__func__)>(__func__)

#define QPCAM_LOG(severity, ...)                                                   \
  do {                                                                             \
    if (::qpcam::log::Enabled(severity))                                           \
      ::qpcam::log::Writef((severity), QPCAM_FUNCTION_NAME, __LINE__, __VA_ARGS__); \
  } while (0)

#define LOG_FATAL(...) QPCAM_LOG(::qpcam::log::kFatal, __VA_ARGS__)
#define LOG_ERROR(...) QPCAM_LOG(::qpcam::log::kError, __VA_ARGS__)
#define LOG_WARN(...) QPCAM_LOG(::qpcam::log::kWarning, __VA_ARGS__)
#define LOG_INFO(...) QPCAM_LOG(::qpcam::log::kInfo, __VA_ARGS__)
#define LOG_DEBUG(...) QPCAM_LOG(::qpcam::log::kDebug, __VA_ARGS__)
#define LOG_VERB(...) QPCAM_LOG(::qpcam::log::kVerbose, __VA_ARGS__)
