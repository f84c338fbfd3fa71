// Exports of the header's "GPIB" section.
#include <cstring>

#include "controller/micro.h"
#include "core/call_frame.h"

extern "C" QPCAM_API uint32_t GPIBSend(int32_t id, uint16_t address, const char *text) {
  using namespace qpcam;
  QPCAM_TRACE("Params: id[ %d ]  address[ %d ]  text[ %s ]\n", id, address, text ? text : "");
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // No camera and no lock: the instrument hangs off the process-wide GPIB library.
    if (!text) return RC_P3_INVALID;
    return Micro::GPIBSend(id, address, text);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GPIBReceive(int32_t id, uint16_t address, char *text, int32_t size) {
  using namespace qpcam;
  QPCAM_TRACE("Params: id[ %d ]  address[ %d ]  text[%p ]  size[ %d ]\n", id, address, static_cast<void *>(text),
              size);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!text) return RC_P3_INVALID;
    return Micro::GPIBReceive(id, address, text, size);
  });
  // Only what arrived: the terminator lies inside the buffer, and a buffer of no size holds nothing.
  const int received = text && size > 0 ? static_cast<int>(strnlen(text, static_cast<size_t>(size))) : 0;
  QPCAM_TRACE("Result: ui ret[ %u ]  text[ %.*s ]\n", ret, received, text ? text : "");
  return ret;
}
