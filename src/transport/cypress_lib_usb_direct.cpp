/*
 * Drives USB heads through libusb 0.1 entries looked up by name, and keeps two tables: slots_
 * holds the open handles, and records_ ties a lasting device id to a slot. EnumerateLocked closes
 * the old handles, opens the accepted devices afresh and lets Reconcile match the records to the
 * new slots. Opening and reconnecting run this first, so they replace the handles of other devices
 * too. Transfers and queries start from a device id, find its slot through SlotOf and lock that
 * slot before using the handle. An id therefore outlives handles, and a handle or slot number must
 * not be kept once busLock_ is released.
 */
#include "transport/cypress_lib_usb_direct.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "transport/usb_vendor_request.h"

namespace qpcam {

namespace {

// A device whose product id is absent here is neither counted nor opened, even when its vendor id
// matches. The list has gaps: 10 and 12 pass, 11 does not.
constexpr uint32_t kKnownProductIds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 17, 18, 21, 22, 26,
                                         0x8613, 243};
// A device's descriptors are walked only this far, whatever counts it reports.
constexpr int kMaxDescriptorEntries = 32;

}  // namespace

bool CypressLibUsbDirect::IsKnownProductId(uint32_t productId) {
  return std::find(std::begin(kKnownProductIds), std::end(kKnownProductIds), productId) !=
         std::end(kKnownProductIds);
}

// When the library does not load, the list stays empty. usb_init has to run before the first bus
// scan. The enumeration takes busLock_ itself, so the lock must not be held here.
CypressLibUsbDirect::CypressLibUsbDirect(const std::string &libraryName, const std::string &folder,
                                         uint16_t vendorId)
    : usb_(libraryName, folder), vendorId_(vendorId) {
  if (!usb_.loaded()) return;
  if (auto init = usb_.Entry<libusb0::InitFn>("usb_init")) init();
  GetNivraDevices();
}

CypressLibUsbDirect::~CypressLibUsbDirect() { CloseAll(); }

// Counting, enumerating and reopening share this one test; ReopenSlotLocked finds a device by its
// position among those that pass it.
bool CypressLibUsbDirect::Accepted(const libusb0::Device &device) const {
  uint16_t vendor = device.descriptor.idVendor;
  return (vendor == vendorId_ || vendor == 0x04B4) && IsKnownProductId(device.descriptor.idProduct);
}

// Rescans, then returns the library's own list, or null when an entry is missing. Buses must be
// found before devices. The scan changes lists global to the library, so callers hold busLock_
// exclusively and drop the pointers before another scan.
libusb0::Bus *CypressLibUsbDirect::Busses() {
  auto findBusses = usb_.Entry<libusb0::FindFn>("usb_find_busses");
  auto findDevices = usb_.Entry<libusb0::FindFn>("usb_find_devices");
  auto getBusses = usb_.Entry<libusb0::GetBussesFn>("usb_get_busses");
  if (!findBusses || !findDevices || !getBusses) return nullptr;
  findBusses();
  findDevices();
  return getBusses();
}

// Counts matching devices on the buses without opening them, so the number can exceed the listed
// ids when an open fails or the slots run out.
uint32_t CypressLibUsbDirect::GetNumberDevices(uint32_t *count) {
  if (count) *count = 0;
  if (!usb_.loaded()) return kFailure;
  std::unique_lock lock(busLock_);
  libusb0::Bus *busses = Busses();
  if (!busses) return kFailure;
  uint32_t n = 0;
  for (libusb0::Bus *bus = busses; bus; bus = bus->next) {
    for (libusb0::Device *d = bus->devices; d; d = d->next) n += Accepted(*d) ? 1 : 0;
  }
  if (count) *count = n;
  return kSuccess;
}

// Clearing the handle makes a second call harmless. The slot's timeoutMs is left alone and so
// carries over to whichever device uses the slot next. Callers hold busLock_ exclusively.
void CypressLibUsbDirect::ReleaseAndClose(Slot &slot) {
  if (slot.handle) {
    if (auto release = usb_.Entry<libusb0::IntArgFn>("usb_release_interface")) release(slot.handle, 0);
    if (auto close = usb_.Entry<libusb0::CloseFn>("usb_close")) close(slot.handle);
  }
  slot.handle = nullptr;
  slot.count = 0;
}

uint32_t CypressLibUsbDirect::GetNivraDevices() {
  if (!usb_.loaded()) return kFailure;
  std::unique_lock lock(busLock_);
  return EnumerateLocked();
}

// Caller holds busLock_ exclusively. Handles are replaced even for devices in use, and each opened
// slot starts again with a count of 1.
uint32_t CypressLibUsbDirect::EnumerateLocked() {
  for (uint32_t s = 0; s < slotCount_; ++s) ReleaseAndClose(slots_[s]);
  slotCount_ = 0;
  libusb0::Bus *busses = Busses();
  if (!busses) {
    // With the slot count at zero this drops every record, so the old ids no longer resolve.
    Reconcile();
    return kFailure;
  }
  auto open = usb_.Entry<libusb0::OpenFn>("usb_open");
  for (libusb0::Bus *bus = busses; bus; bus = bus->next) {
    LOG_DEBUG("BusDir = [ %.*s ]", libusb0::kPathMax, bus->dirname[0] ? bus->dirname : "NULL");
    for (libusb0::Device *d = bus->devices; d && slotCount_ < kSlots; d = d->next) {
      if (!Accepted(*d)) continue;
      LOG_DEBUG("Filename = [ %.*s ]", libusb0::kPathMax, d->filename);
      libusb0::DevHandle *h = open ? open(d) : nullptr;
      // A device that cannot be opened takes no slot, so the filled slots stay contiguous from 0.
      if (!h) continue;
      Slot &slot = slots_[slotCount_++];
      slot.handle = h;
      slot.count = 1;
      slot.devnum = d->devnum;
    }
  }
  Reconcile();
  if (records_.empty()) LOG_INFO("No USB camera found");
  return kSuccess;
}

// Matches each record by device number first, then lets it adopt an open slot no record claims,
// else drops it. Example: records 1001 (number 5) and 1002 (number 6) meet slots with numbers 6
// and 7. 1001 finds no 5, skips 6 because 1002 has it, and takes 7 in slot 1; 1002 keeps 6 in slot
// 0.
void CypressLibUsbDirect::Reconcile() {
  auto open = [&](uint32_t s) { return s < slotCount_ && slots_[s].handle != nullptr; };
  auto recordHas = [&](uint32_t devnum) {
    return std::any_of(records_.begin(), records_.end(), [&](const Record &r) { return r.devnum == devnum; });
  };
  for (size_t i = 0; i < records_.size();) {
    Record &r = records_[i];
    // kSlots means "none found", as valid indexes end at 255.
    uint32_t found = kSlots;
    for (uint32_t s = 0; s < slotCount_ && found == kSlots; ++s) {
      if (open(s) && slots_[s].devnum == r.devnum) found = s;
    }
    if (found == kSlots) {
      // A head that came back under a new device number after a reset keeps its id.
      for (uint32_t s = 0; s < slotCount_ && found == kSlots; ++s) {
        if (open(s) && !recordHas(slots_[s].devnum)) found = s;
      }
      // Storing the number at once claims the slot, so a later record cannot adopt it too.
      if (found != kSlots) r.devnum = slots_[found].devnum;
    }
    if (found == kSlots) {
      // The erase moves the next record to index i, so i must not advance.
      records_.erase(records_.begin() + static_cast<ptrdiff_t>(i));
      continue;
    }
    r.slot = found;
    ++i;
  }
  for (uint32_t s = 0; s < slotCount_; ++s) {
    if (!open(s) || recordHas(slots_[s].devnum)) continue;
    // The lowest free id is reused: with 1001 and 1003 listed, a new head gets 1002 and is
    // inserted between them. That keeps the id order by which OpenDevice and DeviceIdAt index.
    uint32_t id = kFirstDeviceId;
    while (std::any_of(records_.begin(), records_.end(), [&](const Record &r) { return r.id == id; })) ++id;
    Record record{id, slots_[s].devnum, s, false};
    records_.insert(std::upper_bound(records_.begin(), records_.end(), record,
                                     [](const Record &a, const Record &b) { return a.id < b.id; }),
                    record);
  }
  // Claims belong to a handle, and the handles are new, so devices in use need their configuration
  // and interface 0 set up again.
  for (const Record &r : records_) {
    if (!r.inUse) continue;
    usb_.SetConfiguration(slots_[r.slot].handle);
    usb_.ClaimInterface(slots_[r.slot].handle);
  }
}

// Overwrites the slot's handle without closing it, so the caller must have closed it first. Slot 2
// takes the third accepted device. Only the slot gets the new device number; the records catch up
// at the next Reconcile.
bool CypressLibUsbDirect::ReopenSlotLocked(uint32_t slot) {
  // The accepted devices in enumeration order; the slot's position picks its device.
  libusb0::Bus *busses = Busses();
  auto open = usb_.Entry<libusb0::OpenFn>("usb_open");
  if (!busses || !open) return false;
  uint32_t position = 0;
  for (libusb0::Bus *bus = busses; bus; bus = bus->next) {
    for (libusb0::Device *d = bus->devices; d; d = d->next) {
      if (!Accepted(*d)) continue;
      if (position++ != slot) continue;
      Slot &s = slots_[slot];
      s.handle = open(d);
      if (!s.handle) return false;
      s.devnum = d->devnum;
      usb_.SetConfiguration(s.handle);
      return usb_.ClaimInterface(s.handle) == 0;
    }
  }
  return false;
}

// n is an index into the list as freshly enumerated, not a device id, and deviceId is written only
// on success.
uint32_t CypressLibUsbDirect::OpenDevice(uint32_t n, uint32_t *deviceId) {
  if (!usb_.loaded()) return kFailure;
  std::unique_lock lock(busLock_);
  EnumerateLocked();
  if (n >= records_.size()) return kFailure;
  Record &r = records_[n];
  Slot &slot = slots_[r.slot];
  bool claimed;
  if (slot.handle) {
    // Enumeration already counted 1, so the count becomes 2 here.
    ++slot.count;
    // libusb 0.1 expects the configuration to be set before an interface is claimed.
    usb_.SetConfiguration(slot.handle);
    claimed = usb_.ClaimInterface(slot.handle) == 0;
  } else {
    claimed = ReopenSlotLocked(r.slot);
    if (claimed) slot.count = 1;
  }
  if (!claimed) return kFailure;
  // The mark makes later enumerations claim the interface again on the new handle.
  r.inUse = true;
  if (deviceId) *deviceId = r.id;
  return kSuccess;
}

CypressLibUsbDirect::Slot *CypressLibUsbDirect::SlotOf(uint32_t deviceId) {
  for (const Record &r : records_) {
    if (r.id == deviceId) return &slots_[r.slot];
  }
  return nullptr;
}

const CypressLibUsbDirect::Slot *CypressLibUsbDirect::SlotOf(uint32_t deviceId) const {
  // The cast is sound because the non-const search modifies nothing.
  return const_cast<CypressLibUsbDirect *>(this)->SlotOf(deviceId);
}

// The handle is released only when the count reaches 0: from 2, the first call leaves it open and
// the second releases it. The record stays listed, so the id survives.
uint32_t CypressLibUsbDirect::CloseDevice(uint32_t deviceId) {
  std::unique_lock lock(busLock_);  // the record's in-use mark is part of the list
  Slot *slot = SlotOf(deviceId);
  if (!slot) return kFailure;
  // The test keeps an unsigned count of 0 from wrapping round.
  if (slot->count > 0) --slot->count;
  if (slot->count < 1) {
    ReleaseAndClose(*slot);
    for (Record &r : records_) {
      if (r.id == deviceId) r.inUse = false;
    }
  }
  return kSuccess;
}

uint32_t CypressLibUsbDirect::CloseAll() {
  std::unique_lock lock(busLock_);
  auto release = usb_.Entry<libusb0::IntArgFn>("usb_release_interface");
  auto close = usb_.Entry<libusb0::CloseFn>("usb_close");
  for (uint32_t s = 0; s < kSlots; ++s) {
    Slot &slot = slots_[s];
    if (!slot.handle) continue;
    if (!release || release(slot.handle, 0) < 0) return kFailure;
    if (close) close(slot.handle);
    slot.handle = nullptr;
    slot.count = 0;
    for (Record &r : records_) {
      if (r.slot == s) r.inUse = false;
    }
  }
  slotCount_ = 0;
  // No slots remain, so this empties the list and a later enumeration numbers from 1001 again.
  Reconcile();
  return kSuccess;
}

uint32_t CypressLibUsbDirect::VendorRequest(uint32_t deviceId, const UsbVendorRequest &request, uint32_t length,
                                            uint8_t *buffer) {
  // The bus lock comes before the slot lock, here and in the other device operations, because
  // SlotOf reads the list; keep that order.
  std::shared_lock bus(busLock_);
  Slot *slot = SlotOf(deviceId);
  // The length field of a USB control request has 16 bits.
  if (!slot || length > 0xFFFF) return kFailure;
  std::lock_guard<std::mutex> lock(slot->lock);
  // Builds the USB request type byte: direction 1, type 2, recipient 0 give 128 + 64 + 0 = 0xC0.
  int type = request.direction * 128 + request.type * 32 + request.recipient;
  // Milliseconds, independent of the slot's own timeout: 2000 bytes get 2 s, 2001 get 20 s.
  int timeout = length > 2000 ? 20000 : 2000;
  int r = usb_.ControlMsg(slot->handle, type, request.request, request.value, request.index,
                          reinterpret_cast<char *>(buffer), static_cast<int>(length), timeout);
  return r >= 0 && usb_.loaded() ? kSuccess : kFailure;
}

// Non-negative results count as success, and both timeout codes become kTimeOut.
uint32_t CypressLibUsbDirect::MapTransfer(int result, const char *where) const {
  if (result >= 0) return kSuccess;
  if (result == libusb0::kTimedOut || result == libusb0::kTimedOutHere) return kTimeOut;
  if (result == libusb0::kIoError) return kIoError;
  log::Writef(log::kError, where, __LINE__, "Unexpected LibUSB error: %d", result);
  return kFailure;
}

uint32_t CypressLibUsbDirect::BulkTransferIn(uint32_t deviceId, uint8_t *buffer, uint32_t size,
                                             uint32_t *transferred, uint8_t endpoint) {
  if (transferred) *transferred = 0;
  std::shared_lock bus(busLock_);
  Slot *slot = SlotOf(deviceId);
  // Sizes above 0x7FFFFFFF would turn negative in the library's int argument; the timeout is
  // capped below for the same reason.
  if (!slot || !usb_.loaded() || size > 0x7FFFFFFF || (size && !buffer)) return kFailure;
  std::lock_guard<std::mutex> lock(slot->lock);
  char *bytes = reinterpret_cast<char *>(buffer);
  int timeout = static_cast<int>(std::min<uint32_t>(slot->timeoutMs, 0x7FFFFFFF));
  int r;
  // A one-byte read goes to the given endpoint as an interrupt transfer, done twice unless that is
  // 0x86, with the second result kept. Other sizes ignore the endpoint argument and read bulk from
  // 0x82.
  if (size == 1) {
    r = usb_.InterruptRead(slot->handle, endpoint, bytes, 1, timeout);
    if (endpoint != 0x86) r = usb_.InterruptRead(slot->handle, endpoint, bytes, 1, timeout);
  } else {
    auto read = usb_.Entry<libusb0::TransferFn>("usb_bulk_read");
    r = read ? read(slot->handle, 0x82, bytes, static_cast<int>(size), timeout) : 1;
  }
  uint32_t result = MapTransfer(r, "CypressLibUsbDirect::BulkTransferIn");
  if (result == kSuccess && transferred) *transferred = std::min<uint32_t>(static_cast<uint32_t>(r), size);
  return result;
}

// The endpoint is fixed at 1. The slot lock is held for the whole write, so an enumeration waits
// for it to end.
uint32_t CypressLibUsbDirect::BulkTransferOut(uint32_t deviceId, const uint8_t *buffer, uint32_t size) {
  std::shared_lock bus(busLock_);
  Slot *slot = SlotOf(deviceId);
  if (!slot || !usb_.loaded() || size > 0x7FFFFFFF || (size && !buffer)) return kFailure;
  std::lock_guard<std::mutex> lock(slot->lock);
  auto write = usb_.Entry<libusb0::TransferFn>("usb_bulk_write");
  int timeout = static_cast<int>(std::min<uint32_t>(slot->timeoutMs, 0x7FFFFFFF));
  int r = write ? write(slot->handle, 1, const_cast<char *>(reinterpret_cast<const char *>(buffer)),
                        static_cast<int>(size), timeout)
                : 1;
  return MapTransfer(r, "CypressLibUsbDirect::BulkTransferOut");
}

uint32_t CypressLibUsbDirect::SetTimeOut(uint32_t deviceId, uint32_t milliseconds) {
  std::shared_lock bus(busLock_);
  Slot *slot = SlotOf(deviceId);
  if (!slot) return kFailure;
  std::lock_guard<std::mutex> lock(slot->lock);
  // Stored uncapped, and used from the slot's next bulk or interrupt transfer on.
  slot->timeoutMs = milliseconds;
  return kSuccess;
}

const libusb0::InterfaceDescriptor *CypressLibUsbDirect::FirstAltSetting(const Slot &slot) {
  auto device = usb_.Entry<libusb0::DeviceFn>("usb_device");
  const libusb0::Device *d = device && slot.handle ? device(slot.handle) : nullptr;
  // Counts are tested as well as pointers, since a zero count means there is no element 0 to read.
  if (d && d->config && d->config->bNumInterfaces > 0 && d->config->interface &&
      d->config->interface->num_altsetting > 0 && d->config->interface->altsetting)
    return &d->config->interface->altsetting[0];
  return nullptr;
}

// The flag becomes 1 only when bulk endpoints exist in both directions and the device answers a
// status request. kSuccess alone says just that the id is listed.
uint32_t CypressLibUsbDirect::GetPipes(uint32_t deviceId, uint32_t *flag) {
  if (flag) *flag = 0;
  std::shared_lock bus(busLock_);
  Slot *slot = SlotOf(deviceId);
  if (!slot) return kFailure;
  std::lock_guard<std::mutex> lock(slot->lock);
  bool in = false, out = false;
  if (const libusb0::InterfaceDescriptor *alt = FirstAltSetting(*slot)) {
    int n = std::min<int>(alt->bNumEndpoints, kMaxDescriptorEntries);
    for (int i = 0; alt->endpoint && i < n; ++i) {
      // The low two attribute bits give the transfer type, 2 being bulk; address bit 0x80 marks
      // the IN direction.
      if ((alt->endpoint[i].bmAttributes & 3) != 2) continue;
      (alt->endpoint[i].bEndpointAddress & 0x80 ? in : out) = true;
    }
  }
  if (in && out) {
    char status[2] = {};
    if (usb_.ControlMsg(slot->handle, 0x80, 0, 0, 0, status, 2, 2000) >= 0 && flag) *flag = 1;
  }
  return kSuccess;
}

// Reports the first endpoint only; without a usable descriptor the size is 0 and the result still
// kSuccess.
uint32_t CypressLibUsbDirect::GetMaxPacketSize(uint32_t deviceId, uint32_t *size) {
  if (size) *size = 0;
  std::shared_lock bus(busLock_);
  Slot *slot = SlotOf(deviceId);
  if (!slot) return kFailure;
  std::lock_guard<std::mutex> lock(slot->lock);
  if (const libusb0::InterfaceDescriptor *alt = FirstAltSetting(*slot)) {
    if (alt->bNumEndpoints > 0 && alt->endpoint && size) *size = alt->endpoint[0].wMaxPacketSize;
  }
  return kSuccess;
}

uint32_t CypressLibUsbDirect::ResetFX2(uint32_t deviceId, uint8_t byte) {
  std::shared_lock bus(busLock_);
  Slot *slot = SlotOf(deviceId);
  if (!slot) return kFailure;
  std::lock_guard<std::mutex> lock(slot->lock);
  char data = static_cast<char>(byte);
  // 0x40 is an outgoing vendor request to the device: 0 * 128 + 2 * 32 + 0.
  int r = usb_.ControlMsg(slot->handle, 0x40, 0xA0, 0xE600, 0, &data, 1, 1000);
  return r >= 0 && usb_.loaded() ? kSuccess : kFailure;
}

uint32_t CypressLibUsbDirect::GetProductID(uint32_t deviceId, uint32_t *productId) {
  uint16_t vendor = 0, product = 0, release = 0, spec = 0;
  uint32_t r = GetDeviceDetails(deviceId, &vendor, &product, &release, &spec);
  // A product of 0 with kSuccess can also mean that the descriptor could not be read.
  if (productId) *productId = r == kSuccess ? product : 0;
  return r;
}

uint32_t CypressLibUsbDirect::ReConnect(uint32_t deviceId) {
  if (!usb_.loaded()) return kFailure;
  std::unique_lock lock(busLock_);
  EnumerateLocked();
  // Looked up after the enumeration, which may have moved the id to another slot.
  Slot *slot = SlotOf(deviceId);
  if (!slot) return kFailure;
  ReleaseAndClose(*slot);
  uint32_t s = static_cast<uint32_t>(slot - slots_.data());
  if (!ReopenSlotLocked(s)) return kFailure;
  // Earlier opens are forgotten, so one CloseDevice now releases the device.
  slot->count = 1;
  for (Record &r : records_) {
    if (r.id == deviceId) r.inUse = true;
  }
  return kSuccess;
}

uint32_t CypressLibUsbDirect::GetDeviceDetails(uint32_t deviceId, uint16_t *vendorId, uint16_t *productId,
                                               uint16_t *release, uint16_t *usbVersion) {
  std::shared_lock bus(busLock_);
  Slot *slot = SlotOf(deviceId);
  if (!slot) return kFailure;
  std::lock_guard<std::mutex> lock(slot->lock);
  auto get = usb_.Entry<libusb0::GetDescriptorFn>("usb_get_descriptor");
  libusb0::DeviceDescriptor d{};
  // Only a whole descriptor is taken; a short answer leaves the values zero.
  if (!get || !slot->handle || get(slot->handle, 1, 0, &d, sizeof d) < static_cast<int>(sizeof d)) d = {};
  if (vendorId) *vendorId = d.idVendor;
  if (productId) *productId = d.idProduct;
  if (release) *release = d.bcdDevice;
  if (usbVersion) *usbVersion = d.bcdUSB;
  return kSuccess;
}

// The slot keeps its handle and record; a head that returns under a new number is matched by
// Reconcile at the next enumeration.
uint32_t CypressLibUsbDirect::ResetUSB(uint32_t deviceId) {
  std::shared_lock bus(busLock_);
  Slot *slot = SlotOf(deviceId);
  if (!slot) return kFailure;
  std::lock_guard<std::mutex> lock(slot->lock);
  auto reset = usb_.Entry<libusb0::ResetFn>("usb_reset");
  if (!reset || !slot->handle) return kFailure;
  return reset(slot->handle) >= 0 ? kSuccess : kFailure;
}

uint32_t CypressLibUsbDirect::GetLibraryVersion(char *text, uint32_t size) {
  if (text && size) text[0] = '\0';
  auto version = usb_.Entry<libusb0::GetVersionFn>("usb_get_version");
  const libusb0::Version *v = version ? version() : nullptr;
  if (!v) return kFailure;
  if (text && size) {
    // A small buffer gets a truncated but terminated text.
    std::snprintf(text, size, "%d.%d.%d.%d", v->driver.major, v->driver.minor, v->driver.micro, v->driver.nano);
  }
  return kSuccess;
}

std::vector<uint32_t> CypressLibUsbDirect::DeviceIds() const {
  std::shared_lock bus(busLock_);
  std::vector<uint32_t> ids;
  for (const Record &r : records_) ids.push_back(r.id);
  return ids;
}

uint32_t CypressLibUsbDirect::DeviceIdAt(uint32_t n) const {
  std::shared_lock bus(busLock_);
  // 0 cannot be mistaken for a device, as ids start at 1001.
  return n < records_.size() ? records_[n].id : 0;
}

uint32_t CypressLibUsbDirect::slotCount() const {
  std::shared_lock bus(busLock_);
  return slotCount_;
}

// 0 stands for an unlisted id as well as a closed device.
uint32_t CypressLibUsbDirect::openCount(uint32_t deviceId) const {
  std::shared_lock bus(busLock_);
  const Slot *slot = SlotOf(deviceId);
  if (!slot) return 0;
  std::lock_guard<std::mutex> lock(slot->lock);
  return slot->count;
}

uint32_t CypressLibUsbDirect::timeoutOf(uint32_t deviceId) const {
  std::shared_lock bus(busLock_);
  const Slot *slot = SlotOf(deviceId);
  if (!slot) return 0;
  std::lock_guard<std::mutex> lock(slot->lock);
  return slot->timeoutMs;
}

}  // namespace qpcam
