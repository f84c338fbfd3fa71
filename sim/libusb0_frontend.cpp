// The simulator behind the libusb 0.1 entry points (the binary interface of
// transport/libusb0_abi.h). Like the system's build it has no usb_get_version.
#include <cstring>
#include <map>
#include <tuple>
#include <memory>
#include <mutex>
#include <utility>

#include "sim_bus.h"
#include "transport/libusb0_abi.h"

namespace abi = qpcam::libusb0;
using qpsim::SimBus;
using qpsim::SimUsbHead;

// Shows the simulated heads to a caller as one libusb 0.1 bus with a linked list of device
// records. The caller scans with usb_find_busses and usb_find_devices, walks the list from
// usb_get_busses and opens a record; the handle stores the head with the generation and epoch it
// was opened under. Transfers pass that handle through Live, which refuses it once either number
// has changed, and then go to the head. Records and handles are used under the bus mutex, except
// for closing a handle, asking for its device and waiting for frame data.
struct qpcam::libusb0::DevHandle {
  SimUsbHead *head;
  uint32_t generation;
  uint32_t epoch;
  abi::Device *device;
};

namespace {

#define LIBUSB_EXPORT extern "C" __attribute__((visibility("default")))

// One device record with its descriptors; records live as long as the library, as the system
// library's records do while a caller may still hold one.
struct DeviceRecord {
  abi::Device device{};
  abi::ConfigDescriptor config{};
  abi::Interface interface{};
  abi::InterfaceDescriptor altsetting{};
  abi::EndpointDescriptor endpoints[3]{};
};

struct State {
  abi::Bus bus{};
  // Keyed by head, generation and epoch: a head that re-enumerates gets a new record, while
  // pointers to the old one stay valid and usb_open can recognise them as outdated.
  std::map<std::tuple<SimUsbHead *, uint32_t, uint32_t>, std::unique_ptr<DeviceRecord>> records;
  bool bussesFound = false;
};

// The state has no lock of its own; callers hold the bus mutex.
State &TheState() {
  static State *state = new State;  // never destroyed
  return *state;
}

// Builds the record on first use and reuses it afterwards. The fixed descriptors are filled once,
// the identity fields below on each call.
DeviceRecord *RecordFor(SimUsbHead *head) {
  auto &slot = TheState().records[{head, head->generation(), SimBus::Instance().epoch()}];
  if (!slot) {
    slot = std::make_unique<DeviceRecord>();
    DeviceRecord &r = *slot;
    const uint8_t addresses[3] = {0x01, 0x82, 0x86};
    for (int i = 0; i < 3; ++i) {
      // Each entry is a 7-byte endpoint descriptor, type 5. The attribute is 2 (bulk) for the
      // first two and 3 (interrupt) for 0x86.
      r.endpoints[i] = {7, 5, addresses[i], static_cast<uint8_t>(i == 2 ? 3 : 2), head->packetSize(), 0, 0, 0,
                        nullptr, 0};
    }
    r.altsetting = {9, 4, 0, 0, 3, 0xFF, 0, 0, 0, r.endpoints, nullptr, 0};
    r.interface = {&r.altsetting, 1};
    // The total length of 39 is 9 for the configuration, 9 for the interface and 3 x 7 for the
    // endpoints, so it must change with the endpoint count. Configuration value 1 is what
    // usb_set_configuration accepts.
    r.config = {9, 2, 39, 1, 1, 0, 0x80, 50, &r.interface, nullptr, 0};
    r.device.config = &r.config;
    r.device.bus = &TheState().bus;
  }
  DeviceRecord &r = *slot;
  // Refreshed even for an existing record, so that it follows the ids and release the head has
  // now.
  r.device.descriptor = {18, 1, 0x0200, 0xFF, 0xFF, 0xFF, 64, head->vendorId(), head->productId(),
                         head->release(), 1, 2, 3, 1};
  r.device.devnum = head->devnum();
  // Pads to three digits, so device number 7 is named "007".
  std::snprintf(r.device.filename, sizeof r.device.filename, "%03u", head->devnum());
  return slot.get();
}

// The head of a live handle; null when it went away, re-enumerated or the simulator was reloaded.
SimUsbHead *Live(abi::DevHandle *h) {
  if (!h) return nullptr;
  // The epoch is compared first, so the stored head pointer is not followed once the epoch has
  // moved on.
  if (h->epoch != SimBus::Instance().epoch() || h->head->generation() != h->generation || !h->head->present()) {
    return nullptr;
  }
  return h->head;
}

}  // namespace

LIBUSB_EXPORT void usb_init() {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  std::strcpy(TheState().bus.dirname, "001");
}

LIBUSB_EXPORT int usb_find_busses() {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  // Only the first scan reports a new bus; later calls return 0 because the one bus is already
  // known.
  bool first = !TheState().bussesFound;
  TheState().bussesFound = true;
  return first ? 1 : 0;
}

// Relinks the list from scratch and returns the number of devices present, not the number of
// changes. Trigger boards are included. Records of departed heads leave the list but are not
// freed.
LIBUSB_EXPORT int usb_find_devices() {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  State &s = TheState();
  abi::Device *previous = nullptr;
  s.bus.devices = nullptr;
  int count = 0;
  for (SimUsbHead *head : SimBus::Instance().Enumerate()) {
    abi::Device *d = &RecordFor(head)->device;
    // Both links are overwritten because a reused record still carries those of the previous scan.
    d->prev = previous;
    d->next = nullptr;
    if (previous) previous->next = d;
    else s.bus.devices = d;
    previous = d;
    ++count;
  }
  return count;
}

LIBUSB_EXPORT abi::Bus *usb_get_busses() {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  // The bus stays hidden until usb_find_busses has run once.
  return TheState().bussesFound ? &TheState().bus : nullptr;
}

LIBUSB_EXPORT abi::DevHandle *usb_open(abi::Device *device) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  for (auto &[key, record] : TheState().records) {
    // Compares addresses without following the caller's pointer, so null or an unknown pointer
    // simply matches nothing and gives null.
    if (&record->device == device) {
      auto [head, generation, epoch] = key;
      // An outdated record is refused here, as Live would refuse its handle; the caller has to
      // scan again and open the new record.
      if (epoch != SimBus::Instance().epoch() || head->generation() != generation || !head->present()) return nullptr;
      // The caller owns the handle until usb_close deletes it.
      return new abi::DevHandle{head, generation, epoch, device};
    }
  }
  return nullptr;
}

LIBUSB_EXPORT int usb_close(abi::DevHandle *h) {
  // Frees the handle alone; the device record and the head remain, and deleting null does nothing.
  delete h;
  return 0;
}

LIBUSB_EXPORT abi::Device *usb_device(abi::DevHandle *h) { return h ? h->device : nullptr; }

LIBUSB_EXPORT int usb_set_configuration(abi::DevHandle *h, int configuration) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  return Live(h) && configuration == 1 ? 0 : abi::kIoError;
}

LIBUSB_EXPORT int usb_claim_interface(abi::DevHandle *h, int interface) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  return Live(h) && interface == 0 ? 0 : abi::kIoError;
}

LIBUSB_EXPORT int usb_release_interface(abi::DevHandle *h, int interface) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  if (!h) return abi::kIoError;
  return interface == 0 ? 0 : abi::kIoError;  // releasing a gone device's interface is harmless
}

LIBUSB_EXPORT int usb_control_msg(abi::DevHandle *h, int requestType, int request, int value, int index,
                                  char *bytes, int size, int timeout) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *head = Live(h);
  if (!head) return abi::kIoError;
  // Checked after Live, so a gone device answers kIoError even when the arguments are bad too. The
  // size limit is the 16-bit length of a control transfer.
  if (size < 0 || size > 0xFFFF || (size > 0 && !bytes)) return -22;
  head->set_timeout_ms(static_cast<uint32_t>(timeout));
  return head->Control(static_cast<uint8_t>(requestType), static_cast<uint8_t>(request),
                       static_cast<uint16_t>(value), static_cast<uint16_t>(index),
                       reinterpret_cast<uint8_t *>(bytes), static_cast<uint32_t>(size));
}

LIBUSB_EXPORT int usb_bulk_read(abi::DevHandle *h, int endpoint, char *bytes, int size, int timeout) {
  // Filled only for a pending read. It keeps the frame source alive after the lock is released,
  // when neither the handle nor the head is touched any more.
  std::shared_ptr<qpsim::SimFrameSource> source;
  int r = 0;
  {
    std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
    SimUsbHead *head = Live(h);
    if (!head) return abi::kIoError;
    if (size < 0 || (size > 0 && !bytes)) return -22;
    head->set_timeout_ms(static_cast<uint32_t>(timeout));
    r = head->BulkIn(static_cast<uint8_t>(endpoint), reinterpret_cast<uint8_t *>(bytes), static_cast<uint32_t>(size));
    if (r == SimUsbHead::kPending) source = head->frames();
  }
  // A read that waits for the acquisition holds no bus lock; a time-out of 0 waits without limit.
  if (source) {
    // A negative time-out is passed as 0, so -1 also waits without limit.
    r = SimUsbHead::FrameRead(*source, static_cast<uint8_t>(endpoint), reinterpret_cast<uint8_t *>(bytes),
                              static_cast<uint32_t>(size), static_cast<uint32_t>(timeout < 0 ? 0 : timeout));
  }
  return r;
}

LIBUSB_EXPORT int usb_interrupt_read(abi::DevHandle *h, int endpoint, char *bytes, int size, int timeout) {
  // The endpoint number alone decides what is read. No lock is taken here, since usb_bulk_read
  // takes it and a second lock on the same thread would hang.
  return usb_bulk_read(h, endpoint, bytes, size, timeout);
}

LIBUSB_EXPORT int usb_bulk_write(abi::DevHandle *h, int endpoint, char *bytes, int size, int timeout) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *head = Live(h);
  if (!head) return abi::kIoError;
  if (size < 0 || (size > 0 && !bytes)) return -22;
  head->set_timeout_ms(static_cast<uint32_t>(timeout));
  return head->BulkOut(static_cast<uint8_t>(endpoint), reinterpret_cast<const uint8_t *>(bytes),
                       static_cast<uint32_t>(size));
}

LIBUSB_EXPORT int usb_get_descriptor(abi::DevHandle *h, unsigned char type, unsigned char index, void *buffer,
                                     int size) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *head = Live(h);
  // An armed unplug is tried only on a live head and before the arguments are checked, so even a
  // request for an unsupported descriptor can set it off.
  if (!head || head->frames()->FireArmedUnplug()) return abi::kIoError;
  // Only the device descriptor, type 1 with index 0, is served.
  if (type != 1 || index != 0 || !buffer || size < 0) return -32;
  const abi::DeviceDescriptor &d = RecordFor(head)->device.descriptor;
  // Copies at most the 18 bytes of the descriptor; a caller that asks for 8 gets the first 8 and
  // the result 8.
  int n = size < 18 ? size : 18;
  std::memcpy(buffer, &d, static_cast<size_t>(n));
  return n;
}

LIBUSB_EXPORT int usb_reset(abi::DevHandle *h) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  // Only checks the handle: the generation is not changed here, so the handle stays usable after a
  // reset.
  return Live(h) ? 0 : abi::kIoError;
}
