/*
 * Turns a printf-style trace call into a single debug log line that holds no line feeds.
 */
#include "core/call_frame.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qpcam {

size_t RemoveLineFeeds(char *text) {
  char *read = std::strchr(text, '\n');
  if (!read) return std::strlen(text);
  // Writing starts at the first line feed, so "a\nb\n" becomes "ab" with length 2.
  char *write = read;
  for (; *read; ++read) {
    if (*read != '\n') *write++ = *read;
  }
  *write = '\0';
  return size_t(write - text);
}

void ReopenExportsForTesting() { detail::g_exportsClosed.store(false, std::memory_order_release); }

void TraceLine(const char *function, int line, const char *format, ...) {
  char buffer[kTraceLineSize];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) buffer[0] = '\0';
  // The length is taken here because n exceeds the buffer when the text was cut.
  size_t length = RemoveLineFeeds(buffer);
  log::Write(log::kDebug, function, line, std::string_view(buffer, length));
}

}  // namespace qpcam
