// The libusb 0.1 backend of the USB library switch: finds the maker's heads on every bus, keeps them
// open in up to 256 slots, and gives each a device id that stays the same across re-enumerations.
//
// Threads: any. Each device operation takes the shared side of busLock_ and its slot's lock (so
// transfers on different slots run in parallel); enumeration, CloseAll and re-opening take busLock_
// exclusively, which excludes every device operation as holding all slot locks would. The device
// list and the slot count change only under the exclusive lock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "transport/lib_usb_if.h"

namespace qpcam {

struct UsbVendorRequest;

class CypressLibUsbDirect {
 public:
  static constexpr uint32_t kSuccess = 20002;
  static constexpr uint32_t kFailure = 20003;
  static constexpr uint32_t kIoError = 20093;
  static constexpr uint32_t kTimeOut = 20102;
  static constexpr uint32_t kSlots = 256;
  static constexpr uint32_t kFirstDeviceId = 1001;
  static constexpr uint32_t kDefaultTimeoutMs = 5000;

  // Loads the library (folder first), initialises it and enumerates. vendorId is the maker's.
  CypressLibUsbDirect(const std::string &libraryName, const std::string &folder, uint16_t vendorId);
  virtual ~CypressLibUsbDirect();
  CypressLibUsbDirect(const CypressLibUsbDirect &) = delete;
  CypressLibUsbDirect &operator=(const CypressLibUsbDirect &) = delete;

  bool loaded() const { return usb_.loaded(); }
  static bool IsKnownProductId(uint32_t productId);

  uint32_t GetNumberDevices(uint32_t *count);
  uint32_t GetNivraDevices();
  uint32_t OpenDevice(uint32_t n, uint32_t *deviceId);
  uint32_t CloseDevice(uint32_t deviceId);
  uint32_t CloseAll();
  uint32_t VendorRequest(uint32_t deviceId, const UsbVendorRequest &request, uint32_t length, uint8_t *buffer);
  uint32_t BulkTransferIn(uint32_t deviceId, uint8_t *buffer, uint32_t size, uint32_t *transferred,
                          uint8_t endpoint);
  uint32_t BulkTransferOut(uint32_t deviceId, const uint8_t *buffer, uint32_t size);
  uint32_t SetTimeOut(uint32_t deviceId, uint32_t milliseconds);
  uint32_t GetPipes(uint32_t deviceId, uint32_t *flag);
  uint32_t GetMaxPacketSize(uint32_t deviceId, uint32_t *size);
  uint32_t ResetFX2(uint32_t deviceId, uint8_t byte);
  uint32_t GetProductID(uint32_t deviceId, uint32_t *productId);
  uint32_t ReConnect(uint32_t deviceId);
  uint32_t GetDeviceDetails(uint32_t deviceId, uint16_t *vendorId, uint16_t *productId, uint16_t *release,
                            uint16_t *usbVersion);
  uint32_t ResetUSB(uint32_t deviceId);
  uint32_t GetLibraryVersion(char *text, uint32_t size);

  // The device ids of the list, in id order, and the n-th one (0 when there is none).
  std::vector<uint32_t> DeviceIds() const;
  uint32_t DeviceIdAt(uint32_t n) const;
  uint32_t slotCount() const;
  uint32_t openCount(uint32_t deviceId) const;
  uint32_t timeoutOf(uint32_t deviceId) const;

 private:
  struct Slot {
    libusb0::DevHandle *handle = nullptr;
    uint32_t timeoutMs = kDefaultTimeoutMs;
    uint32_t count = 0;
    uint32_t devnum = 0;
    mutable std::mutex lock;
  };
  struct Record {
    uint32_t id;
    uint32_t devnum;
    uint32_t slot;
    bool inUse;
  };

  bool Accepted(const libusb0::Device &device) const;
  libusb0::Bus *Busses();
  uint32_t EnumerateLocked();
  void Reconcile();
  bool ReopenSlotLocked(uint32_t slot);
  void ReleaseAndClose(Slot &slot);
  // The slot of a listed device id, or null; caller holds busLock_ (either side).
  Slot *SlotOf(uint32_t deviceId);
  // The first alternate setting of the open device's first interface, as its descriptor says; null
  // when the descriptor does not have one. Caller holds the slot's lock.
  const libusb0::InterfaceDescriptor *FirstAltSetting(const Slot &slot);
  const Slot *SlotOf(uint32_t deviceId) const;
  uint32_t MapTransfer(int result, const char *where) const;

  TLibUsbIF usb_;
  uint16_t vendorId_;
  mutable std::shared_mutex busLock_;
  std::array<Slot, kSlots> slots_;
  uint32_t slotCount_ = 0;
  std::vector<Record> records_;  // in id order
};

}  // namespace qpcam
