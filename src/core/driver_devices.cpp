/*
 * Probes the numbered device paths in turn and closes each opened handle at once.
 */
#include "core/driver_devices.h"

#include <cerrno>
#include <cstdio>

#include "platform/pci_driver.h"

namespace qpcam {

int32_t CountDriverDevices() {
  for (int32_t n = 1; n <= kMaxDriverDevices; ++n) {
    char path[32];
    std::snprintf(path, sizeof path, "\\\\.\\QPCAM%d", int(n));
    int reason = 0;
    if (void *handle = platform::OpenDevice(path, reason)) {
      platform::CloseDevice(handle);
    } else if (reason == ENOENT) {
      // Only ENOENT ends the count: if device 3 is missing, the result is 2.
      return n - 1;
    }
  }
  return kMaxDriverDevices;
}

}  // namespace qpcam
