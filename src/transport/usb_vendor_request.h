// The request block of a USB control transfer as the transport and both USB libraries pass it:
// direction 1 device to host, type 2 vendor, recipient 0 device.
#pragma once

#include <cstdint>

namespace qpcam {

struct UsbVendorRequest {
  uint8_t direction = 0;
  uint8_t type = 2;
  uint8_t recipient = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
};

}  // namespace qpcam
