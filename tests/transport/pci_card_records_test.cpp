// The simulated card reads the head geometry, the acquisition record and the track list it was
// sent, and trusts none of their sizes: a list that does not fit the sensor, its register or the
// DMA pages ends the acquisition with an error and no frame written anywhere.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "controller/micro.h"
#include "transport/device_pci.h"
#include "transport/pci_sim_fixture.h"

namespace qpcam {
namespace {

using testing::CardSection;
using testing::PciSimulator;

constexpr uint32_t kOk = RC_SUCCESS;
constexpr uint32_t kRowEnd = 0x8000, kListEnd = 0xC000;

// A 16 x 8 sensor with one dummy row below and above it and two dummy pixels on either side of the
// register: 10 rows, 20 pixels.
constexpr uint32_t kGeometry[6] = {1, 8, 1, 2, 16, 2};
// The whole sensor read as an image: one dummy row skipped, 8 rows of 2 skipped pixels, 16 read,
// the 2 left, the dummy row above.
const std::vector<uint32_t> kImage = {1, 8, 1, 2, 16, 1, kRowEnd | 2, kListEnd | 1};

struct Records {
  const char *name;
  std::vector<uint32_t> geometry, tracks;
  bool frame;        // a frame is written
  uint32_t pixels;   // its pixels
  uint32_t first;    // its first pixel
};

class PciCardRecords : public ::testing::Test {
 protected:
  PciCardRecords() : sim_(CardSection(1, "BoardType = 0\nManual = 1\n"), 1) {}
  void SetUp() override {
    ASSERT_EQ(device_.OpenDriver(), kOk);
    ASSERT_EQ(micro_->InitialiseDevice(0), kOk);
    ASSERT_EQ(device_.AllocateDMAMemory(16 * 8, 1), kOk);
    ASSERT_EQ(micro_->SetupDMAPageTable(16, 8), kOk);
  }
  uint32_t Send(uint32_t opcode, const std::vector<uint32_t> &words) {
    MicroReply reply;
    std::vector<uint8_t> bytes(words.size() * 4);
    if (!bytes.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
    return micro_->SendCommand(MicroCommand{opcode, uint32_t(bytes.size()), 0, 0}, reply, bytes.data(), bytes.size());
  }
  PciSimulator sim_;
  std::unique_ptr<Micro> micro_ = testing::PciController(0);
  DevicePCI &device_ = *micro_->pciDevice();
};

TEST_F(PciCardRecords, FramesFollowTheListAndListsThatDoNotFitWriteNone) {
  const std::vector<uint32_t> geometry(std::begin(kGeometry), std::end(kGeometry));
  // Pixel (x, y) of exposure 1 reads x + 2y + 105.
  const Records cases[] = {
      {"the whole sensor: the lead and the row below are dummies", geometry, kImage, true, 128, 1 + 2 + 105},
      {"full vertical binning sums the sensor's rows, its dummy rows hold nothing", geometry,
       {0, 1, 10, 2, 16, 1, kRowEnd | 2, kListEnd}, true, 16, 8 * 106 + 2 * 36},
      {"a track of rows 3 to 5 binned by 4 from column 5", geometry,
       {3, 1, 3, 6, 3, 4, kRowEnd | 2, 3, kListEnd | 1}, true, 3, 4 * 3 * 105 + 3 * (5 + 6 + 7 + 8) + 4 * 2 * (3 + 4 + 5)},
      {"a region past the register", geometry, {1, 8, 1, 2, 17, 1, kRowEnd | 2, kListEnd | 1}, false, 0, 0},
      {"rows past the chip", geometry, {1, 9, 1, 2, 16, 1, kRowEnd | 2, kListEnd | 1}, false, 0, 0},
      {"binned rows past the chip", geometry, {1, 1, 10, 2, 16, 1, kRowEnd | 2, kListEnd}, false, 0, 0},
      {"a list without its end", geometry, {1, 8, 1, 2, 16, 1, kRowEnd | 2}, false, 0, 0},
      {"a group without a region", geometry, {1, 8, 1, kRowEnd | 20, kListEnd | 1}, false, 0, 0},
      {"a region without pixels", geometry, {1, 8, 1, 2, 0, 1, kRowEnd | 18, kListEnd | 1}, false, 0, 0},
      {"a binning of 0", geometry, {1, 8, 1, 2, 16, 0, kRowEnd | 2, kListEnd | 1}, false, 0, 0},
      {"a frame larger than the DMA pages", {1, 8, 1, 2, 32, 2},
       {1, 8, 1, 2, 32, 1, kRowEnd | 2, kListEnd | 1}, false, 0, 0},
      {"a head geometry beyond any sensor", {1, 8, 1, 2, 0x10000, 2}, kImage, false, 0, 0},
      {"an empty list", geometry, {}, false, 0, 0},
  };
  std::vector<uint32_t> record(30, 0);
  record[9] = record[10] = 1;  // one exposure
  for (const Records &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Send(19, c.geometry), kOk);
    ASSERT_EQ(Send(7, record), kOk);
    ASSERT_EQ(Send(9, c.tracks.empty() ? std::vector<uint32_t>{kListEnd} : c.tracks), kOk);
    ASSERT_EQ(device_.StartAcquisition(), kOk);
    testing::PciSimControl &card = sim_.control();
    EXPECT_EQ(card.frames(0, 2), c.frame ? 1 : 0);
    EXPECT_EQ(card.get(0, "FramesWritten"), c.frame ? 1 : 0);
    EXPECT_EQ(card.get(0, "Acquiring"), 0) << "the card ended the acquisition";
    EXPECT_EQ(card.get(0, "LastError"), c.frame ? 0 : int64_t{RC_ACQUISITION_EVENT_ERROR});
    if (c.frame) {
      const std::vector<uint8_t> frame = card.Received(0, "Frame");
      ASSERT_EQ(frame.size(), size_t{c.pixels} * 4);
      uint32_t first = 0;
      std::memcpy(&first, frame.data(), 4);
      EXPECT_EQ(first, c.first);
    }
    ASSERT_EQ(device_.AbortAcquisition(), kOk);
  }
}

}  // namespace
}  // namespace qpcam
