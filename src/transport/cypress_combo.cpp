/*
 * Puts two USB libraries behind one set of calls. The constructor picks libusb or the cyuser
 * library once, and every later call goes to the one picked. Cyuser functions are reached by slot
 * number, with the template argument giving the signature, so the two must be changed together.
 * Where the libraries differ in arguments or results, the methods here even that out. Most callers
 * are expected to share the instance from GetCypressCombo, which ScopedCypressCombo can replace
 * for a while.
 */
#include "transport/cypress_combo.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "core/config_file.h"
#include "platform/paths.h"
#include "transport/usb_settings.h"

namespace qpcam {

namespace {

// While this is not null, GetCypressCombo returns it instead of the shared instance.
std::atomic<CypressCombo *> testCombo{nullptr};

}  // namespace

// The two libraries are looked for in different places: libusb in the current directory, cyuser in
// the folder of this module. If getcwd fails, libusbFolder keeps its initial value.
UsbLibraryLocations UsbLibraryLocations::Default() {
  UsbLibraryLocations where;
  where.libusbName = LibUsbLibraryName();
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) where.libusbFolder = std::string(cwd) + "/";
  platform::PathParts parts = platform::SplitPath(platform::ModulePath());
  where.cyuserFolder = parts.drive + parts.dir;
  where.vendorId = MakerVendorId(DetectorIniPath);
  return where;
}

// Libusb wins only if it is loaded and sees at least one device; with none, cyuser is taken if it
// loads. The choice is not repeated, so a camera plugged in later does not change it. libusb_ is
// created in every case, which lets the other methods use it without a null check.
CypressCombo::CypressCombo(const UsbLibraryLocations &where) {
  libusb_ = std::make_unique<CypressLibUsbDirect>(where.libusbName, where.libusbFolder, where.vendorId);
  uint32_t count = 0;
  if (libusb_->loaded() && libusb_->GetNumberDevices(&count) == kSuccess && count >= 1) {
    backend_ = Backend::kLibUsb;
    return;
  }
  if (cypress_.Load(where.cyuserFolder)) {
    backend_ = Backend::kCypress;
    return;
  }
  backend_ = Backend::kLibUsb;  // with or without its library: its failure codes answer
}

CypressCombo::~CypressCombo() {
  libusb_.reset();
  // Slot 1 is tested because cyuser may never have been loaded. It is called here, while the
  // cypress_ member still exists.
  if (auto finalise = cypress_.At<cyuser::NoArg>(1)) finalise();
}

bool CypressCombo::LibraryLoaded() const {
  if (backend_ == Backend::kCypress) return cypress_.loaded;
  // This backend is also the fallback when neither library loaded, so the library itself has to be
  // asked.
  return backend_ == Backend::kLibUsb && libusb_ && libusb_->loaded();
}

uint32_t CypressCombo::GetNivraDevices() {
  if (backend_ == Backend::kCypress) return cypress_.At<cyuser::NoArg>(0)();
  return libusb_->GetNivraDevices();
}

uint32_t CypressCombo::GetNumberDevices(uint32_t *count) {
  // Cleared first, so that a failing call leaves 0 rather than an old count.
  if (count) *count = 0;
  if (backend_ == Backend::kCypress) return cypress_.At<cyuser::Count>(2)(count);
  return libusb_->GetNumberDevices(count);
}

// Takes a device's position, not a handle; ProductIDOf is the one for open devices. Cyuser answers
// this directly, while libusb has to open the device for the query.
uint32_t CypressCombo::GetProductID(uint32_t n, uint32_t *productId) {
  if (productId) *productId = 0;
  if (backend_ == Backend::kCypress) return cypress_.At<cyuser::HandleOut>(11)(n, productId);
  uint32_t id = 0;
  uint32_t r = libusb_->OpenDevice(n, &id);
  if (r != kSuccess) return r;
  r = libusb_->GetProductID(id, productId);
  // Closed even if the query failed; the query's result is returned, not that of closing.
  libusb_->CloseDevice(id);
  return r;
}

uint32_t CypressCombo::Open(uint32_t n, uint32_t *handle) {
  if (backend_ == Backend::kCypress) return cypress_.At<cyuser::HandleOut>(16)(n, handle);
  return libusb_->OpenDevice(n, handle);
}

uint32_t CypressCombo::Close(uint32_t handle) {
  if (backend_ == Backend::kCypress) return cypress_.At<cyuser::HandleOnly>(17)(handle);
  return libusb_->CloseDevice(handle);
}

uint32_t CypressCombo::ProductIDOf(uint32_t handle, uint32_t *productId) {
  if (productId) *productId = 0;
  if (backend_ == Backend::kCypress) return cypress_.At<cyuser::HandleOut>(10)(handle, productId);
  return libusb_->GetProductID(handle, productId);
}

uint32_t CypressCombo::GetDeviceDetails(uint32_t handle, uint16_t *vendorId, uint16_t *productId,
                                        uint16_t *release, uint16_t *packetSize) {
  if (backend_ == Backend::kCypress) {
    return cypress_.At<cyuser::Details>(12)(handle, vendorId, productId, release, packetSize);
  }
  // Libusb's call needs a place for this value, but it is not passed on.
  uint16_t usbVersion = 0;
  uint32_t r = libusb_->GetDeviceDetails(handle, vendorId, productId, release, &usbVersion);
  uint32_t size = 0;
  // The packet size takes a second query under libusb. If that one fails, *packetSize is left
  // untouched and the call still returns the result of the first.
  if (r == kSuccess && libusb_->GetMaxPacketSize(handle, &size) == kSuccess && packetSize) {
    *packetSize = static_cast<uint16_t>(size);
  }
  return r;
}

uint32_t CypressCombo::GetPipes(uint32_t handle, uint32_t *count) {
  if (backend_ == Backend::kCypress) return cypress_.At<cyuser::HandleOut>(3)(handle, count);
  return libusb_->GetPipes(handle, count);
}

uint32_t CypressCombo::GetMaxPacketSize(uint32_t handle, uint32_t *size) {
  if (backend_ == Backend::kCypress) return cypress_.At<cyuser::HandleOut>(8)(handle, size);
  return libusb_->GetMaxPacketSize(handle, size);
}

uint32_t CypressCombo::GetDriverVersionNumber(uint32_t *version) {
  if (version) *version = 0;
  // Only cyuser has a driver number; under libusb this fails and leaves the version at 0.
  if (backend_ != Backend::kCypress || !cypress_.loaded) return kFailure;
  return cypress_.At<cyuser::Count>(19)(version);
}

uint32_t CypressCombo::GetDriverVersion(char *text, uint32_t size) {
  if (text && size) text[0] = '\0';
  // Under libusb the text is the version of the library, not of a driver.
  if (backend_ == Backend::kLibUsb) return libusb_->GetLibraryVersion(text, size);
  uint32_t v = 0;
  if (GetDriverVersionNumber(&v) != kSuccess) return kFailure;
  FormatDriverVersion(v, text, size);
  return kSuccess;
}

void CypressCombo::FormatDriverVersion(uint32_t v, char *text, uint32_t size) {
  // The top byte, the next byte and the low 16 bits become the first three parts: 0x01020003 gives
  // 1.2.3.0.
  if (text && size) std::snprintf(text, size, "%u.%u.%u.0", v >> 24, (v >> 16) & 255, v & 0xFFFF);
}

uint32_t CypressCombo::ResetUSB(uint32_t handle) {
  if (backend_ == Backend::kCypress) return cypress_.At<cyuser::HandleOnly>(15)(handle);
  // Under libusb nothing is sent to the device and success is returned; Abort does the same.
  return kSuccess;
}

uint32_t CypressCombo::ReConnect(uint32_t handle) {
  if (backend_ == Backend::kCypress) return cypress_.At<cyuser::HandleOnly>(20)(handle);
  return libusb_->ReConnect(handle);
}

uint32_t CypressCombo::Refresh(uint32_t handle) {
  if (backend_ == Backend::kCypress) return cypress_.At<cyuser::HandleOnly>(14)(handle);
  // Libusb has no refresh for one handle here, so the device search is run again and the handle is
  // ignored.
  return libusb_->GetNivraDevices();
}

uint32_t CypressCombo::Abort(uint32_t handle) {
  if (backend_ == Backend::kCypress) return cypress_.At<cyuser::HandleOnly>(18)(handle);
  return kSuccess;
}

uint32_t CypressCombo::ResetFX2(uint32_t handle, uint8_t hold) {
  if (backend_ == Backend::kCypress) return cypress_.At<cyuser::ResetFX2>(9)(handle, hold);
  return libusb_->ResetFX2(handle, hold);
}

uint32_t CypressCombo::SetTimeOut(uint32_t handle, uint32_t milliseconds) {
  if (backend_ == Backend::kCypress) return cypress_.At<cyuser::HandleValue>(5)(handle, milliseconds);
  return libusb_->SetTimeOut(handle, milliseconds);
}

uint32_t CypressCombo::BulkTransferIn(uint32_t handle, uint8_t *buffer, uint32_t size, uint32_t *transferred,
                                      uint8_t pipe) {
  if (transferred) *transferred = 0;
  // Cyuser takes the pipe before the buffer, libusb takes it last.
  if (backend_ == Backend::kCypress) return cypress_.At<cyuser::BulkIn>(6)(handle, pipe, buffer, size, transferred);
  return libusb_->BulkTransferIn(handle, buffer, size, transferred, pipe);
}

uint32_t CypressCombo::BulkTransferOut(uint32_t handle, const uint8_t *data, uint32_t size, uint32_t *transferred) {
  if (transferred) *transferred = 0;
  if (backend_ == Backend::kCypress) return cypress_.At<cyuser::BulkOut>(7)(handle, data, size, transferred);
  uint32_t r = libusb_->BulkTransferOut(handle, data, size);
  // Libusb's call gives no count, so success is reported as the full size; on failure the 0 set
  // above remains.
  if (r == kSuccess && transferred) *transferred = size;
  return r;
}

uint32_t CypressCombo::VendorRequest(uint32_t handle, const UsbVendorRequest &request, uint32_t length,
                                     uint32_t *transferred, uint8_t *data) {
  if (transferred) *transferred = 0;
  if (backend_ == Backend::kCypress) {
    return cypress_.At<cyuser::Request>(4)(handle, &request, length, transferred, data);
  }
  uint32_t r = libusb_->VendorRequest(handle, request, length, data);
  // As in BulkTransferOut, success counts as the whole length, so a shorter answer would not show
  // here.
  if (r == kSuccess && transferred) *transferred = length;
  return r;
}

CypressCombo &GetCypressCombo() {
  // Looked at first, so the real libraries are not loaded while a replacement is in place.
  if (CypressCombo *combo = testCombo.load()) return *combo;
  static CypressCombo *combo = new CypressCombo(UsbLibraryLocations::Default());  // kept until unload
  return *combo;
}

// The combo is not owned and must outlive this object. The earlier pointer is saved for the
// destructor, so nested scopes have to end in reverse order.
ScopedCypressCombo::ScopedCypressCombo(CypressCombo *combo) : previous_(testCombo.exchange(combo)) {}

ScopedCypressCombo::~ScopedCypressCombo() { testCombo.store(previous_); }

}  // namespace qpcam
