/*
 * Runs CypressLibUsbDirect against a simulated libusb that is loaded in place of the real library.
 * A test describes its heads to LoadSimulator(), then makes a backend, turns a list position into
 * a device id with OpenDevice() and passes that id to the later calls. SimControl works behind the
 * backend's back: it unplugs heads and reads the timeouts and transfer counts that reached the
 * simulated library. The ids are the thread through the tests, since they must stay valid while
 * the device list is rebuilt, even from another thread.
 */
#include "transport/cypress_lib_usb_direct.h"

#include <atomic>
#include <thread>

#include "transport/usb_vendor_request.h"
#include "usb_sim_fixture.h"

namespace qpcam {
namespace {

using testing::LoadSimulator;
using testing::SimControl;

// The heads get their ids in the order of the sections: 1001 for index 0 and 1002 for index 1.
constexpr char kTwoHeads[] = "[Camera1]\nProductID = 5\n[Camera2]\nProductID = 14\nBoot = FX2\n";

std::unique_ptr<CypressLibUsbDirect> Backend() {
  return std::make_unique<CypressLibUsbDirect>(QPCAM_LIB_DIR "/libusb-sim.so", "", kDefaultMakerVendorId);
}

TEST(CypressLibUsbDirect, DeviceIdsStayAcrossReenumeration) {
  LoadSimulator(kTwoHeads, 2);
  auto usb = Backend();
  ASSERT_TRUE(usb->loaded());
  EXPECT_EQ(usb->DeviceIds(), (std::vector<uint32_t>{1001, 1002}));  // a bare FX2 counts: Cypress's id
  // SimControl counts heads from 0 while the ini sections count from 1, so this unplugs Camera1.
  // After the return it gets its id 1001 and its first place back, not a new number at the end of
  // the list.
  SimControl::Get().set(0, "Plugged", 0);
  ASSERT_EQ(usb->GetNivraDevices(), RC_SUCCESS);
  EXPECT_EQ(usb->DeviceIds(), (std::vector<uint32_t>{1002}));
  SimControl::Get().set(0, "Plugged", 1);
  ASSERT_EQ(usb->GetNivraDevices(), RC_SUCCESS);
  EXPECT_EQ(usb->DeviceIds(), (std::vector<uint32_t>{1001, 1002}));
  uint32_t count = 0;
  EXPECT_EQ(usb->GetNumberDevices(&count), RC_SUCCESS);
  EXPECT_EQ(count, 2u);
}

TEST(CypressLibUsbDirect, OpenersAndReopening) {
  LoadSimulator(kTwoHeads, 2);
  auto usb = Backend();
  uint32_t first = 0, second = 0;
  ASSERT_EQ(usb->OpenDevice(0, &first), RC_SUCCESS);
  EXPECT_EQ(first, 1001u);
  EXPECT_EQ(usb->openCount(first), 2u);  // the enumeration's and the caller's
  UsbVendorRequest revision;
  revision.direction = 1;
  revision.request = 183;
  uint8_t reply[6] = {};
  // Closing takes the count from 2 to 1. The opening held by the enumeration remains, which is why
  // the request below still gets through.
  ASSERT_EQ(usb->CloseDevice(first), RC_SUCCESS);
  EXPECT_EQ(usb->openCount(first), 1u);
  EXPECT_EQ(usb->VendorRequest(first, revision, 6, reply), RC_SUCCESS);  // still open
  // Opening the second camera re-enumerates: the first keeps its id and its claimed interface.
  ASSERT_EQ(usb->OpenDevice(0, &first), RC_SUCCESS);
  ASSERT_EQ(usb->OpenDevice(1, &second), RC_SUCCESS);
  EXPECT_EQ(second, 1002u);
  EXPECT_EQ(usb->VendorRequest(first, revision, 6, reply), RC_SUCCESS);
  EXPECT_EQ(reply[0], 1);
  // With two heads the valid positions are 0 and 1. Position 2 gives an error instead of an id.
  EXPECT_EQ(usb->OpenDevice(2, &second), RC_DEVICE_NOT_OPEN);
  // Both cameras are still open for the caller here. CloseAll() does not wait for matching
  // CloseDevice() calls and empties the list whatever the counts are.
  EXPECT_EQ(usb->CloseAll(), RC_SUCCESS);
  EXPECT_EQ(usb->slotCount(), 0u);
}

TEST(CypressLibUsbDirect, TransferTimeoutsAndResults) {
  LoadSimulator("[Camera1]\nProductID = 5\n", 1);
  auto usb = Backend();
  uint32_t id = 0;
  ASSERT_EQ(usb->OpenDevice(0, &id), RC_SUCCESS);
  UsbVendorRequest port;  // the FPGA's data port takes any length
  port.request = 177;
  port.index = 0x70;
  // The buffer has the size of the longest request below, 2001 bytes, and also serves the bulk
  // transfers.
  std::vector<uint8_t> data(2001);
  // The timeout follows the length: up to 2000 bytes get 2000 ms, and one byte more gets 20000 ms.
  // The last row shows that the long timeout does not stick to the device for the next short
  // request.
  const struct {
    uint32_t length;
    int64_t timeout;
  } requests[] = {{2000, 2000}, {2001, 20000}, {1, 2000}};
  for (const auto &r : requests) {
    EXPECT_EQ(usb->VendorRequest(id, port, r.length, data.data()), RC_SUCCESS);
    EXPECT_EQ(SimControl::Get().get(0, "TimeoutMs"), r.timeout) << r.length;
  }
  // The head has no frame to send: its status pipe answers the level 0 (read twice on 0x81), the
  // camera-event pipe and the data pipe time out.
  const struct {
    uint32_t size;
    uint8_t endpoint;
    int64_t reads;
    uint32_t result;
    uint32_t transferred;
  } reads[] = {{1, 0x81, 2, RC_SUCCESS, 1}, {1, 0x86, 1, RC_USB_LIBRARY_ERROR, 0}, {512, 0x81, 1, RC_USB_LIBRARY_ERROR, 0}};
  for (const auto &r : reads) {
    // The counter runs on over the whole test, so each row compares it with its value before the
    // call.
    int64_t before = SimControl::Get().get(0, "BulkInCount");
    // Both presets are values that the call must replace: 7 has to become 0 when the read fails,
    // and 0xEE has to become the level 0 when it succeeds.
    uint32_t transferred = 7;
    data[0] = 0xEE;
    EXPECT_EQ(usb->BulkTransferIn(id, data.data(), r.size, &transferred, r.endpoint), r.result);
    EXPECT_EQ(transferred, r.transferred);
    if (r.result == RC_SUCCESS) {
      EXPECT_EQ(data[0], 0);
    }
    EXPECT_EQ(SimControl::Get().get(0, "BulkInCount") - before, r.reads) << int(r.endpoint);
  }
  // A bulk transfer uses the timeout stored for the device, unlike the vendor requests above,
  // whose timeout comes from their length.
  ASSERT_EQ(usb->SetTimeOut(id, 1234), RC_SUCCESS);
  EXPECT_EQ(usb->timeoutOf(id), 1234u);
  EXPECT_EQ(usb->BulkTransferOut(id, data.data(), 64), RC_SUCCESS);
  EXPECT_EQ(SimControl::Get().get(0, "TimeoutMs"), 1234);
  SimControl::Get().set(0, "Plugged", 0);
  // The two calls report the missing head differently. Their order is part of the test, which does
  // not show what either would return as the first call after the unplugging.
  EXPECT_EQ(usb->BulkTransferOut(id, data.data(), 64), RC_USB_TRANSFER_ERROR);
  EXPECT_EQ(usb->VendorRequest(id, port, 1, data.data()), RC_DEVICE_NOT_OPEN);
  // An id that is not in the list.
  EXPECT_EQ(usb->VendorRequest(999, port, 1, data.data()), RC_DEVICE_NOT_OPEN);
  EXPECT_EQ(usb->CloseDevice(999), RC_DEVICE_NOT_OPEN);
}

TEST(CypressLibUsbDirect, DescriptorQueries) {
  LoadSimulator("[Camera1]\nProductID = 17\nPacketSize = 1024\n", 1);
  auto usb = Backend();
  uint32_t id = 0;
  ASSERT_EQ(usb->OpenDevice(0, &id), RC_SUCCESS);
  uint16_t vendor = 0, product = 0, release = 0, spec = 0;
  ASSERT_EQ(usb->GetDeviceDetails(id, &vendor, &product, &release, &spec), RC_SUCCESS);
  EXPECT_EQ(vendor, kDefaultMakerVendorId);
  EXPECT_EQ(product, 17);
  // The specification number is binary-coded decimal, as in the USB device descriptor: 0x0200
  // stands for USB 2.0.
  EXPECT_EQ(spec, 0x0200);
  uint32_t size = 0, pipes = 0, productId = 0;
  EXPECT_EQ(usb->GetMaxPacketSize(id, &size), RC_SUCCESS);
  EXPECT_EQ(size, 1024u);
  EXPECT_EQ(usb->GetPipes(id, &pipes), RC_SUCCESS);
  EXPECT_EQ(pipes, 1u);
  EXPECT_EQ(usb->GetProductID(id, &productId), RC_SUCCESS);
  EXPECT_EQ(productId, 17u);
  // The three resets come after the queries and use the same id, which must still be accepted
  // after each of them.
  EXPECT_EQ(usb->ResetFX2(id, 1), RC_SUCCESS);
  EXPECT_EQ(usb->ReConnect(id), RC_SUCCESS);
  EXPECT_EQ(usb->ResetUSB(id), RC_SUCCESS);
}

TEST(CypressLibUsbDirect, ForeignDevicesAreNotCounted) {
  LoadSimulator("[Camera1]\nProductID = 5\nVendorID = 0x1234\n[Camera2]\nProductID = 11\n", 2);
  auto usb = Backend();
  // The preset 9 shows that the count is written. Finding no camera is a success with the count 0,
  // not an error.
  uint32_t count = 9;
  EXPECT_EQ(usb->GetNumberDevices(&count), RC_SUCCESS);
  EXPECT_EQ(count, 0u);  // a foreign vendor, and a product id that is not known
}

// Requests on two heads run while a third thread re-enumerates; every request either succeeds or
// fails cleanly, and the ids survive.
TEST(CypressLibUsbDirect, TransfersOnSeveralSlotsWhileEnumerating) {
  LoadSimulator("[Camera1]\nProductID = 5\n[Camera2]\nProductID = 14\n", 2);
  auto usb = Backend();
  // Both heads are opened before any thread starts, so the threads share only finished ids.
  uint32_t ids[2] = {};
  ASSERT_EQ(usb->OpenDevice(0, &ids[0]), RC_SUCCESS);
  ASSERT_EQ(usb->OpenDevice(1, &ids[1]), RC_SUCCESS);
  // Two threads add to this counter, hence the atomic. In the end it must be 0: none of the 400
  // requests may fail because of the 20 enumerations beside them.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (uint32_t id : ids) {
    // The id is captured by value because the loop variable is gone once its pass ends. The
    // backend and the counter are captured by reference, which holds because the threads are
    // joined before either is destroyed.
    threads.emplace_back([&, id] {
      UsbVendorRequest revision;
      revision.direction = 1;
      revision.request = 183;
      for (int i = 0; i < 200; ++i) {
        // The reply is cleared on each pass, so that its first byte can be 1 only if this transfer
        // delivered it.
        uint8_t reply[6] = {};
        if (usb->VendorRequest(id, revision, 6, reply) != RC_SUCCESS || reply[0] != 1) ++failures;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) usb->GetNivraDevices();
  });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(usb->DeviceIds(), (std::vector<uint32_t>{1001, 1002}));
}

TEST(CypressLibUsbDirect, WithoutTheLibraryEverythingFails) {
  // Constructing the backend succeeds even though the library cannot be loaded. loaded() tells the
  // caller, the later calls return RC_DEVICE_NOT_OPEN, and the count is still set to 0.
  CypressLibUsbDirect usb(QPCAM_LIB_DIR "/no-such-libusb.so", "", kDefaultMakerVendorId);
  EXPECT_FALSE(usb.loaded());
  uint32_t count = 9, id = 0;
  EXPECT_EQ(usb.GetNumberDevices(&count), RC_DEVICE_NOT_OPEN);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(usb.GetNivraDevices(), RC_DEVICE_NOT_OPEN);
  EXPECT_EQ(usb.OpenDevice(0, &id), RC_DEVICE_NOT_OPEN);
}

}  // namespace
}  // namespace qpcam
