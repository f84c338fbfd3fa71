// DeviceUSB: construction, open and identity, the vendor requests and the I2C buses behind them, and
// the bulk transfers.
#include <chrono>
#include <thread>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "controller/micro.h"
#include "core/config_file.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/window_messages.h"
#include "transport/check_usb3_host_power_settings.h"
#include "transport/comm_log.h"
#include "transport/cypress_combo.h"
#include "transport/device_usb.h"
#include "transport/usb_camera_records.h"
#include "transport/usb_device_list.h"
#include "transport/usb_settings.h"

namespace qpcam {

namespace {

constexpr uint32_t kOk = RC_SUCCESS;
constexpr uint32_t kI2CFailed = RC_I2C_TRANSFER_ERROR;
constexpr uint32_t kRequestFailed = RC_NOT_PERMITTED_OR_FAILED;
// Twice what a request may carry (at most 65535 bytes), so a whole single request or a 4096-byte
// piece fits in staging_.
constexpr uint32_t kStagingBytes = 131072;
constexpr uint32_t kI2CPiece = 4096;
// A vendor request's length, and a word-addressed burst's start address, are 16-bit fields.
constexpr uint32_t kMaxRequestBytes = 65535;
constexpr uint8_t kFpgaDevice = 0x70;
constexpr uint8_t kFpgaAcquisitionRegister = 35;
constexpr uint8_t kNoIntensifierStatus = 6;
// Reported by GetDeviceDetails as usbVersion when no handle is open.
constexpr uint16_t kDefaultPacketSize = 512;

bool In(uint32_t v, std::initializer_list<uint32_t> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

}  // namespace

// The function-local static is built on first call and shared by the whole process, so a hook set
// through the returned reference affects each DeviceUSB that consults it.
UsbControllerSeams &UsbSeams() {
  static UsbControllerSeams seams;
  return seams;
}

// A failed open does not fail construction: the handle is not stored, the recorded product id is
// 0, and the object still registers itself and reads its settings. The two lambdas keep this, so
// statusObject_ must not outlive the device.
DeviceUSB::DeviceUSB(Micro *controller, int32_t cameraIndex, const char *iniPath)
    : Device(controller, cameraIndex, iniPath),
      statusObject_(
          controller,
          [this](uint8_t *status) {
            // Through the controller when there is one: its I2C log then shows the read.
            if (controller_) return controller_->I2CRead(kFpgaDevice, 200, status) == RC_SUCCESS;
            return I2CRead(kFpgaDevice, 200, status);
          },
          [this] { return CurrentProductID(); }),
      staging_(kStagingBytes) {
  // The unsigned cast keeps even a negative index inside the table after the modulo. The
  // destructor derives the slot the same way.
  const uint32_t slot = static_cast<uint32_t>(cameraIndex) % MaxCameras;
  makerVendorId_ = MakerVendorId(iniPath_.c_str());
  metadataLog_ = TCommLog::OpenMetadataLog(iniPath_.c_str(), cameraIndex, &metadataRecord_);
  UsbRecords().Acquiring[slot] = 0;

  TCheckUSB3HostPowerSettings().CheckUSB3PowerSettingsViaRegistry();
  LOG_VERB("DeviceUSB: Opening USB device: %d", cameraIndex);
  CypressCombo &combo = GetCypressCombo();
  uint32_t handle = 0;
  if (combo.Open(static_cast<uint32_t>(cameraIndex), &handle) == kOk) deviceHandle_ = handle;
  LOG_VERB("DeviceUSB: Device handle: %ld", static_cast<long>(deviceHandle_));
  uint32_t productId = 0;
  if (deviceHandle_ != kInvalidHandle) combo.ProductIDOf(handle, &productId);
  EventRecord().productId = productId;
  LOG_VERB("DeviceUSB: Getting product id: %ld, %u", static_cast<long>(deviceHandle_), productId);

  backgroundMessageId_ = platform::RegisterWindowMessageA("PEXON_MICROBGCALCULATION");
  postMessageId_ = platform::RegisterWindowMessageA("PEXON_POSTMICROMESSAGE");
  abortMessageId_ = platform::RegisterWindowMessageA("PEXON_ABORTACQUISITION");
  EventRecord().InternalEvent = nullptr;

  // SetRequest never touches type and recipient, so the values given here go out with the requests
  // built on request_. NivraVendorRequest uses a block of its own and does not see them.
  request_.direction = 0;
  request_.type = 2;
  request_.recipient = 0;
  request_.value = 0x23;
  request_.index = 0x70;

  UsbRecords().Devices[slot] = this;
  running_ = true;
  AllocateCircularBuffer(0);
  nativeOrder_ = false;
  if (!iniPath_.empty()) {
    TSystemSwitches switches;
    switches.iniPath = iniPath_.c_str();
    ReadSystemSwitches(switches);
    demoMode_ = switches.DemoMode != 0;
    // Zero in the settings means no limit. The largest 32-bit value makes the std::min in
    // ReadBulkPieces pick the whole remaining length.
    maxBulkReadSize_ = switches.MaxUSBBulkReadSize == 0 ? 0xFFFFFFFFu : switches.MaxUSBBulkReadSize;
  }
}

DeviceUSB::~DeviceUSB() {
  // Stop, end the reads, join, and only then free what the threads use.
  running_ = false;
  stopEvent_.Set();
  pollEvent_.Set();  // a status thread waiting for data wakes and ends
  if (deviceHandle_ != kInvalidHandle) {
    uint8_t one = 1;
    // This call neither touches request_ nor takes requestLock_, so a thread still inside a locked
    // request does not hold it up here. It has to come before CloseDeviceHandle, while the handle
    // is valid.
    NivraVendorRequest(196, 0, 0, 1, 0, &one);
  }
  StopDeviceThreads();
  CloseDeviceHandle();
  FreeCircularBuffer();
  const uint32_t slot = static_cast<uint32_t>(cameraIndex_) % MaxCameras;
  DeviceUSB *self = this;
  // The slot is cleared only if it still points to this object. Two camera indexes that are equal
  // modulo MaxCameras share a slot, and a later device's entry must survive the earlier one's
  // destruction. A failed exchange overwrites self, hence the local copy.
  UsbRecords().Devices[slot].compare_exchange_strong(self, nullptr);
  if (metadataLog_) metadataLog_->Close();
}

bool DeviceUSB::Product7or8() const { return In(CurrentProductID(), {7, 8}); }

uint32_t DeviceUSB::CameraCount() { return GetNumberNivraUSBCameras(); }

// The handle and the recorded product id change only when the open succeeds; after a failure both
// keep their earlier values.
uint32_t DeviceUSB::OpenUSBDevice() {
  LOG_VERB("DeviceUSB::OpenUSBDevice: Open USB device: %ld", static_cast<long>(deviceHandle_));
  uint32_t handle = 0;
  uint32_t r = GetCypressCombo().Open(static_cast<uint32_t>(cameraIndex_), &handle);
  if (r == kOk) {
    deviceHandle_ = handle;
    uint32_t productId = 0;
    GetCypressCombo().ProductIDOf(handle, &productId);
    EventRecord().productId = productId;
  }
  return r;
}

uint32_t DeviceUSB::CloseUSBDevice() {
  LOG_VERB("DeviceUSB::CloseUSBDevice: Close USB device: %ld", static_cast<long>(deviceHandle_));
  return GetCypressCombo().Close(handle());
}

// The handle is marked invalid whatever the library answers, so a second call returns kOk without
// reaching the library.
uint32_t DeviceUSB::CloseDeviceHandle() {
  LOG_VERB("DeviceUSB::CloseDeviceHandle: Closing device: %ld", static_cast<long>(deviceHandle_));
  if (deviceHandle_ == kInvalidHandle) return kOk;
  uint32_t r = GetCypressCombo().Close(handle());
  deviceHandle_ = kInvalidHandle;
  return r;
}

bool DeviceUSB::usbLibraryLoaded() {
  LOG_VERB("DeviceUSB::usbLibraryLoaded: Loading USB device: %ld", static_cast<long>(deviceHandle_));
  return GetCypressCombo().LibraryLoaded();
}

uint32_t DeviceUSB::Refresh() {
  LOG_VERB("DeviceUSB::Refresh: Refresh USB device: %ld", static_cast<long>(deviceHandle_));
  return GetCypressCombo().Refresh(handle());
}

// The library's result is not passed on: the caller gets kOk in either case. ReConnect does the
// same.
uint32_t DeviceUSB::Reset() {
  LOG_VERB("DeviceUSB::Reset: Reset USB: %ld", static_cast<long>(deviceHandle_));
  GetCypressCombo().ResetUSB(handle());
  return kOk;
}

uint32_t DeviceUSB::ReConnect() {
  LOG_VERB("DeviceUSB::ReConnect: Reconnecting: %ld", static_cast<long>(deviceHandle_));
  if (deviceHandle_ != kInvalidHandle) GetCypressCombo().ReConnect(handle());
  return kOk;
}

uint32_t DeviceUSB::ResetFX2(uint8_t hold) {
  LOG_VERB("DeviceUSB::ResetFX2: Resetting FX2: %ld, %u", static_cast<long>(deviceHandle_), hold);
  return GetCypressCombo().ResetFX2(handle(), hold);
}

// Each output pointer may be null. Without an open handle the first three values are 0 and
// usbVersion is 512, yet the result is still kOk, so the return code does not tell whether a
// device answered.
uint32_t DeviceUSB::GetDeviceDetails(uint16_t *vendorId, uint16_t *productId, uint16_t *firmwareVersion,
                                     uint16_t *usbVersion) {
  uint16_t v = 0, p = 0, f = 0, s = kDefaultPacketSize;
  if (deviceHandle_ != kInvalidHandle) GetCypressCombo().GetDeviceDetails(handle(), &v, &p, &f, &s);
  LOG_VERB("DeviceUSB::GetDeviceDetails: Device details: %ld, %#x, %#x, %#x, %#x", static_cast<long>(deviceHandle_),
           v, p, f, s);
  if (vendorId) *vendorId = v;
  if (productId) *productId = p;
  if (firmwareVersion) *firmwareVersion = f;
  if (usbVersion) *usbVersion = s;
  return kOk;
}

uint32_t DeviceUSB::GetNumberUSBdevices(uint32_t *count) {
  uint32_t n = CameraCount();
  LOG_VERB("DeviceUSB::GetNumberUSBdevices: Number of USB devices: %u", n);
  if (count) *count = n;
  return kOk;
}

// Success alone is not enough: a device that reports zero pipes counts as not okay.
bool DeviceUSB::GetPipes() {
  uint32_t count = 0;
  uint32_t r = GetCypressCombo().GetPipes(handle(), &count);
  bool ok = r == kOk && count > 0;
  LOG_VERB("DeviceUSB::GetPipes: Pipes okay: %ld, %s, %u", static_cast<long>(deviceHandle_), ok ? "true" : "false", r);
  return ok;
}

uint32_t DeviceUSB::GetMaxPacketSize() {
  uint32_t size = 0;
  GetCypressCombo().GetMaxPacketSize(handle(), &size);
  LOG_VERB("DeviceUSB::GetMaxPacketSize: Max packet size: %ld, %u", static_cast<long>(deviceHandle_), size);
  return size;
}

uint32_t DeviceUSB::GetDriverVersion(char *text, uint32_t size) {
  if (text && size) text[0] = '\0';
  char version[64] = {};
  uint32_t r = GetCypressCombo().GetDriverVersion(version, sizeof version);
  LOG_VERB("DeviceUSB::GetDriverVersion: Driver version: %s", version);
  if (text && size) {
    // strncpy adds no terminator when the version fills the buffer, so the last byte is set by
    // hand. With size 1 the caller gets an empty string.
    std::strncpy(text, version, size - 1);
    text[size - 1] = '\0';
  }
  return r;
}

bool DeviceUSB::IsDeprecatedUSBDriver() {
  CypressCombo &combo = GetCypressCombo();
  uint32_t v = 0;
  // The tests run left to right and stop at the first that fails, so the version is asked for only
  // on the Cypress backend with its library loaded. A version that cannot be read counts as not
  // deprecated.
  bool deprecated = combo.backend() == CypressCombo::Backend::kCypress && combo.LibraryLoaded() &&
                    combo.GetDriverVersionNumber(&v) == kOk && v < 17171751u;
  LOG_VERB("DeviceUSB::IsDeprecatedUSBDriver: Driver deprecated: %s", deprecated ? "true" : "false");
  return deprecated;
}

// request_ is shared by the whole object. A caller must hold requestLock_ from here until its
// VendorRequest and any StatusAcknowledged have returned, or another thread's fields would go out
// with its data. The result is always true.
bool DeviceUSB::SetRequest(uint8_t direction, uint8_t request, uint16_t value, uint16_t index) {
  request_.direction = direction;
  request_.request = request;
  request_.value = value;
  request_.index = index;
  return true;
}

// Sends request_ as it stands, so the caller must already hold requestLock_. In demo mode or after
// the link is lost it reports success without traffic and leaves transferred and data untouched;
// the caller's initial values then serve as the reply, for example 0 from I2CRead.
bool DeviceUSB::VendorRequest(uint32_t length, uint32_t *transferred, uint8_t *data) {
  // && binds tighter than ?:, so the hook decides only when both the hook and a controller exist;
  // otherwise the flag from the settings file does.
  const bool demo = UsbSeams().demoMode && controller_ ? UsbSeams().demoMode(controller_) : demoMode_;
  if (demo || commsLost_.load()) return true;
  LOG_VERB("DeviceUSB::VendorRequest: Vendor request: %ld, %u, %#x, %#x, %#x, %#x", static_cast<long>(deviceHandle_),
           length, request_.request, request_.value, request_.index, request_.direction);
  uint32_t count = 0;
  uint32_t r = GetCypressCombo().VendorRequest(handle(), request_, length, &count, data);
  if (transferred) *transferred = count;
  LOG_VERB("DeviceUSB::VendorRequest: Return: %u, %u", count, r);
  if (UsbSeams().vendorRequestLog) {
    // The hook may return null, which means no logging. Logging follows the transfer so that a
    // read is logged with the bytes it received and with its result.
    if (TCommLog *log = UsbSeams().vendorRequestLog(controller_, cameraIndex_)) {
      log->LogVendorRequest(cameraIndex_, request_.request, request_.value, request_.index, length,
                            request_.direction, 0, data, r);
    }
  }
  return r == kOk;
}

// Works from its own block, so it needs no requestLock_ and leaves request_ alone. Unlike
// VendorRequest it does not look at demo mode or the lost-link flag, and it returns the library's
// code instead of a bool. A direction other than 1 is sent as 0.
uint32_t DeviceUSB::NivraVendorRequest(uint8_t request, uint16_t value, uint16_t index, uint32_t length,
                                       uint32_t direction, uint8_t *buffer) {
  UsbVendorRequest block;
  block.direction = static_cast<uint8_t>(direction == 1 ? 1 : 0);
  block.request = request;
  block.value = value;
  block.index = index;
  LOG_VERB("DeviceUSB::NivraVendorRequest: Vendor request: %ld, %#x, %#x, %#x, %#x", static_cast<long>(deviceHandle_),
           request, value, index, block.direction);
  uint32_t count = 0;
  uint32_t r = GetCypressCombo().VendorRequest(handle(), block, length, &count, buffer);
  LOG_VERB("DeviceUSB::NivraVendorRequest: Return: %u", r);
  if (UsbSeams().vendorRequestLog) {
    if (TCommLog *log = UsbSeams().vendorRequestLog(controller_, cameraIndex_)) {
      log->LogVendorRequest(cameraIndex_, request, value, index, length, block.direction, 0, buffer, r);
    }
  }
  return r;
}

// Reads four status bytes and tests bit 1 of the first. It overwrites the direction and request of
// request_ while value and index stay from the write before, so a caller must call SetRequest
// again before its next write. The early return matters: VendorRequest would report success with a
// zeroed status there, and the bit test would turn each demo write into a failure.
bool DeviceUSB::StatusAcknowledged() {
  // With no traffic (demo mode, link lost) there is no status byte to doubt.
  if ((UsbSeams().demoMode && controller_ ? UsbSeams().demoMode(controller_) : demoMode_) || commsLost_.load()) return true;
  uint8_t status[4] = {};
  request_.direction = 1;
  request_.request = 184;
  return VendorRequest(4, nullptr, status) && (status[0] & 2) != 0;
}

// The device address travels in the index field; the register is the first data byte and not the
// value field. Success needs both the transfer and the status acknowledgement.
uint32_t DeviceUSB::I2CWrite(uint8_t device, uint8_t reg, uint8_t value) {
  std::lock_guard<TCriticalSection> lock(requestLock_);
  SetRequest(0, 177, 0, device);
  uint8_t payload[2] = {reg, value};
  if (!VendorRequest(2, nullptr, payload)) return kI2CFailed;
  // Some devices acknowledge only on the second look.
  if (StatusAcknowledged() || StatusAcknowledged()) return kOk;
  return kI2CFailed;
}

// Returns true on success, unlike the sibling I2C methods, which return codes. The output is
// written even when the request fails.
bool DeviceUSB::I2CRead(uint8_t device, uint8_t reg, uint8_t *value) {
  std::lock_guard<TCriticalSection> lock(requestLock_);
  // 0x51 takes request 178 on each product, 0x52 only on products 7 and 8; other addresses take
  // 176.
  uint8_t request = (device == 0x51 || (device == 0x52 && Product7or8())) ? 178 : 176;
  SetRequest(1, request, reg, device);
  uint8_t byte = 0;
  bool ok = VendorRequest(1, nullptr, &byte);
  if (value) *value = byte;
  return ok;
}

namespace {

// How a burst to one I2C address is addressed.
struct BurstForm {
  uint8_t request;
  // 0, 1 or 2. I2CBurstWrite strips these bytes from the caller's data and sends the address in
  // the request's value field instead.
  uint32_t headerBytes;  // leading data bytes that carry the start address (writes)
  bool wordAddressed;    // 16-bit start address; pieces follow the start contiguously
};

// The order of the tests matters. Device 0x53 gets word-addressed request 179 on products 17 and
// 18 and only falls through to 178 on the others; 0x52 on product 7 is caught by the first test.
// Addresses that match nothing use 177, whose data goes out unchanged with no start address.
BurstForm FormOf(uint8_t device, uint32_t productId) {
  const bool p78 = productId == 7 || productId == 8;
  if (device == 0x51 || (device >= 0x68 && device <= 0x6F) || (device == 0x52 && p78)) return {178, 1, false};
  if ((In(device, {0x52, 0x53, 0x56, 0x57}) && In(productId, {17, 18})) || (device == 0x54 && productId == 22)) {
    return {179, 2, true};
  }
  if (device == 0x53) return {178, 2, false};
  return {177, 0, false};
}

// Pieces of a byte-addressed EEPROM burst. Piece 0 starts at the start address; piece k >= 1 holds
// image offset 4096k at EEPROM address 4096k, as heads written before store it. Image offsets from
// 4096 - start up to 4096 have no address of their own in that layout (they would land on the
// bytes of piece 1), so they are neither written nor read. A start at or above 4 KiB is contiguous.
struct Piece {
  uint32_t offset;  // in the image
  uint32_t length;
  uint32_t address;
};

// With start 8 and length 10000 the pieces are offset 0, 4088 bytes at address 8; offset 4096,
// 4096 bytes at 4096; offset 8192, 1808 bytes at 8192. Image offsets 4088 to 4095 are the ones
// left out. With start 5000 and length 5000 they are 4096 bytes at 5000 and 904 bytes at 9096.
// Length 0 gives one empty piece below 4 KiB and none above.
std::vector<Piece> BytePieces(uint32_t start, uint32_t length) {
  std::vector<Piece> pieces;
  if (start >= kI2CPiece) {
    for (uint32_t done = 0; done < length; done += kI2CPiece) {
      pieces.push_back({done, std::min(kI2CPiece, length - done), start + done});
    }
    return pieces;
  }
  pieces.push_back({0, std::min(length, kI2CPiece - start), start});
  for (uint32_t k = 1; k * kI2CPiece < length; ++k) {
    pieces.push_back({k * kI2CPiece, std::min(kI2CPiece, length - k * kI2CPiece), k * kI2CPiece});
  }
  return pieces;
}

}  // namespace

// Strips the address header, cuts the rest into pieces and sends each under one hold of the lock,
// so that no other request gets between them. A transfer that fails ends the burst at once, with
// earlier pieces already written.
uint32_t DeviceUSB::I2CBurstWrite(uint8_t device, uint32_t length, const uint8_t *data) {
  if (length < 1 || !data) return kI2CFailed;
  std::lock_guard<TCriticalSection> lock(requestLock_);
  const BurstForm form = FormOf(device, CurrentProductID());
  if (length < form.headerBytes) return kI2CFailed;
  // The two-byte header is high byte first: 0x12, 0x34 gives 4660.
  const uint32_t start = form.headerBytes == 1 ? data[0] : form.headerBytes == 2 ? data[0] * 256u + data[1] : 0;
  const uint8_t *payload = data + form.headerBytes;
  // This may be 0 when the data is only a header. Nothing is sent then, acknowledged stays false
  // and the result is kI2CFailed. For word addressing, start 65000 allows 536 payload bytes; 537
  // would pass the last address.
  const uint32_t n = length - form.headerBytes;
  // Past the last address the pieces would wrap onto the device's first bytes.
  if (form.wordAddressed && uint64_t{start} + n > kMaxRequestBytes + 1ull) return kI2CFailed;
  std::vector<Piece> pieces;
  if (form.request == 178) {
    pieces = BytePieces(start, n);
  } else {
    for (uint32_t done = 0; done < n || (n == 0 && done == 0); done += kI2CPiece) {
      pieces.push_back({done, std::min(kI2CPiece, n - done), form.request == 179 ? start + done : 0});
      if (n == 0) break;
    }
  }
  bool acknowledged = false;
  for (const Piece &p : pieces) {
    if (p.length == 0 && form.request != 177) continue;
    // VendorRequest takes a writable pointer while the caller's data is const, so each piece goes
    // through staging_. The lock protects that buffer too.
    std::memcpy(staging_.data(), payload + p.offset, p.length);
    // Must be repeated for each piece, because StatusAcknowledged below leaves request_ set up as
    // a status read.
    SetRequest(0, form.request, static_cast<uint16_t>(p.address), device);
    if (!VendorRequest(p.length, nullptr, staging_.data())) return kI2CFailed;
    acknowledged = StatusAcknowledged();
  }
  return acknowledged ? kOk : kI2CFailed;
}

// For request 179 and for device 0x53 the buffer is input as well as output: its first two bytes
// hold the start address, high byte first, and are then overwritten by the data. With a length
// below 2 the start is 0. An empty or null request is a success here, while I2CBurstWrite rejects
// it.
uint32_t DeviceUSB::I2CBurstRead(uint8_t device, uint32_t length, uint8_t *data) {
  if (length < 1 || !data) return kOk;
  std::lock_guard<TCriticalSection> lock(requestLock_);
  const uint32_t productId = CurrentProductID();
  const bool headEeprom = device == 0x51 || (device == 0x52 && (productId == 7 || productId == 8));
  BurstForm form = FormOf(device, productId);
  // These addresses are written with request 178 and a one-byte start, but read with 177, which
  // carries no start address.
  if (device >= 0x68 && device <= 0x6F) form = {177, 0, false};
  std::vector<Piece> pieces;
  if (form.request == 178) {
    // The head EEPROM's image starts at byte 8; 0x53 takes its start from the caller's buffer.
    uint32_t start = headEeprom ? 8 : (length >= 2 ? data[0] * 256u + data[1] : 0);
    pieces = BytePieces(start, length);
    // The bytes without a home read as zeros rather than as a copy of their neighbours.
    uint32_t firstEnd = pieces[0].length;
    // With start 8 and length 10000 the first piece ends at 4088, so eight bytes up to 4096 are
    // cleared. With length 3000 both ends are 3000 and nothing is cleared. pieces[0] exists
    // because the length is at least 1 here.
    uint32_t gapEnd = std::min(length, kI2CPiece);
    if (firstEnd < gapEnd) std::memset(data + firstEnd, 0, gapEnd - firstEnd);
  } else {
    uint32_t start = form.request == 179 && length >= 2 ? data[0] * 256u + data[1] : 0;
    if (form.wordAddressed && uint64_t{start} + length > kMaxRequestBytes + 1ull) {
      // The buffer is cleared so that the caller does not take its own address bytes for data.
      std::memset(data, 0, length);
      return kI2CFailed;
    }
    for (uint32_t done = 0; done < length; done += kI2CPiece) {
      pieces.push_back({done, std::min(kI2CPiece, length - done), form.request == 179 ? start + done : 0});
    }
  }
  // A piece that does not arrive reads as zeros, and the answer says so.
  bool complete = true;
  // A failed piece does not stop the loop, so the caller still gets the later pieces in their
  // places.
  for (const Piece &p : pieces) {
    SetRequest(1, form.request, static_cast<uint16_t>(p.address), device);
    if (!VendorRequest(p.length, nullptr, staging_.data())) {
      std::memset(staging_.data(), 0, p.length);
      complete = false;
    }
    std::memcpy(data + p.offset, staging_.data(), p.length);
  }
  return complete ? kOk : kI2CFailed;
}

// Firmware release 1 is never asked: the word stays 0 and the call succeeds. Otherwise byte 4 of
// the reply is sign-extended, so 0xFF becomes 0xFFFFFFFF. The External methods only test the word
// against zero, to choose between the plain requests and 208 or 209. It takes requestLock_ itself,
// and they call it before locking.
uint32_t DeviceUSB::GetFirmwareFeatureWord(uint32_t *word) {
  if (word) *word = 0;
  uint16_t release = 0;
  GetDeviceDetails(nullptr, nullptr, &release, nullptr);
  if (release == 1) return kOk;
  std::lock_guard<TCriticalSection> lock(requestLock_);
  SetRequest(1, 183, 0, 0);
  uint8_t reply[6] = {};
  if (!VendorRequest(6, nullptr, reply)) return kRequestFailed;
  if (word) *word = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(reply[4])));
  return kOk;
}

uint32_t DeviceUSB::ExternalI2CWrite(uint8_t device, uint8_t reg, uint8_t value) {
  uint32_t feature = 0;
  // A write stops when the feature word cannot be read, since the word decides which request
  // carries the data. The reads go on with the plain request instead.
  if (GetFirmwareFeatureWord(&feature) != kOk) return kI2CFailed;
  if (feature == 0) return I2CWrite(device, reg, value);
  std::lock_guard<TCriticalSection> lock(requestLock_);
  SetRequest(0, 209, 0, device);
  uint8_t payload[2] = {reg, value};
  if (!VendorRequest(2, nullptr, payload)) return kI2CFailed;
  // One look at the status is enough on this path, where I2CWrite takes up to two.
  return StatusAcknowledged() ? kOk : kI2CFailed;
}

uint32_t DeviceUSB::ExternalI2CRead(uint8_t device, uint8_t reg, uint8_t *value) {
  if (value) *value = 0;
  uint32_t feature = 0;
  // The result is ignored on purpose of the zero default: if the word cannot be read it stays 0
  // and the read takes the plain I2CRead path.
  GetFirmwareFeatureWord(&feature);
  if (feature == 0) return I2CRead(device, reg, value) ? kOk : kI2CFailed;
  std::lock_guard<TCriticalSection> lock(requestLock_);
  SetRequest(1, 208, reg, device);
  uint8_t byte = 0;
  const bool ok = VendorRequest(1, nullptr, &byte);
  if (value) *value = byte;
  return ok ? kOk : kI2CFailed;
}

uint32_t DeviceUSB::ExternalI2CBurstWrite(uint8_t device, uint32_t length, const uint8_t *data) {
  uint32_t feature = 0;
  if (GetFirmwareFeatureWord(&feature) != kOk) return kI2CFailed;
  if (feature == 0) return I2CBurstWrite(device, length, data);
  // The burst goes out as one request, not in pieces, so its length must fit the 16-bit field.
  // That limit also keeps the copy below within staging_.
  if (length < 1 || !data || length > kMaxRequestBytes) return kI2CFailed;
  std::lock_guard<TCriticalSection> lock(requestLock_);
  std::memcpy(staging_.data(), data, length);
  SetRequest(0, 209, 0, device);
  if (!VendorRequest(length, nullptr, staging_.data())) return kI2CFailed;
  return StatusAcknowledged() ? kOk : kI2CFailed;
}

uint32_t DeviceUSB::ExternalI2CBurstRead(uint8_t device, uint32_t length, uint8_t *data) {
  uint32_t feature = 0;
  GetFirmwareFeatureWord(&feature);
  if (feature == 0) return I2CBurstRead(device, length, data);
  if (length < 1 || !data) return kOk;
  if (length > kMaxRequestBytes) {
    // The whole buffer is cleared, so a refused read leaves the same zeros as a failed one.
    std::memset(data, 0, length);
    return kI2CFailed;
  }
  std::lock_guard<TCriticalSection> lock(requestLock_);
  SetRequest(1, 209, 0, device);
  const bool ok = VendorRequest(length, nullptr, staging_.data());
  if (!ok) std::memset(staging_.data(), 0, length);
  std::memcpy(data, staging_.data(), length);
  return ok ? kOk : kI2CFailed;
}

// Uses the same request, 183, as GetFirmwareFeatureWord but takes the first three bytes, each as a
// signed value: 0xFE becomes -2. Any pointer may be null, and a failed request yields zeros.
uint32_t DeviceUSB::GetRevisionWords(int32_t *a, int32_t *b, int32_t *c) {
  std::lock_guard<TCriticalSection> lock(requestLock_);
  SetRequest(1, 183, 0, 0);
  uint8_t reply[6] = {};
  bool ok = VendorRequest(6, nullptr, reply);
  if (!ok) std::memset(reply, 0, sizeof reply);
  if (a) *a = static_cast<int8_t>(reply[0]);
  if (b) *b = static_cast<int8_t>(reply[1]);
  if (c) *c = static_cast<int8_t>(reply[2]);
  return ok ? kOk : kRequestFailed;
}

uint32_t DeviceUSB::StopBandwidthCount(uint32_t *value) {
  std::lock_guard<TCriticalSection> lock(requestLock_);
  request_.direction = 1;  // value and index stay as the request before left them
  request_.request = 187;
  uint8_t byte = 0;
  bool ok = VendorRequest(1, nullptr, &byte);
  if (value) *value = ok ? byte : 0;
  return ok ? kOk : kRequestFailed;
}

uint32_t DeviceUSB::EnableInterrupts(uint32_t enable) {
  std::lock_guard<TCriticalSection> lock(requestLock_);
  SetRequest(0, 195, 0, 0);
  // Only the low byte is sent, so 256 would go out as 0.
  uint8_t byte = static_cast<uint8_t>(enable);
  return VendorRequest(1, nullptr, &byte) ? kOk : kRequestFailed;
}

uint32_t DeviceUSB::GetIntensifierStatus(uint8_t *status) {
  // Set before any check, so the wrong product and a failed request both leave 6 in the output.
  if (status) *status = kNoIntensifierStatus;
  if (CurrentProductID() != 15) return kRequestFailed;
  std::lock_guard<TCriticalSection> lock(requestLock_);
  SetRequest(1, 199, 0, 0);
  uint8_t byte = 0;
  if (!VendorRequest(1, nullptr, &byte)) return kRequestFailed;
  if (status) *status = byte;
  return kOk;
}

uint32_t DeviceUSB::GetCameraEventCount(uint32_t *countA, uint32_t *countB) {
  if (countA) *countA = 0;
  if (countB) *countB = 0;
  if (!In(CurrentProductID(), {14, 17, 18, 22})) return RC_NOT_SUPPORTED;
  std::lock_guard<TCriticalSection> lock(requestLock_);
  SetRequest(1, 200, 0, 0);
  uint8_t reply[6] = {};
  if (!VendorRequest(6, nullptr, reply)) return kRequestFailed;
  // Each count is two bytes, high byte first. Bytes 4 and 5 holding 1 and 44 give a countA of 300;
  // bytes 0 and 3 are not used.
  if (countB) *countB = reply[1] * 256u + reply[2];
  if (countA) *countA = reply[4] * 256u + reply[5];
  return kOk;
}

// Each bit of the mask has its own request, with the on or off choice in the value field and no
// data: mask 2 sends 162 and then 177. A bit is recorded only after its request succeeds, so if
// the second fails, statusEnable0 is new and statusEnable1 keeps its old value.
uint32_t DeviceUSB::SetCameraStatusEnable(uint32_t mask) {
  std::lock_guard<TCriticalSection> lock(requestLock_);
  SetRequest(0, 198, (mask & 1) ? 161 : 162, 0);
  if (!VendorRequest(0, nullptr, nullptr)) return kRequestFailed;
  EventRecord().statusEnable0 = mask & 1;
  SetRequest(0, 198, (mask & 2) ? 177 : 178, 0);
  if (!VendorRequest(0, nullptr, nullptr)) return kRequestFailed;
  EventRecord().statusEnable1 = (mask >> 1) & 1;
  return kOk;
}

// The code is truncated, not rounded: -10 degrees gives 56.3, sent as 56, which CoolingTemperature
// turns back into about -9.8.
uint8_t DeviceUSB::CoolingCode(float temperature) {
  // The head's code falls as the temperature rises; outside the byte's range it would wrap.
  double code = (static_cast<double>(temperature) - 26.54) / -0.649;
  // Written as a negated comparison so that NaN also ends here; converting NaN to an integer is
  // undefined. Temperatures of 26.54 and above give 0.
  if (!(code > 0.0)) return 0;
  if (code >= 255.0) return 255;
  return static_cast<uint8_t>(code);
}

float DeviceUSB::CoolingTemperature(uint8_t code) { return static_cast<float>(26.54 - code * 0.649); }

// Products outside the list get kOk with nothing sent.
uint32_t DeviceUSB::WriteCoolingConfig(uint32_t enabled, float temperature) {
  if (!In(CurrentProductID(), {13, 14, 15, 17, 18, 21, 22, 26})) return kOk;
  std::lock_guard<TCriticalSection> lock(requestLock_);
  SetRequest(0, 198, 160, 0);
  uint8_t data[2] = {static_cast<uint8_t>(enabled ? 1 : 0), CoolingCode(temperature)};
  // Switching off sends only the flag byte; the temperature code goes along only when cooling is
  // enabled.
  return VendorRequest(enabled ? 2 : 1, nullptr, data) ? kOk : kRequestFailed;
}

uint32_t DeviceUSB::ReadCoolingConfig(uint32_t *enabled, float *temperature) {
  if (enabled) *enabled = 0;
  if (temperature) *temperature = 0.0f;
  if (!In(CurrentProductID(), {13, 14, 15, 17, 18, 21, 22, 26})) return kOk;
  std::lock_guard<TCriticalSection> lock(requestLock_);
  SetRequest(1, 198, 160, 0);
  uint8_t data[2] = {};
  if (!VendorRequest(2, nullptr, data)) return kRequestFailed;
  if (enabled) *enabled = data[0] != 0;
  if (temperature) *temperature = CoolingTemperature(data[1]);
  return kOk;
}

bool DeviceUSB::BulkTransferIn(uint8_t *buffer, uint32_t length, uint32_t *transferred, uint8_t pipe) {
  if (transferred) *transferred = 0;
  if (commsLost_.load()) {
    // With the link lost the call would return at once; the pause keeps a caller that retries in a
    // loop from spinning.
    platform::Clock().SleepMilliseconds(1000);
    return false;
  }
  // Five seconds are added to the configured transfer timeout, and the result is set on the
  // library before each transfer.
  uint32_t timeout = transferTimeoutMs() + 5000;
  LOG_VERB("DeviceUSB::BulkTransferIn: Setting bulk-in timeout: %ld, %u", static_cast<long>(deviceHandle_), timeout);
  GetCypressCombo().SetTimeOut(handle(), timeout);
  uint32_t count = 0;
  uint32_t r = GetCypressCombo().BulkTransferIn(handle(), buffer, length, &count, pipe);
  if (transferred) *transferred = count;
  LOG_VERB("DeviceUSB::BulkTransferIn: Return: %u, %u", count, r);
  // Called only for a transfer error, and its result is not used here. The caller still gets
  // false.
  if (r == RC_USB_TRANSFER_ERROR) HasSsResetOccurred();
  return r == kOk;
}

bool DeviceUSB::BulkTransferOut(const uint8_t *data, uint32_t length) {
  if (commsLost_.load()) {
    platform::Clock().SleepMilliseconds(1000);
    // Nothing is sent when the link is lost, but the answer is true, as with VendorRequest;
    // BulkTransferIn answers false in the same state.
    return true;
  }
  uint32_t timeout = transferTimeoutMs() + 5000;
  LOG_VERB("DeviceUSB::BulkTransferOut: Setting bulk-out timeout: %ld, %u", static_cast<long>(deviceHandle_), timeout);
  GetCypressCombo().SetTimeOut(handle(), timeout);
  uint32_t count = 0;
  uint32_t r = GetCypressCombo().BulkTransferOut(handle(), data, length, &count);
  LOG_VERB("DeviceUSB::BulkTransferOut: Return: %u", r);
  if (r == RC_USB_TRANSFER_ERROR) HasSsResetOccurred();
  return r == kOk;
}

bool DeviceUSB::ReadBulkChunked(uint32_t timeoutMs, uint8_t *buffer, uint32_t length, uint32_t *transferred) {
  return ReadBulkPieces(timeoutMs, buffer, length, transferred) == kOk;
}

// Short reads are accepted and the loop goes on from where they ended. With a limit of 65536, a
// length of 150000 is asked for as 65536, 65536 and 18928 bytes if each piece arrives whole. On
// failure transferred still holds the bytes that did arrive, and they are at the front of the
// buffer. Length 0 succeeds even with a null buffer.
uint32_t DeviceUSB::ReadBulkPieces(uint32_t timeoutMs, uint8_t *buffer, uint32_t length, uint32_t *transferred) {
  if (transferred) *transferred = 0;
  if (!buffer && length) return RC_ERROR;
  GetCypressCombo().SetTimeOut(handle(), timeoutMs);
  uint32_t total = 0;
  uint32_t result = kOk;
  while (total < length) {
    uint32_t piece = std::min(maxBulkReadSize_, length - total);
    uint32_t count = 0;
    result = GetCypressCombo().BulkTransferIn(handle(), buffer + total, piece, &count, 0x81);
    if (result != kOk) break;
    if (count == 0 || count > piece) {  // no progress, or a library that claims more than asked
      result = RC_ERROR;
      break;
    }
    total += count;
  }
  if (transferred) *transferred = total;
  return total == length ? kOk : (result == kOk ? RC_ERROR : result);
}

// Compares the first 524288 bytes of the file with the same amount read from the device in 1024
// blocks of 512. A longer file is accepted and its tail ignored. The file is checked first, so a
// bad path does not pause the status thread.
uint32_t DeviceUSB::VerifyDravoStatusFile(const char *path) {
  constexpr int kPollLeaveChecks = 2000;
  constexpr uint32_t kBytes = 524288;
  constexpr uint32_t kBlock = 512;
  if (!path) return kRequestFailed;
  std::ifstream file(platform::ToDiskPath(path), std::ios::binary);
  if (!file.is_open()) return kRequestFailed;
  std::vector<uint8_t> expected(kBytes), read(kBytes, 0);
  file.read(reinterpret_cast<char *>(expected.data()), kBytes);
  if (static_cast<uint32_t>(file.gcount()) != kBytes) return kRequestFailed;  // shorter than the memory
  // The blocks come on the status pipe: the poll thread leaves it first (a bounded wait in real
  // time, for a thread that may be inside a read).
  struct Resume {
    // The destructor lifts the pause on each way out of the function, including an exception.
    std::atomic<bool> &paused;
    ~Resume() { paused = false; }
  } resume{statusPaused_};
  // Cleared before the pause is raised. In the other order, an answer set between the two lines
  // would be wiped and the wait below would run to its limit.
  statusLeft_ = false;
  statusPaused_ = true;
  // Waits at most 2000 sleeps of 1 ms, ends early when the device is stopping, and goes on to the
  // reads in either case.
  for (int i = 0; i < kPollLeaveChecks && running_.load() && !statusLeft_.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (uint32_t block = 0; block < kBytes / kBlock; ++block) {
    bool requested;
    {
      // The lock covers only the request and is released before the bulk read, so other vendor
      // requests need not wait for the transfer.
      std::lock_guard<TCriticalSection> lock(requestLock_);
      // The index advances by 2 for each block, from 0 to 2046, and so fits its 16 bits.
      SetRequest(0, 189, 0, static_cast<uint16_t>(block * 2));
      requested = VendorRequest(0, nullptr, nullptr);
    }
    // A block that was not requested keeps the zeros read was filled with, and the comparison at
    // the end covers it like the others.
    if (!requested) continue;
    uint32_t count = 0;
    BulkTransferIn(read.data() + block * kBlock, kBlock, &count, 0x81);
  }
  return read == expected ? kOk : kRequestFailed;
}

uint32_t DeviceUSB::ClearFPGARegister35() { return I2CWrite(kFpgaDevice, kFpgaAcquisitionRegister, 0); }

// The 1 ms pause follows the write whether or not it succeeded, and the write's result is returned
// after it. ClearFPGARegister35 does not wait.
uint32_t DeviceUSB::SetFPGARegister35() {
  uint32_t result = I2CWrite(kFpgaDevice, kFpgaAcquisitionRegister, 1);
  platform::Clock().SleepMilliseconds(1);
  return result;
}

}  // namespace qpcam
