// The frame every export follows: a "Params: ..." line on entry and a "Result: ..." line on exit,
// each formatted into a bounded stack buffer, freed of line feeds and sent to the log at debug
// severity; the body's exceptions never cross the boundary.
#pragma once

#include <cstdint>
#include <exception>

#include "core/log.h"
#include "qpcam/qpcam.h"

namespace qpcam {

// Longest trace line kept; longer host strings are cut, never overrun.
constexpr size_t kTraceLineSize = 1024;

// Formats one trace line (always, whatever the severity) and sends it at debug severity.
void TraceLine(const char *function, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Removes every line feed from a zero-terminated text in one pass; returns its new length.
size_t RemoveLineFeeds(char *text);

// Runs an export's body; an exception becomes RC_ERROR and a log record.
template <class Body>
uint32_t RunExport(const char *function, Body &&body) noexcept {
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
#define QPCAM_TRACE(...) ::qpcam::TraceLine(__func__, __LINE__, __VA_ARGS__)

// Defines the body of an export with the exception barrier: QPCAM_EXPORT_BODY({ ...; return RC_SUCCESS; })
#define QPCAM_EXPORT_BODY(...) return ::qpcam::RunExport(__func__, [&]() -> uint32_t __VA_ARGS__)
