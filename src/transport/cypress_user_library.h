// The Cypress user library's 25 entry points, resolved by name from the module found beside this
// library or through the loader's search. The table counts as loaded only when all 25 resolve.
// Argument conventions: the user library's own header (ours, in sim/), repeated here as types.
// Threads: filled once under the API lock, then read only.
#pragma once

#include <cstdint>
#include <string>

#include "core/dynamic_library.h"
#include "transport/usb_vendor_request.h"

namespace qpcam {

namespace cyuser {
using NoArg = uint32_t (*)();
using Count = uint32_t (*)(uint32_t *);
using HandleOut = uint32_t (*)(uint32_t, uint32_t *);  // pipe info, packet size, product id, open
using Request = uint32_t (*)(uint32_t, const UsbVendorRequest *, uint32_t, uint32_t *, uint8_t *);
using HandleValue = uint32_t (*)(uint32_t, uint32_t);
using BulkIn = uint32_t (*)(uint32_t, uint8_t, uint8_t *, uint32_t, uint32_t *);
using BulkOut = uint32_t (*)(uint32_t, const uint8_t *, uint32_t, uint32_t *);
using ResetFX2 = uint32_t (*)(uint32_t, uint8_t);
using Details = uint32_t (*)(uint32_t, uint16_t *, uint16_t *, uint16_t *, uint16_t *);
using Download = uint32_t (*)(uint32_t, const uint8_t *, uint32_t);
using HandleOnly = uint32_t (*)(uint32_t);
}  // namespace cyuser

struct CypressUserLibrary {
  static constexpr const char *kNames[25] = {
      "cyUserInitialise",       "cyUserFinalise",        "cyUserGetNumberUSBdevices", "cyUserGetPipeInfo",
      "cyUserVendorRequest",    "cyUserSetTimeOut",      "cyUserBulkTransferIn",      "cyUserBulkTransferOut",
      "cyUserGetMaxPacketSize", "cyUserResetFX2",        "cyUserProductID",           "cyUserProductIDIndexed",
      "cyUserGetDeviceDetails", "cyUserDownload",        "cyUserRefreshUSB",          "cyUserResetUSB",
      "cyUserOpenUSBDevice",    "cyUserCloseUSBDevice",  "cyUserUSBDeviceAbort",      "cyUserGetDriverVersion",
      "cyUserReConnectUSB",     "cyUserCreateVRMDevice", "cyUserDeleteVRMDevice",     "cyUserGetNumberVRMdevices",
      "cyUserVRMVendorRequest"};

  // Loads "libcyuser.so" from folder (when given), else through the loader's search, resolves the
  // table and calls cyUserInitialise. False (nothing kept) when the module or an entry is missing.
  bool Load(const std::string &folder);

  void *entries[25] = {};
  bool loaded = false;

  template <typename Fn>
  Fn At(int i) const {
    return loaded ? reinterpret_cast<Fn>(entries[i]) : nullptr;
  }
};

}  // namespace qpcam
