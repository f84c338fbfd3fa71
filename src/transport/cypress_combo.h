// The process-wide USB library switch: decides once which USB library serves every USB camera
// (libusb 0.1 when it finds a head, else the Cypress user library, else libusb all the same) and
// forwards the device operations to it. Devices are named by the handle Open gives: the user
// library's handle, or the libusb backend's device id.
//
// Threads: created under the API lock; the backend choice never changes afterwards. The user
// library serialises its own calls; the libusb backend locks per device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "transport/cypress_lib_usb_direct.h"
#include "transport/cypress_user_library.h"
#include "transport/usb_settings.h"
#include "transport/usb_vendor_request.h"

namespace qpcam {

// Where the switch looks for the two libraries.
struct UsbLibraryLocations {
  std::string libusbName;    // LibUsbLibraryName()
  std::string libusbFolder;  // the current directory, tried first
  std::string cyuserFolder;  // the folder of this library's own module
  uint16_t vendorId;         // the maker's (MakerVendorId)
  static UsbLibraryLocations Default();
};

class CypressCombo {
 public:
  enum class Backend { kNone, kCypress, kLibUsb };
  static constexpr uint32_t kSuccess = 20002;
  static constexpr uint32_t kFailure = 20003;

  explicit CypressCombo(const UsbLibraryLocations &where);
  virtual ~CypressCombo();
  CypressCombo(const CypressCombo &) = delete;
  CypressCombo &operator=(const CypressCombo &) = delete;

  Backend backend() const { return backend_; }
  bool LibraryLoaded() const;
  CypressLibUsbDirect *libusb() const { return libusb_.get(); }

  uint32_t GetNivraDevices();
  uint32_t GetNumberDevices(uint32_t *count);
  uint32_t GetProductID(uint32_t n, uint32_t *productId);  // of the n-th device
  uint32_t Open(uint32_t n, uint32_t *handle);
  uint32_t Close(uint32_t handle);
  uint32_t ProductIDOf(uint32_t handle, uint32_t *productId);
  uint32_t GetDeviceDetails(uint32_t handle, uint16_t *vendorId, uint16_t *productId, uint16_t *release,
                            uint16_t *packetSize);
  uint32_t GetPipes(uint32_t handle, uint32_t *count);
  uint32_t GetMaxPacketSize(uint32_t handle, uint32_t *size);
  // GetCypressDriverVersion: "%lu.%lu.%lu.0" from the user library's version word; 20003 without it.
  uint32_t GetDriverVersion(char *text, uint32_t size);
  uint32_t GetDriverVersionNumber(uint32_t *version);  // user library only
  static void FormatDriverVersion(uint32_t version, char *text, uint32_t size);
  uint32_t ResetUSB(uint32_t handle);                  // user library only
  uint32_t ReConnect(uint32_t handle);
  uint32_t Refresh(uint32_t handle);
  uint32_t Abort(uint32_t handle);  // user library only
  uint32_t ResetFX2(uint32_t handle, uint8_t hold);
  uint32_t SetTimeOut(uint32_t handle, uint32_t milliseconds);
  uint32_t BulkTransferIn(uint32_t handle, uint8_t *buffer, uint32_t size, uint32_t *transferred, uint8_t pipe);
  uint32_t BulkTransferOut(uint32_t handle, const uint8_t *data, uint32_t size, uint32_t *transferred);
  uint32_t VendorRequest(uint32_t handle, const UsbVendorRequest &request, uint32_t length, uint32_t *transferred,
                         uint8_t *data);

 private:
  std::unique_ptr<CypressLibUsbDirect> libusb_;
  CypressUserLibrary cypress_;
  Backend backend_ = Backend::kNone;
};

// The switch in force, created on first call (under the API lock).
CypressCombo &GetCypressCombo();
// Puts a switch of a test's own in force for its scope (null: the process-wide one).
class ScopedCypressCombo {
 public:
  explicit ScopedCypressCombo(CypressCombo *combo);
  ~ScopedCypressCombo();
  ScopedCypressCombo(const ScopedCypressCombo &) = delete;
  ScopedCypressCombo &operator=(const ScopedCypressCombo &) = delete;

 private:
  CypressCombo *previous_;
};

}  // namespace qpcam
