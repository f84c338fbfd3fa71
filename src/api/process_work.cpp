/*
 * Does the process-wide work that needs no camera scope: it reports the current camera's status,
 * clears or prints the shared registry and sets the log threshold. The two registry functions
 * first make sure the systems were counted, then act only if the map is present. Each function
 * returns success, even when there was no map to work on.
 */
#include "api/process_work.h"

#include <string>

#include "core/camera_table.h"
#include "core/guards.h"
#include "core/log.h"
#include "core/shared_systems_map.h"
#include "qpcam/qpcam.h"

namespace qpcam::service {

uint32_t IsInitialised(uint32_t &initialised) {
  const uint32_t status = CurrentCameraStatus();
  initialised = status == kCameraIdle || status == kCameraAcquiring ? 1 : 0;
  return RC_SUCCESS;
}

uint32_t ResetSharedMemory() {
  EnsureSystemCounts();
  // Another process may be initialising a camera now; the caller accepts that.
  if (TSharedSystemsMap *map = SharedSystemsMap()) map->Clear();
  return RC_SUCCESS;
}

uint32_t DumpSharedMemory(std::FILE &out) {
  EnsureSystemCounts();
  if (TSharedSystemsMap *map = SharedSystemsMap()) {
    const std::string text = map->Text();
    std::fprintf(&out, "Devices = [ %u\nData = [ \"", map->LineCount());
    // Written by length, so a zero byte inside the text does not cut it short.
    std::fwrite(text.data(), 1, text.size(), &out);
    std::fputs("\" ]\n", &out);
  }
  return RC_SUCCESS;
}

uint32_t SetLogSeverity(uint32_t severity) {
  log::SetMaxSeverity(static_cast<int>(severity));
  return RC_SUCCESS;
}

}  // namespace qpcam::service
