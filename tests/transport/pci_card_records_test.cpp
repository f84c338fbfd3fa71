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

// A card in manual mode whose frames are written when the test asks, with the DMA pages of a
// 16 x 8 image.
class CardRig {
 public:
  explicit CardRig(const std::string &keys = "") : sim_(CardSection(1, "BoardType = 0\nManual = 1\n" + keys), 1) {
    EXPECT_EQ(device_.OpenDriver(), kOk);
    EXPECT_EQ(micro_->InitialiseDevice(0), kOk);
    EXPECT_EQ(device_.AllocateDMAMemory(16 * 8, 1), kOk);
    EXPECT_EQ(micro_->SetupDMAPageTable(16, 8), kOk);
  }
  uint32_t Send(uint32_t opcode, const std::vector<uint32_t> &words) {
    MicroReply reply;
    std::vector<uint8_t> bytes(words.size() * 4);
    if (!bytes.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
    return micro_->SendCommand(MicroCommand{opcode, uint32_t(bytes.size()), 0, 0}, reply, bytes.data(), bytes.size());
  }
  // Sends the three records (one exposure) and starts the card.
  void Program(const std::vector<uint32_t> &geometry, const std::vector<uint32_t> &tracks) {
    std::vector<uint32_t> record(30, 0);
    record[9] = record[10] = 1;
    ASSERT_EQ(Send(19, geometry), kOk);
    ASSERT_EQ(Send(7, record), kOk);
    ASSERT_EQ(Send(9, tracks.empty() ? std::vector<uint32_t>{kListEnd} : tracks), kOk);
    ASSERT_EQ(device_.StartAcquisition(), kOk);
  }
  std::vector<uint32_t> Frame() {
    const std::vector<uint8_t> bytes = card().Received(0, "Frame");
    std::vector<uint32_t> pixels(bytes.size() / 4);
    if (!pixels.empty()) std::memcpy(pixels.data(), bytes.data(), pixels.size() * 4);
    return pixels;
  }
  testing::PciSimControl &card() { return sim_.control(); }
  DevicePCI &device() { return device_; }

 private:
  PciSimulator sim_;
  std::unique_ptr<Micro> micro_ = testing::PciController(0);
  DevicePCI &device_ = *micro_->pciDevice();
};

TEST(PciCardRecords, FramesFollowTheListAndListsThatDoNotFitWriteNone) {
  CardRig rig;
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
  for (const Records &c : cases) {
    SCOPED_TRACE(c.name);
    rig.Program(c.geometry, c.tracks);
    testing::PciSimControl &card = rig.card();
    EXPECT_EQ(card.frames(0, 2), c.frame ? 1 : 0);
    EXPECT_EQ(card.get(0, "FramesWritten"), c.frame ? 1 : 0);
    EXPECT_EQ(card.get(0, "Acquiring"), 0) << "the card ended the acquisition";
    EXPECT_EQ(card.get(0, "LastError"), c.frame ? 0 : int64_t{RC_ACQUISITION_EVENT_ERROR});
    if (c.frame) {
      const std::vector<uint32_t> frame = rig.Frame();
      ASSERT_EQ(frame.size(), size_t{c.pixels});
      EXPECT_EQ(frame[0], c.first);
    }
    ASSERT_EQ(rig.device().AbortAcquisition(), kOk);
  }
}

// The head's dead columns read 0 and its hot pixels their value, in whatever pixel sums them.
TEST(PciCardRecords, DeadColumnsAndHotPixelsOfTheHeadAreSummedAsSensorPixels) {
  CardRig rig("DeadColumns = 3, 9\nHotPixel1 = 5, 2, 60000\nHotPixel2 = 9, 4, 50000\n");
  const std::vector<uint32_t> geometry(std::begin(kGeometry), std::end(kGeometry));
  auto test = [](uint32_t x, uint32_t y) { return x + 2 * y + 105; };
  rig.Program(geometry, kImage);
  ASSERT_EQ(rig.card().frames(0, 1), 1);
  std::vector<uint32_t> frame = rig.Frame();
  ASSERT_EQ(frame.size(), 128u);
  uint32_t wrong = 0;
  for (uint32_t y = 1; y <= 8; ++y)
    for (uint32_t x = 1; x <= 16; ++x) {
      const uint32_t expected = x == 3 || x == 9 ? 0 : x == 5 && y == 2 ? 60000 : test(x, y);
      if (frame[(y - 1) * 16 + (x - 1)] != expected) ++wrong;
    }
  EXPECT_EQ(wrong, 0u) << "a dead column's hot pixel reads 0 too";
  ASSERT_EQ(rig.device().AbortAcquisition(), kOk);

  rig.Program(geometry, {0, 1, 10, 2, 16, 1, kRowEnd | 2, kListEnd});  // full vertical binning
  ASSERT_EQ(rig.card().frames(0, 1), 1);
  frame = rig.Frame();
  ASSERT_EQ(frame.size(), 16u);
  uint32_t column5 = 60000;
  for (uint32_t y = 1; y <= 8; ++y) column5 += y == 2 ? 0 : test(5, y);
  EXPECT_EQ(frame[4], column5);
  EXPECT_EQ(frame[2], 0u);
  EXPECT_EQ(frame[8], 0u);
  ASSERT_EQ(rig.device().AbortAcquisition(), kOk);
}

}  // namespace
}  // namespace qpcam
