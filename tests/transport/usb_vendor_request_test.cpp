/*
 * Drives DeviceUSB against a simulated head and checks both ends of a call: the code and values
 * the caller gets, and the requests, registers or EEPROM bytes the simulator recorded. OpenHead
 * loads the simulator, puts a switch in force and opens the device, in that order; the bulk and
 * demo tests do this by hand because their device needs an ini of its own. The simulator is shared
 * by the whole process and addressed as head 0, so loading another head replaces the one before.
 * Faults given through set are armed after the open, so that opening does not use them up.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "usb_sim_fixture.h"

namespace qpcam {
namespace {

using testing::Libraries;
using testing::LoadSimulator;
using testing::SimControl;
using testing::SimSwitch;

std::string Head(uint32_t productId, const std::string &extra = "") {
  return "[Camera1]\nTransport = USB\nProductID = " + std::to_string(productId) + "\n" + extra;
}

// One simulated head, opened through the real transport.
struct OpenHead {
  explicit OpenHead(uint32_t productId, const std::string &extra = "", Libraries libraries = Libraries::kCyUserOnly)
      : loaded((LoadSimulator(Head(productId, extra), 1), true)), sim(libraries), device(nullptr, 0, nullptr) {
    // Opening may send requests of its own; dropping them here lets a test count just those its
    // calls cause.
    SimControl::Get().clearTrace(0);
  }
  // Picks the requests with one request number out of head 0's trace, keeping their order, so
  // pieces can be compared by position.
  std::vector<QpSimTrace> Requests(uint8_t request) {
    std::vector<QpSimTrace> out;
    for (const QpSimTrace &t : SimControl::Get().Trace()) {
      if (t.request == request) out.push_back(t);
    }
    return out;
  }
  // Members are built in this order: the simulator must be loaded before the switch looks for
  // heads, and the switch must be in force before the device opens. Destruction runs backwards, so
  // the device goes while its switch still stands. The flag exists to give the load a place in
  // that order.
  bool loaded;
  SimSwitch sim;
  DeviceUSB device;
};

TEST(UsbVendorRequests, I2CAndRevisionReachTheHeadOnBothLibraries) {
  for (Libraries libraries : {Libraries::kCyUserOnly, Libraries::kLibUsbOnly}) {
    SCOPED_TRACE(libraries == Libraries::kCyUserOnly ? "user library" : "libusb");
    OpenHead head(5, "", libraries);
    uint32_t productId = 0;
    head.device.GetProductID(&productId);
    EXPECT_EQ(productId, 5u);
    EXPECT_EQ(head.device.I2CWrite(0x70, 35, 0x5A), RC_SUCCESS);
    // The register is read inside the simulator, so a write and a read that were wrong in the same
    // way could not hide each other.
    EXPECT_EQ(SimControl::Get().reg(0, 0x70, 35), 0x5A);
    uint8_t value = 0;
    EXPECT_TRUE(head.device.I2CRead(0x70, 35, &value));
    EXPECT_EQ(value, 0x5A);
    int32_t a = 0, b = 0, c = 0;
    EXPECT_EQ(head.device.GetRevisionWords(&a, &b, &c), RC_SUCCESS);
    EXPECT_EQ(std::vector<int32_t>({a, b, c}), std::vector<int32_t>({1, 2, 3}));
    uint16_t vendor = 0, product = 0, release = 0, packet = 0;
    head.device.GetDeviceDetails(&vendor, &product, &release, &packet);
    EXPECT_EQ(vendor, kDefaultMakerVendorId);
    EXPECT_EQ(product, 5);
    EXPECT_EQ(release, 0x0080);
    EXPECT_EQ(packet, 512);
    EXPECT_TRUE(head.device.GetPipes());
    EXPECT_TRUE(head.device.usbLibraryLoaded());
  }
}

TEST(UsbVendorRequests, OpenIdentifyAndClose) {
  const struct {
    Libraries libraries;
    const char *version;
  } cases[] = {{Libraries::kCyUserOnly, "1.6.1400.0"}, {Libraries::kLibUsbOnly, ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    OpenHead head(22, "PacketSize = 1024\n", c.libraries);
    // Seven characters and the terminator fit, so 1.6.1400.0 comes back as 1.6.140. Through libusb
    // there is no version, and the x must be replaced by an empty text.
    char text[8] = "x";
    head.device.GetDriverVersion(text, sizeof text);
    EXPECT_EQ(std::string(text), std::string(c.version).substr(0, 7));  // cut to the buffer
    EXPECT_FALSE(head.device.IsDeprecatedUSBDriver());
    EXPECT_EQ(head.device.GetMaxPacketSize(), 1024u);
    uint32_t count = 0;
    EXPECT_EQ(head.device.GetNumberUSBdevices(&count), RC_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(head.device.Refresh(), RC_SUCCESS);
    EXPECT_EQ(head.device.Reset(), RC_SUCCESS);
    EXPECT_EQ(head.device.ReConnect(), RC_SUCCESS);
    // This read shows that the handle is still usable after the refresh, reset and reconnect
    // above.
    uint8_t value = 0;
    EXPECT_TRUE(head.device.I2CRead(0x70, 1, &value));
    EXPECT_EQ(head.device.CloseDeviceHandle(), RC_SUCCESS);
    EXPECT_FALSE(head.device.I2CRead(0x70, 1, &value));  // no device behind the handle any more
    EXPECT_EQ(head.device.OpenUSBDevice(), RC_SUCCESS);
    EXPECT_TRUE(head.device.I2CRead(0x70, 1, &value));
    SimControl::Get().set(0, "Plugged", 0);
    EXPECT_FALSE(head.device.GetPipes());
  }
}

TEST(UsbVendorRequests, I2CWriteRetriesTheAcknowledgeOnce) {
  // Request 184 reads the acknowledge status after the write. A late device costs one more read;
  // one that stays silent is given up after the second, so the count tells a retry from an endless
  // wait.
  const struct {
    const char *name;
    const char *fault;
    uint32_t result;
    size_t statusReads;
  } cases[] = {
      {"acknowledges at once", "", RC_SUCCESS, 1},
      {"acknowledges on the second look", "LateAckDevice = 0x48\n", RC_SUCCESS, 2},
      {"never acknowledges", "NakDevice = 0x48\n", RC_I2C_TRANSFER_ERROR, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    OpenHead head(5, c.fault);
    EXPECT_EQ(head.device.I2CWrite(0x48, 1, 2), c.result);
    EXPECT_EQ(head.Requests(184).size(), c.statusReads);
  }
}

TEST(UsbVendorRequests, EepromBurstsGoInPiecesOf4096) {
  // Piece sizes leave out the address header. From EEPROM byte 8, 10000 bytes hold 9999 of data:
  // 4088 fill up to address 4095, then pieces start at 4096 and 8192 with 4096 and 1807 bytes.
  // That sums to 9991, eight short. The 16-bit EEPROM instead steps 4096 from its start, 256 to
  // 4352 to 8448, and loses nothing. A plain device gets its bytes whole, with value 0.
  const struct {
    const char *name;
    uint32_t productId;
    uint8_t device;
    std::vector<uint8_t> header;
    uint32_t length;  // with the header
    uint8_t request;
    std::vector<uint16_t> values;
    std::vector<uint32_t> lengths;
  } cases[] = {
      {"8-bit EEPROM from 0", 5, 0x51, {0}, 10000, 178, {0, 4096, 8192}, {4096, 4096, 1807}},
      // The image's bytes 4088 to 4095 have no address of their own (see I2CBurstWrite).
      {"8-bit EEPROM from 8", 5, 0x51, {8}, 10000, 178, {8, 4096, 8192}, {4088, 4096, 1807}},
      {"16-bit EEPROM on ProductID 17", 17, 0x52, {0x01, 0x00}, 10000, 179, {256, 4352, 8448}, {4096, 4096, 1806}},
      {"0x52 on ProductID 7 is 8-bit", 7, 0x52, {0}, 5000, 178, {0, 4096}, {4096, 903}},
      {"a plain device", 5, 0x48, {}, 10, 177, {0}, {10}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    OpenHead head(c.productId);
    std::vector<uint8_t> data(c.length, 0x11);
    // The header overwrites the first filler bytes, so the length passed on already includes it.
    std::copy(c.header.begin(), c.header.end(), data.begin());
    EXPECT_EQ(head.device.I2CBurstWrite(c.device, c.length, data.data()), RC_SUCCESS);
    std::vector<QpSimTrace> pieces = head.Requests(c.request);
    ASSERT_EQ(pieces.size(), c.values.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].value, c.values[i]) << i;
      EXPECT_EQ(pieces[i].length, c.lengths[i]) << i;
      EXPECT_EQ(pieces[i].index, c.device) << i;
    }
    EXPECT_EQ(head.Requests(184).size(), c.values.size());  // a status read after every piece
  }
}

// The head EEPROM image of ProductID 17 (8,704 bytes from EEPROM byte 8) written and read back, and
// an image laid down by the earlier writer (piece 0 of 4,096 bytes from byte 8, so its last eight
// bytes were overwritten by piece 1) read back the same way.
TEST(UsbVendorRequests, HeadEepromImageRoundTrips) {
  constexpr uint32_t kImage = 8704;
  std::vector<uint8_t> image(kImage);
  std::mt19937 random(17);
  for (uint8_t &b : image) b = static_cast<uint8_t>(random());
  // Tells whether an image byte has an address. Byte 4087 sits at EEPROM 8 + 4087 = 4095, and byte
  // 4096 sits at 4096, so nothing is left for 4088 to 4095.
  auto homed = [](uint32_t i) { return i < 4088 || i >= 4096; };

  for (bool earlierWriter : {false, true}) {
    SCOPED_TRACE(earlierWriter ? "written by the earlier layout" : "written here");
    OpenHead head(17);
    if (earlierWriter) {
      // The order matters: this piece covers EEPROM 8 to 4103, and the next starts at 4096 and
      // overwrites its last eight bytes.
      SimControl::Get().eeprom(0, 0x51, 8, image.data(), 4096, 1);
      SimControl::Get().eeprom(0, 0x51, 4096, image.data() + 4096, kImage - 4096, 1);
    } else {
      std::vector<uint8_t> buffer(kImage + 1);
      // The leading byte is the EEPROM address the image starts at, not part of the image.
      buffer[0] = 8;
      std::copy(image.begin(), image.end(), buffer.begin() + 1);
      ASSERT_EQ(head.device.I2CBurstWrite(0x51, kImage + 1, buffer.data()), RC_SUCCESS);
      std::vector<uint8_t> stored(kImage + 8);
      SimControl::Get().eeprom(0, 0x51, 0, stored.data(), kImage + 8, 0);
      // Below 4088 an image byte is stored eight places further on; from 4096 its index and its
      // EEPROM address are the same.
      for (uint32_t i = 0; i < kImage; ++i) {
        if (i < 4088) {
          ASSERT_EQ(stored[8 + i], image[i]) << i;
        }
        if (i >= 4096) {
          ASSERT_EQ(stored[i], image[i]) << i;
        }
      }
    }
    // The 0xEE filler shows that the reader writes zeros for the bytes without an address and does
    // not just leave them alone.
    std::vector<uint8_t> back(kImage, 0xEE);
    ASSERT_EQ(head.device.I2CBurstRead(0x51, kImage, back.data()), RC_SUCCESS);
    for (uint32_t i = 0; i < kImage; ++i) {
      ASSERT_EQ(back[i], homed(i) ? image[i] : 0) << i;
    }
  }
}

// A piece of a burst read that does not arrive reads as zeros, and the read says so; the pieces
// around it are read as they are.
TEST(UsbVendorRequests, ABurstReadReportsAPieceThatDidNotArrive) {
  constexpr uint32_t kImage = 8704;
  OpenHead head(17);
  std::vector<uint8_t> image(kImage, 0x3C);
  SimControl::Get().eeprom(0, 0x51, 0, image.data(), kImage, 1);
  // One request is let through, then one times out: the first piece arrives, the second is lost
  // and the third arrives again.
  SimControl::Get().set(0, "FaultAfter", 1);
  SimControl::Get().set(0, "Timeouts", 1);
  std::vector<uint8_t> back(kImage, 0xEE);
  EXPECT_EQ(head.device.I2CBurstRead(0x51, kImage, back.data()), RC_I2C_TRANSFER_ERROR);
  for (uint32_t i = 0; i < kImage; ++i) {
    const bool lost = i >= 4088 && i < 8192;  // the home-less bytes and the second piece
    ASSERT_EQ(back[i], lost ? 0 : 0x3C) << i;
  }
  // The single timeout has been used up, so the same read now succeeds and no error carries over
  // from the failed one.
  EXPECT_EQ(head.device.I2CBurstRead(0x51, kImage, back.data()), RC_SUCCESS);
}

// A write-protected EEPROM keeps its bytes and withholds the acknowledge; the unlock request opens
// it, and the NAK device breaks a burst after the pieces the fault delay lets through.
TEST(UsbVendorRequests, ProtectedEepromKeepsItsBytes) {
  OpenHead head(5, "WriteProtect = 1\n");
  std::vector<uint8_t> data(4097, 0x5A);
  data[0] = 8;
  std::vector<uint8_t> before(16);
  SimControl::Get().eeprom(0, 0x51, 8, before.data(), 16, 0);
  EXPECT_EQ(head.device.I2CBurstWrite(0x51, 100, data.data()), RC_I2C_TRANSFER_ERROR);
  std::vector<uint8_t> after(16);
  SimControl::Get().eeprom(0, 0x51, 8, after.data(), 16, 0);
  EXPECT_EQ(after, before);
  uint8_t text[17] = "QPCAM-EEPROM-KEY";
  // The length is 16 although the array holds 17 bytes: the terminator is not part of the text
  // sent.
  ASSERT_EQ(head.device.NivraVendorRequest(193, 0, 0, 16, 0, text), RC_SUCCESS);
  EXPECT_EQ(SimControl::Get().get(0, "WriteProtected"), 0);
  EXPECT_EQ(head.device.I2CBurstWrite(0x51, 100, data.data()), RC_SUCCESS);
  SimControl::Get().eeprom(0, 0x51, 8, after.data(), 16, 0);
  EXPECT_EQ(after, std::vector<uint8_t>(16, 0x5A));

  // Building this head reloads the simulator while the first is still in scope, so from here on
  // head 0 is the ProductID 22 head, without write protection.
  OpenHead big(22);
  std::vector<uint8_t> image(8192 + 1, 0x33);
  image[0] = 8;
  SimControl::Get().set(0, "FaultAfter", 2);  // the first piece and its status read
  SimControl::Get().set(0, "NakDevice", 0x51);
  EXPECT_EQ(big.device.I2CBurstWrite(0x51, static_cast<uint32_t>(image.size()), image.data()), RC_I2C_TRANSFER_ERROR);
  uint8_t first = 0, second = 0;
  SimControl::Get().eeprom(0, 0x51, 8, &first, 1, 0);
  // Address 4096 is where the second piece would begin, so its first byte shows whether that piece
  // was stored.
  SimControl::Get().eeprom(0, 0x51, 4096, &second, 1, 0);
  EXPECT_EQ(first, 0x33) << "the first piece went through";
  EXPECT_NE(second, 0x33) << "the second was not acknowledged";
}

TEST(UsbVendorRequests, CoolingCodeIsClampedToAByte) {
  // The rows fit steps of 0.649 degrees down from 26.54, with fractions dropped: -20 gives 46.54 /
  // 0.649 = 71.7, so 71. At -200 the result would be 349 and stops at 255; 40 would be negative
  // and stops at 0.
  const struct {
    float temperature;
    uint8_t code;
  } cases[] = {{-20.0f, 71}, {26.54f, 0}, {40.0f, 0}, {-138.0f, 253}, {-200.0f, 255}, {0.0f, 40}};
  for (const auto &c : cases) EXPECT_EQ(DeviceUSB::CoolingCode(c.temperature), c.code) << c.temperature;

  OpenHead head(13);
  ASSERT_EQ(head.device.WriteCoolingConfig(1, -20.0f), RC_SUCCESS);
  EXPECT_EQ(SimControl::Get().get(0, "CoolingCode"), 71);
  uint32_t enabled = 0;
  float temperature = 0;
  ASSERT_EQ(head.device.ReadCoolingConfig(&enabled, &temperature), RC_SUCCESS);
  EXPECT_EQ(enabled, 1u);
  // What comes back is the temperature of the stored code, 26.54 - 71 * 0.649 = -19.539, not the
  // -20 asked for.
  EXPECT_NEAR(temperature, -19.539f, 1e-4);
  ASSERT_EQ(head.device.WriteCoolingConfig(0, 0.0f), RC_SUCCESS);
  EXPECT_EQ(SimControl::Get().get(0, "CoolingOn"), 0);
}

TEST(UsbVendorRequests, ProductChecksBeforeTheRequest) {
  // ProductID 5 is refused by two of these calls, while the cooling call reports success without
  // sending. The empty trace at the end shows that the decision falls before the bus is used.
  OpenHead head(5);
  uint8_t status = 0;
  EXPECT_EQ(head.device.GetIntensifierStatus(&status), RC_NOT_PERMITTED_OR_FAILED);
  EXPECT_EQ(status, 6);
  uint32_t a = 1, b = 1;
  EXPECT_EQ(head.device.GetCameraEventCount(&a, &b), RC_NOT_SUPPORTED);
  EXPECT_EQ(head.device.WriteCoolingConfig(1, -20.0f), RC_SUCCESS);  // nothing sent on this head
  EXPECT_TRUE(SimControl::Get().Trace().empty());
}

TEST(UsbVendorRequests, StopBandwidthCountKeepsTheRequestBeforeIt) {
  OpenHead head(5, "BandwidthByte = 22\n");
  uint8_t value = 0;
  // This read puts register 9 in the value field and device 0x70 in the index. The stop request
  // goes out with both unchanged, which the last trace entry confirms.
  head.device.I2CRead(0x70, 9, &value);
  uint32_t count = 0;
  ASSERT_EQ(head.device.StopBandwidthCount(&count), RC_SUCCESS);
  EXPECT_EQ(count, 22u);
  QpSimTrace last = SimControl::Get().Trace().back();
  EXPECT_EQ(last.request, 187);
  EXPECT_EQ(last.value, 9);
  EXPECT_EQ(last.index, 0x70);
}

TEST(UsbVendorRequests, FaultsAnswerWithCodes) {
  for (Libraries libraries : {Libraries::kCyUserOnly, Libraries::kLibUsbOnly}) {
    SCOPED_TRACE(libraries == Libraries::kCyUserOnly ? "user library" : "libusb");
    // ProductID 14 supports the camera event count, so its failure below comes from the unplugged
    // head and not from the product check.
    OpenHead head(14, "", libraries);
    SimControl::Get().set(0, "Timeouts", 1);
    EXPECT_EQ(head.device.I2CWrite(0x70, 1, 1), RC_I2C_TRANSFER_ERROR);
    // One timeout is spent by one failed request, so it has to be armed again for the next call.
    SimControl::Get().set(0, "Timeouts", 1);
    int32_t a = 9, b = 9, c = 9;
    EXPECT_EQ(head.device.GetRevisionWords(&a, &b, &c), RC_NOT_PERMITTED_OR_FAILED);
    EXPECT_EQ(a + b + c, 0);
    SimControl::Get().set(0, "Plugged", 0);
    uint8_t value = 7;
    EXPECT_FALSE(head.device.I2CRead(0x70, 1, &value));
    EXPECT_EQ(head.device.I2CBurstWrite(0x51, 3, std::vector<uint8_t>{8, 1, 2}.data()), RC_I2C_TRANSFER_ERROR);
    uint8_t one = 1;
    // The backends report a vanished head differently, and a raw vendor request passes that
    // difference on, whereas the I2C calls above turn it into their own result.
    uint32_t expected = libraries == Libraries::kCyUserOnly ? RC_USB_TRANSFER_ERROR : RC_DEVICE_NOT_OPEN;
    EXPECT_EQ(head.device.NivraVendorRequest(196, 0, 0, 1, 0, &one), expected);
    uint32_t countA = 1, countB = 1;
    EXPECT_EQ(head.device.GetCameraEventCount(&countA, &countB), RC_NOT_PERMITTED_OR_FAILED);
    EXPECT_EQ(countA + countB, 0u);
  }
}

TEST(UsbVendorRequests, BulkReadsSplitAtTheMaximumSize) {
  // This entry point is not in SimControl, so it is looked up here. Opening the same path again
  // yields the copy already loaded, so the queued bytes reach the simulator the device reads from.
  int (*queue)(int, const uint8_t *, uint32_t) = reinterpret_cast<int (*)(int, const uint8_t *, uint32_t)>(
      dlsym(dlopen(QPCAM_LIB_DIR "/libqpcam-sim.so", RTLD_NOW), "qpcam_sim_queue_bulk_in"));
  ASSERT_NE(queue, nullptr);
  // With a maximum of 1000, 2500 bytes take reads of 1000, 1000 and 500. A maximum of 0 turns
  // splitting off. With 2000 queued the third read finds nothing, so the call answers false but
  // still reports the 2000 that arrived.
  const struct {
    const char *maxSize;
    uint32_t queued;
    bool complete;
    int64_t reads;
  } cases[] = {{"1000", 2500, true, 3}, {"0", 2500, true, 1}, {"1000", 2000, false, 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.maxSize);
    LoadSimulator(Head(5), 1);
    std::string ini = platform::TempFolder() + "bulk.ini";
    std::ofstream(ini) << "[System]\nMaxUSBBulkReadSize=" << c.maxSize << "\n";
    for (Libraries libraries : {Libraries::kCyUserOnly, Libraries::kLibUsbOnly}) {
      SimSwitch sim(libraries);
      DeviceUSB device(nullptr, 0, ini.c_str());
      std::vector<uint8_t> sent(c.queued);
      for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 3);
      ASSERT_EQ(queue(0, sent.data(), c.queued), 0);
      // The simulator is loaded once for both libraries and its read counter keeps running, so the
      // difference is what belongs to this call.
      int64_t before = SimControl::Get().get(0, "BulkInCount");
      std::vector<uint8_t> got(2500);
      uint32_t transferred = 0;
      EXPECT_EQ(device.ReadBulkChunked(3000, got.data(), 2500, &transferred), c.complete);
      EXPECT_EQ(transferred, c.queued);
      EXPECT_TRUE(std::equal(sent.begin(), sent.end(), got.begin()));
      EXPECT_EQ(SimControl::Get().get(0, "BulkInCount") - before, c.reads);
    }
  }
}

TEST(UsbVendorRequests, StatusMemoryVerification) {
  constexpr uint32_t kBytes = 524288;
  std::string good(kBytes, '\0');
  // The product repeats after 256 bytes, so the shifted index is added to make neighbouring
  // 512-byte blocks differ: byte 0 is 0 and byte 512 is 1. It has to equal the simulator's memory
  // for the first row to pass.
  for (uint32_t i = 0; i < kBytes; ++i) good[i] = static_cast<char>(static_cast<uint8_t>(i * 31 + (i >> 9)));
  std::string changed = good;
  // The change is in the last byte, so a comparison that stops early would miss it.
  changed[kBytes - 1] ^= 1;
  const struct {
    const char *name;
    std::string content;
    bool exists;
    uint32_t result;
  } cases[] = {
      {"the head's memory", good, true, RC_SUCCESS},
      {"one byte differs", changed, true, RC_NOT_PERMITTED_OR_FAILED},
      {"shorter than the memory", good.substr(0, 1000), true, RC_NOT_PERMITTED_OR_FAILED},
      {"no file", "", false, RC_NOT_PERMITTED_OR_FAILED},
  };
  OpenHead head(15);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = platform::TempFolder() + "status.bin";
    // The path is shared by the rows; a file left by the row before would defeat the one that
    // needs it absent.
    std::remove(path.c_str());
    if (c.exists) std::ofstream(path, std::ios::binary) << c.content;
    EXPECT_EQ(head.device.VerifyDravoStatusFile(path.c_str()), c.result);
  }
}

TEST(UsbVendorRequests, DemoModeSendsNothing) {
  LoadSimulator(Head(14), 1);
  std::string ini = platform::TempFolder() + "demo.ini";
  std::ofstream(ini) << "[System]\nDemoMode=1\n";
  SimSwitch sim(Libraries::kCyUserOnly);
  DeviceUSB device(nullptr, 0, ini.c_str());
  // A head is attached and the trace is cleared after the device is built, so an empty trace means
  // that these four calls held their requests back.
  SimControl::Get().clearTrace(0);
  EXPECT_EQ(device.I2CWrite(0x70, 35, 1), RC_SUCCESS);
  int32_t a, b, c;
  EXPECT_EQ(device.GetRevisionWords(&a, &b, &c), RC_SUCCESS);
  EXPECT_EQ(device.EnableInterrupts(1), RC_SUCCESS);
  EXPECT_EQ(device.WriteCoolingConfig(1, 5.0f), RC_SUCCESS);
  EXPECT_TRUE(SimControl::Get().Trace().empty());
}

}  // namespace
}  // namespace qpcam
