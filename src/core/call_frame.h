// The frame every export follows: a "Params: ..." line on entry and a "Result: ..." line on exit,
// each formatted into a bounded stack buffer, freed of line feeds and sent to the log at debug
// severity; the body's exceptions never cross the boundary, and once the library is unloading an
// export answers at once without touching anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

#include "core/log.h"
#include "qpcam/qpcam.h"

namespace qpcam {

// Longest trace line kept; longer host strings are cut, never overrun.
constexpr size_t kTraceLineSize = 1024;

// Formats one trace line and sends it at debug severity. QPCAM_TRACE calls it only when debug lines
// are written: a line nobody reads is never formatted.
void TraceLine(const char *function, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Removes every line feed from a zero-terminated text in one pass; returns its new length.
size_t RemoveLineFeeds(char *text);

namespace detail {
inline std::atomic<bool> g_exportsClosed{false};
}  // namespace detail

// The detach closes the exports first: host threads may still call in while the process exits,
// and from then on every framed export answers RC_NOT_INITIALIZED without doing anything.
inline void CloseExports() { detail::g_exportsClosed.store(true, std::memory_order_release); }
inline bool ExportsClosed() { return detail::g_exportsClosed.load(std::memory_order_acquire); }
// Tests that run the detach in their own process open the exports again afterwards.
void ReopenExportsForTesting();

// Names the lines that lambdas inside the frame write after the export (see QPCAM_FUNCTION_NAME);
// an export called from inside another names its own lines while it runs.
class ExportFrameScope {
 public:
  explicit ExportFrameScope(const char *function) : previous_(log::detail::t_frameFunction) {
    log::detail::t_frameFunction = function;
  }
  ~ExportFrameScope() { log::detail::t_frameFunction = previous_; }
  ExportFrameScope(const ExportFrameScope &) = delete;
  ExportFrameScope &operator=(const ExportFrameScope &) = delete;

 private:
  const char *previous_;
};

// Runs an export's body; an exception becomes RC_ERROR and a log record. `function` is the
// export's name (its __func__).
template <class Body>
uint32_t RunExport(const char *function, Body &&body) noexcept {
  if (ExportsClosed()) return RC_NOT_INITIALIZED;
  ExportFrameScope frame(function);
  try {
    return body();
  } catch (const std::exception &e) {
    ::qpcam::log::Writef(::qpcam::log::kError, function, 0, "%s: exception: %s", function, e.what());
  } catch (...) {
    ::qpcam::log::Writef(::qpcam::log::kError, function, 0, "%s: unknown exception", function);
  }
  return RC_ERROR;
}

}  // namespace qpcam

// Trace from inside an export: QPCAM_TRACE("Params: mode[ %d ]\n", mode);
#define QPCAM_TRACE(...)                                                        \
  do {                                                                          \
    if (::qpcam::log::Enabled(::qpcam::log::kDebug))                            \
      ::qpcam::TraceLine(QPCAM_FUNCTION_NAME, __LINE__, __VA_ARGS__);           \
  } while (0)

// A line of an export written by the routine that does the export's work, under the export's name.
#define QPCAM_TRACE_AS(function, ...)                                           \
  do {                                                                          \
    if (::qpcam::log::Enabled(::qpcam::log::kDebug))                            \
      ::qpcam::TraceLine((function), __LINE__, __VA_ARGS__);                    \
  } while (0)
