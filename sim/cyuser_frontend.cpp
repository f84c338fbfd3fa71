// The simulator behind the user-library interface of cyuser_api.h.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "cyuser_api.h"
#include "sim_bus.h"

using qpsim::SimBus;
using qpsim::SimUsbHead;

namespace {

// Answers the user-library calls from a shared simulated bus. Device calls that take a handle
// mostly go through WithHead, which locks the bus, resolves the handle and hands the live head to
// a small lambda; FromTransfer then turns the head's signed result into a status code. Calls that
// take a device number index the list from Heads instead. The bus mutex is not recursive, so code
// running under it must call neither WithHead nor another entry point that locks. Waiting for
// frame data is the exception to locked work: cyUserBulkTransferIn does that after releasing the
// bus.
constexpr uint32_t kDriverVersion = (1u << 24) | (6u << 16) | 1400u;  // 1.6.1400.0

uint32_t FromTransfer(int result) {
  // Zero counts as success, so an empty transfer is CYUSER_OK and only negative results are
  // errors. Negative codes without a case of their own end as CYUSER_FAILED.
  if (result >= 0) return CYUSER_OK;
  if (result == SimUsbHead::kTimedOut) return CYUSER_TIMEOUT;
  if (result == SimUsbHead::kGone) return CYUSER_TRANSFER_ERROR;
  return CYUSER_FAILED;
}

// Runs op on the head of a live handle, under the bus lock.
template <typename Op>
uint32_t WithHead(uint32_t handle, Op op) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  // Tells a handle whose device went away from one the bus does not know; callers see the first as
  // a transfer error and the second as a refusal.
  bool gone = false;
  SimUsbHead *head = SimBus::Instance().ByHandle(handle, &gone);
  if (!head) return gone ? CYUSER_TRANSFER_ERROR : CYUSER_FAILED;
  return op(*head);
}

// The heads the user library's driver serves: trigger boards are libusb devices.
std::vector<SimUsbHead *> Heads() {
  std::vector<SimUsbHead *> heads = SimBus::Instance().Enumerate();
  // Device numbers are positions in the filtered list. With a head, a trigger board and a second
  // head on the bus, the second head is device 1, not 2.
  heads.erase(std::remove_if(heads.begin(), heads.end(), [](SimUsbHead *h) { return h->triggerBoard(); }),
              heads.end());
  return heads;
}

uint32_t Request(uint32_t handle, const CyUserRequest *request, uint32_t length, uint32_t *transferred,
                 uint8_t *data) {
  // A control transfer carries its length in 16 bits, hence the limit of 65535. A null data
  // pointer is accepted only with length 0.
  if (!request || (length && !data) || length > 0xFFFF) return CYUSER_FAILED;
  return WithHead(handle, [&](SimUsbHead &head) {
    // Packs the three fields into the USB request-type byte: direction 1, type 2, recipient 0
    // gives 0x80 + 0x40 + 0 = 0xC0, a vendor read from the device.
    uint8_t type = static_cast<uint8_t>((request->direction ? 0x80 : 0) | ((request->type & 3) << 5) |
                                        (request->recipient & 0x1F));
    int r = head.Control(type, request->request, request->value, request->index, data, length);
    // A failed transfer reports 0 bytes, while a request refused before it reaches the head leaves
    // transferred untouched.
    if (transferred) *transferred = r > 0 ? static_cast<uint32_t>(r) : 0;
    return FromTransfer(r);
  });
}

}  // namespace

extern "C" {

uint32_t cyUserInitialise(void) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  // The returned list is dropped; the call is made for the scan itself.
  SimBus::Instance().Enumerate();
  return CYUSER_OK;
}

// Leaves the simulator as it is: open handles are not closed here.
uint32_t cyUserFinalise(void) { return CYUSER_OK; }

uint32_t cyUserGetNumberUSBdevices(uint32_t *count) {
  if (!count) return CYUSER_FAILED;
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  *count = static_cast<uint32_t>(Heads().size());
  return CYUSER_OK;
}

uint32_t cyUserGetPipeInfo(uint32_t handle, uint32_t *pipes) {
  if (!pipes) return CYUSER_FAILED;
  return WithHead(handle, [&](SimUsbHead &) {
    *pipes = 3;  // bulk out 0x01, bulk in 0x81, status 0x86
    return CYUSER_OK;
  });
}

uint32_t cyUserVendorRequest(uint32_t handle, const CyUserRequest *request, uint32_t length, uint32_t *transferred,
                             uint8_t *data) {
  return Request(handle, request, length, transferred, data);
}

uint32_t cyUserSetTimeOut(uint32_t handle, uint32_t milliseconds) {
  return WithHead(handle, [&](SimUsbHead &head) {
    // The time-out is set on the head rather than on the handle, and cyUserBulkTransferIn reads it
    // back for a waiting read.
    head.set_timeout_ms(milliseconds);
    return CYUSER_OK;
  });
}

// Works in two stages: the head is asked under the lock, and if it answers kPending the read is
// finished on its frame source with the lock released. Holding the lock while waiting would block
// other bus calls, cyUserUSBDeviceAbort among them, which could then not end the read.
uint32_t cyUserBulkTransferIn(uint32_t handle, uint8_t pipe, uint8_t *buffer, uint32_t length,
                              uint32_t *transferred) {
  if (!buffer && length) return CYUSER_FAILED;
  // Cleared before the handle is resolved, so an unknown or gone handle also reports 0 bytes.
  if (transferred) *transferred = 0;
  std::shared_ptr<qpsim::SimFrameSource> source;
  uint32_t timeout = 0;
  int r = 0;
  uint32_t status = WithHead(handle, [&](SimUsbHead &head) {
    r = head.BulkIn(pipe, buffer, length);
    if (r == SimUsbHead::kPending) {
      // The shared pointer keeps the frame source alive once the lock is gone, and the time-out is
      // copied here because the head must not be touched after that.
      source = head.frames();
      timeout = head.timeoutMs();
    }
    // This only says that the head was found; the outcome of the read itself is in r and is
    // translated at the end.
    return CYUSER_OK;
  });
  if (status != CYUSER_OK) return status;
  // A read that waits for the acquisition holds no bus lock.
  if (source) r = SimUsbHead::FrameRead(*source, pipe, buffer, length, timeout);
  if (transferred) *transferred = r > 0 ? static_cast<uint32_t>(r) : 0;
  return FromTransfer(r);
}

uint32_t cyUserBulkTransferOut(uint32_t handle, const uint8_t *data, uint32_t length, uint32_t *transferred) {
  if (!data && length) return CYUSER_FAILED;
  return WithHead(handle, [&](SimUsbHead &head) {
    int r = head.BulkOut(0x01, data, length);
    if (transferred) *transferred = r > 0 ? static_cast<uint32_t>(r) : 0;
    return FromTransfer(r);
  });
}

uint32_t cyUserGetMaxPacketSize(uint32_t handle, uint32_t *size) {
  if (!size) return CYUSER_FAILED;
  return WithHead(handle, [&](SimUsbHead &head) {
    *size = head.packetSize();
    return CYUSER_OK;
  });
}

uint32_t cyUserResetFX2(uint32_t handle, uint8_t hold) {
  return WithHead(handle, [&](SimUsbHead &head) {
    uint8_t byte = hold ? 1 : 0;
    // The same vendor write request as in cyUserDownload, with one byte for address 0xE600. Any
    // non-zero hold is sent as 1.
    return FromTransfer(head.Control(0x40, 0xA0, 0xE600, 0, &byte, 1));
  });
}

uint32_t cyUserProductID(uint32_t handle, uint32_t *productId) {
  if (!productId) return CYUSER_FAILED;
  return WithHead(handle, [&](SimUsbHead &head) {
    *productId = head.productId();
    return CYUSER_OK;
  });
}

uint32_t cyUserProductIDIndexed(uint32_t deviceNumber, uint32_t *productId) {
  if (!productId) return CYUSER_FAILED;
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  std::vector<SimUsbHead *> heads = Heads();
  if (deviceNumber >= heads.size()) return CYUSER_FAILED;
  *productId = heads[deviceNumber]->productId();
  return CYUSER_OK;
}

uint32_t cyUserGetDeviceDetails(uint32_t handle, uint16_t *vendorId, uint16_t *productId, uint16_t *release,
                                uint16_t *maxPacketSize) {
  return WithHead(handle, [&](SimUsbHead &head) {
    // Comes before the outputs are written: when an armed unplug fires, the caller gets a transfer
    // error and its variables keep their old values.
    if (head.frames()->FireArmedUnplug()) return static_cast<uint32_t>(CYUSER_TRANSFER_ERROR);
    if (vendorId) *vendorId = head.vendorId();
    if (productId) *productId = head.productId();
    if (release) *release = head.release();
    if (maxPacketSize) *maxPacketSize = head.packetSize();
    return CYUSER_OK;
  });
}

uint32_t cyUserDownload(uint32_t handle, const uint8_t *image, uint32_t length) {
  if (!image && length) return CYUSER_FAILED;
  return WithHead(handle, [&](SimUsbHead &head) {
    // The image is const but Control is handed a writable buffer, so the pieces are sent from a
    // copy.
    std::vector<uint8_t> copy(image, image + length);
    for (uint32_t done = 0; done < length;) {
      // Splits the image into requests of at most 4096 bytes, with the offset as target address:
      // 10000 bytes go as 4096 at 0, 4096 at 4096 and 1808 at 8192. Length 0 sends nothing and
      // succeeds.
      uint32_t piece = std::min<uint32_t>(length - done, 4096);
      int r = head.Control(0x40, 0xA0, static_cast<uint16_t>(done), 0, copy.data() + done, piece);
      // Stops at the first failure; the pieces already sent are not undone.
      if (r < 0) return FromTransfer(r);
      done += piece;
    }
    return CYUSER_OK;
  });
}

#ifndef CYUSER_WITHOUT_REFRESH
uint32_t cyUserRefreshUSB(uint32_t handle) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  // The bus is scanned before the handle is rebound, so that Rebind works on the current set of
  // heads. The answer is CYUSER_OK whatever Rebind finds; a handle that is still dead shows in the
  // next call that uses it.
  SimBus::Instance().Enumerate();
  SimBus::Instance().Rebind(handle);
  return CYUSER_OK;
}
#endif

uint32_t cyUserResetUSB(uint32_t handle) {
  // Changes nothing on the head; the call only checks that the handle is live.
  return WithHead(handle, [](SimUsbHead &) { return CYUSER_OK; });
}

uint32_t cyUserOpenUSBDevice(uint32_t deviceNumber, uint32_t *handle) {
  if (!handle) return CYUSER_FAILED;
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  std::vector<SimUsbHead *> heads = Heads();
  if (deviceNumber >= heads.size()) return CYUSER_FAILED;
  *handle = SimBus::Instance().OpenHandle(heads[deviceNumber]);
  return CYUSER_OK;
}

uint32_t cyUserCloseUSBDevice(uint32_t handle) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimBus::Instance().CloseHandle(handle);
  return CYUSER_OK;
}

uint32_t cyUserUSBDeviceAbort(uint32_t handle) {
  return WithHead(handle, [](SimUsbHead &head) {
    // Reaches the frame source that a waiting cyUserBulkTransferIn is blocked on, since both use
    // the one from head.frames().
    head.frames()->AbortReads();
    return CYUSER_OK;
  });
}

uint32_t cyUserGetDriverVersion(uint32_t *version) {
  if (!version) return CYUSER_FAILED;
  *version = kDriverVersion;
  return CYUSER_OK;
}

uint32_t cyUserReConnectUSB(uint32_t handle) {
  return WithHead(handle, [](SimUsbHead &) { return CYUSER_OK; });
}

// The simulated heads have no voltage-regulator modules.
uint32_t cyUserCreateVRMDevice(uint32_t, uint32_t *handle) {
  // Live handles are non-zero, so 0 cannot be mistaken for one.
  if (handle) *handle = 0;
  return CYUSER_FAILED;
}
uint32_t cyUserDeleteVRMDevice(uint32_t) { return CYUSER_FAILED; }
uint32_t cyUserGetNumberVRMdevices(uint32_t *count) {
  if (count) *count = 0;
  return CYUSER_OK;
}
uint32_t cyUserVRMVendorRequest(uint32_t, const CyUserRequest *, uint32_t, uint32_t *transferred, uint8_t *) {
  if (transferred) *transferred = 0;
  return CYUSER_FAILED;
}

}  // extern "C"
