// The controller's small operations around initialisation and data retrieval: the PCI driver's
// DMA size in the registry stand-in, one-image copies out of the DMA buffer, the product name, the
// FPGA reset pulse and the serial number of a USB head, and the camera power of the newer PCI cards.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "blackbox/host_fixture.h"
#include "controller/bringup_fixture.h"
#include "platform/registry.h"

namespace qpcam {
namespace {

using testing::AnalogHead;
using testing::BringUpHead;
using testing::HostUsbHead;
using testing::Transport;

// The driver's parameters can lie under either of these two service names, and the cases below
// store the DMA size under one or the other.
constexpr const char *kMakerKey = "SYSTEM\\CurrentControlSet\\Services\\NivraWDM\\Parameters";
constexpr const char *kOemKey = "SYSTEM\\CurrentControlSet\\Services\\oemWDM\\Parameters";

// A controller built directly, with no simulated head behind it and no acquisition prepared. That
// is enough for the registry functions and for the refusal of a copy without a buffer.
std::unique_ptr<Micro> PlainController() {
  return std::make_unique<Micro>(0, "", new DevicePCI(nullptr, 0, nullptr), false);
}

// The stored size only ever grows: 16777220 replaces 16777216, but 4096 does not. A DWORD ends at
// 4294967295, so the required size of 4294967304 is left out instead of being cut to its low 32
// bits.
TEST(DriverParameters, DmaSizeIsReadAndOnlyALargerOneThatFitsIsWritten) {
  platform::Registry &registry = platform::Registry::Instance();
  struct Case {
    const char *name;
    const char *key;  // where the driver keeps its parameters (null: no driver key)
    uint32_t stored;
    uint64_t required;
    double read;
    uint32_t after;   // the value afterwards (0: none)
  };
  const Case cases[] = {
      {"the same size writes nothing", kMakerKey, 16777216, 16777216, 16777216.0, 16777216},
      {"a larger size is recorded", kMakerKey, 16777216, 16777220, 16777216.0, 16777220},
      {"a smaller size is not", kMakerKey, 16777216, 4096, 16777216.0, 16777216},
      {"a size no DWORD holds is not", kMakerKey, 16777216, (uint64_t{1} << 32) + 8, 16777216.0, 16777216},
      {"the OEM driver's key", kOemKey, 1000, 2000, 1000.0, 2000},
      {"no driver key: nothing is made", nullptr, 0, 2000, 0.0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The registry is one instance shared by the whole process, so it is emptied before each case
    // and once more after the last, to keep a stored size from reaching another test.
    registry.Clear();
    if (c.key) registry.SetDword(c.key, "DMASizeBYTES", c.stored);
    auto m = PlainController();
    m->ReadDriverParameters();
    EXPECT_EQ(m->dmaSizeBytes, c.read);
    m->SetDMASizeRegistry(c.required);
    // With no driver key the maker's key is still looked up, so a value written there by mistake
    // would show; the check below then demands that no service key was made at all.
    const char *key = c.key ? c.key : kMakerKey;
    EXPECT_EQ(registry.GetDword(key, "DMASizeBYTES").value_or(0), c.after);
    if (!c.key) EXPECT_TRUE(registry.SubKeyNames("SYSTEM\\CurrentControlSet\\Services").empty());
  }
  registry.Clear();
}

TEST(DriverParameters, DmaImagesAreCopiedOnlyFromInsideTheBuffer) {
  std::vector<uint32_t> dma(64);
  // Each word holds its own index, so the first word copied is the offset the copy started at, and
  // a case needs to name only that number.
  std::iota(dma.begin(), dma.end(), 0u);
  struct Case {
    const char *name;
    Micro::DmaCopyLayout layout;
    uint32_t index;
    uint32_t written;  // images the card transferred
    uint32_t result;
    uint32_t first;  // the word the copy starts at
  };
  Micro::DmaCopyLayout plain;
  plain.pixelsPerImage = 8;
  plain.imagesInBuffer = 4;
  plain.bufferWords = dma.size();
  // An extra line of 2 words comes with each image of 8, so image 2 begins at word 10 and its
  // pixels, past the line, at 12.
  Micro::DmaCopyLayout extraLine = plain;
  extraLine.extraLineFlag = 1;
  extraLine.setupReadMode = 4;
  extraLine.imageWidth = 2;
  // With sub-areas the index picks a part of a frame while the written count still counts frames:
  // sub-area 2 can be read after one transfer, and 3 lies beyond the two there are.
  Micro::DmaCopyLayout subAreas = plain;
  subAreas.setupAcquisitionMode = 4;
  subAreas.fkFrameSelector = -1;
  subAreas.fkSubAreaCount = 2;
  // Image 3 would take words 16 to 23, but the buffer ends after 20, so it is refused although the
  // card has transferred four images.
  Micro::DmaCopyLayout shortBuffer = plain;
  shortBuffer.bufferWords = 20;
  const Case cases[] = {
      {"image 2", plain, 2, 4, RC_SUCCESS, 8},
      {"image 2 before the card transferred it", plain, 2, 1, RC_NO_NEW_DATA, 0},
      {"nothing transferred since the start", plain, 1, 0, RC_NO_NEW_DATA, 0},
      {"beyond the images in the buffer", plain, 5, 8, RC_NO_NEW_DATA, 0},
      {"past the extra line", extraLine, 2, 4, RC_SUCCESS, 2 + 10},
      // The sub-area's offset counts once: the second of two sub-areas of eight words starts at 4.
      {"sub-areas of one frame", subAreas, 2, 1, RC_SUCCESS, 4},
      {"sub-areas of a frame not transferred yet", subAreas, 1, 0, RC_NO_NEW_DATA, 0},
      {"beyond the sub-areas", subAreas, 3, 1, RC_NO_NEW_DATA, 0},
      {"an image the buffer does not hold", shortBuffer, 3, 4, RC_NO_NEW_DATA, 0},
  };
  TDmaRingPosition ring;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The cases are built without a buffer, and only this copy gets one. That leaves the plain
    // layout with a null buffer for the check after the loop.
    Micro::DmaCopyLayout layout = c.layout;
    layout.buffer = dma.data();
    const std::atomic<uint32_t> written{c.written};
    std::vector<uint32_t> out(8, 0xFFFFFFFFu);
    EXPECT_EQ(Micro::CopyDMAImage(layout, ring, written, out.data(), c.index), c.result);
    // On a refusal the output must keep its filler in all eight words, so a copy that starts and
    // then fails would be noticed.
    std::vector<uint32_t> expected(8, 0xFFFFFFFFu);
    if (c.result == RC_SUCCESS) std::iota(expected.begin(), expected.end(), c.first);
    EXPECT_EQ(out, expected);
  }
  const std::atomic<uint32_t> written{4};
  std::vector<uint32_t> out(8);
  EXPECT_EQ(Micro::CopyDMAImage(plain, ring, written, out.data(), 1), RC_NO_NEW_DATA) << "no DMA buffer";
  EXPECT_EQ(PlainController()->CopyDMAImage(out.data(), 1), RC_NO_NEW_DATA) << "no acquisition prepared";
}

// The ring position carries over from step to step, so their order matters. Reading image 2
// finishes a slot and moves the ring on: with 2 written, image 1 then means the third image
// overall and has to wait. Three slots of 8 words are used, so after image 2 at word 20 the next
// image 1 is word 0 again, but only once the running count has passed 6, as it has at 8.
TEST(DriverParameters, TheRingOfModesFiveAndSevenStartsAtSlotOneAndWaitsForWrittenImages) {
  std::vector<uint32_t> dma(48);
  std::iota(dma.begin(), dma.end(), 0u);
  Micro::DmaCopyLayout d;
  d.buffer = dma.data();
  d.bufferWords = dma.size();
  d.pixelsPerImage = 4;
  d.imagesInBuffer = 2;
  d.imagesPerSlot = 2;
  d.setupAcquisitionMode = 5;
  d.slotsPerRound = 3;
  TDmaRingPosition ring;
  std::atomic<uint32_t> written{0};
  std::vector<uint32_t> out(4);
  // This refusal must leave the ring where it was, since the first step below still expects word
  // 0.
  EXPECT_EQ(Micro::CopyDMAImage(d, ring, written, out.data(), 1), RC_NO_NEW_DATA) << "nothing written yet";
  struct Step {
    uint32_t written, index, result, first;
  };
  // Slots of two images (eight words); after slot 3 the ring starts again at slot 1.
  const Step steps[] = {{2, 1, RC_SUCCESS, 0},  {2, 2, RC_SUCCESS, 4},  {2, 1, RC_NO_NEW_DATA, 0},
                        {4, 1, RC_SUCCESS, 8},  {4, 2, RC_SUCCESS, 12}, {6, 2, RC_SUCCESS, 20},
                        {6, 1, RC_NO_NEW_DATA, 0}, {8, 1, RC_SUCCESS, 0}};
  for (const Step &s : steps) {
    SCOPED_TRACE(std::to_string(s.written) + " written, image " + std::to_string(s.index));
    written = s.written;
    std::fill(out.begin(), out.end(), 0xFFFFFFFFu);
    EXPECT_EQ(Micro::CopyDMAImage(d, ring, written, out.data(), s.index), s.result);
    if (s.result == RC_SUCCESS) EXPECT_EQ(out[0], s.first);
  }
}

// An id outside the table, such as 4294967295, gets the same name as ids 0 and 1 instead of an
// error or a null pointer.
TEST(DriverParameters, ProductNames) {
  const std::pair<uint32_t, const char *> names[] = {
      {5, "Nivra Kestel"},   {7, "Nivra Puvo"},        {8, "Nivra Wenlok"},     {9, "Nivra VUR IVIR"},
      {12, "Nivra Rask"},    {13, "Nivra Tolk"},       {14, "Nivra Vimbo"},     {15, "Nivra USB Dravo"},
      {17, "Nivra Tuma Zelto"}, {18, "Nivra Tuma Zelto"}, {21, "Nivra Tolk CCD"}, {22, "Nivra Rask-XL"},
      {26, "Nivra Rask-L"},  {0, "Nivra Zeph"},        {1, "Nivra Zeph"},       {4294967295u, "Nivra Zeph"}};
  for (const auto &[productId, name] : names) EXPECT_STREQ(Micro::ProductName(productId), name) << productId;
  AnalogHead head(9);
  // The false answer is not a failure: the name has been set all the same, as the next check
  // shows.
  EXPECT_FALSE(head.micro().SetProductName()) << "the simulated head's driver is not the deprecated one";
  EXPECT_EQ(head.micro().productName, "Nivra VUR IVIR");
}

// A simulated USB head of a ProductID whose EEPROM is older than the temperature-circuit word (the
// smaller EEPROMs of ProductIDs 1 and 4 have no block for it).
testing::HostUsbHeadOptions OlderHead(uint32_t productId) { return {productId, "", {{"EPROMVersion", "30"}}}; }

// The history is read without clearing it first, so it covers the whole bring-up. ProductID 1 must
// show exactly these two values in this order, and ProductID 5 none.
TEST(DriverParameters, FpgaResetPulseOfProductId1) {
  // Initialize pulses the FPGA reset of a USB head; only ProductID 1 has the pulse.
  for (uint32_t productId : {1u, 5u}) {
    SCOPED_TRACE(productId);
    HostUsbHead head(OlderHead(productId));
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    const std::vector<uint8_t> pulse = testing::SimControl::Get().History(0, 135);
    EXPECT_EQ(pulse, productId == 1 ? (std::vector<uint8_t>{201, 217}) : std::vector<uint8_t>{});
    EXPECT_EQ(CameraTable().CameraStates[CurrentCamera()]->FPGAResetFlag, 0u) << "the pulse is over";
  }
}

// Reading stops at the first character that is not a digit and the leading zeros count for
// nothing: "00042ABC" gives 42, taken as decimal and not as octal, which would be 34. ProductID 4
// repeats the check on a smaller EEPROM.
TEST(DriverParameters, TheHostReadsTheSerialNumberTheHeadsEepromHolds) {
  // The leading digits of the identity page's version text, as Initialize loads the head.
  for (uint32_t productId : {5u, 4u}) {
    SCOPED_TRACE(productId);
    testing::HostUsbHeadOptions o = OlderHead(productId);
    o.boardKeys = {{"InstrumentVersionInfo", "00042ABC"}};
    HostUsbHead head(o);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    int32_t serial = 0;
    ASSERT_EQ(GetCameraSerialNumber(&serial), RC_SUCCESS);
    EXPECT_EQ(serial, 42);
  }
}

// Switching takes two uses of command 46, a query and the switch itself, so on and off together
// make 4. When the switch times out, switching on still answers success, but switching off reports
// an error even though the power does go off.
TEST(DriverParameters, CameraPowerOfBoardType2Cards) {
  struct Case {
    const char *name;
    uint32_t boardType;
    bool timeout;
    uint32_t on, off;  // the answers of EnableCameraPower and DisableCameraPower
    int64_t commands;  // command 46 sent by both
  };
  const Case cases[] = {
      {"board type 2", 2, false, RC_SUCCESS, RC_SUCCESS, 4},
      {"the switch times out: on counts as on, off as a failure", 2, true, RC_SUCCESS, RC_HEAD_SETUP_ERROR, 4},
      {"board type 1 has no power switch", 1, false, RC_SUCCESS, RC_SUCCESS, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BringUpHead head(Transport::kPci, 0, "BoardType = " + std::to_string(c.boardType) + "\n" +
                                             (c.timeout ? "PowerTimeout = 1\n" : ""));
    Micro &m = head.micro();
    EXPECT_EQ(m.pciBoardType2, c.boardType == 2 ? 1 : 0);
    // Taken as a baseline so that any command 46 sent during the bring-up is not counted.
    const int64_t before = head.Get("Opcode46");
    EXPECT_EQ(m.EnableCameraPower(), c.on);
    EXPECT_EQ(head.Get("Power"), c.boardType == 2 ? 1 : 0);
    EXPECT_EQ(m.DisableCameraPower(), c.off);
    EXPECT_EQ(head.Get("Power"), 0);
    EXPECT_EQ(head.Get("Opcode46") - before, c.commands);
    if (c.boardType == 2) {
      // The power is already off, even in the timeout case, so the query finds nothing to switch:
      // the call succeeds and adds one command instead of two.
      EXPECT_EQ(m.DisableCameraPower(), RC_SUCCESS) << "already off: the query alone";
      EXPECT_EQ(head.Get("Opcode46") - before, c.commands + 1);
    }
  }
}

}  // namespace
}  // namespace qpcam
