/*
 * Forwards USB calls to a library loaded at run time, with each wrapper looking up its function by
 * name and falling back to 1 when there is none.
 */
#include "transport/lib_usb_if.h"

namespace qpcam {

// A plain name is paired with the folder, while a name with a slash passes a null folder. The
// outcome of this single load is kept in loaded_, which Entry tests before it asks for a symbol.
TLibUsbIF::TLibUsbIF(const std::string &name, const std::string &folder)
    : library_(TFilePath(name), name.find('/') == std::string::npos ? folder.c_str() : nullptr, false) {
  loaded_ = library_.Load() == TDynamicLibrary::kLoaded;
}

int TLibUsbIF::InterruptRead(libusb0::DevHandle *h, int endpoint, char *bytes, int size, int timeout) const {
  auto fn = Entry<libusb0::TransferFn>("usb_interrupt_read");
  return fn ? fn(h, endpoint, bytes, size, timeout) : 1;
}

int TLibUsbIF::ControlMsg(libusb0::DevHandle *h, int type, int request, int value, int index, char *bytes,
                          int size, int timeout) const {
  auto fn = Entry<libusb0::ControlMsgFn>("usb_control_msg");
  return fn ? fn(h, type, request, value, index, bytes, size, timeout) : 1;
}

int TLibUsbIF::SetConfiguration(libusb0::DevHandle *h) const {
  auto fn = Entry<libusb0::IntArgFn>("usb_set_configuration");
  return fn ? fn(h, 1) : 1;
}

int TLibUsbIF::ClaimInterface(libusb0::DevHandle *h) const {
  auto fn = Entry<libusb0::IntArgFn>("usb_claim_interface");
  return fn ? fn(h, 0) : 1;
}

}  // namespace qpcam
