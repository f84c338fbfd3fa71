// libusb 0.1 loaded at run time. Every operation resolves its entry point by name on each call (the
// library may lack some, as Debian's build lacks usb_get_version); without the library or the entry
// point an operation returns 1 without calling. One owner (CypressLibUsbDirect); no lock of its own.
#pragma once

#include <cstdint>
#include <string>

#include "core/dynamic_library.h"
#include "transport/libusb0_abi.h"

namespace qpcam {

class TLibUsbIF {
 public:
  // folder is tried first; a name with a '/' is loaded as that path.
  TLibUsbIF(const std::string &name, const std::string &folder);
  bool loaded() const { return loaded_; }

  template <typename Fn>
  Fn Entry(const char *name) const {
    return loaded_ ? reinterpret_cast<Fn>(library_.Symbol(name)) : nullptr;
  }

  int InterruptRead(libusb0::DevHandle *h, int endpoint, char *bytes, int size, int timeout) const;
  int ControlMsg(libusb0::DevHandle *h, int type, int request, int value, int index, char *bytes, int size,
                 int timeout) const;
  int SetConfiguration(libusb0::DevHandle *h) const;  // always configuration 1
  int ClaimInterface(libusb0::DevHandle *h) const;    // always interface 0

 private:
  TDynamicLibrary library_;
  bool loaded_ = false;
};

}  // namespace qpcam
